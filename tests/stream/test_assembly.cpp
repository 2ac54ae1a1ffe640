// Stream assembly through the two decoding calls: the descriptors, the seeking, measuring and
// filling states, the output budget of MP2L2_dec_Frame and its bytes_left, on streams built by the
// test's own frame writer. The assembly state is read through MP2L2_dec_GetStreamState; what it
// does not show (the measured free-format length, the successor header, the cut at 1792 bytes)
// through the test hooks.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_walker.h"
#include "host_loops.h"
#include "layer2_writer.h"
#include "test_files.h"
#include "test_hooks.h"

namespace mp2l2_test {
namespace {

struct Decoder {
    MP2L2_dec_State *st = nullptr;
    Decoder() { EXPECT_EQ(MP2L2_dec_init(&st), 0); }
    ~Decoder() { MP2L2_dec_deInit(st); }
    MP2L2_dec_StreamState state() const {
        MP2L2_dec_StreamState s{};
        s.struct_size = sizeof s;
        EXPECT_EQ(MP2L2_dec_GetStreamState(st, &s), 0);
        return s;
    }
    // Bytes consumed and neither decoded nor passed over.
    int64_t held() const { return int64_t(state().held_bytes); }
    int32_t assembly() const { return state().assembly; }
    // The announced length of the frame being filled (0 while seeking or measuring).
    int32_t filling() const { return state().announced_bytes; }
    const mp2l2::Assembler &internals() const { return mp2l2::assembly_of(st); }
    int32_t budget(uint32_t input_size) {
        int32_t capacity = 0;
        EXPECT_EQ(MP2L2_dec_GetSize(&st, input_size, &capacity), 0);
        return capacity;
    }
};

constexpr int32_t SENTINEL = -12345;

MP2L2_dec_Output sentinel_output(int16_t *buffer) { return {buffer, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL}; }

MP2L2_dec_FrameOutput sentinel_frame_output(int16_t *buffer) {
    return {buffer, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL};
}

// 192 kbit/s, 44.1 kHz, stereo, no CRC (header 0xFFFDA004): 626-byte frames, never padded here.
HeaderFields h192_44k() { return {1, 2, 10, 0, false, 0, 0, 0, 1}; }

Bytes frames_626(int32_t n, uint64_t seed) {
    Rng rng(seed);
    Bytes out;
    for (int32_t i = 0; i < n; ++i) append(out, random_frame(h192_44k(), 626, 192, rng));
    return out;
}

// A 1000-byte chunk over 626-byte frames: the first frame is decoded, the 374 bytes of the second
// wait in the instance, and the next 252 bytes complete it.
TEST(StreamAssembly, TypicalChunkDecodesOneFrameAndHoldsTheRest) {
    const Bytes stream = frames_626(3, 7);
    ASSERT_EQ(word_at(stream, 0), 0xFFFDA004u);
    const Decoded whole = decode_whole(stream);
    Decoder d;
    std::vector<int16_t> pcm(4 * 2304);
    MP2L2_dec_Output o = sentinel_output(pcm.data());
    ASSERT_EQ(MP2L2_dec(d.st, stream.data(), 1000, &o), 0);
    EXPECT_EQ(o.total_bytes, 4608);
    EXPECT_EQ(o.sample_rate_hz, 44100);
    EXPECT_EQ(o.num_channels, 2);
    EXPECT_EQ(o.bits_per_sample, 16);
    EXPECT_EQ(o.block_align, 4);
    EXPECT_EQ(d.filling(), 626);  // the next frame's header is in and being filled
    EXPECT_EQ(d.held(), 374);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 2304, whole.pcm.begin()));
    // The next call completes that frame.
    o = sentinel_output(pcm.data());
    ASSERT_EQ(MP2L2_dec(d.st, stream.data() + 1000, 252, &o), 0);
    EXPECT_EQ(o.total_bytes, 4608);
    EXPECT_EQ(d.assembly(), MP2L2DEC_SEEKING);
    EXPECT_EQ(d.held(), 0);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 2304, whole.pcm.begin() + 2304));
}

