// Damaged streams: garbage, bit flips in headers and audio data, truncation, inserted and deleted
// bytes. Decoding never fails, every decoded frame yields channels x 2304 bytes, and it
// resynchronises: the decode returns to the undamaged one within 1 LSB (the carried rounding
// remainder may differ) as soon as the synthesis history no longer holds damaged blocks.
#include <gtest/gtest.h>

#include "host_loops.h"
#include "stream_corpus.h"
#include "test_files.h"

namespace mp2l2_test {
namespace {

constexpr int32_t FRAMES = 24;
constexpr size_t FRAME_BYTES = 384;         // joint48(): 128 kbit/s at 48 kHz
constexpr size_t FRAME_SAMPLES = 2 * 1152;  // interleaved samples of one stereo frame
// The synthesis of a block reads the transforms of the 15 blocks before it, so damaged subband
// samples reach 15 x 32 samples per channel into the next frame.
constexpr size_t HISTORY_SAMPLES = 2 * 15 * 32;

// The stream fed a byte at a time; the frame reports say where each frame's PCM went, and every
// frame must have written exactly channels x 2304 bytes, back to back.
struct PerFrame {
    Decoded d;
    int32_t frames = 0;
};

PerFrame decode_checking_frames(const Bytes &stream) {
    struct Seen {
        int32_t frames = 0;
        int32_t next_offset = 0;  // where the next frame of the current call must begin
    } seen;
    MP2L2_dec_State *dec = nullptr;
    EXPECT_EQ(MP2L2_dec_init(&dec), 0);
    auto on_frame = [](void *user, const MP2L2_dec_FrameReport *r) {
        auto *s = static_cast<Seen *>(user);
        EXPECT_TRUE(r->channels == 1 || r->channels == 2);
        EXPECT_EQ(r->pcm_bytes, r->channels * 2304);
        EXPECT_EQ(r->pcm_offset, s->next_offset);
        s->next_offset += r->pcm_bytes;
        ++s->frames;
    };
    EXPECT_EQ(MP2L2_dec_SetFrameCallback(dec, on_frame, &seen), 0);
    PerFrame r;
    std::vector<int16_t> out;
    for (size_t i = 0; i < stream.size(); ++i) {
        const uint8_t byte = stream[i];
        // One byte can complete several frames among the bytes held for re-examination.
        out.resize(std::max(out.size(), dec_room_bytes(dec, 1, 4) / 2));
        MP2L2_dec_Output o{out.data(), 0, 0, 0, 0, 0};
        seen.next_offset = 0;
        EXPECT_EQ(MP2L2_dec(dec, &byte, 1, &o), 0);
        EXPECT_EQ(o.total_bytes, seen.next_offset) << "at byte " << i;
        if (o.total_bytes == 0) continue;
        EXPECT_EQ(o.block_align, 2 * o.num_channels);
        r.d.pcm.insert(r.d.pcm.end(), out.begin(), out.begin() + o.total_bytes / 2);
        r.d.total_bytes += o.total_bytes;
    }
    r.frames = seen.frames;
    MP2L2_dec_deInit(dec);
    return r;
}

// Largest difference over the last n samples of both decodes, aligned at their ends.
int32_t tail_difference(const Pcm &a, const Pcm &b, size_t n) {
    EXPECT_GE(a.size(), n);
    EXPECT_GE(b.size(), n);
    n = std::min({n, a.size(), b.size()});
    int32_t worst = 0;
    for (size_t i = 1; i <= n; ++i)
        worst = std::max(worst, int32_t(std::abs(int32_t(a[a.size() - i]) - int32_t(b[b.size() - i]))));
    return worst;
}

int32_t max_difference(const Pcm &a, const Pcm &b, size_t from, size_t to) {
    int32_t worst = 0;
    for (size_t i = from; i < to && i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, int32_t(std::abs(int32_t(a[i]) - int32_t(b[i]))));
    return worst;
}

Bytes clean_stream() { return writer_stream(joint48(), FRAMES, 77); }

// A flip confined to frame 8's audio data: frames 0 to 7 are exact, frame 8 is whatever it
// decodes to, and from block 15 of frame 9 on every sample is within 1 LSB.
TEST(StreamDamage, FlipInAudioDataStaysInItsFrame) {
    const Bytes clean = clean_stream();
    const Decoded ref = decode_whole(clean);
    constexpr size_t K = 8;
    struct Case {
        size_t offset;  // within the frame, after the 4-byte header and the 2-byte CRC word
        int bit;
        const char *what;
    };
    const Case cases[] = {
        {4, 0, "CRC word"},
        {6, 7, "first allocation field"},
        {12, 2, "allocation"},
        {30, 4, "selection codes and scale factors"},
        {60, 1, "scale factors"},
        {150, 6, "sample codes"},
        {FRAME_BYTES - 40, 3, "late sample codes"},
        {FRAME_BYTES - 1, 0, "last byte"},
    };
    for (const Case &c : cases) {
        const Bytes damaged = with_bit_flipped(clean, K * FRAME_BYTES + c.offset, c.bit);
        const PerFrame got = decode_checking_frames(damaged);
        ASSERT_EQ(got.frames, FRAMES) << c.what;
        ASSERT_EQ(got.d.pcm.size(), ref.pcm.size()) << c.what;
        EXPECT_EQ(max_difference(got.d.pcm, ref.pcm, 0, K * FRAME_SAMPLES), 0) << c.what;
        const size_t from = (K + 1) * FRAME_SAMPLES + HISTORY_SAMPLES;
        const int32_t after = max_difference(got.d.pcm, ref.pcm, from, ref.pcm.size());
        const int32_t next_start = max_difference(got.d.pcm, ref.pcm, (K + 1) * FRAME_SAMPLES, from);
        std::printf("[ figures  ] flip in %-34s next frame's first 15 blocks: %5d LSB, after: %d LSB\n", c.what,
                    next_start, after);
        EXPECT_LE(after, 1) << c.what;
    }
}

// Flips, insertions and deletions that break framing: the decoder loses at most a few frames and
// then decodes the rest of the stream within 1 LSB of the undamaged decode.
TEST(StreamDamage, FramingDamageResynchronises) {
    const Bytes clean = clean_stream();
    const Decoded ref = decode_whole(clean);
    constexpr size_t K = 8;
    const size_t at = K * FRAME_BYTES;
    struct Case {
        const char *what;
        Bytes stream;
    };
    const Case cases[] = {
        {"sync bit", with_bit_flipped(clean, at + 0, 7)},
        {"low sync bit", with_bit_flipped(clean, at + 1, 5)},
        {"version bit", with_bit_flipped(clean, at + 1, 3)},
        {"layer code to 0", with_bit_flipped(clean, at + 1, 2)},
        {"layer code to Layer I", with_bit_flipped(clean, at + 1, 1)},
        {"protection bit", with_bit_flipped(clean, at + 1, 0)},
        {"bit-rate index to 384 kbit/s", with_bit_flipped(with_bit_flipped(clean, at + 2, 6), at + 2, 5)},
        {"bit-rate index to 15",
         with_bit_flipped(with_bit_flipped(with_bit_flipped(clean, at + 2, 4), at + 2, 5), at + 2, 6)},
        {"bit-rate index to free format", with_bit_flipped(clean, at + 2, 7)},
        {"sampling frequency", with_bit_flipped(clean, at + 2, 3)},
        {"padding bit", with_bit_flipped(clean, at + 2, 1)},
        {"mode to single channel", with_bit_flipped(clean, at + 3, 7)},
        {"mode to dual channel", with_bit_flipped(with_bit_flipped(clean, at + 3, 7), at + 3, 6)},
        {"one byte inserted in the data", with_inserted(clean, at + 100, {0x5A})},
        {"0xFF inserted in the data", with_inserted(clean, at + 100, {0xFF})},
        {"three bytes inserted before the header", with_inserted(clean, at, {0xFF, 0xFF, 0xFD})},
        {"one byte deleted from the data", with_deleted(clean, at + 100, 1)},
        {"header byte deleted", with_deleted(clean, at + 2, 1)},
        {"200 bytes deleted across a header", with_deleted(clean, at - 100, 200)},
        {"frame duplicated", with_inserted(clean, at, slice(clean, at, FRAME_BYTES))},
    };
    for (const Case &c : cases) {
        const PerFrame got = decode_checking_frames(c.stream);
        EXPECT_GE(got.frames, FRAMES - 4) << c.what;
        EXPECT_LE(got.frames, FRAMES + 2) << c.what;
        EXPECT_EQ(max_difference(got.d.pcm, ref.pcm, 0, (K - 1) * FRAME_SAMPLES), 0) << c.what;
        // From frame K + 4 on, counted from the end of the stream.
        const int32_t tail = tail_difference(got.d.pcm, ref.pcm, (FRAMES - K - 4) * FRAME_SAMPLES);
        EXPECT_LE(tail, 1) << c.what << " (" << got.frames << " frames decoded)";
    }
}

// A stream cut anywhere in its last frame decodes the complete frames exactly; the cut frame
// waits in the instance and is never output.
TEST(StreamDamage, TruncatedFinalFrame) {
    const Bytes clean = clean_stream();
    const Decoded ref = decode_whole(clean);
    const size_t last = (FRAMES - 1) * FRAME_BYTES;
    for (size_t keep : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(100), FRAME_BYTES - 1}) {
        const Bytes cut = slice(clean, 0, last + keep);
        const PerFrame got = decode_checking_frames(cut);
        EXPECT_EQ(got.frames, FRAMES - 1) << "kept " << keep;
        EXPECT_TRUE(std::equal(got.d.pcm.begin(), got.d.pcm.end(), ref.pcm.begin())) << "kept " << keep;
    }
}

// Random garbage, with sync-like bytes and whole headers sprinkled in, before and between real
// frames: the decode never fails, every frame is whole, and once the garbage is behind it the
// decoder is back on the stream.
TEST(StreamDamage, GarbageBeforeAndBetweenFrames) {
    const uint64_t seed = test_seed(424242);
    Rng rng(seed);
    const Bytes clean = clean_stream();
    const Decoded ref = decode_whole(clean);
    for (int round = 0; round < 20; ++round) {
        Bytes garbage;
        const size_t n = size_t(rng.range(1, 3000));
        for (size_t i = 0; i < n; ++i) {
            const int64_t kind = rng.range(0, 9);
            if (kind == 0)
                garbage.push_back(0xFF);
            else if (kind == 1) {
                // A header word that passes every test: any version, layer, rate and mode.
                uint32_t h = 0xFFE00000u | uint32_t(rng.next() & 0x001FFFFFu);
                if (((h >> 17) & 3) == 0) h |= 0x00020000u;
                if (((h >> 12) & 15) == 15) h &= ~0x00008000u;
                if (((h >> 10) & 3) == 3) h &= ~0x00000800u;
                for (int k = 0; k < 4; ++k) garbage.push_back(uint8_t(h >> (24 - 8 * k)));
            } else
                garbage.push_back(uint8_t(rng.next()));
        }
        Bytes s = garbage;
        append(s, clean);
        // The garbage can swallow the first frames; the rest must match within 1 LSB.
        const PerFrame got = decode_checking_frames(s);
        const Decoded whole = decode_whole(s, 4);
        EXPECT_EQ(whole.pcm, got.d.pcm) << "round " << round;
        EXPECT_LE(tail_difference(got.d.pcm, ref.pcm, (FRAMES - 8) * FRAME_SAMPLES), 1)
            << "round " << round << ", " << n << " bytes of garbage";
        // The same garbage in the middle of the stream.
        Bytes mid = slice(clean, 0, 4 * FRAME_BYTES);
        append(mid, garbage);
        append(mid, slice(clean, 4 * FRAME_BYTES, clean.size()));
        const PerFrame gm = decode_checking_frames(mid);
        EXPECT_EQ(max_difference(gm.d.pcm, ref.pcm, 0, 4 * FRAME_SAMPLES), 0) << "round " << round;
        EXPECT_LE(tail_difference(gm.d.pcm, ref.pcm, (FRAMES - 12) * FRAME_SAMPLES), 1) << "round " << round;
    }
}

// Pure noise, no stream at all: whatever the decoder finds in it, it decodes whole frames and does
// not depend on the chunking.
TEST(StreamDamage, RandomBytesOnly) {
    const uint64_t seed = test_seed(777);
    Rng rng(seed);
    for (int round = 0; round < 30; ++round) {
        Bytes s(size_t(rng.range(1, 20000)));
        for (uint8_t &b : s) b = rng.range(0, 3) == 0 ? 0xFF : uint8_t(rng.next());
        const PerFrame got = decode_checking_frames(s);
        const Decoded whole = decode_whole(s, 4);
        EXPECT_EQ(whole.pcm, got.d.pcm) << "round " << round;
        const Decoded framed = decode_with_frame(s, 200, random_chunks(seed + uint64_t(round), 1, 2000));
        EXPECT_EQ(framed.pcm, got.d.pcm) << "round " << round;
    }
}

}  // namespace
}  // namespace mp2l2_test
