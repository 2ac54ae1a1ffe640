// The frame header: the validity test and the interpretation into a FrameHeader, with the frame-length rules of the
// three layers, the MPEG-2 and MPEG 2.5 sampling frequencies, and free format.
#include <cstdint>

#include <gtest/gtest.h>

#include "bitstream/header.h"

namespace {

using mp2l2::header_valid;
using mp2l2::parse_header;

struct Fields {
    // Every member is an int32_t and the tables below fill them by position, so a changed order
    // here would still compile and silently compare the wrong values.
    int32_t lsf, layer, sample_rate, crc_present, mode, mode_ext, channels, bit_rate, frame_size;
};

struct HeaderCase {
    // The word is read from the top bit down. In 0xFFFC9264, bit 16 clear means a CRC is present,
    // 9 is the bit-rate index for 160k, the next digit 2 sets the padding bit, and 6 (binary 0110)
    // gives mode 1 with extension 2.
    uint32_t word;
    const char *what;
    Fields f;
};

//                                     lsf layer rate   crc mode ext ch bit_rate frame_size
constexpr HeaderCase FIXED_RATE[] = {
    {0xFFFDA004u, "MPEG-1 L2 192k 44.1k stereo", {0, 2, 44100, 0, 0, 0, 2, 192000, 626}},
    {0xFFFC9264u, "MPEG-1 L2 CRC 160k padded joint ext 2", {0, 2, 44100, 1, 1, 2, 2, 160000, 523}},
    {0xFFFDA084u, "MPEG-1 L2 dual channel", {0, 2, 44100, 0, 2, 0, 2, 192000, 626}},
    {0xFFF48040u, "MPEG-2 L2 CRC 64k 22.05k joint", {1, 2, 22050, 1, 1, 0, 2, 64000, 417}},
    {0xFFE488C0u, "MPEG 2.5 L2 CRC 64k 8k mono", {1, 2, 8000, 1, 3, 0, 1, 64000, 1152}},
    {0xFFEDA004u, "bit 20 clear, bit 19 set: MPEG 2.5", {1, 2, 11025, 0, 0, 0, 2, 96000, 1253}},
    {0xFFFEA000u, "MPEG-1 Layer I 320k", {0, 1, 44100, 1, 0, 0, 2, 320000, 348}},
    {0xFFF7E600u, "MPEG-2 Layer I 256k 24k padded (4-byte slot)", {1, 1, 24000, 0, 0, 0, 2, 256000, 516}},
    {0xFFFB9044u, "MPEG-1 Layer III 128k 44.1k", {0, 3, 44100, 0, 1, 0, 2, 128000, 417}},
    {0xFFFB9244u, "MPEG-1 Layer III padded", {0, 3, 44100, 0, 1, 0, 2, 128000, 418}},
    {0xFFE3E800u, "MPEG 2.5 Layer III 160k 8k (shift by lsf only)", {1, 3, 8000, 0, 0, 0, 2, 160000, 1440}},
    // The extremes of the length rules.
    {0xFFE5EA00u, "longest: MPEG 2.5 L2 160k 8k padded", {1, 2, 8000, 0, 0, 0, 2, 160000, 2881}},
    {0xFFFDEA00u, "longest MPEG-1: L2 384k 32k padded", {0, 2, 32000, 0, 0, 0, 2, 384000, 1729}},
    {0xFFF31400u, "shortest: MPEG-2 L3 8k 24k", {1, 3, 24000, 0, 0, 0, 2, 8000, 24}},
};

void expect_fields(const mp2l2::FrameHeader &h, const Fields &f) {
    EXPECT_EQ(h.lsf, f.lsf);
    EXPECT_EQ(h.layer, f.layer);
    EXPECT_EQ(h.sample_rate, f.sample_rate);
    EXPECT_EQ(h.crc_present, f.crc_present);
    EXPECT_EQ(h.mode, f.mode);
    EXPECT_EQ(h.mode_ext, f.mode_ext);
    EXPECT_EQ(h.channels, f.channels);
    EXPECT_EQ(h.bit_rate, f.bit_rate);
    EXPECT_EQ(h.frame_bytes, f.frame_size);
}

TEST(Header, FixedRateExamples) {
    for (const HeaderCase &c : FIXED_RATE) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word << " " << c.what);
        EXPECT_TRUE(header_valid(c.word));
        const mp2l2::FrameHeader h = parse_header(c.word);
        EXPECT_EQ(h.word, c.word);
        expect_fields(h, c.f);
        EXPECT_EQ(h.padding_bytes, h.padding * (h.layer == 1 ? 4 : 1));
    }
}