TEST(StreamAssembly, DescriptorExamples) {
    const Bytes frame = frames_626(1, 11);
    std::vector<int16_t> pcm(2 * 2304);

    {  // three bytes at the start of a stream wait in the instance; nothing else is written
        Decoder d;
        MP2L2_dec_Output o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, frame.data(), 3, &o), 0);
        EXPECT_EQ(o.total_bytes, 0);
        EXPECT_EQ(o.sample_rate_hz, SENTINEL);
        EXPECT_EQ(o.bits_per_sample, SENTINEL);
        EXPECT_EQ(o.block_align, SENTINEL);
        EXPECT_EQ(o.num_channels, SENTINEL);
        EXPECT_EQ(d.held(), 3);
    }
    {  // exactly one frame
        Decoder d;
        MP2L2_dec_Output o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, frame.data(), 626, &o), 0);
        EXPECT_EQ(o.total_bytes, 4608);
        EXPECT_EQ(o.sample_rate_hz, 44100);
        EXPECT_EQ(o.num_channels, 2);
        EXPECT_EQ(o.bits_per_sample, 16);
        EXPECT_EQ(o.block_align, 4);
    }
    {  // the same through MP2L2_dec_Frame after MP2L2_dec_GetSize
        Decoder d;
        ASSERT_EQ(d.budget(626), 20736);
        std::vector<int16_t> room(20736 / 2);
        MP2L2_dec_FrameOutput o = sentinel_frame_output(room.data());
        ASSERT_EQ(MP2L2_dec_Frame(d.st, frame.data(), 626, &o), 0);
        EXPECT_EQ(o.total_bytes, 4608);
        EXPECT_EQ(o.sample_rate_hz, 44100);
        EXPECT_EQ(o.num_channels, 2);
        EXPECT_EQ(o.bits_per_sample, 16);
        EXPECT_EQ(o.block_align, 4);
        EXPECT_EQ(o.reserved, SENTINEL);
        EXPECT_EQ(o.total_samples, 2304);
        EXPECT_EQ(o.frame_count, 1);
        EXPECT_EQ(o.bytes_left, 0);
    }
}

// A length of 0 or less: -10, the instance unchanged; MP2L2_dec touches no descriptor field,
// MP2L2_dec_Frame has set its three counters first. Null pointers: -1.
TEST(StreamAssembly, BadArguments) {
    const Bytes frame = frames_626(1, 12);
    std::vector<int16_t> pcm(13824 / 2);
    for (int32_t length : {0, -1, -626, INT32_MIN}) {
        Decoder d;
        d.budget(1);
        MP2L2_dec_Output warm = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, frame.data(), 3, &warm), 0);  // a partial header held
        const std::vector<uint8_t> before = mp2l2::instance_image(d.st);

        MP2L2_dec_Output o = sentinel_output(pcm.data());
        EXPECT_EQ(MP2L2_dec(d.st, frame.data(), length, &o), -10);
        EXPECT_EQ(o.total_bytes, SENTINEL);
        EXPECT_EQ(o.sample_rate_hz, SENTINEL);
        EXPECT_EQ(o.num_channels, SENTINEL);

        MP2L2_dec_FrameOutput f = sentinel_frame_output(pcm.data());
        EXPECT_EQ(MP2L2_dec_Frame(d.st, frame.data(), length, &f), -10);
        EXPECT_EQ(f.total_samples, 0);
        EXPECT_EQ(f.frame_count, 0);
        EXPECT_EQ(f.bytes_left, length);
        EXPECT_EQ(f.total_bytes, SENTINEL);
        EXPECT_EQ(f.sample_rate_hz, SENTINEL);
        EXPECT_EQ(f.reserved, SENTINEL);
        EXPECT_EQ(mp2l2::instance_image(d.st), before) << "length " << length;
    }
    Decoder d;
    MP2L2_dec_Output o = sentinel_output(pcm.data());
    MP2L2_dec_FrameOutput f = sentinel_frame_output(pcm.data());
    EXPECT_EQ(MP2L2_dec(nullptr, frame.data(), 626, &o), -1);
    EXPECT_EQ(MP2L2_dec(d.st, nullptr, 626, &o), -1);
    EXPECT_EQ(MP2L2_dec(d.st, frame.data(), 626, nullptr), -1);
    EXPECT_EQ(MP2L2_dec_Frame(nullptr, frame.data(), 626, &f), -1);
    EXPECT_EQ(MP2L2_dec_Frame(d.st, nullptr, 626, &f), -1);
    EXPECT_EQ(MP2L2_dec_Frame(d.st, frame.data(), 626, nullptr), -1);
    EXPECT_EQ(d.held(), 0);
}

