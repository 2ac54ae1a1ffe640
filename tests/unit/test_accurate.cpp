// The accurate arithmetic's parts: its dequantisation against the standard's requantisation in
// real arithmetic and its double-precision form, its DCT against the cosine sum, its output
// rounding, and its synthesis against the synthesis of ISO/IEC 11172-3 in double precision (its
// own formulation: a 1024-value V history, U, the window D of the standard's table). Also: the
// host's floating-point state does not move the output.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "layer2/alloc_tables.h"
#include "layer2/dequant_accurate.h"
#include "rng.h"
#include "standard_window.h"
#include "synth/synth_accurate.h"
#include "synth/synth_accurate_lanes.h"
#include "unit_support.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

using mp2l2::dequant_accurate;
using mp2l2_test::Rng;

constexpr double ONE = double(1 << mp2l2::ACCURATE_FRACTION_BITS);  // 1.0 in subband samples

// ---------------------------------------------------------------------------------------------
// Dequantisation

// Every code of each class's width (ungrouped), every digit that a grouped code of its width can
// produce (grouped), invalid ones included: (c - steps div 2) x 2 / steps x 2.0 x 2^(-i/3).
TEST(AccurateDequant, WithinOneUnitOfTheRealSampleForEveryCode) {
    for (int32_t cls = 0; cls < 17; ++cls) {
        const int32_t bits = mp2l2::QUANT_BITS[cls], steps = mp2l2::QUANT_STEPS[cls];
        const uint32_t limit = bits > 0 ? 1u << bits : ((1u << -bits) - 1) / uint32_t(steps * steps) + 1;
        for (int32_t x = 0; x < 64; ++x) {
            const double scale = 2.0 * std::pow(2.0, -x / 3.0);
            for (uint32_t c = 0; c < limit; ++c) {
                const double real = ONE * scale * 2.0 * (double(c) - double(steps / 2)) / double(steps);
                const int32_t got = dequant_accurate(cls, x, c);
                if (real == 0.0) {
                    ASSERT_EQ(got, 0) << "class " << cls << " index " << x << " code " << c;
                }
                ASSERT_LE(std::fabs(double(got) - real), 1.0) << "class " << cls << " index " << x << " code " << c;
            }
        }
    }
}

