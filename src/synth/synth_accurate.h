// The synthesis of the accurate arithmetic: subband blocks with 28 fractional bits
// (dequant_accurate.h) to 16-bit PCM in IEEE single precision, and its kernel on each path.
//
// The arithmetic, one fixed order of operations on every path (synth_accurate_lanes.h):
//   1. Each subband sample becomes the nearest single-precision value (2^-13 LSB units of PCM).
//   2. The 32-point DCT of Lee's algorithm with the structure of dct32_table.h: in every
//      butterfly w[i] + w[j], and (w[i] - w[j]) times the butterfly's scale (dct32_scales.h);
//      then the recombination, odd output 2m + 1 of each half-size transform being the sum of the
//      difference half's outputs m and m + 1, from the smallest size up.
//   3. The 32 outputs go into the channel's history unchanged: no saturation.
//   4. Each PCM sample is the sum of its 16 products of a history value and the window
//      coefficient D of ISO/IEC 11172-3 Table 3-B.3 times 2^-13 (exact in single precision), in
//      the order of ACCURATE_WINDOW: the eight products with the blocks transformed 0, 2, ..., 14
//      blocks ago (k = 0 .. 7, each added to the sum of those before), likewise the eight with
//      the blocks 1, 3, ..., 15 blocks ago, then the two sums added (sample 16 has the second
//      eight only).
//   5. The sum is clamped to -32768 .. 32767 and rounded to the nearest integer, halves to even:
//      the one place where the output saturates.
// Every operation rounds to nearest, ties to even; no operation is fused, reordered or carried
// out in a wider format. The kernels set the SSE control register to that rounding (and to no
// flushing of subnormal numbers, which these values never reach) for the duration of the call
// and restore the host's setting afterwards, so the host's floating-point state cannot move the
// output.
#pragma once

#include <cstdint>

#include "synth/synthesis.h"

namespace mp2l2 {

// Window coefficients in the order the kernels use them. For product k = 0 .. 7 of position
// j = 0 .. 15, with R[n] the history from the block's write position and W[m] = D[m] x 2^-13:
//   sample j      (j = 0 .. 15):  R[16 + j + 64k] w[0][k][j]  and  R[33 + i + 64k] w[2][k][i]
//   sample 32 - j (j = 1 .. 15):  R[16 + j + 64k] w[1][k][j]  and  R[33 + i + 64k] w[3][k][i]
//   sample 16:                    R[32 + 64k] q16[k]
// where i = 15 - j. w[0][k][j] = W[j + 64k], w[1][k][j] = -W[32 - j + 64k] (0 for j = 0),
// w[2][k][i] = -W[47 - i + 64k], w[3][k][i] = -W[49 + i + 64k] (0 for i = 15), q16[k] =
// -W[48 + 64k].
struct AccurateWindow {
    alignas(64) float w[4][8][16];
    float q16[8];
};

// Built once, from WINDOW_COEFFS, by build_shared_tables; zeros until then.
extern AccurateWindow ACCURATE_WINDOW;
void build_accurate_window();

// The reference, one block at a time; the SIMD kernels are instances of the same template.
void synthesise_accurate_plain(const SynthJob &job);

}  // namespace mp2l2