// Without a budget (no GetSize since creation or since a reset) MP2L2_dec_Frame runs no pass,
// while MP2L2_dec, which has no bound of its own, decodes everything the chunk completes.
TEST(StreamAssembly, BudgetGatesOnlyMP2L2_dec_Frame) {
    const Bytes stream = frames_626(4, 13);
    std::vector<int16_t> pcm(8 * 2304);
    for (bool after_reset : {false, true}) {
        Decoder d;
        if (after_reset) {
            d.budget(4096);
            ASSERT_EQ(MP2L2_dec_reset(d.st), 0);
        }
        MP2L2_dec_FrameOutput f = sentinel_frame_output(pcm.data());
        ASSERT_EQ(MP2L2_dec_Frame(d.st, stream.data(), int32_t(stream.size()), &f), 0);
        EXPECT_EQ(f.total_bytes, 0);
        EXPECT_EQ(f.total_samples, 0);
        EXPECT_EQ(f.frame_count, 0);
        EXPECT_EQ(f.bytes_left, int32_t(stream.size()));
        EXPECT_EQ(f.sample_rate_hz, SENTINEL);
        EXPECT_EQ(d.held(), 0);

        // GetSize(1) grants 13824 bytes, yet MP2L2_dec writes all four frames.
        d.budget(1);
        MP2L2_dec_Output o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, stream.data(), int32_t(stream.size()), &o), 0);
        EXPECT_EQ(o.total_bytes, 4 * 4608);
    }
}

// With a budget of B bytes one call decodes at most B div 4608 two-channel frames, or
// (B div 2304) - 1 one-channel frames, writes nothing beyond B, and reports the rest of the chunk
// in bytes_left: the area is empty then, so passing that rest again loses nothing.
TEST(StreamAssembly, BudgetAndBytesLeft) {
    struct Case {
        uint32_t getsize_input;
        int32_t capacity;
        int32_t mode;  // 0 stereo, 3 single channel
        int32_t frames_per_call;
    };
    const Case cases[] = {
        {1, 13824, 0, 3},   {1, 13824, 3, 5},    {199, 13824, 3, 5},   {200, 16128, 0, 3},
        {200, 16128, 3, 6}, {1000, 25344, 0, 5}, {1000, 25344, 3, 10}, {4096, 59904, 0, 13},
    };
    for (const Case &c : cases) {
        // 48 kHz, 64 kbit/s: 192-byte frames, so one chunk holds far more than a budget's worth.
        HeaderFields h{1, 2, 4, 1, false, 0, c.mode, 0};
        Rng rng(100 + uint64_t(c.getsize_input));
        const Bytes stream = random_stream(h, 40, rng);
        const int32_t channels = c.mode == 3 ? 1 : 2;
        Decoder d;
        ASSERT_EQ(d.budget(c.getsize_input), c.capacity);
        constexpr int16_t GUARD = 0x3C3C;
        std::vector<int16_t> pcm(size_t(c.capacity) / 2 + 4608, GUARD);
        MP2L2_dec_FrameOutput f = sentinel_frame_output(pcm.data());
        ASSERT_EQ(MP2L2_dec_Frame(d.st, stream.data(), int32_t(stream.size()), &f), 0);
        EXPECT_EQ(f.frame_count, c.frames_per_call) << "GetSize(" << c.getsize_input << ") mode " << c.mode;
        EXPECT_EQ(f.total_bytes, c.frames_per_call * 2304 * channels);
        EXPECT_EQ(f.total_samples, f.total_bytes / 2);
        EXPECT_EQ(f.bytes_left, int32_t(stream.size()) - c.frames_per_call * 192);
        EXPECT_EQ(f.num_channels, channels);
        EXPECT_EQ(d.held(), 0);
        EXPECT_TRUE(std::all_of(pcm.begin() + c.capacity / 2, pcm.end(), [](int16_t s) { return s == GUARD; }));
        // The host passes the rest again, as often as needed: the same PCM as one MP2L2_dec call.
        const Decoded hosted = decode_with_frame(stream, c.getsize_input, fixed_chunks(stream.size()));
        const Decoded whole = decode_whole(stream);
        EXPECT_EQ(hosted.pcm, whole.pcm);
        EXPECT_EQ(hosted.frame_count, 40);
        EXPECT_EQ(hosted.total_bytes, whole.total_bytes);
    }
}

