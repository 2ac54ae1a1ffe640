// Polyphase windowing with carried rounding: round_to_pcm, the synthesis of single blocks from the
// reset state, the ring's saturation, positions and output stride, and a bit-exact comparison
// with the synthesis of ISO/IEC 11172-3 in its own formulation (a 1024-value V history shifted by
// 64 per block, U taken from it, windowed and summed).
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "rng.h"
#include "synth/dct32.h"
#include "synth/synth_filter.h"
#include "synth/synthesis.h"
#include "synth/window.h"
#include "unit_support.h"

namespace {

using mp2l2::SYNTH_WINDOW;
using Block = std::array<int32_t, 32>;
using Pcm = std::array<int16_t, 32>;

int32_t clamp16(int64_t v) { return int32_t(std::clamp<int64_t>(v, -32768, 32767)); }

TEST(RoundToPcm, FloorWithRemainder) {
    struct Case {
        int32_t s;
        int16_t sample;
        int32_t remainder;
    };
    constexpr Case CASES[] = {
        {0, 0, 0},
        {-1, -1, 16383},
        {16384, 1, 0},
        {81927, 5, 7},
        {(1 << 29) - 1, 32767, 16383},
        {1 << 29, 32767, 0},              // clamped
        {-(1 << 29), -32768, 0},          // exactly the lowest sample, not clamped
        {-(1 << 29) - 1, -32768, 16383},  // clamped, remainder as without clamping
    };
    for (const Case &c : CASES) {
        int32_t s = c.s;
        EXPECT_EQ(mp2l2::round_to_pcm(s), c.sample) << "S = " << c.s;
        EXPECT_EQ(s, c.remainder) << "S = " << c.s;
    }
}

// One channel's synthesis state, zero as after reset.
class Synth : public ::testing::Test {
protected:
    Pcm run(Block block, int32_t step = 1) {
        std::vector<int16_t> out(32 * std::size_t(step), 0);
        mp2l2::synth_filter(synth_.ring[0], block.data(), &synth_.pos[0], SYNTH_WINDOW, &synth_.round_carry, out.data(),
                            step);
        Pcm pcm;
        for (int j = 0; j < 32; ++j) pcm[std::size_t(j)] = out[std::size_t(j * step)];
        return pcm;
    }
    mp2l2_test::Instance tables_;  // builds SYNTH_WINDOW
    mp2l2::SynthState synth_{};    // zeroed state
};

TEST_F(Synth, ZeroBlockFromReset) {
    EXPECT_EQ(run(Block{}), Pcm{});
    EXPECT_EQ(synth_.round_carry, 0);
    EXPECT_EQ(synth_.pos[0], 480);
}

TEST_F(Synth, TwoBlocksFromReset) {
    Block first{};
    first[0] = 32768;
    const Pcm want1 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 2, 2, 2, 4, 4, 6, 6, 7, 8};
    EXPECT_EQ(run(first), want1);
    EXPECT_EQ(synth_.round_carry, 7670);
    EXPECT_EQ(synth_.pos[0], 480);

    const Pcm want2 = {10, 12, 14, 14, 17, 19, 21, 24, 26, 30, 33, 35, 40, 42, 46, 48,
                       52, 56, 58, 61, 64, 67, 71, 71, 74, 76, 77, 79, 78, 79, 77, 77};
    EXPECT_EQ(run(Block{}), want2);
    EXPECT_EQ(synth_.round_carry, 1041);
    EXPECT_EQ(synth_.pos[0], 448);
}

// Transform outputs beyond 16 bits are stored saturated, in both copies of the ring.
TEST_F(Synth, RingSaturatesBothCopies) {
    run(Block{});
    run(Block{});
    ASSERT_EQ(synth_.pos[0], 448);
    for (int32_t x0 : {40000, -40000, 1 << 20}) {
        SCOPED_TRACE(::testing::Message() << "x[0] = " << x0);
        Block block{};
        block[0] = x0;
        block[7] = x0 / 3;
        Block copy = block;
        Block y;
        mp2l2::dct32(copy.data(), y.data());
        ASSERT_TRUE(std::any_of(y.begin(), y.end(), [](int32_t v) { return v > 32767 || v < -32768; }));
        const int32_t p = synth_.pos[0];
        run(block);
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(synth_.ring[0][p + i], clamp16(y[std::size_t(i)])) << "entry " << p + i;
            EXPECT_EQ(synth_.ring[0][p + 512 + i], clamp16(y[std::size_t(i)])) << "entry " << p + 512 + i;
        }
    }
}

