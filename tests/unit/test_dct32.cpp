// The 32-point DCT of the synthesis: exact outputs of the integer transform for fixed inputs, and
// agreement with the double-precision cosine sum y[k] = sum x[n] cos((2n + 1) k pi / 64).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "rng.h"
#include "synth/dct32.h"
#include "unit_support.h"

namespace {

std::array<int32_t, 32> transform(std::array<int32_t, 32> x) {
    std::array<int32_t, 32> y{};
    mp2l2::dct32(x.data(), y.data());
    return y;
}

std::array<int32_t, 32> impulse(int n, int32_t v) {
    std::array<int32_t, 32> x{};
    x[std::size_t(n)] = v;
    return x;
}

std::array<int32_t, 32> constant(int32_t c) {
    std::array<int32_t, 32> x;
    x.fill(c);
    return x;
}

struct Vector {
    const char *what;
    std::array<int32_t, 32> input;
    std::map<int, int32_t> outputs;  // the outputs that are fixed; all others must be 0 if zero_rest
    bool zero_rest;
};

TEST(Dct32, FixedVectors) {
    const std::vector<Vector> VECTORS = {
        {"all zero", constant(0), {}, true},
        {"constant 1000", constant(1000), {{0, 32000}}, true},
        {"constant -7", constant(-7), {{0, -224}}, true},
        {"constant 32767", constant(32767), {{0, 32 * 32767}}, true},
        {"x[0] = 32768",
         impulse(0, 32768),
         {{0, 32768}, {1, 32726}, {2, 32606}, {16, 23170}, {30, 3210}, {31, 1607}},
         false},
        // Negative scaled differences round away from zero: the magnitudes differ from x[0]'s.
        {"x[31] = 32768", impulse(31, 32768), {{0, 32768}, {1, -32732}, {16, 23170}, {31, -1609}}, false},
        {"x[0] = 1", impulse(0, 1), {{0, 1}}, true},
        {"x[0] = -1",
         impulse(0, -1),
         {{0, -1}, {1, -5}, {2, -4}, {3, -7}, {4, -3}, {5, -8}, {6, -5}, {7, -7}, {16, -1}, {31, -1}},
         false},
    };
    for (const Vector &v : VECTORS) {
        SCOPED_TRACE(v.what);
        const std::array<int32_t, 32> y = transform(v.input);
        for (int k = 0; k < 32; ++k) {
            const auto it = v.outputs.find(k);
            if (it != v.outputs.end()) {
                EXPECT_EQ(y[std::size_t(k)], it->second) << "y[" << k << "]";
            } else if (v.zero_rest) {
                EXPECT_EQ(y[std::size_t(k)], 0) << "y[" << k << "]";
            }
        }
    }
}

// Random inputs of magnitude up to A: |y - cosine sum| <= 40 + 7e-4 A. The floors contribute a
// fixed part (30 LSB measured at A = 2^15 with 3000 blocks), the rounded constants a part
// proportional to A (at most 5.4e-4 A measured from 2^18 to 2^24). Changing any one of the 80
// constants by 0.1% raises the proportional part to 2.0e-3 A or more, far outside the bound.
TEST(Dct32, AgreesWithCosineSum) {
    mp2l2_test::Rng rng(mp2l2_test::test_seed(3210));
    double cosines[32][32];
    for (int k = 0; k < 32; ++k)
        for (int n = 0; n < 32; ++n) cosines[k][n] = std::cos((2 * n + 1) * k * std::numbers::pi / 64.0);

    for (int log2_amp : {15, 18, 20, 24}) {
        const int32_t amp = int32_t(1) << log2_amp;
        const double bound = 40.0 + 7e-4 * amp;
        double worst = 0.0;
        for (int trial = 0; trial < 500; ++trial) {
            std::array<int32_t, 32> x;
            for (int32_t &v : x) v = int32_t(rng.range(-amp, amp));
            const std::array<int32_t, 32> y = transform(x);
            for (int k = 0; k < 32; ++k) {
                double ref = 0.0;
                for (int n = 0; n < 32; ++n) ref += x[std::size_t(n)] * cosines[k][n];
                const double err = std::fabs(y[std::size_t(k)] - ref);
                worst = std::max(worst, err);
                ASSERT_LE(err, bound) << "amplitude 2^" << log2_amp << ", trial " << trial << ", y[" << k << "]";
            }
        }
        std::printf("[ measure  ] amplitude 2^%d: max |error| %.1f (bound %.1f)\n", log2_amp, worst, bound);
    }
}

}  // namespace