// When several frames are decoded by one call, the descriptor describes the last one.
TEST(StreamAssembly, DescriptorDescribesTheLastFrame) {
    Rng rng(21);
    const HeaderFields mono48{1, 2, 1, 1, false, 0, 3, 0};   // 32 kbit/s, 48 kHz, 96 bytes
    const HeaderFields stereo32{1, 2, 4, 2, true, 0, 0, 0};  // 64 kbit/s, 32 kHz, 288 bytes
    const HeaderFields mono22{2, 2, 8, 0, false, 0, 3, 0};   // MPEG-2 64 kbit/s, 22.05 kHz
    struct Case {
        HeaderFields first, last;
        int32_t rate, channels, bytes;
    };
    const Case cases[] = {
        {mono48, stereo32, 32000, 2, 2304 + 4608},
        {stereo32, mono48, 48000, 1, 4608 + 2304},
        {stereo32, mono22, 22050, 1, 4608 + 2304},
    };
    for (const Case &c : cases) {
        Bytes stream = random_stream(c.first, 1, rng);
        append(stream, random_stream(c.last, 1, rng));
        std::vector<int16_t> pcm(4 * 2304);
        Decoder d;
        MP2L2_dec_Output o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, stream.data(), int32_t(stream.size()), &o), 0);
        EXPECT_EQ(o.total_bytes, c.bytes);
        EXPECT_EQ(o.sample_rate_hz, c.rate);
        EXPECT_EQ(o.num_channels, c.channels);
        EXPECT_EQ(o.block_align, 2 * c.channels);
        EXPECT_EQ(o.bits_per_sample, 16);
    }
}

// Garbage before the first header is skipped a byte at a time, 0xFF runs and words that fail only
// one of the header tests included, and the stream then decodes exactly as without it.
TEST(StreamAssembly, GarbageBeforeTheFirstHeaderIsSkipped) {
    const Bytes stream = frames_626(5, 31);
    const Decoded clean = decode_whole(stream);
    const std::vector<Bytes> prefixes = {
        {0x00},
        {0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xF9, 0xA0, 0x04},              // layer code 0
        {0xFF, 0xFD, 0xF0, 0x04},              // bit-rate index 15
        {0xFF, 0xFD, 0xAC, 0x04},              // sampling-frequency index 3
        {0x7F, 0xFD, 0xA0, 0x04},              // one sync bit clear
        {0xFF, 0xFD, 0xFF, 0xFD, 0xFF, 0xFF},  // overlapping near-headers
        {0x12, 0xFF, 0xE0, 0xFF, 0x00, 0xFF, 0xF0, 0xFF},
    };
    for (const Bytes &prefix : prefixes) {
        Bytes s = prefix;
        append(s, stream);
        for (size_t chunk : {size_t(1), s.size()}) {
            const Decoded d = decode_with_dec(s, fixed_chunks(chunk));
            EXPECT_EQ(d.pcm, clean.pcm) << "prefix of " << prefix.size() << " bytes, chunks of " << chunk;
        }
    }
}

// After a reset a partly assembled frame is gone; decoding resumes at the next header of the new
// bytes exactly like a new instance.
TEST(StreamAssembly, ResetDiscardsThePartialFrame) {
    const Bytes stream = frames_626(4, 41);
    const Decoded from_second = decode_whole(slice(stream, 626, stream.size()));
    for (bool flush : {false, true}) {
        Decoder d;
        std::vector<int16_t> pcm(8 * 2304);
        MP2L2_dec_Output o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, stream.data(), 300, &o), 0);
        EXPECT_EQ(d.held(), 300);
        ASSERT_EQ(flush ? MP2L2_dec_flush(d.st) : MP2L2_dec_reset(d.st), 0);
        EXPECT_EQ(d.held(), 0);
        EXPECT_EQ(d.assembly(), MP2L2DEC_SEEKING);
        const Decoded rest = decode_with_dec(d.st, slice(stream, 300, stream.size()), fixed_chunks(97));
        EXPECT_EQ(rest.pcm, from_second.pcm);
    }
}

