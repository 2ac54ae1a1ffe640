// The accurate arithmetic's window table and its plain synthesis, the one-lane instance of
// synth_accurate_lanes.h that every SIMD kernel reproduces.
#include "synth/synth_accurate.h"

#include "synth/synth_accurate_lanes.h"
#include "synth/window.h"

namespace mp2l2 {

AccurateWindow ACCURATE_WINDOW;

namespace {

// D[m] x 2^-13 for m = 0..511, exact: D[m] x 2^16 is an integer of at most 17 bits plus sign.
// D[512 - m] = -D[m], except D[512 - m] = D[m] where m is a multiple of 64.
float window_entry(int32_t m) {
    const int32_t coeff = m <= 256 ? WINDOW_COEFFS[m] : m % 64 == 0 ? WINDOW_COEFFS[512 - m] : -WINDOW_COEFFS[512 - m];
    return float(coeff) * 0x1p-29f;
}

}  // namespace

void build_accurate_window() {
    AccurateWindow &t = ACCURATE_WINDOW;
    for (int32_t k = 0; k < 8; ++k) {
        for (int32_t j = 0; j < 16; ++j) {
            const int32_t i = 15 - j;  // position of the reversed sums
            t.w[0][k][j] = window_entry(j + 64 * k);
            t.w[1][k][j] = j == 0 ? 0.0f : -window_entry(32 - j + 64 * k);
            t.w[2][k][i] = -window_entry(47 - i + 64 * k);
            t.w[3][k][i] = i == 15 ? 0.0f : -window_entry(49 + i + 64 * k);
        }
        t.q16[k] = -window_entry(48 + 64 * k);
    }
}

void synthesise_accurate_plain(const SynthJob &job) { accurate_lanes::synthesise<FloatOne>(job); }

}  // namespace mp2l2
