// The frame header: the validity test and the interpretation, with the frame-length rules of the
// three layers, the MPEG-2 and MPEG 2.5 sampling frequencies, and free format.
#include <cstdint>

#include <gtest/gtest.h>

#include "api/state.h"
#include "bitstream/header.h"
#include "unit_support.h"

namespace {

using mp2l2::header_check;
using mp2l2::header_parse;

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

// Fields set to values that no header produces, so that a field left unwritten shows.
void scramble(MP2L2_dec_State *st) {
    st->lsf = st->layer = st->sample_rate = st->crc_present = st->mode = st->mode_ext = st->channels = -99;
    // Differs from the value in frame_size, so the free-format test can tell that each of the two
    // was left alone.
    st->bit_rate = 555;
    st->frame_size = 777;
}

// EXPECT rather than ASSERT, so one run reports every field that differs. free_frame_size is not
// compared here; a test that cares about it checks it separately.
void expect_fields(const MP2L2_dec_State *st, const Fields &f) {
    EXPECT_EQ(st->lsf, f.lsf);
    EXPECT_EQ(st->layer, f.layer);
    EXPECT_EQ(st->sample_rate, f.sample_rate);
    EXPECT_EQ(st->crc_present, f.crc_present);
    EXPECT_EQ(st->mode, f.mode);
    EXPECT_EQ(st->mode_ext, f.mode_ext);
    EXPECT_EQ(st->channels, f.channels);
    EXPECT_EQ(st->bit_rate, f.bit_rate);
    EXPECT_EQ(st->frame_size, f.frame_size);
}

TEST(Header, FixedRateExamples) {
    mp2l2_test::Instance inst;
    for (const HeaderCase &c : FIXED_RATE) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word << " " << c.what);
        EXPECT_EQ(header_check(c.word), 0);
        // The instance is shared by all cases, so without this a field left unwritten could pass
        // on the previous case's value.
        scramble(inst.st);
        inst->free_frame_size = 0;
        EXPECT_EQ(header_parse(inst.st, c.word), 0);
        expect_fields(inst.st, c.f);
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
    // Each word breaks a single rule and is otherwise acceptable, so a rejection can be pinned to
    // the reason named beside it.
    for (const Reject &r : REJECTS) EXPECT_EQ(header_check(r.word), -1) << std::hex << r.word << " " << r.why;
    // Each of the 11 sync bits is required.
    for (int bit = 21; bit <= 31; ++bit) EXPECT_EQ(header_check(0xFFFDA004u & ~(1u << bit)), -1) << "bit " << bit;
}

TEST(Header, CheckAcceptsWhatItDoesNotTest) {
    constexpr uint32_t ACCEPTS[] = {
        0xFFFDA006u,  // emphasis 2
        0xFFE20000u,  // version bits 00 (MPEG 2.5), Layer III, free format
        0xFFFD1044u,  // 32 kbit/s joint stereo, not allowed in Layer II by ISO/IEC 11172-3
        0xFFFDE0C0u,  // 384 kbit/s mono, not allowed either
        0xFFFFEBFFu,  // Layer I, bit-rate index 14, 32 kHz, padded, every bit below set
    };
    for (uint32_t w : ACCEPTS) EXPECT_EQ(header_check(w), 0) << std::hex << w;
}

TEST(Header, FreeFormatBeforeMeasurementLeavesLengthAndRate) {
    mp2l2_test::Instance inst;
    scramble(inst.st);
    inst->free_frame_size = 0;
    // Bit-rate index 0 with no measured length returns 1 rather than 0. The other fields are still
    // filled in, while 555 and 777 survive from scramble.
    EXPECT_EQ(header_parse(inst.st, 0xFFFD0400u), 1);
    expect_fields(inst.st, {0, 2, 48000, 0, 0, 0, 2, 555, 777});
}

TEST(Header, FreeFormatWithMeasuredLength) {
    struct FreeCase {
        uint32_t word;
        // Length in bytes without padding; the parse adds the padding for the word at hand.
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
    mp2l2_test::Instance inst;
    for (const FreeCase &c : CASES) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word << " " << c.what);
        EXPECT_EQ(header_check(c.word), 0);
        scramble(inst.st);
        inst->free_frame_size = c.free_frame_size;
        EXPECT_EQ(header_parse(inst.st, c.word), 0);
        expect_fields(inst.st, c.f);
        // The stored length must stay unpadded: if 417 became 418 after a padded frame, later
        // frames would be measured from the wrong base.
        EXPECT_EQ(inst->free_frame_size, c.free_frame_size);
    }
}

}  // namespace