// Free format, 48 kHz stereo, frames of 500 bytes plus padding.
HeaderFields free48() { return {1, 2, 0, 1, false, 0, 0, 0}; }

TEST(StreamFreeFormat, FirstFrameWaitsForTheSuccessorHeader) {
    Rng rng(51);
    const Bytes stream = free_stream(free48(), 500, 4, rng, {0, 1});
    const Decoded whole = decode_whole(stream);
    ASSERT_EQ(whole.total_bytes, 4 * 4608);
    for (size_t split = 1; split <= 4; ++split) {  // successor header cut after `split` bytes
        Decoder d;
        std::vector<int16_t> pcm(4 * 2304);
        MP2L2_dec_Output o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, stream.data(), int32_t(500 + split - 1), &o), 0);
        EXPECT_EQ(o.total_bytes, 0);
        EXPECT_EQ(d.assembly(), MP2L2DEC_MEASURING);
        EXPECT_EQ(d.internals().free_frame_size, 0);
        o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, stream.data() + 500 + split - 1, int32_t(5 - split), &o), 0);
        EXPECT_EQ(o.total_bytes, 4608) << "split " << split;
        EXPECT_EQ(d.internals().pending_header, word_at(stream, 500));
        EXPECT_EQ(d.internals().free_frame_size, 500);
        EXPECT_EQ(d.held(), 4);  // the successor's header
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 2304, whole.pcm.begin()));
        // The successor (padded: 501 bytes) is framed by the measured length plus its own padding.
        o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, stream.data() + 504, 1, &o), 0);
        EXPECT_EQ(d.internals().pending_header, 0u);
        EXPECT_EQ(d.filling(), 501);
        EXPECT_EQ(d.held(), 5);
    }
}

// The successor's four header bytes count as consumed: when the budget ends the call right after
// the measured frame, bytes_left excludes them, and passing the rest again continues the stream.
TEST(StreamFreeFormat, PendingHeaderCountsAsConsumed) {
    Rng rng(52);
    Bytes stream = random_stream({1, 2, 4, 1, false, 0, 0, 0}, 2, rng);  // two 192-byte frames
    append(stream, free_stream(free48(), 500, 3, rng));
    Decoder d;
    ASSERT_EQ(d.budget(1), 13824);
    std::vector<int16_t> pcm(13824 / 2);
    MP2L2_dec_FrameOutput f = sentinel_frame_output(pcm.data());
    ASSERT_EQ(MP2L2_dec_Frame(d.st, stream.data(), int32_t(stream.size()), &f), 0);
    EXPECT_EQ(f.frame_count, 3);
    EXPECT_EQ(f.bytes_left, int32_t(stream.size()) - (2 * 192 + 500 + 4));
    EXPECT_NE(d.internals().pending_header, 0u);
    const Decoded hosted = decode_with_frame(stream, 1, fixed_chunks(stream.size()));
    EXPECT_EQ(hosted.pcm, decode_whole(stream).pcm);
    EXPECT_EQ(hosted.frame_count, 5);
}

// A measured length stays in force for later free-format headers until a rejected header word
// clears it: a second free-format stream of another length is first framed with the old length,
// then measured anew after the first rejected word.
TEST(StreamFreeFormat, MeasuredLengthKeptUntilAWordIsRejected) {
    Rng rng(53);
    Bytes stream = free_stream(free48(), 500, 3, rng, {0}, 3);
    append(stream, free_stream(free48(), 640, 4, rng, {0}, 3));
    const Decoded d = decode_whole(stream);
    // All 7 headers are decoded as frames: the first 640-byte frame as a 500-byte one.
    EXPECT_EQ(d.total_bytes, 7 * 4608);
    Decoder dec;
    std::vector<int16_t> pcm(8 * 2304);
    MP2L2_dec_Output o = sentinel_output(pcm.data());
    ASSERT_EQ(MP2L2_dec(dec.st, stream.data(), int32_t(1500 + 500 + 1), &o), 0);
    EXPECT_EQ(dec.internals().free_frame_size, 500);  // no word rejected yet
    ASSERT_EQ(MP2L2_dec(dec.st, stream.data() + 2001, int32_t(stream.size() - 2001), &o), 0);
    EXPECT_EQ(dec.internals().free_frame_size, 640);
}