// The double-precision form of the SIMD decoders gives the integer result for every code, as one
// fused multiply-add and as a product and a sum.
TEST(AccurateDequant, DoubleStepIsExactForEveryCode) {
    for (int32_t cls = 0; cls < 17; ++cls) {
        const int32_t bits = mp2l2::QUANT_BITS[cls], steps = mp2l2::QUANT_STEPS[cls];
        const uint32_t limit = bits > 0 ? 1u << bits : ((1u << -bits) - 1) / uint32_t(steps * steps) + 1;
        for (int32_t x = 0; x < 64; ++x) {
            const mp2l2::DoubleStep step = mp2l2::ACCURATE_STEPS.step[cls][x];
            for (uint32_t c = 0; c < limit; ++c) {
                const int32_t want = dequant_accurate(cls, x, c);
                ASSERT_EQ(int32_t(std::floor(std::fma(double(c), step.m, step.a))), want)
                    << "class " << cls << " index " << x << " code " << c;
                ASSERT_EQ(int32_t(std::floor(double(c) * step.m + step.a)), want)
                    << "class " << cls << " index " << x << " code " << c;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// DCT and output rounding

using mp2l2::FloatOne;

std::array<double, 32> cosine_sum(const std::array<int32_t, 32> &x) {
    std::array<double, 32> y{};
    for (int k = 0; k < 32; ++k)
        for (int n = 0; n < 32; ++n)
            y[size_t(k)] += double(x[size_t(n)]) * std::cos((2 * n + 1) * k * std::numbers::pi / 64);
    return y;
}

// Single precision keeps every output within a few units in the last place of the largest output
// the inputs could give (32 times the largest input): within 2^-15 of that input's magnitude.
TEST(AccurateDct, AgreesWithTheCosineSum) {
    Rng rng(mp2l2_test::test_seed(11172));
    for (int round = 0; round < 2000; ++round) {
        // Quiet, loud and single-subband inputs up to the largest samples dequantisation gives.
        const int32_t amp = round % 4 == 0 ? 1 << 12 : round % 4 == 1 ? 1 << 22 : 1 << 29;
        std::array<int32_t, 32> x{};
        for (auto &v : x) v = int32_t(rng.range(-amp, amp));
        if (round % 4 == 3) {
            const int32_t keep = int32_t(rng.range(0, 31));
            for (int32_t n = 0; n < 32; ++n)
                if (n != keep) x[size_t(n)] = 0;
        }
        float w[32];
        for (int n = 0; n < 32; ++n) w[n] = float(x[size_t(n)]);
        mp2l2::accurate_lanes::dct32<FloatOne>(w);
        const std::array<double, 32> want = cosine_sum(x);
        double magnitude = 0;
        for (int32_t v : x) magnitude = std::max(magnitude, std::fabs(double(v)));
        for (int k = 0; k < 32; ++k)
            ASSERT_NEAR(double(w[k]), want[size_t(k)], magnitude * 0x1p-15) << "round " << round << " output " << k;
    }
}

TEST(AccurateOutput, ClampsThenRoundsHalvesToEven) {
    struct Case {
        float sum;
        int32_t sample;
    };
    constexpr Case CASES[] = {
        {0.0f, 0},         {-0.0f, 0},          {0.5f, 0},           {1.5f, 2},
        {2.5f, 2},         {-0.5f, 0},          {-1.5f, -2},         {0.49999997f, 0},
        {-2.5000002f, -3}, {32766.5f, 32766},   {32767.49f, 32767},  {32767.5f, 32767},
        {1e9f, 32767},     {-32768.5f, -32768}, {-32767.5f, -32768}, {-1e9f, -32768},
    };
    const mp2l2::NearestRounding rounding;
    for (const Case &c : CASES) EXPECT_EQ(FloatOne::to_pcm(c.sum), c.sample) << "sum " << c.sum;
}

// ---------------------------------------------------------------------------------------------
// Synthesis

// The synthesis of ISO/IEC 11172-3 in double precision, one channel: blocks with 28 fractional
// bits in, samples clamped and rounded to nearest (halves to even) out.
class StandardSynthesis {
public:
    explicit StandardSynthesis(std::vector<double> d) : d_(std::move(d)) {}

    std::array<double, 32> run(const int32_t *block) {
        for (int i = 1023; i >= 64; --i) v_[size_t(i)] = v_[size_t(i - 64)];
        for (int i = 0; i < 64; ++i) {
            double s = 0;
            for (int k = 0; k < 32; ++k) s += std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64) * block[k] / ONE;
            v_[size_t(i)] = s;
        }
        std::array<double, 32> out{};
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j)
                out[size_t(j)] += v_[size_t(128 * i + j)] * d_[size_t(64 * i + j)] +
                                  v_[size_t(128 * i + 96 + j)] * d_[size_t(64 * i + 32 + j)];
        for (double &s : out) s *= 32768.0;
        return out;
    }

private:
    std::vector<double> d_;
    std::array<double, 1024> v_{};
};

int32_t to_sample(double s) { return int32_t(std::nearbyint(std::clamp(s, -32768.0, 32767.0))); }

// Random blocks, from silent to loud enough that the history exceeds 16 bits and the output
// clamps, with impulses in single subbands, for more than two full histories, one and two
// channels. Single precision and double differ only where a sum lies within a rounding error of
// a half: by at most 1, in under 1% of the samples (some 0.3% for random blocks this loud, under
// 0.1% for music).
TEST(AccurateSynthesis, MatchesTheStandardsSynthesisInDoublePrecision) {
    const std::vector<double> d = mp2l2_test::read_standard_window();
    ASSERT_EQ(d.size(), 512u);
    mp2l2_test::Instance tables;  // builds the window table
    mp2l2::SynthState synth{};
    Rng rng(mp2l2_test::test_seed(11172));
    constexpr int32_t AMPLITUDES[] = {0, 1 << 10, 1 << 16, 1 << 22, 1 << 25, 1 << 27, 1 << 29};
    for (int32_t channels = 1; channels <= 2; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channel(s)");
        std::vector<StandardSynthesis> reference(size_t(channels), StandardSynthesis{d});
        static float history[2][1024];
        std::memset(history, 0, sizeof history);
        int32_t pos[2] = {0, 0}, carry = 0;
        int64_t samples = 0, differing = 0, clamped = 0;
        for (int32_t frame = 0; frame < 4; ++frame) {
            std::vector<int32_t> blocks(size_t(channels) * 36 * 32);
            for (int32_t b = 0; b < channels * 36; ++b) {
                const int32_t amp = AMPLITUDES[rng.range(0, 6)];
                const bool impulse = rng.range(0, 5) == 0;
                const int32_t only = int32_t(rng.range(0, 31));
                for (int32_t sb = 0; sb < 32; ++sb)
                    blocks[size_t(32 * b + sb)] = impulse && sb != only ? 0 : int32_t(rng.range(-amp, amp));
            }
            std::vector<int16_t> pcm(size_t(channels) * 1152);
            std::vector<int32_t> work = blocks;
            mp2l2::synthesise_accurate_plain(mp2l2::SynthJob{synth.ring, pos, &carry,
                                                             reinterpret_cast<int32_t(*)[32]>(work.data()), 36,
                                                             channels, pcm.data(), history});
            for (int32_t c = 0; c < channels; ++c)
                for (int32_t b = 0; b < 36; ++b) {
                    const std::array<double, 32> want = reference[size_t(c)].run(&blocks[size_t(32 * (36 * c + b))]);
                    for (int32_t j = 0; j < 32; ++j) {
                        const int32_t got = pcm[size_t((32 * b + j) * channels + c)];
                        ASSERT_LE(std::abs(got - to_sample(want[size_t(j)])), 1)
                            << "frame " << frame << " channel " << c << " block " << b << " sample " << j << ": "
                            << want[size_t(j)];
                        ++samples;
                        differing += got != to_sample(want[size_t(j)]);
                        clamped += std::fabs(want[size_t(j)]) > 32767.0;
                    }
                }
        }
        EXPECT_GT(clamped, 0);
        EXPECT_LT(double(differing), 0.01 * double(samples)) << differing << " of " << samples << " samples differ";
        EXPECT_EQ(carry, 0);  // the legacy remainder is neither read nor written
    }
}

#if defined(__x86_64__) || defined(__SSE2__)
// A host that rounds toward zero and flushes subnormal numbers (as audio hosts often set) gets the
// same samples, and its setting back after the call.
TEST(AccurateSynthesis, HostFloatingPointStateDoesNotMoveTheOutput) {
    mp2l2_test::Instance tables;
    mp2l2::SynthState synth{};
    Rng rng(mp2l2_test::test_seed(11172));
    std::vector<int32_t> blocks(2 * 36 * 32);
    for (auto &v : blocks) v = int32_t(rng.range(-(1 << 26), 1 << 26));
    auto run = [&](unsigned int csr) {
        static float history[2][1024];
        std::memset(history, 0, sizeof history);
        int32_t pos[2] = {0, 0}, carry = 0;
        std::vector<int32_t> work = blocks;
        std::vector<int16_t> pcm(2 * 1152);
        const unsigned int saved = _mm_getcsr();
        _mm_setcsr(csr);
        mp2l2::synthesise_accurate_plain(mp2l2::SynthJob{
            synth.ring, pos, &carry, reinterpret_cast<int32_t(*)[32]>(work.data()), 36, 2, pcm.data(), history});
        const unsigned int after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after, csr);
        return pcm;
    };
    const std::vector<int16_t> nearest = run(0x1F80u);
    EXPECT_EQ(run(0x1F80u | 0x6000u | 0x8040u), nearest);  // toward zero, flush to zero, denormals are zero
    EXPECT_EQ(run(0x1F80u | 0x2000u), nearest);            // toward minus infinity
}
#endif

}  // namespace
