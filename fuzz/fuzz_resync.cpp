// Resynchronisation: whatever bytes came before, a clean stream that follows is found again. The
// fuzzer's bytes go to MP2L2_dec in fuzzer-chosen chunks, then 16 clean frames (MPEG-1 Layer II,
// 44.1 kHz stereo, 192 kbit/s, 626 bytes, silent), one frame per call. Their audio data holds no
// byte 0xFF, so only their own headers can be taken for headers inside them.
//
// How far the damage can reach into the clean frames: a frame begun in the damage is at most
// MAX_FRAME_BYTES (1792) long, and a free-format measurement begun there holds at most 1792 bytes
// before it is given up; the bytes held are then searched again, and a frame found among them drops
// them all, so at most about 2 x 1792 bytes of the clean frames go, then one partial frame. By the
// 13th clean frame the decoder must be on the frames' own boundaries, so each of the last four calls
// decodes exactly one two-channel 44.1 kHz frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_calls.h"

namespace {

using namespace mp2l2_fuzz;

constexpr int CLEAN_FRAMES = 16;
constexpr int CHECKED_FRAMES = 4;
constexpr size_t FRAME_BYTES = 626;  // 144 x 192000 / 44100, no padding

const std::vector<uint8_t> &clean_frame() {
    static const std::vector<uint8_t> f = [] {
        std::vector<uint8_t> b(FRAME_BYTES, 0);
        b[0] = 0xFF;  // sync, MPEG-1, Layer II, no CRC
        b[1] = 0xFD;
        b[2] = 0xA0;  // 192 kbit/s, 44.1 kHz, no padding
        b[3] = 0x04;  // stereo, original
        return b;     // all allocations 0: silence
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > LONGEST_INPUT) return 0;
    Input in{data, 0, size};
    MP2L2_dec_State *st = new_instance();
    std::vector<int16_t> pcm;
    while (in.stream_left() > 0) {
        const size_t n = in.chunk_length();
        if (n == 0) break;
        decode_chunk(st, data + in.pos, n, pcm);
        in.pos += n;
    }
    for (int i = 0; i < CLEAN_FRAMES; ++i) {
        pcm.clear();
        const MP2L2_dec_Output out = decode_chunk(st, clean_frame().data(), FRAME_BYTES, pcm);
        if (i < CLEAN_FRAMES - CHECKED_FRAMES) continue;
        require(out.total_bytes == 4608, "one frame per clean frame once resynchronised", i, out.total_bytes);
        require(out.num_channels == 2 && out.sample_rate_hz == 44100, "the clean frames' format", out.num_channels,
                out.sample_rate_hz);
        // Earlier frames' synthesis history is gone after 16 blocks: the silence comes out as zeros.
        for (int16_t s : pcm) require(s == 0, "silent frames decode to zeros", i, s);
    }
    free_instance(st);
    return 0;
}