// A successor that agrees under the mask but has bit-rate index 15 ends the first frame, is then
// rejected, clears the measured length and is skipped; the next free-format header is measured anew.
TEST(StreamFreeFormat, SuccessorWithBitRateIndex15) {
    Rng rng(54);
    Bytes stream = free_stream(free48(), 500, 5, rng, {0}, 3);
    stream[500 + 2] |= 0xF0;  // frame 2's bit-rate index becomes 15
    const uint32_t bad = word_at(stream, 500);
    Decoder d;
    std::vector<int16_t> pcm(8 * 2304);
    MP2L2_dec_Output o = sentinel_output(pcm.data());
    ASSERT_EQ(MP2L2_dec(d.st, stream.data(), 504, &o), 0);
    EXPECT_EQ(o.total_bytes, 4608);
    EXPECT_EQ(d.internals().pending_header, bad);
    EXPECT_EQ(d.internals().free_frame_size, 500);
    ASSERT_EQ(MP2L2_dec(d.st, stream.data() + 504, 1, &o), 0);
    EXPECT_EQ(o.total_bytes, 0);
    EXPECT_EQ(d.internals().pending_header, 0u);
    EXPECT_EQ(d.internals().free_frame_size, 0);
    EXPECT_EQ(d.assembly(), MP2L2DEC_SEEKING);
    const Decoded rest = decode_with_dec(d.st, slice(stream, 505, stream.size()), fixed_chunks(stream.size()));
    EXPECT_EQ(rest.total_bytes, 3 * 4608);  // frames 3 to 5; frame 2 is lost
    EXPECT_EQ(d.internals().free_frame_size, 500);
}

// A free-format header without an agreeing header within 1792 bytes: the measurement is given up
// once 1792 bytes are held and another byte arrives, and the held bytes are searched again.
TEST(StreamFreeFormat, NoSuccessorWithin1792Bytes) {
    Rng rng(55);
    const Bytes lone_header = {0xFF, 0xFD, 0x04, 0x00};  // free format, 48 kHz
    const Bytes fixed = frames_626(6, 56);               // 44.1 kHz: never agrees with it
    const Decoded clean = decode_whole(fixed);
    {  // 1788 bytes of zeros: give up, skip them, then the fixed-rate stream decodes untouched
        Bytes s = lone_header;
        s.resize(1792, 0);
        Decoder d;
        std::vector<int16_t> pcm(16 * 2304);
        MP2L2_dec_Output o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, s.data(), int32_t(s.size()), &o), 0);
        EXPECT_EQ(d.assembly(), MP2L2DEC_MEASURING);
        EXPECT_EQ(d.held(), 1792);
        const Decoded rest = decode_with_dec(d.st, fixed, fixed_chunks(fixed.size()));
        EXPECT_EQ(rest.pcm, clean.pcm);
    }
    {  // the fixed-rate stream begins inside the held bytes (header, 300 zeros, frames 1 and 2 and
        // 236 bytes of frame 3): they are examined again as input, so every frame is decoded as if
        // the false header had not been there, whatever the chunking
        Bytes s = lone_header;
        s.resize(304, 0);
        append(s, fixed);
        for (size_t chunk : {size_t(1), size_t(7), size_t(1000), s.size()}) {
            const Decoded d = decode_with_dec(s, fixed_chunks(chunk));
            EXPECT_EQ(d.pcm, clean.pcm) << "chunks of " << chunk;
            EXPECT_EQ(decode_with_frame(s, 1, fixed_chunks(chunk)).pcm, clean.pcm) << "chunks of " << chunk;
        }
    }
}

