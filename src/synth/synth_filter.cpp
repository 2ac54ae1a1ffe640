// Polyphase synthesis of ISO/IEC 11172-3 (matrixing, windowing, summation) in fixed point. The ring
// keeps only the 32 transform outputs of each of the last 16 blocks; the standard's 64-value
// vectors follow from them by the DCT's symmetry, which the index pattern below applies. Each
// block is stored twice (entries m and m + 512), so all reads of one output sit at fixed offsets
// from the write position with no wrap test.
//
// Sums are 32-bit: every product is of two 16-bit values, and the largest total of window
// magnitudes over one output (44736, sample 0) times 32768 plus a remainder stays below 2^31.
#include "synth/synth_filter.h"

#include <cstring>

#include "common/fixed_point.h"
#include "synth/dct32.h"
#include "synth/synthesis.h"
#include "synth/window.h"

namespace mp2l2 {

namespace {

// sum over k = 0..7 of r[a + 64k] * w[b + 64k]
inline int32_t dot8(const int16_t *r, int32_t a, const int16_t *w, int32_t b) {
    int32_t s = 0;
    for (int32_t k = 0; k < 8; ++k) s += int32_t(r[a + 64 * k]) * int32_t(w[b + 64 * k]);
    return s;
}

}  // namespace

void synth_filter(int16_t *ring, int32_t *block, int32_t *pos, const int16_t *window, int32_t *carry, int16_t *out,
                  int32_t step) {
    int32_t y[32];
    dct32(block, y);

    const int32_t p = *pos;
    int16_t *const r = ring + p;
    for (int32_t i = 0; i < 32; ++i) r[i] = clamp16(y[i]);
    std::memcpy(r + 512, r, 32 * sizeof(int16_t));

    int32_t s = *carry;
    s += dot8(r, 16, window, 0) - dot8(r, 48, window, 32);
    out[0] = round_to_pcm(s);
    for (int32_t j = 1; j < 16; ++j) {
        s += dot8(r, 16 + j, window, j) - dot8(r, 48 - j, window, 32 + j);
        out[j * step] = round_to_pcm(s);
        s -= dot8(r, 16 + j, window, 32 - j) + dot8(r, 48 - j, window, 64 - j);
        out[(32 - j) * step] = round_to_pcm(s);
    }
    s -= dot8(r, 32, window, 48);
    out[16 * step] = round_to_pcm(s);

    *carry = s;
    *pos = (p - 32) & 511;
}

void synthesise_plain(const SynthJob &job) {
    for (int32_t c = 0; c < job.channels; ++c)
        for (int32_t n = 0; n < job.nblocks; ++n)
            synth_filter(job.ring[c], job.blocks[c * job.nblocks + n], &job.pos[c], SYNTH_WINDOW, job.carry,
                         job.pcm + c + n * 32 * job.channels, job.channels);
}

}  // namespace mp2l2
