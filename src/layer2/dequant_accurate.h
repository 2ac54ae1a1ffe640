// Dequantisation of Layer II sample codes for the accurate arithmetic: subband samples with 28
// fractional bits (2^28 stands for 1.0), the requantised sample of ISO/IEC 11172-3 2.4.3.3.4 times
// its scale factor 2^(1 - i/3), rounded to nearest from a 30-bit step size. The legacy form
// (dequant.h) keeps 15 fractional bits.
//
// The sample of code (or grouped digit) c of a class with `steps` levels at scale-factor index
// i = 3e + k is (c - mid) x 2^(30 - e - k/3) / steps, mid = steps div 2. With p = ceil(log2 steps)
// - 1 it is computed as (c - mid) x M / 2^(e + p), M = round(2^(30 + p - k/3) / steps), rounded to
// nearest with halves upward: M lies in [2^28, 2^30), so the step size is within 2^-29 of itself
// and every sample within one unit of its last place of the exact value. Every code of every
// class (invalid digits of grouped codes and the all-ones code included) gives a sample below
// 3.6 x 2^28 in magnitude, so the 32 bits never wrap.
#pragma once

#include <cstdint>

#include "common/fixed_point.h"
#include "layer2/alloc_tables.h"
#include "layer2/dequant.h"

namespace mp2l2 {

inline constexpr int32_t ACCURATE_FRACTION_BITS = 28;

// 2^62 x 2^(-k/3) rounded to the nearest integer, k = 0, 1, 2: the integer cube roots of 2^186,
// 2^185 and 2^184.
inline constexpr uint64_t CUBE_ROOT_STEPS_Q62[3] = {4611686018427387904u, 3660297618499336453u, 2905180145061270980u};

struct AccurateMultipliers {
    int32_t mult[17][3];  // [class][fine step k]: M
    int32_t extra[17];    // [class]: p, the shift beyond the coarse exponent e
};

constexpr AccurateMultipliers make_accurate_multipliers() {
    AccurateMultipliers t{};
    for (int32_t cls = 0; cls < 17; ++cls) {
        const uint64_t steps = uint64_t(QUANT_STEPS[cls]);
        int32_t p = 0;
        while ((uint64_t(1) << (p + 1)) < steps) ++p;  // ceil(log2 steps) - 1
        t.extra[cls] = p;
        // M = 2^(30 + p) x 2^(-k/3) / steps = (2^62 x 2^(-k/3)) / (steps x 2^(32 - p)), rounded.
        const uint64_t divisor = steps << (32 - p);
        for (int32_t k = 0; k < 3; ++k) t.mult[cls][k] = int32_t((CUBE_ROOT_STEPS_Q62[k] + divisor / 2) / divisor);
    }
    return t;
}

inline constexpr AccurateMultipliers ACCURATE_MULT = make_accurate_multipliers();

// Sample of an ungrouped code or a grouped digit c of class cls (0..16) at scale-factor index
// 0..63 (63 extends the table's rule: e = 21, k = 0).
inline int32_t dequant_accurate(int32_t cls, int32_t scale_index, uint32_t c) {
    const int32_t e = scale_index / 3, k = scale_index % 3;
    const int64_t v = int64_t(c) - (QUANT_STEPS[cls] >> 1);
    return round_shift(int64_t(ACCURATE_MULT.mult[cls][k]) * v, e + ACCURATE_MULT.extra[cls]);
}

// dequant_accurate as the SIMD decoders compute it, floor(c x m + a) in double precision (see
// double_step in dequant.h): m = M 2^-s and a = 1/2 - m mid are multiples of 2^-s, s = e + p from
// 1 to 36, and c x m + a stays below 2^47 2^-s in magnitude, so every operation is exact.
constexpr DoubleStep accurate_double_step(int32_t cls, int32_t scale_index) {
    const int32_t e = scale_index / 3, k = scale_index % 3;
    const double m = double(ACCURATE_MULT.mult[cls][k]) * POW2_NEG.v[e + ACCURATE_MULT.extra[cls]];
    return DoubleStep{m, 0.5 - m * double(QUANT_STEPS[cls] >> 1)};
}

struct AccurateSteps {
    DoubleStep step[17][64];
};

constexpr AccurateSteps make_accurate_steps() {
    AccurateSteps t{};
    for (int32_t cls = 0; cls < 17; ++cls)
        for (int32_t x = 0; x < 64; ++x) t.step[cls][x] = accurate_double_step(cls, x);
    return t;
}

// accurate_double_step of every class and index, the counterpart of DOUBLE_STEPS.
inline constexpr AccurateSteps ACCURATE_STEPS = make_accurate_steps();

}  // namespace mp2l2
