// The choice of arithmetic through the public calls: MP2L2_dec_SetArithmetic's results, when the
// choice is open and when too late, that reset and flush keep it, that it changes the samples and
// nothing else a host sees, and that the host's floating-point state does not move the accurate
// output. (Its accuracy: the compliance and music tests; its definition bit for bit: the digests.)
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "host_loops.h"
#include "stream_corpus.h"
#include "test_files.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace mp2l2_test {
namespace {

Pcm decode_accurately(const Bytes &b, const ChunkSizes &sizes) {
    ArithmeticScope scope(MP2L2DEC_ARITHMETIC_ACCURATE);
    return decode_with_dec(b, sizes).pcm;
}

// Feeds `n` bytes through MP2L2_dec and returns the status.
int feed(MP2L2_dec_State *dec, const Bytes &b, size_t n, Pcm *pcm = nullptr) {
    std::vector<int16_t> out(dec_room_bytes(dec, n, 24) / 2);
    MP2L2_dec_Output o{};
    o.buffer = out.data();
    const int rc = MP2L2_dec(dec, b.data(), int32_t(n), &o);
    if (pcm) pcm->insert(pcm->end(), out.begin(), out.begin() + o.total_bytes / 2);
    return rc;
}

TEST(StreamArithmetic, ResultsOfTheCall) {
    EXPECT_EQ(MP2L2_dec_SetArithmetic(nullptr, MP2L2DEC_ARITHMETIC_ACCURATE), MP2L2DEC_ERR_NULL);
    MP2L2_dec_State *dec = nullptr;
    ASSERT_EQ(MP2L2_dec_init(&dec), 0);
    for (int32_t bad : {-1, 2, 3, INT32_MAX, INT32_MIN})
        EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, bad), MP2L2DEC_ERR_ARGUMENT) << bad;
    // Either choice, as often as the host likes, while the instance has taken no byte.
    for (int32_t a : {MP2L2DEC_ARITHMETIC_ACCURATE, MP2L2DEC_ARITHMETIC_LEGACY, MP2L2DEC_ARITHMETIC_ACCURATE})
        EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, a), 0) << a;
    MP2L2_dec_deInit(dec);
}

// Calls that take no byte leave the choice open: rejected ones, and MP2L2_dec_Frame without a
// budget. The first byte taken closes it, for both values, and the arithmetic stays.
TEST(StreamArithmetic, OpenUntilTheFirstByte) {
    const Bytes b = writer_stream(joint48(), 6, 41);
    const Pcm legacy = decode_with_dec(b, fixed_chunks(b.size())).pcm;
    const Pcm accurate = decode_accurately(b, fixed_chunks(b.size()));
    ASSERT_EQ(legacy.size(), accurate.size());
    ASSERT_NE(legacy, accurate);

    MP2L2_dec_State *dec = nullptr;
    ASSERT_EQ(MP2L2_dec_init(&dec), 0);
    EXPECT_EQ(feed(dec, b, 0), MP2L2DEC_ERR_LENGTH);
    MP2L2_dec_Output o{};
    EXPECT_EQ(MP2L2_dec(dec, nullptr, 100, &o), MP2L2DEC_ERR_NULL);
    std::vector<int16_t> out(4608);
    MP2L2_dec_FrameOutput f{};
    f.buffer = out.data();
    ASSERT_EQ(MP2L2_dec_Frame(dec, b.data(), int32_t(b.size()), &f), 0);  // no GetSize: no budget
    EXPECT_EQ(f.bytes_left, int32_t(b.size()));
    EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, MP2L2DEC_ARITHMETIC_ACCURATE), 0);

    Pcm pcm;
    ASSERT_EQ(feed(dec, b, 1, &pcm), 0);
    EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, MP2L2DEC_ARITHMETIC_LEGACY), MP2L2DEC_ERR_TOO_LATE);
    EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, MP2L2DEC_ARITHMETIC_ACCURATE), MP2L2DEC_ERR_TOO_LATE);
    EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, 7), MP2L2DEC_ERR_ARGUMENT);
    std::vector<int16_t> rest_out(dec_room_bytes(dec, b.size(), 24) / 2);
    MP2L2_dec_Output r{};
    r.buffer = rest_out.data();
    ASSERT_EQ(MP2L2_dec(dec, b.data() + 1, int32_t(b.size() - 1), &r), 0);
    pcm.insert(pcm.end(), rest_out.begin(), rest_out.begin() + r.total_bytes / 2);
    EXPECT_EQ(pcm, accurate);
    MP2L2_dec_deInit(dec);
}

