// Many threads make their first MP2L2_dec_init at the same moment, then decode different streams
// on their own instances at the same time, through both decoding calls and in chunk sizes of their
// own. The shared tables must be built once, and every thread's PCM must equal what one thread
// decodes alone afterwards. Its own process, so that these are really the first inits; the
// sanitizer stage runs it under ThreadSanitizer, which also reports any unordered access to the
// tables.
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_loops.h"
#include "mp2l2dec.h"
#include "stream_corpus.h"
#include "test_files.h"
#include "test_hooks.h"

namespace {

using namespace mp2l2_test;

constexpr int THREADS = 12;

// Streams that need no external encoder: both channel counts, MPEG-1, MPEG-2 and MPEG 2.5, free
// format, frames longer than the assembly area, damage and changes of format between frames.
const std::vector<std::string> STREAMS = {"joint48",     "mono44", "mpeg25_cut", "lsf22",
                                          "free_writer", "mixed",  "damaged",    "free_gave_up"};

struct ThreadResult {
    int init_rc = -100;
    int built_after_init = -1;
    Decoded by_dec;
    Decoded by_frame;
};

TEST(ParallelDecode, FirstInitsAndDecodesOnManyThreadsMatchOneThread) {
    ASSERT_EQ(mp2l2::tables_built(), 0) << "the tables must not be built before the first init";
    const uint64_t seed = test_seed(20261222);
    std::vector<Bytes> streams;
    for (const std::string &name : STREAMS) streams.push_back(corpus_stream(name)->bytes);

    std::vector<ThreadResult> results(THREADS);
    std::barrier start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            ThreadResult &r = results[size_t(t)];
            const Bytes &stream = streams[size_t(t) % streams.size()];
            MP2L2_dec_State *dec = nullptr;
            start.arrive_and_wait();
            r.init_rc = MP2L2_dec_init(&dec);
            r.built_after_init = mp2l2::tables_built();
            if (r.init_rc != 0) return;
            // Threads that share a stream cut it differently.
            r.by_dec = decode_with_dec(dec, stream, random_chunks(seed + uint64_t(t), 1, 700));
            MP2L2_dec_deInit(dec);
            if (t % 2 == 1) r.by_frame = decode_with_frame(stream, uint32_t(100 + 150 * t), fixed_chunks(333));
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(mp2l2::tables_built(), 1) << "the shared tables were built more than once, or never";

    for (size_t s = 0; s < streams.size(); ++s) {
        const Decoded alone = decode_whole(streams[s]);
        ASSERT_FALSE(alone.pcm.empty()) << STREAMS[s];
        for (size_t t = s; t < size_t(THREADS); t += streams.size()) {
            SCOPED_TRACE(::testing::Message() << "thread " << t << ", stream " << STREAMS[s]);
            const ThreadResult &r = results[t];
            EXPECT_EQ(r.init_rc, 0);
            EXPECT_EQ(r.built_after_init, 1) << "an init returned before the tables were complete";
            EXPECT_TRUE(r.by_dec.pcm == alone.pcm) << "MP2L2_dec on this thread decoded other samples";
            EXPECT_EQ(r.by_dec.total_bytes, alone.total_bytes);
            if (t % 2 == 1) {
                EXPECT_TRUE(r.by_frame.pcm == alone.pcm) << "MP2L2_dec_Frame on this thread decoded other samples";
            }
        }
    }
}

}  // namespace
