// Dequantisation of Layer II sample codes into Q15 subband samples (ISO/IEC 11172-3 2.4.3.3.4).
#pragma once

#include <cstdint>

#include "common/fixed_point.h"
#include "layer2/alloc_tables.h"

namespace mp2l2 {

// Built once by build_shared_tables (zeros until then).
extern uint16_t SCALE_SPLIT[64];       // 4 * (i / 3) + (i % 3)
extern int32_t UNGROUPED_MULT[14][3];  // [width - 3][fine step]

// Q15 step size at scale index 0..2, [steps / 4][fine step], for 3, 5 and 9 steps.
inline constexpr int32_t GROUPED_MULT[3][3] = {
    {43691, 34677, 27523},
    {26214, 20806, 16514},
    {14564, 11559, 9174},
};

void build_scale_split();
void build_ungrouped_mult();

// Sample of an n-bit code (n 3..16) at scale-factor index 0..63, rounded to nearest, halves up.
inline int32_t dequant_ungrouped(int32_t scale_index, uint32_t code, int32_t n) {
    const uint32_t s = SCALE_SPLIT[scale_index];
    const int64_t m = UNGROUPED_MULT[n - 3][s & 3];
    const int64_t v = int64_t(code) - (int64_t(1) << (n - 1)) + 1;
    return round_shift(m * v, int32_t(s >> 2) + n - 1);
}

// Sample of one digit of a grouped code (steps 3, 5 or 9) at scale-factor index 0..63.
inline int32_t dequant_grouped(int32_t steps, int32_t scale_index, uint32_t digit) {
    const uint32_t s = SCALE_SPLIT[scale_index];
    const int32_t g = GROUPED_MULT[steps >> 2][s & 3];
    const int32_t e = int32_t(s >> 2);
    const int32_t v = (int32_t(digit) - (steps >> 1)) * g;
    return e > 0 ? round_shift(v, e) : v;
}

// The same two operations as one multiply-add in double precision, for the SIMD decoders:
// sample = floor(c x m + a) for an ungrouped code or a grouped digit c, with the step of the class
// cls (0..16) at scale-factor index x folded into m and a. Exact: m = M 2^-s and a = 1/2 - m mid
// (mid: the code or digit of level 0) are multiples of 2^-s, and so is c x m + a, below 2^37 2^-s
// in magnitude, which a double holds whether formed by one fused operation or by a product and a
// sum; its floor is (M (c - mid) + 2^(s-1)) >> s, the integer result (for a grouped digit at e = 0,
// the product itself, an integer plus 1/2).
struct DoubleStep {
    double m, a;
};

// 2^-s for s = 0..36, exact.
struct Pow2Neg {
    double v[37];
};
constexpr Pow2Neg make_pow2neg() {
    Pow2Neg p{};
    double x = 1.0;
    for (int32_t s = 0; s < 37; ++s, x *= 0.5) p.v[s] = x;
    return p;
}
inline constexpr Pow2Neg POW2_NEG = make_pow2neg();

// Built once by build_shared_tables, after UNGROUPED_MULT: double_step of every class and index.
extern DoubleStep DOUBLE_STEPS[17][64];
void build_double_steps();

inline DoubleStep double_step(int32_t cls, int32_t x) {
    const uint32_t s = SCALE_SPLIT[x];
    const int32_t bits = QUANT_BITS[cls];
    int32_t mult, shift, mid;
    if (bits > 0) {
        mult = UNGROUPED_MULT[bits - 3][s & 3];
        shift = int32_t(s >> 2) + bits - 1;
        mid = (1 << (bits - 1)) - 1;
    } else {
        const int32_t steps = QUANT_STEPS[cls];
        mult = GROUPED_MULT[steps >> 2][s & 3];
        shift = int32_t(s >> 2);
        mid = steps >> 1;
    }
    const double m = double(mult) * POW2_NEG.v[shift];
    return DoubleStep{m, 0.5 - m * double(mid)};
}

}  // namespace mp2l2
