// Layer II allocation tables and the rule that picks one for a frame.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "layer2/alloc_tables.h"

namespace {

using mp2l2::ALLOC_TABLES;
using mp2l2::QUANT_BITS;
using mp2l2::QUANT_STEPS;
using mp2l2::SBLIMIT_BY_TABLE;

// Offset of each subband's record in table t.
std::vector<int32_t> record_offsets(int t) {
    // Offsets have to be found by walking, because a record's length follows from its own first
    // byte: nbal, then one class byte per nonzero allocation value, 2^nbal bytes in all.
    std::vector<int32_t> at;
    int32_t off = 0;
    for (int32_t sb = 0; sb < SBLIMIT_BY_TABLE[t]; ++sb) {
        at.push_back(off);
        // For table 0 the steps are 11 x 16, 12 x 8 and 4 x 4 bytes, so the walk ends at 288.
        off += 1 << ALLOC_TABLES[t][off];
    }
    at.push_back(off);  // the end of the walk
    return at;
}

TEST(AllocTables, WalksEndAtTheTableSizes) {
    constexpr int32_t SBLIMIT[5] = {27, 30, 8, 12, 30};
    constexpr int32_t BYTES[5] = {288, 300, 80, 112, 196};
    for (int t = 0; t < 5; ++t) {
        SCOPED_TRACE(::testing::Message() << "table " << t);
        EXPECT_EQ(SBLIMIT_BY_TABLE[t], SBLIMIT[t]);
        int32_t off = 0;
        for (int32_t sb = 0; sb < SBLIMIT[t]; ++sb) {
            ASSERT_LT(off, BYTES[t]) << "subband " << sb;
            const int nbal = ALLOC_TABLES[t][off];
            ASSERT_TRUE(nbal >= 2 && nbal <= 4) << "subband " << sb << " nbal " << nbal;
            off += 1 << nbal;
        }
        EXPECT_EQ(off, BYTES[t]);
    }
}

// The rows of ISO/IEC 11172-3 Annex B (B.2a to B.2d) and of the ISO/IEC 13818-3 table, written as
// the standard writes them: the number of quantisation steps for allocation values 1, 2, ...
struct Row {
    // Both subband bounds are inclusive, and steps holds 2^nbal - 1 entries, with allocation value
    // 1 at index 0.
    int table, first_sb, last_sb, nbal;
    std::vector<int32_t> steps;
};

// The digit in each name is the nbal it goes with: 15 entries for 4, 7 for 3, 3 for 2.
const std::vector<int32_t> STEPS_4A = {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
const std::vector<int32_t> STEPS_4B = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
const std::vector<int32_t> STEPS_3A = {3, 5, 7, 9, 15, 31, 65535};
const std::vector<int32_t> STEPS_2A = {3, 5, 65535};
const std::vector<int32_t> STEPS_4C = {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
const std::vector<int32_t> STEPS_3B = {3, 5, 9, 15, 31, 63, 127};
const std::vector<int32_t> STEPS_4D = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
const std::vector<int32_t> STEPS_2B = {3, 5, 9};

// The rows of a table join without gaps from subband 0 to its last one. Tables 0 and 1 differ only
// in where the last row ends (26 or 29), as do tables 2 and 3 (7 or 11).
const std::vector<Row> STANDARD_ROWS = {
    {0, 0, 2, 4, STEPS_4A}, {0, 3, 10, 4, STEPS_4B}, {0, 11, 22, 3, STEPS_3A}, {0, 23, 26, 2, STEPS_2A},
    {1, 0, 2, 4, STEPS_4A}, {1, 3, 10, 4, STEPS_4B}, {1, 11, 22, 3, STEPS_3A}, {1, 23, 29, 2, STEPS_2A},
    {2, 0, 1, 4, STEPS_4C}, {2, 2, 7, 3, STEPS_3B},  {3, 0, 1, 4, STEPS_4C},   {3, 2, 11, 3, STEPS_3B},
    {4, 0, 3, 4, STEPS_4D}, {4, 4, 10, 3, STEPS_3B}, {4, 11, 29, 2, STEPS_2B},
};

TEST(AllocTables, RecordsMatchTheStandardsRows) {
    for (const Row &row : STANDARD_ROWS) {
        const std::vector<int32_t> at = record_offsets(row.table);
        for (int sb = row.first_sb; sb <= row.last_sb; ++sb) {
            SCOPED_TRACE(::testing::Message() << "table " << row.table << " subband " << sb);
            const uint8_t *rec = ALLOC_TABLES[row.table] + at[std::size_t(sb)];
            ASSERT_EQ(rec[0], row.nbal);
            // Guards the index a - 1 into row.steps below.
            ASSERT_EQ(row.steps.size(), (std::size_t(1) << row.nbal) - 1);
            for (std::size_t a = 1; a < (std::size_t(1) << row.nbal); ++a) {
                // There are 17 classes, 0 to 16, so a larger byte would index past QUANT_STEPS.
                ASSERT_LE(rec[a], 16) << "allocation " << a;
                EXPECT_EQ(QUANT_STEPS[rec[a]], row.steps[a - 1]) << "allocation " << a;
            }
        }
    }
}

TEST(AllocTables, QuantisationClasses) {
    for (int c = 0; c < 17; ++c) {
        SCOPED_TRACE(::testing::Message() << "class " << c);
        if (c > 0) {
            EXPECT_GT(QUANT_STEPS[c], QUANT_STEPS[c - 1]) << "classes run by increasing steps";
        }
        // The sign selects the coding: a positive width is that of one sample's code, a negative
        // one that of a code shared by three samples.
        if (QUANT_BITS[c] > 0) {
            EXPECT_EQ(QUANT_STEPS[c], (1 << QUANT_BITS[c]) - 1);
        } else {
            // A grouped code is the shortest that holds steps^3 values.
            const int32_t s = QUANT_STEPS[c];
            const int32_t width = -QUANT_BITS[c];
            EXPECT_TRUE(s == 3 || s == 5 || s == 9);
            // For 5 steps, 125 values fit the 128 codes of 7 bits but not the 64 of 6.
            EXPECT_LE(s * s * s, 1 << width);
            EXPECT_GT(s * s * s, 1 << (width - 1));
        }
    }
    // These pins settle the rest: classes 4 to 16 must rise from above 9 steps to 16 bits, which
    // leaves just the widths 4 to 16.
    EXPECT_EQ(QUANT_BITS[0], -5);
    EXPECT_EQ(QUANT_BITS[1], -7);
    EXPECT_EQ(QUANT_BITS[2], 3);
    EXPECT_EQ(QUANT_BITS[3], -10);
    EXPECT_EQ(QUANT_BITS[16], 16);
}

struct Select {
    int32_t lsf, sample_rate, channels, bit_rate;
    // Not read by select(), so the tests that pass their own expectation leave it 0.
    int expected;
};

int select(const Select &c) {
    mp2l2::FrameHeader h{};
    h.lsf = c.lsf;
    h.sample_rate = c.sample_rate;
    h.channels = c.channels;
    h.bit_rate = c.bit_rate;
    return mp2l2::select_alloc_table(h);
}

// Bit rates are totals over the channels: 111999 in stereo gives 111, then r = 55 and table 3,
// while 113999 gives 113, then 56 and table 0.
TEST(SelectAllocTable, NamedCases) {
    constexpr Select CASES[] = {
        // Stereo 112 kbit/s: r = 56, table 0 at every MPEG-1 rate.
        {0, 48000, 2, 112000, 0},
        {0, 44100, 2, 112000, 0},
        {0, 32000, 2, 112000, 0},
        // Stereo 96 kbit/s: r = 48.
        {0, 48000, 2, 96000, 2},
        {0, 44100, 2, 96000, 2},
        {0, 32000, 2, 96000, 3},
        // Mono 192 kbit/s.
        {0, 48000, 1, 192000, 0},
        {0, 44100, 1, 192000, 1},
        {0, 32000, 1, 192000, 1},
        // The division by 1000 truncates before the one by the channel count.
        {0, 44100, 1, 55999, 3},
        {0, 48000, 1, 55999, 3},
        {0, 44100, 1, 56000, 0},
        {0, 44100, 2, 111999, 3},
        {0, 44100, 2, 113999, 0},
        // Free format at 88 kbit/s per channel.
        {0, 44100, 2, 176000, 3},
        {0, 48000, 2, 176000, 0},
        {0, 44100, 1, 88000, 3},
    };
    for (const Select &c : CASES)
        EXPECT_EQ(select(c), c.expected) << c.sample_rate << " Hz, " << c.channels << " ch, " << c.bit_rate << " bit/s";
}

// The rule over the per-channel rate r, for all three MPEG-1 frequencies and both channel
// counts, at each edge of its ranges.
TEST(SelectAllocTable, RateRanges) {
    struct Range {
        int32_t r_low, r_high;
        int at48, at44, at32;
    };
    // The ranges adjoin, so the values tested include both sides of every boundary, such as 48 and
    // 49.
    constexpr Range RANGES[] = {
        {8, 48, 2, 2, 3}, {49, 55, 3, 3, 3}, {56, 80, 0, 0, 0}, {81, 95, 0, 3, 3}, {96, 448, 0, 1, 1},
    };
    for (const Range &g : RANGES) {
        for (int32_t r : {g.r_low, g.r_low + 1, g.r_high - 1, g.r_high}) {
            for (int32_t ch : {1, 2}) {
                // Multiplying by ch cancels the division by the channel count: r = 56 in stereo is
                // passed as 112000 bit/s and comes back as 56.
                EXPECT_EQ(select({0, 48000, ch, r * ch * 1000, 0}), g.at48) << "r " << r << ", " << ch << " ch";
                EXPECT_EQ(select({0, 44100, ch, r * ch * 1000, 0}), g.at44) << "r " << r << ", " << ch << " ch";
                EXPECT_EQ(select({0, 32000, ch, r * ch * 1000, 0}), g.at32) << "r " << r << ", " << ch << " ch";
            }
        }
    }
}

// With lsf set, neither sampling frequency nor bit rate may matter. The mono rates 32, 56 and 96
// would fall in different ranges of the MPEG-1 rule, and 8 kbit/s in stereo lies below its lowest
// tested rate.
TEST(SelectAllocTable, LowerSamplingFrequenciesAlwaysTable4) {
    for (int32_t rate : {8000, 11025, 12000, 16000, 22050, 24000})
        for (int32_t kbps : {8, 32, 56, 80, 96, 144, 160})
            for (int32_t ch : {1, 2}) EXPECT_EQ(select({1, rate, ch, kbps * 1000, 0}), 4) << rate << " " << kbps;
}

}  // namespace
