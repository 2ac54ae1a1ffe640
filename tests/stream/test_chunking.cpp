// However the host cuts the stream into chunks, and whichever decoding call it uses, the PCM is the
// same byte for byte and the descriptor totals agree: clean, free-format, long-frame and damaged
// streams alike.
#include <gtest/gtest.h>

#include "frame_walker.h"
#include "host_loops.h"
#include "stream_corpus.h"
#include "test_files.h"

namespace mp2l2_test {
namespace {

void expect_same(const Decoded &ref, const Decoded &got, const std::string &how) {
    EXPECT_EQ(got.total_bytes, ref.total_bytes) << how;
    EXPECT_EQ(got.pcm.size(), ref.pcm.size()) << how;
    EXPECT_TRUE(got.pcm == ref.pcm) << how << ": PCM differs";
    EXPECT_EQ(got.sample_rate_hz, ref.sample_rate_hz) << how;
    EXPECT_EQ(got.num_channels, ref.num_channels) << how;
    EXPECT_EQ(got.block_align, ref.block_align) << how;
    EXPECT_EQ(got.bits_per_sample, ref.bits_per_sample) << how;
}

class StreamChunking : public testing::TestWithParam<std::string> {};

TEST_P(StreamChunking, ResultDoesNotDependOnTheChunks) {
    const std::optional<CorpusStream> s = corpus_stream(GetParam());
    if (!s) MP2L2_SKIP_OR_FAIL("twolame is not installed");
    const Bytes &b = s->bytes;
    const Decoded ref = decode_whole(b, s->min_frame_bytes);
    ASSERT_GT(ref.total_bytes, 0);

    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(417), size_t(4096)})
        expect_same(ref, decode_with_dec(b, fixed_chunks(n), s->min_frame_bytes),
                    "MP2L2_dec, chunks of " + std::to_string(n));
    const uint64_t seed = test_seed(0xC0FFEE);
    expect_same(ref, decode_with_dec(b, random_chunks(seed, 1, 3000), s->min_frame_bytes), "MP2L2_dec, random chunks");

    // MP2L2_dec_Frame with small budgets, bytes_left passed again: chunks of the size the budget was
    // asked for, of random sizes, and the whole stream at once (most of it re-fed many times).
    for (uint32_t getsize : {1u, 200u, 1000u}) {
        for (size_t n : {size_t(getsize), size_t(0)}) {
            const ChunkSizes sizes = n ? fixed_chunks(n) : random_chunks(seed + getsize, 1, 5000);
            const std::string how = "MP2L2_dec_Frame, GetSize(" + std::to_string(getsize) + "), " +
                                    (n ? "chunks of " + std::to_string(n) : std::string("random chunks"));
            const Decoded got = decode_with_frame(b, getsize, sizes);
            expect_same(ref, got, how);
            EXPECT_EQ(got.total_samples * 2, ref.total_bytes) << how;
        }
        const Decoded whole = decode_with_frame(b, getsize, fixed_chunks(b.size()));
        expect_same(ref, whole, "MP2L2_dec_Frame, GetSize(" + std::to_string(getsize) + "), one chunk");
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, StreamChunking, testing::ValuesIn(corpus_names()),
                         [](const testing::TestParamInfo<std::string> &i) { return i.param; });

// The frame counts of MP2L2_dec_Frame add up to the frames of the stream.
TEST(StreamChunkingCounts, FrameCountsAddUp) {
    for (const char *name : {"joint48", "mono44", "mixed"}) {
        const std::optional<CorpusStream> s = corpus_stream(name);
        ASSERT_TRUE(s);
        const std::vector<WalkedFrame> frames = walk_frames(s->bytes);
        int64_t bytes = 0;
        for (const WalkedFrame &f : frames) bytes += 2304 * f.header.channels;
        const Decoded d = decode_with_frame(s->bytes, 200, fixed_chunks(333));
        EXPECT_EQ(d.frame_count, int64_t(frames.size())) << name;
        EXPECT_EQ(d.total_bytes, bytes) << name;
    }
}

}  // namespace
}  // namespace mp2l2_test
