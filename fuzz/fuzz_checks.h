// The checks every decoding call of the fuzz targets must pass: the assembler's invariants between
// calls and the output descriptors.
#pragma once

#include <cstdint>

#include "frame/driver.h"
#include "fuzz_input.h"
#include "mp2l2dec.h"
#include "test_hooks.h"

namespace mp2l2_fuzz {

// The assembly invariants that hold between calls: the assembled bytes lie from frame_start to
// frame_start + MAX_FRAME_BYTES, and the state is seeking, measuring or filling.
inline void check_assembly(const MP2L2_dec_State *st) {
    const mp2l2::Assembler &a = mp2l2::assembly_of(st);
    const long long b = a.fill_ptr - a.frame_start;
    require(a.frame_start == a.input_area + mp2l2::FRAME_START_OFFSET, "frame_start fixed");
    require(b >= 0 && b <= mp2l2::MAX_FRAME_BYTES, "assembled bytes within the frame's room", b,
            mp2l2::MAX_FRAME_BYTES);
    require(a.frame_size >= -1, "assembly state", a.frame_size, 0);
    require(a.free_frame_size >= 0, "measured free-format length", a.free_frame_size, 0);
    require(a.queue_head >= 0 && a.queue_head < mp2l2::HELD_QUEUE_BYTES && a.queue_len >= 0 &&
                a.queue_len <= mp2l2::HELD_QUEUE_BYTES,
            "the queue within its ring", a.queue_head, a.queue_len);
    require(mp2l2::held_bytes(a) <= MP2L2DEC_MAX_HELD_BYTES, "held bytes at most MP2L2DEC_MAX_HELD_BYTES",
            mp2l2::held_bytes(a), MP2L2DEC_MAX_HELD_BYTES);
    // Only the bytes behind a given-up measurement can complete frames beyond a call's room.
    if (a.measurements_given_up == 0)
        require(a.queue_len == 0 && !(a.frame_size > 0 && a.fill_ptr - a.frame_start >= a.frame_size),
                "nothing waits for room without a given-up measurement", a.queue_len, 0);
    require(a.consumed >= uint64_t(mp2l2::held_bytes(a)) + a.skipped,
            "consumed bytes account for the held and skipped ones");
}

// Values the host leaves in the descriptor; a call that decodes no frame must keep them.
inline constexpr int32_t UNTOUCHED = -12345;

// Checks the descriptor fields that describe the last decoded frame, or that no frame left them
// changed, and that the byte count fits the frames it stands for.
template <typename Descriptor>
inline void check_description(const Descriptor &d) {
    require(d.total_bytes >= 0 && d.total_bytes % 2304 == 0, "total_bytes a multiple of 2304", d.total_bytes, 0);
    if (d.total_bytes == 0) {
        require(d.sample_rate_hz == UNTOUCHED && d.bits_per_sample == UNTOUCHED && d.block_align == UNTOUCHED &&
                    d.num_channels == UNTOUCHED,
                "a call without frames leaves the descriptor as it was");
        return;
    }
    require(d.num_channels == 1 || d.num_channels == 2, "num_channels", d.num_channels, 0);
    require(d.block_align == 2 * d.num_channels, "block_align = 2 x num_channels", d.block_align, d.num_channels);
    require(d.bits_per_sample == 16, "bits_per_sample", d.bits_per_sample, 16);
    // The last frame has num_channels channels: the count covers at least that frame.
    require(d.total_bytes >= 2304 * d.num_channels, "total_bytes covers the last frame", d.total_bytes, d.num_channels);
    static constexpr int32_t RATES[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    bool known = false;
    for (int32_t r : RATES) known = known || r == d.sample_rate_hz;
    require(known, "sample_rate_hz", d.sample_rate_hz, 0);
}

template <typename Descriptor>
inline void clear_description(Descriptor &d, int16_t *buffer) {
    d.buffer = buffer;
    d.sample_rate_hz = UNTOUCHED;
    d.total_bytes = UNTOUCHED;
    d.bits_per_sample = UNTOUCHED;
    d.block_align = UNTOUCHED;
    d.num_channels = UNTOUCHED;
}

}  // namespace mp2l2_fuzz
