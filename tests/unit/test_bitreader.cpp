// The MSB-first bit reader: field values, refill points, and the bounded end of the data (every
// bit at or after it reads 0, and no byte there is ever loaded).
//
// Data sits in heap buffers of exactly its size, so that AddressSanitizer reports any load past
// the end; where a buffer is longer, the bytes behind the data are 0xFF so that a load of one of
// them would show in the values read.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bitstream/bitreader.h"
#include "rng.h"
#include "unit_support.h"

namespace {

using mp2l2::BitReader;
using mp2l2::bitreader_init;
using mp2l2::read_bits;

const std::vector<uint8_t> SAMPLE = {0xA5, 0x0F, 0x3C, 0x81, 0x7E, 0x55, 0xC3, 0x00};

// Bit i of the data, 0 at or after its end.
uint32_t bit_at(const std::vector<uint8_t> &data, std::size_t byte_length, std::size_t i) {
    if (i / 8 >= byte_length) return 0;
    return (data[i / 8] >> (7 - i % 8)) & 1u;
}

uint32_t expected_field(const std::vector<uint8_t> &data, std::size_t byte_length, std::size_t pos, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 1) | bit_at(data, byte_length, pos + std::size_t(k));
    return v;
}

TEST(BitReader, FieldsOfMixedWidths) {
    const std::vector<uint8_t> data = SAMPLE;
    BitReader br;
    bitreader_init(&br, data.data(), 64);
    const int widths[] = {3, 16, 6, 1, 16, 4};
    const uint32_t values[] = {5, 10361, 57, 0, 1529, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read_bits(&br, widths[i]), values[i]) << "read " << i;
}

TEST(BitReader, TwoSixteenBitReadsLoadTheSecondPair) {
    const std::vector<uint8_t> data = SAMPLE;
    BitReader br;
    bitreader_init(&br, data.data(), 64);
    EXPECT_EQ(br.next, data.data() + 4);
    EXPECT_EQ(br.bit_pos, -16);
    EXPECT_EQ(br.cache, 0xA50F3C81u);
    EXPECT_EQ(read_bits(&br, 16), 0xA50Fu);
    EXPECT_EQ(br.next, data.data() + 4);
    EXPECT_EQ(read_bits(&br, 16), 0x3C81u);
    EXPECT_EQ(br.next, data.data() + 6);
    EXPECT_EQ(br.bit_pos, 0);
}

TEST(BitReader, OneBitRunRefillsAtTheSeventeenthRead) {
    const std::vector<uint8_t> data = SAMPLE;
    BitReader br;
    bitreader_init(&br, data.data(), 64);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(read_bits(&br, 1), bit_at(data, 8, std::size_t(i))) << "read " << i;
        EXPECT_EQ(br.next, data.data() + 4) << "nothing may load during the first 16 reads";
    }
    EXPECT_EQ(read_bits(&br, 1), bit_at(data, 8, 16));
    EXPECT_EQ(br.next, data.data() + 6);
}

// Bit lengths 0 to 40, odd ones included: the data ends at (bit_length + 7) / 8 bytes. Within the
// data every bit is delivered as stored; from there on every bit is 0, and nothing is loaded.
TEST(BitReader, ShortDataIsReadUpToItsEndThenZeros) {
    for (int32_t bit_length = 0; bit_length <= 40; ++bit_length) {
        SCOPED_TRACE(::testing::Message() << "bit_length " << bit_length);
        const std::size_t bytes = std::size_t(bit_length + 7) / 8;
        std::vector<uint8_t> pattern(bytes);
        for (std::size_t i = 0; i < bytes; ++i) pattern[i] = SAMPLE[i % SAMPLE.size()] | 0x01;

        // Exactly the data, on the heap (no buffer at all for a bit length of 0).
        std::vector<uint8_t> exact = pattern;
        // The same data with 0xFF bytes behind it, which must never appear.
        std::vector<uint8_t> longer = pattern;
        longer.resize(bytes + 16, 0xFF);

        for (const std::vector<uint8_t> *buf : {&exact, &longer}) {
            BitReader br;
            bitreader_init(&br, buf->data(), bit_length);
            std::size_t pos = 0;
            for (int r = 0; r < 6; ++r) {
                EXPECT_EQ(read_bits(&br, 16), expected_field(pattern, bytes, pos, 16)) << "read " << r;
                pos += 16;
                EXPECT_LE(br.next, buf->data() + bytes) << "a byte behind the data was loaded";
            }
        }
    }
}