// Reset and flush keep the arithmetic and open the choice again.
TEST(StreamArithmetic, ResetAndFlushKeepTheChoice) {
    const Bytes b = writer_stream(mono44(), 8, 42);
    const Pcm legacy = decode_with_dec(b, fixed_chunks(b.size())).pcm;
    const Pcm accurate = decode_accurately(b, fixed_chunks(b.size()));
    for (auto restart : {MP2L2_dec_reset, MP2L2_dec_flush}) {
        MP2L2_dec_State *dec = nullptr;
        ASSERT_EQ(MP2L2_dec_init(&dec), 0);
        ASSERT_EQ(MP2L2_dec_SetArithmetic(dec, MP2L2DEC_ARITHMETIC_ACCURATE), 0);
        ASSERT_EQ(feed(dec, b, b.size() / 2), 0);  // mid-frame
        ASSERT_EQ(restart(dec), 0);
        Pcm again;
        ASSERT_EQ(feed(dec, b, b.size(), &again), 0);
        EXPECT_EQ(again, accurate);
        ASSERT_EQ(restart(dec), 0);
        EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, MP2L2DEC_ARITHMETIC_LEGACY), 0);
        Pcm back;
        ASSERT_EQ(feed(dec, b, b.size(), &back), 0);
        EXPECT_EQ(back, legacy);
        MP2L2_dec_deInit(dec);
    }
}

// The accurate arithmetic changes samples only: the same frames at the same places, reported
// alike, with the same stream state, whatever the chunking (through MP2L2_dec_Frame as well).
TEST(StreamArithmetic, OnlyTheSamplesChange) {
    for (const std::string name : {"mixed", "free_writer", "damaged", "free_gave_up"}) {
        const std::optional<CorpusStream> s = corpus_stream(name);
        if (!s) continue;
        SCOPED_TRACE(name);
        const Reported legacy = decode_reporting(s->bytes, fixed_chunks(777));
        Reported accurate;
        {
            ArithmeticScope scope(MP2L2DEC_ARITHMETIC_ACCURATE);
            accurate = decode_reporting(s->bytes, fixed_chunks(777));
            EXPECT_EQ(decode_with_frame(s->bytes, 1000, random_chunks(43, 1, 900)).pcm, accurate.d.pcm);
        }
        ASSERT_EQ(accurate.reports.size(), legacy.reports.size());
        for (size_t i = 0; i < legacy.reports.size(); ++i) {
            const MP2L2_dec_FrameReport &a = accurate.reports[i], &l = legacy.reports[i];
            EXPECT_TRUE(a.header == l.header && a.position == l.position && a.skipped_bytes == l.skipped_bytes &&
                        a.assembled_bytes == l.assembled_bytes && a.crc == l.crc && a.pcm_offset == l.pcm_offset &&
                        a.pcm_bytes == l.pcm_bytes)
                << "frame " << i;
        }
        EXPECT_EQ(accurate.pcm_at, legacy.pcm_at);
        EXPECT_EQ(accurate.d.pcm.size(), legacy.d.pcm.size());
    }
}

#if defined(__x86_64__) || defined(__SSE2__)
// A host that rounds toward zero and flushes subnormal numbers gets the same accurate samples and
// finds its own setting after every call.
TEST(StreamArithmetic, HostFloatingPointStateDoesNotMoveTheOutput) {
    const Bytes b = writer_stream(joint48(), 6, 44);
    const Pcm want = decode_accurately(b, fixed_chunks(1000));
    const unsigned int saved = _mm_getcsr();
    const unsigned int host = 0x1F80u | 0x6000u | 0x8040u;  // toward zero, flush to zero, denormals are zero
    _mm_setcsr(host);
    MP2L2_dec_State *dec = nullptr;
    bool kept = MP2L2_dec_init(&dec) == 0 && MP2L2_dec_SetArithmetic(dec, MP2L2DEC_ARITHMETIC_ACCURATE) == 0;
    Pcm got;
    for (size_t at = 0; at < b.size() && kept; at += 1000) {
        const Bytes chunk(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1000)));
        kept = feed(dec, chunk, chunk.size(), &got) == 0 && _mm_getcsr() == host;
    }
    MP2L2_dec_deInit(dec);
    _mm_setcsr(saved);
    EXPECT_TRUE(kept);
    EXPECT_EQ(got, want);
}
#endif

}  // namespace
}  // namespace mp2l2_test
