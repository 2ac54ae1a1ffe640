// The synthesis window: the constant coefficients against the standard's Table 3-B.3 (read from
// the data file, not from the library), and the 512-entry window built from them at first init.
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "standard_window.h"
#include "synth/window.h"
#include "unit_support.h"

namespace {

using mp2l2::SYNTH_WINDOW;
using mp2l2::WINDOW_COEFFS;

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        d_ = mp2l2_test::read_standard_window();
        ASSERT_EQ(d_.size(), 512u);
    }
    mp2l2_test::Instance inst_;  // builds SYNTH_WINDOW
    std::vector<double> d_;
};

TEST_F(Window, CoefficientsAreTheStandardsTimes65536) {
    for (int i = 0; i <= 256; ++i) {
        const double scaled = d_[std::size_t(i)] * 65536.0;
        ASSERT_LT(std::fabs(scaled - std::round(scaled)), 1e-3) << "D[" << i << "] is not a multiple of 2^-16";
        EXPECT_EQ(WINDOW_COEFFS[i], int32_t(std::lround(scaled))) << "i " << i;
    }
    EXPECT_EQ(WINDOW_COEFFS[256], 75038);
    EXPECT_EQ(WINDOW_COEFFS[255], -74992);
}

TEST_F(Window, TableRows) {
    struct Row {
        int i;
        int16_t entry, mirror;
    };
    constexpr Row ROWS[] = {
        {1, 0, 0},          {7, 0, 0},         {11, -1, 1},          {32, -7, 7},         {63, -52, 52},
        {64, 53, 53},       {65, 55, -55},     {86, 0, 0},           {127, -516, 516},    {128, 509, 509},
        {191, -1783, 1783}, {192, 1644, 1644}, {255, -18748, 18748}, {256, 18760, 18760},
    };
    EXPECT_EQ(SYNTH_WINDOW[0], 0);
    for (const Row &r : ROWS) {
        EXPECT_EQ(SYNTH_WINDOW[r.i], r.entry) << "entry " << r.i;
        EXPECT_EQ(SYNTH_WINDOW[512 - r.i], r.mirror) << "entry " << 512 - r.i;
    }
    EXPECT_EQ(SYNTH_WINDOW[501], 1);
    EXPECT_EQ(SYNTH_WINDOW[447], -55);  // the negated rounding, not the rounding of -218 / 4 (-54)
    for (int i : {7, 86, 426, 505}) EXPECT_EQ(SYNTH_WINDOW[i], 0) << "entry " << i;
}

TEST_F(Window, ZerosSumAndMirror) {
    std::set<int> zeros;
    for (int i = 0; i <= 10; ++i) zeros.insert(i);
    zeros.insert(86);
    zeros.insert(426);
    for (int i = 502; i <= 511; ++i) zeros.insert(i);
    ASSERT_EQ(zeros.size(), 23u);

    int32_t sum = 0;
    for (int i = 0; i < 512; ++i) {
        sum += SYNTH_WINDOW[i];
        EXPECT_EQ(SYNTH_WINDOW[i] == 0, zeros.count(i) == 1) << "entry " << i << " = " << SYNTH_WINDOW[i];
    }
    EXPECT_EQ(sum, 23172);

    for (int i = 1; i < 256; ++i) {
        const int16_t want = i % 64 == 0 ? SYNTH_WINDOW[i] : int16_t(-SYNTH_WINDOW[i]);
        EXPECT_EQ(SYNTH_WINDOW[512 - i], want) << "mirror of " << i;
    }
}

// Entries 0 to 256 are D x 16384 rounded, halves upward; every entry, mirrored ones included, lies
// within half a step of the standard's D x 16384.
TEST_F(Window, EntriesAgreeWithTheStandardsTable) {
    for (int i = 0; i < 512; ++i) {
        const double units = std::round(d_[std::size_t(i)] * 65536.0);  // D in exact units of 2^-16
        const double scaled = units / 4.0;
        if (i <= 256) {
            EXPECT_EQ(SYNTH_WINDOW[i], int16_t(std::floor(scaled + 0.5))) << "entry " << i;
        }
        EXPECT_LE(std::fabs(SYNTH_WINDOW[i] - scaled), 0.5) << "entry " << i;
    }
}

}  // namespace
