// Dequantisation of Layer II sample codes: the tables built at the first init, the exact values of
// the rounding rules, and agreement with the standard's requantisation in real arithmetic.
#include <cmath>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "layer2/alloc_tables.h"
#include "layer2/dequant.h"
#include "unit_support.h"

namespace {

using mp2l2::dequant_grouped;
using mp2l2::dequant_ungrouped;
using mp2l2::GROUPED_MULT;
using mp2l2::SCALE_SPLIT;
using mp2l2::UNGROUPED_MULT;

class Dequant : public ::testing::Test {
protected:
    mp2l2_test::Instance inst_;  // builds the shared tables
};

// The requantised sample times the scale factor, in Q15, as ISO/IEC 11172-3 defines them: the
// code's fraction v x 2 / (2^n - 1) (or the grouped digit's (d - steps div 2) x 2 / steps) times
// 2.0 x 2^(-i/3).
double real_ungrouped(int i, uint32_t code, int n) {
    const double v = double(code) - double(1 << (n - 1)) + 1.0;
    return 32768.0 * 2.0 * std::pow(2.0, -i / 3.0) * v * 2.0 / double((1 << n) - 1);
}
double real_grouped(int steps, int i, uint32_t digit) {
    const double v = double(digit) - double(steps / 2);
    return 32768.0 * 2.0 * std::pow(2.0, -i / 3.0) * v * 2.0 / double(steps);
}

TEST_F(Dequant, ScaleSplit) {
    for (int i = 0; i < 64; ++i) EXPECT_EQ(SCALE_SPLIT[i], 4 * (i / 3) + i % 3) << "index " << i;
    EXPECT_EQ(SCALE_SPLIT[63], 84);
}

TEST_F(Dequant, UngroupedMultRows) {
    struct RowCase {
        int n;
        int32_t k0, k1, k2;
    };
    constexpr RowCase ROWS[] = {
        {3, 74898, 59446, 47182},  {4, 69904, 55482, 44036},  {8, 65792, 52219, 41446},
        {15, 65538, 52017, 41286}, {16, 65536, 52016, 41285},
    };
    for (const RowCase &r : ROWS) {
        EXPECT_EQ(UNGROUPED_MULT[r.n - 3][0], r.k0) << "n " << r.n;
        EXPECT_EQ(UNGROUPED_MULT[r.n - 3][1], r.k1) << "n " << r.n;
        EXPECT_EQ(UNGROUPED_MULT[r.n - 3][2], r.k2) << "n " << r.n;
    }
    // Every row against its definition, 2 x 2^n / (2^n - 1) x 2^(-k/3) in Q15: the integer steps
    // truncate, so an entry may lie up to 2 below the real value, never above it by more than 1.
    for (int n = 3; n <= 16; ++n)
        for (int k = 0; k < 3; ++k) {
            const double real = 65536.0 * std::ldexp(1.0, n) / (std::ldexp(1.0, n) - 1.0) * std::pow(2.0, -k / 3.0);
            EXPECT_NEAR(double(UNGROUPED_MULT[n - 3][k]), real, 2.0) << "n " << n << " k " << k;
        }
}

TEST_F(Dequant, GroupedMult) {
    constexpr int32_t TABLE[3][3] = {{43691, 34677, 27523}, {26214, 20806, 16514}, {14564, 11559, 9174}};
    constexpr int STEPS[3] = {3, 5, 9};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(GROUPED_MULT[r][k], TABLE[r][k]);
            EXPECT_EQ(GROUPED_MULT[r][k], std::lround(131072.0 * std::pow(2.0, -k / 3.0) / STEPS[r]));
            EXPECT_EQ(STEPS[r] / 4, r) << "row index is steps div 4";
        }
}

TEST_F(Dequant, UngroupedExamples) {
    struct Example {
        int n;
        uint32_t code;
        int32_t at_index_0;
    };
    constexpr Example EXAMPLES[] = {
        {3, 0, -56173},  {3, 6, 56174},      {3, 7, 74898},  // lowest, highest valid, all ones
        {16, 0, -65534}, {16, 65534, 65534}, {16, 65535, 65536},
    };
    for (const Example &e : EXAMPLES)
        EXPECT_EQ(dequant_ungrouped(0, e.code, e.n), e.at_index_0) << e.n << " " << e.code;
}

TEST_F(Dequant, MiddleCodeIsZeroAndSignFollowsTheSide) {
    for (int n = 3; n <= 16; ++n) {
        const uint32_t middle = (1u << (n - 1)) - 1;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(dequant_ungrouped(i, middle, n), 0) << "n " << n << " index " << i;
        for (uint32_t code = 0; code < (1u << n); ++code) {
            const int32_t s = dequant_ungrouped(0, code, n);
            if (code < middle) {
                ASSERT_LT(s, 0) << "n " << n << " code " << code;
            } else if (code > middle) {
                ASSERT_GT(s, 0) << "n " << n << " code " << code;
            }
        }
    }
}