TEST_F(Synth, PositionCyclesThrough16Blocks) {
    for (int n = 1; n <= 32; ++n) {
        run(Block{});
        EXPECT_EQ(synth_.pos[0], (512 - 32 * (n % 16)) % 512) << "after block " << n;
    }
}

// With step 2 a channel's samples land on every second place and nothing else is written.
TEST_F(Synth, StrideInterleaves) {
    mp2l2::SynthState twin{};  // the same state, run with step 1
    Block block{};
    for (int k = 0; k < 32; ++k) block[std::size_t(k)] = (k * 7919) % 4001 - 2000;
    for (int n = 0; n < 3; ++n) {
        Block a = block, b = block;
        std::vector<int16_t> plain(32, 0);
        mp2l2::synth_filter(twin.ring[1], a.data(), &twin.pos[1], SYNTH_WINDOW, &twin.round_carry, plain.data(), 1);
        std::vector<int16_t> interleaved(65, int16_t(0x5555));
        mp2l2::synth_filter(synth_.ring[1], b.data(), &synth_.pos[1], SYNTH_WINDOW, &synth_.round_carry,
                            interleaved.data() + 1, 2);
        for (int j = 0; j < 32; ++j) {
            EXPECT_EQ(interleaved[std::size_t(1 + 2 * j)], plain[std::size_t(j)]) << "block " << n << " sample " << j;
            EXPECT_EQ(interleaved[std::size_t(2 * j)], int16_t(0x5555)) << "block " << n << " place " << 2 * j;
        }
        EXPECT_EQ(interleaved[64], int16_t(0x5555));
        EXPECT_EQ(synth_.round_carry, twin.round_carry);
    }
}

// The standard's synthesis over the saturated transform outputs, in exact integer arithmetic with
// the library's 14-bit window: V[0..63] of the current block follow from the 32 outputs y by the
// cosine's symmetry (V[i] = N[i] . S with N[i][k] = cos((16 + i)(2k + 1) pi / 64)). Samples take
// the floor of their sum, with the remainder carried in the order 0, 1, 31, 2, 30, ..., 15, 17, 16.
class StandardSynthesis {
public:
    Pcm run(const Block &block) {
        Block x = block;
        Block y;
        mp2l2::dct32(x.data(), y.data());
        for (int i = 1023; i >= 64; --i) v_[std::size_t(i)] = v_[std::size_t(i - 64)];
        for (int i = 0; i < 64; ++i) {
            const int m = 16 + i;  // V[i] = sum S[k] cos(m (2k + 1) pi / 64)
            int32_t value;
            if (m < 32) {
                value = clamp16(y[std::size_t(m)]);
            } else if (m == 32) {
                value = 0;
            } else if (m < 64) {
                value = -clamp16(y[std::size_t(64 - m)]);
            } else {
                value = -clamp16(y[std::size_t(m - 64)]);
            }
            v_[std::size_t(i)] = value;
        }
        int64_t sums[32] = {};
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                const int64_t u0 = v_[std::size_t(128 * i + j)];
                const int64_t u1 = v_[std::size_t(128 * i + 96 + j)];
                sums[j] += u0 * SYNTH_WINDOW[64 * i + j] + u1 * SYNTH_WINDOW[64 * i + 32 + j];
            }
        int order[32] = {0};
        for (int j = 1, at = 1; j < 16; ++j) {
            order[at++] = j;
            order[at++] = 32 - j;
        }
        order[31] = 16;
        Pcm out;
        for (int j : order) {
            const int64_t s = carry_ + sums[j];
            const int64_t q = s >> 14;  // floor
            carry_ = s - q * 16384;
            out[std::size_t(j)] = int16_t(std::clamp<int64_t>(q, -32768, 32767));
        }
        return out;
    }
    int64_t carry() const { return carry_; }

private:
    std::array<int32_t, 1024> v_{};
    int64_t carry_ = 0;
};

// Random blocks, quiet and loud (loud ones saturate the ring), with silent stretches, for more
// than two full histories: every sample and the remainder must match bit for bit.
TEST_F(Synth, MatchesTheStandardsSynthesis) {
    mp2l2_test::Rng rng(mp2l2_test::test_seed(4608));
    StandardSynthesis reference;
    constexpr int32_t AMPLITUDES[] = {0, 30, 1000, 6000, 40000};
    for (int n = 0; n < 80; ++n) {
        const int32_t amp = AMPLITUDES[rng.range(0, 4)];
        Block block;
        for (int32_t &v : block) v = int32_t(rng.range(-amp, amp));
        const Pcm want = reference.run(block);
        ASSERT_EQ(run(block), want) << "block " << n << ", amplitude " << amp;
        ASSERT_EQ(synth_.round_carry, reference.carry()) << "block " << n;
    }
}

}  // namespace