TEST(BitReader, RejectedLengthsGiveAnEmptyReader) {
    const std::vector<uint8_t> ones(64, 0xFF);
    for (int32_t bit_length : {-8, -1, INT32_MIN, 2147483641, INT32_MAX}) {
        SCOPED_TRACE(::testing::Message() << "bit_length " << bit_length);
        BitReader br;
        bitreader_init(&br, ones.data(), bit_length);
        for (int r = 0; r < 20; ++r) EXPECT_EQ(read_bits(&br, 13), 0u) << "read " << r;
        EXPECT_EQ(br.next, ones.data()) << "an empty reader must load nothing";
    }
    // The largest accepted length is an ordinary reader.
    BitReader br;
    bitreader_init(&br, ones.data(), 2147483640);
    EXPECT_EQ(read_bits(&br, 16), 0xFFFFu);
}

// Random data and random widths 1 to 16, read well past the end: every field must match the bits
// taken one by one, and the reader must never have loaded more than 32 bits ahead of what it
// delivered, nor any byte behind the data.
TEST(BitReader, RandomFieldsMatchBitByBitReference) {
    mp2l2_test::Rng rng(mp2l2_test::test_seed(20240611));
    for (int trial = 0; trial < 200; ++trial) {
        const int32_t bit_length = int32_t(rng.range(0, 1999));
        const std::size_t bytes = std::size_t(bit_length + 7) / 8;
        std::vector<uint8_t> data(bytes);
        for (uint8_t &b : data) b = uint8_t(rng.next());
        BitReader br;
        bitreader_init(&br, data.data(), bit_length);
        std::size_t pos = 0;
        while (pos < bytes * 8 + 100) {
            const int n = int(rng.range(1, 16));
            const uint32_t want = expected_field(data, bytes, pos, n);
            ASSERT_EQ(read_bits(&br, n), want) << "trial " << trial << ", bit " << pos << ", width " << n;
            pos += std::size_t(n);
            const std::size_t loaded = std::size_t(br.next - data.data());
            ASSERT_LE(loaded, bytes) << "trial " << trial;
            ASSERT_LE(loaded * 8, pos + 32) << "trial " << trial;
        }
    }
}

// The position that a reader reports, and a reader resumed there: random reads, then the
// position, then the same bits from both readers to well past the end. Once a refill has reached
// the end the position is no longer known.
TEST(BitReader, PositionAndResumeDeliverTheSameBits) {
    mp2l2_test::Rng rng(mp2l2_test::test_seed(20270104));
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t bit_length = 8 * int32_t(rng.range(0, 64));
        std::vector<uint8_t> data(std::size_t(bit_length / 8));
        for (uint8_t &b : data) b = uint8_t(rng.next());
        BitReader br;
        bitreader_init(&br, data.data(), bit_length);
        std::size_t pos = 0;
        for (int64_t reads = rng.range(0, 40); reads > 0; --reads) {
            const int n = int(rng.range(1, 16));
            (void)read_bits(&br, n);
            pos += std::size_t(n);
        }
        const mp2l2::BitPosition at = mp2l2::bitreader_position(br);
        EXPECT_EQ(at.end, data.data() + data.size());
        // Known while a whole load has not reached the end: at least 1 byte not yet loaded.
        const bool loaded_all = pos + 32 > data.size() * 8 || data.size() < 4;
        if (!at.known) {
            EXPECT_TRUE(loaded_all) << "trial " << trial;
            continue;
        }
        ASSERT_EQ(std::size_t(at.byte - data.data()) * 8 + std::size_t(at.bit), pos) << "trial " << trial;
        BitReader resumed;
        mp2l2::bitreader_resume(&resumed, at.byte, at.bit, at.end);
        for (int r = 0; r < 40; ++r) {
            const int n = int(rng.range(1, 16));
            ASSERT_EQ(read_bits(&resumed, n), read_bits(&br, n)) << "trial " << trial << ", read " << r;
        }
    }
    // Resumed at or past the end: zeros.
    const std::vector<uint8_t> ones(8, 0xFF);
    BitReader br;
    mp2l2::bitreader_resume(&br, ones.data() + 8, 3, ones.data() + 8);
    EXPECT_EQ(read_bits(&br, 16), 0u);
}

}  // namespace