TEST_F(Dequant, GroupedExamples) {
    EXPECT_EQ(dequant_grouped(3, 0, 2), 43691);   // index 0: no shift
    EXPECT_EQ(dequant_grouped(3, 3, 2), 21846);   // 21845.5 rounds up
    EXPECT_EQ(dequant_grouped(3, 3, 0), -21845);  // -21845.5 rounds up too
    EXPECT_EQ(dequant_grouped(9, 5, 0), -18348);
    EXPECT_EQ(dequant_grouped(5, 0, 2), 0);
    // Digits at or above the steps, from invalid grouped codes, use the same formula: the largest
    // third digit of a 5-, 7- and 10-bit code is 3, 5 and 12.
    EXPECT_EQ(dequant_grouped(3, 0, 3), 2 * 43691);
    EXPECT_EQ(dequant_grouped(5, 0, 5), 3 * 26214);
    EXPECT_EQ(dequant_grouped(9, 0, 12), 8 * 14564);
}

// Every width, index and a spread of codes against the standard's value in real arithmetic: the
// integer path may differ by its final rounding plus the tables' relative error.
TEST_F(Dequant, AgreesWithRealRequantisation) {
    for (int n = 3; n <= 16; ++n)
        for (int i = 0; i < 63; ++i)
            for (uint32_t code = 0; code < (1u << n); code += 1 + (1u << n) / 37) {
                const double real = real_ungrouped(i, code, n);
                ASSERT_NEAR(double(dequant_ungrouped(i, code, n)), real, 0.5 + std::fabs(real) * 4e-5)
                    << "n " << n << " index " << i << " code " << code;
            }
    for (int steps : {3, 5, 9})
        for (int i = 0; i < 63; ++i)
            for (uint32_t d = 0; d < uint32_t(steps); ++d) {
                const double real = real_grouped(steps, i, d);
                // GROUPED_MULT is rounded to the nearest integer: up to 0.5 / 9174 relative.
                ASSERT_NEAR(double(dequant_grouped(steps, i, d)), real, 0.5 + std::fabs(real) * 6e-5)
                    << "steps " << steps << " index " << i << " digit " << d;
            }
}

TEST_F(Dequant, Indices54To63GiveZeroForEveryCode) {
    for (int i = 54; i < 64; ++i) {
        for (int n = 3; n <= 16; ++n)
            for (uint32_t code = 0; code < (1u << n); ++code)
                ASSERT_EQ(dequant_ungrouped(i, code, n), 0) << "index " << i << " n " << n << " code " << code;
        // Every grouped code of 5, 7 and 10 bits, split into its three digits.
        for (auto [steps, width] : {std::pair{3, 5}, std::pair{5, 7}, std::pair{9, 10}})
            for (uint32_t code = 0; code < (1u << width); ++code) {
                const uint32_t s = uint32_t(steps);
                for (uint32_t d : {code % s, code / s % s, code / s / s})
                    ASSERT_EQ(dequant_grouped(steps, i, d), 0)
                        << "index " << i << " steps " << steps << " code " << code;
            }
    }
}

// The double-precision form that the SIMD decoders use (its table, built at the first init) gives
// the integer result for every class, scale-factor index and code, valid or not (every code of
// each width; every digit that a grouped code of its width can produce), both as one fused
// multiply-add and as a product and a sum.
TEST_F(Dequant, DoubleStepIsExactForEveryCode) {
    for (int32_t cls = 0; cls < 17; ++cls) {
        const int32_t bits = mp2l2::QUANT_BITS[cls], steps = mp2l2::QUANT_STEPS[cls];
        const uint32_t limit = bits > 0 ? 1u << bits : ((1u << -bits) - 1) / uint32_t(steps * steps) + 1;
        for (int32_t x = 0; x < 64; ++x) {
            const mp2l2::DoubleStep step = mp2l2::DOUBLE_STEPS[cls][x];
            for (uint32_t c = 0; c < limit; ++c) {
                const int32_t want = bits > 0 ? dequant_ungrouped(x, c, bits) : dequant_grouped(steps, x, c);
                const double product = double(c) * step.m;
                ASSERT_EQ(int32_t(std::floor(std::fma(double(c), step.m, step.a))), want)
                    << "class " << cls << " index " << x << " code " << c;
                ASSERT_EQ(int32_t(std::floor(product + step.a)), want)
                    << "class " << cls << " index " << x << " code " << c;
            }
        }
    }
}

}  // namespace