// The fields that the frame reports carry as they are: version (with the reserved bits 01 as 0),
// bit-rate index, padding and the flags.
TEST(Header, ReportedFields) {
    struct Case {
        uint32_t word;
        int32_t version, bitrate_index, padding, private_bit, copyright, original, emphasis;
    };
    constexpr Case CASES[] = {
        {0xFFFDA004u, 1, 10, 0, 0, 0, 1, 0},   // MPEG-1
        {0xFFF5A30Bu, 2, 10, 1, 1, 1, 0, 3},   // MPEG-2, padded, private, copyright, emphasis 3
        {0xFFE5A000u, 25, 10, 0, 0, 0, 0, 0},  // MPEG 2.5
        {0xFFEDA004u, 0, 10, 0, 0, 0, 1, 0},   // reserved version bits: decoded as 2.5
        {0xFFFD0000u, 1, 0, 0, 0, 0, 0, 0},    // free format
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word);
        const mp2l2::FrameHeader h = parse_header(c.word);
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.bitrate_index, c.bitrate_index);
        EXPECT_EQ(h.padding, c.padding);
        EXPECT_EQ(h.private_bit, c.private_bit);
        EXPECT_EQ(h.copyright, c.copyright);
        EXPECT_EQ(h.original, c.original);
        EXPECT_EQ(h.emphasis, c.emphasis);
    }
}

TEST(Header, CheckRejects) {
    struct Reject {
        uint32_t word;
        const char *why;
    };
    constexpr Reject REJECTS[] = {
        {0x7FFDA004u, "sync"},
        {0xFFF90000u, "layer code 0"},
        {0xFFFDF000u, "bit-rate index 15"},
        {0xFFFDAC00u, "sampling-frequency index 3"},
    };
    for (const Reject &r : REJECTS) EXPECT_FALSE(header_valid(r.word)) << std::hex << r.word << " " << r.why;
    // Each of the 11 sync bits is required.
    for (int bit = 21; bit <= 31; ++bit) EXPECT_FALSE(header_valid(0xFFFDA004u & ~(1u << bit))) << "bit " << bit;
}

TEST(Header, CheckAcceptsWhatItDoesNotTest) {
    constexpr uint32_t ACCEPTS[] = {
        0xFFFDA006u,  // emphasis 2
        0xFFE20000u,  // version bits 00 (MPEG 2.5), Layer III, free format
        0xFFFD1044u,  // 32 kbit/s joint stereo, not allowed in Layer II by ISO/IEC 11172-3
        0xFFFDE0C0u,  // 384 kbit/s mono, not allowed either
        0xFFFFEBFFu,  // Layer I, bit-rate index 14, 32 kHz, padded, every bit below set
    };
    for (uint32_t w : ACCEPTS) EXPECT_TRUE(header_valid(w)) << std::hex << w;
}

TEST(Header, FreeFormatBeforeMeasurementHasNoLengthNorRate) {
    const mp2l2::FrameHeader h = parse_header(0xFFFD0400u);
    EXPECT_TRUE(mp2l2::free_format(h));
    expect_fields(h, {0, 2, 48000, 0, 0, 0, 2, 0, 0});
}

// A successor agrees in sync, version, layer and sampling frequency, whatever the other bits.
TEST(Header, SuccessorsAgreeInVersionLayerAndRate) {
    constexpr uint32_t FIRST = 0xFFFD0400u;
    EXPECT_TRUE(mp2l2::headers_agree(FIRST, 0xFFFCF7FFu));  // CRC, bit rate, padding and below differ
    for (uint32_t bit : {20u, 19u, 18u, 17u, 11u, 10u, 31u, 21u})
        EXPECT_FALSE(mp2l2::headers_agree(FIRST, FIRST ^ (1u << bit))) << "bit " << bit;
}

TEST(Header, FreeFormatWithMeasuredLength) {
    struct FreeCase {
        uint32_t word;
        int32_t free_frame_size;
        const char *what;
        Fields f;
    };
    constexpr FreeCase CASES[] = {
        {0xFFFD0600u, 417, "L2 48k padded", {0, 2, 48000, 0, 0, 0, 2, 139000, 418}},
        {0xFFFD0400u, 417, "L2 48k", {0, 2, 48000, 0, 0, 0, 2, 139000, 417}},
        {0xFFFF0600u, 400, "Layer I padded: 4 bytes", {0, 1, 48000, 0, 0, 0, 2, 404000, 404}},
        {0xFFF30400u, 300, "MPEG-2 L3 24k", {1, 3, 24000, 0, 0, 0, 2, 100000, 300}},
        {0xFFF508C0u, 1792, "MPEG-2 L2 16k mono, longest held", {1, 2, 16000, 0, 3, 0, 1, 199000, 1792}},
    };
    for (const FreeCase &c : CASES) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word << " " << c.what);
        EXPECT_TRUE(header_valid(c.word));
        mp2l2::FrameHeader h = parse_header(c.word);
        mp2l2::set_free_format_length(h, c.free_frame_size);
        expect_fields(h, c.f);
    }
}

}  // namespace
