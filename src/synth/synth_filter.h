// Polyphase windowing with carried rounding: subband blocks to 16-bit PCM.
#pragma once

#include <cstdint>

#include "common/fixed_point.h"

namespace mp2l2 {

// Floor of s / 16384, clamped to 16 bits; the remainder (0..16383) stays in s.
inline int16_t round_to_pcm(int32_t &s) {
    const int32_t q = floor_shift(s, 14);
    s &= 16383;
    return clamp16(q);
}

// One block of one channel: 32 subband samples (overwritten) to 32 PCM samples at out[j * step].
void synth_filter(int16_t *ring, int32_t *block, int32_t *pos, const int16_t *window, int32_t *carry, int16_t *out,
                  int32_t step);

}  // namespace mp2l2