// Degenerate free-format successors: a frame shorter than its own header, and a padded Layer I
// frame whose successor leaves a measured length of 0, so that the measuring goes on.
TEST(StreamFreeFormat, DegenerateSuccessors) {
    {  // 0xFFFD00FF then FF FD 00: the successor lies 3 bytes after the first header
        Bytes s = {0xFF, 0xFD, 0x00, 0xFF, 0xFD, 0x00, 0xFF};
        s.resize(64, 0);
        for (size_t chunk : {size_t(1), s.size()}) {
            const Decoded d = decode_with_dec(s, fixed_chunks(chunk), 4);
            EXPECT_EQ(d.total_bytes, 2 * 2304) << "chunks of " << chunk;  // two single-channel frames
            EXPECT_EQ(d.num_channels, 1);
        }
    }
    {  // Layer I, padded (4 bytes), an agreeing word 4 bytes on: a length of 0, so no successor;
        // the measuring goes on with the word's bytes in the frame, and the next agreeing word ends it
        const Bytes h = {0xFF, 0xFF, 0x06, 0x00};  // Layer I, free format, 48 kHz, padded, stereo
        Bytes s = h;
        append(s, h);
        s.resize(8 + 100, 0);
        append(s, {0xFF, 0xFF, 0x04, 0x00});  // unpadded successor
        s.resize(s.size() + 200, 0);
        Decoder d;
        std::vector<int16_t> pcm(8 * 2304);
        MP2L2_dec_Output o = sentinel_output(pcm.data());
        ASSERT_EQ(MP2L2_dec(d.st, s.data(), 8, &o), 0);
        EXPECT_EQ(o.total_bytes, 0);
        EXPECT_EQ(d.assembly(), MP2L2DEC_MEASURING);
        EXPECT_EQ(d.internals().free_frame_size, 0);
        EXPECT_EQ(d.internals().pending_header, 0u);
        EXPECT_EQ(d.held(), 8);
        ASSERT_EQ(MP2L2_dec(d.st, s.data() + 8, 104, &o), 0);  // the zeros and the next successor
        EXPECT_EQ(o.total_bytes, 4608);
        EXPECT_EQ(d.internals().free_frame_size, 104);  // both words and 100 zeros, less the 4 padding bytes
        EXPECT_EQ(d.internals().pending_header, 0xFFFF0400u);
        EXPECT_EQ(d.internals().pending_pos, 108u);
        // That successor is framed with the measured 104 bytes; the zeros behind it are rejected
        // words, the first of which clears the measured length.
        ASSERT_EQ(MP2L2_dec(d.st, s.data() + 112, int32_t(s.size() - 112), &o), 0);
        EXPECT_EQ(o.total_bytes, 4608);
        EXPECT_EQ(d.internals().free_frame_size, 0);
    }
}

// Frames longer than the area holds are cut at 1792 bytes; the seeking state then works through
// the rest byte by byte, so a header planted there is found and decoded.
TEST(StreamAssembly, LongFrameIsCutAt1792Bytes) {
    Rng rng(61);
    const HeaderFields h25{25, 2, 14, 2, false, 0, 0, 0};  // MPEG 2.5, 160 kbit/s, 8 kHz: 2880 bytes
    Bytes stream = random_stream(h25, 3, rng);
    ASSERT_EQ(stream.size(), 3u * 2880);
    Decoder d;
    std::vector<int16_t> pcm(8 * 2304);
    MP2L2_dec_Output o = sentinel_output(pcm.data());
    ASSERT_EQ(MP2L2_dec(d.st, stream.data(), 4, &o), 0);
    EXPECT_EQ(d.filling(), 2880);
    ASSERT_EQ(MP2L2_dec(d.st, stream.data() + 4, 1787, &o), 0);
    EXPECT_EQ(d.internals().frame_size, 1792);  // the cut: the announced length stays
    EXPECT_EQ(o.total_bytes, 0);
    ASSERT_EQ(MP2L2_dec(d.st, stream.data() + 1791, 1, &o), 0);
    EXPECT_EQ(o.total_bytes, 4608);
    EXPECT_EQ(o.sample_rate_hz, 8000);
    const Decoded rest = decode_with_dec(d.st, slice(stream, 1792, stream.size()), fixed_chunks(1000));
    EXPECT_EQ(rest.total_bytes, 2 * 4608);

    // A 96-byte frame (MPEG-1, 32 kbit/s, 48 kHz, single channel) planted behind the cut.
    Bytes planted = stream;
    const Bytes small = random_stream({1, 2, 1, 1, false, 0, 3, 0}, 1, rng);
    ASSERT_EQ(small.size(), 96u);
    std::copy(small.begin(), small.end(), planted.begin() + 2000);
    const Decoded p = decode_whole(planted);
    EXPECT_EQ(p.total_bytes, 3 * 4608 + 2304);
}

}  // namespace
}  // namespace mp2l2_test
