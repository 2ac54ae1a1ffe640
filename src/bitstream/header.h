// The 32-bit MPEG audio frame header: validity test and interpretation (ISO/IEC 11172-3 2.4.2.3,
// ISO/IEC 13818-3 for the lower sampling frequencies, and the MPEG 2.5 extension). The word is
// decoded here and nowhere else: assembly, decoding, reports and the CRC read the FrameHeader.
//
// Self-contained (no other header of the library), so that a front end that needs to decode a
// header word as the library does may include it.
#pragma once

#include <cstdint>

namespace mp2l2 {

// [sampling-frequency index]: MPEG-1 rates; MPEG-2 and 2.5 shift them right.
inline constexpr uint16_t SAMPLE_RATE_HZ[3] = {44100, 48000, 32000};

// kbit/s, [lsf][layer - 1][bit-rate index]; index 0 is free format and never looked up.
inline constexpr uint16_t BITRATE_KBPS[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// The bits that a free-format frame's successor header shares with it: sync, version, layer and
// sampling frequency.
inline constexpr uint32_t HEADER_MATCH_MASK = 0xFFFE0C00u;

// Every field of one header word and the lengths it implies.
struct FrameHeader {
    uint32_t word;          // the header as read, first byte most significant
    int32_t version;        // 1 MPEG-1, 2 MPEG-2, 25 MPEG 2.5, 0 the reserved bits 01 (decoded as 2.5)
    int32_t lsf;            // 0 MPEG-1; 1 MPEG-2 and MPEG 2.5 (lower sampling frequencies)
    int32_t layer;          // 1, 2 or 3
    int32_t bitrate_index;  // 0 (free format) to 14
    int32_t bit_rate;       // bit/s; free format: from the measured length, 0 until it is known
    int32_t sample_rate;    // Hz
    int32_t crc_present;    // 1 if a 16-bit CRC word follows the header
    int32_t padding;        // the padding bit
    int32_t private_bit;
    int32_t mode;      // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t mode_ext;  // 0..3
    int32_t copyright;
    int32_t original;
    int32_t emphasis;       // 0..3
    int32_t channels;       // 1 or 2
    int32_t padding_bytes;  // bytes the padding bit adds: a slot, 4 bytes in Layer I, else 1
    int32_t frame_bytes;    // length with the header, as announced; free format: the measured
                            // length plus padding_bytes, 0 until it is known
};

// Whether the word can be a frame header. Tests sync, layer code 0, bit-rate index 15 and
// sampling-frequency index 3, nothing else.
constexpr bool header_valid(uint32_t word) {
    return (word & 0xFFE00000u) == 0xFFE00000u && (word & 0x00060000u) != 0 && (word & 0x0000F000u) != 0x0000F000u &&
           (word & 0x00000C00u) != 0x00000C00u;
}

// Whether a word agrees with a free-format frame's header as its successor must.
constexpr bool headers_agree(uint32_t a, uint32_t b) { return ((a ^ b) & HEADER_MATCH_MASK) == 0; }

inline constexpr bool free_format(const FrameHeader &h) { return h.bitrate_index == 0; }

// Sets a free-format header's length from the measured one (without padding, bytes) and its bit
// rate from that length, in whole kbit/s.
constexpr void set_free_format_length(FrameHeader &h, int32_t measured) {
    h.frame_bytes = measured + h.padding_bytes;
    int32_t k = 0;
    switch (h.layer) {
        case 1: k = h.frame_bytes * h.sample_rate / 48000; break;
        case 2: k = h.frame_bytes * h.sample_rate / 144000; break;
        default: k = h.frame_bytes * (h.sample_rate << h.lsf) / 144000; break;
    }
    h.bit_rate = k * 1000;
}

// The fields of a word that passed header_valid. A free-format header comes without a length
// (frame_bytes and bit_rate 0) until set_free_format_length.
constexpr FrameHeader parse_header(uint32_t word) {
    FrameHeader h{};
    h.word = word;
    constexpr int32_t VERSIONS[4] = {25, 0, 2, 1};
    h.version = VERSIONS[(word >> 19) & 3];
    int32_t ext_shift = 0;
    if (word & (1u << 20)) {
        h.lsf = 1 - int32_t((word >> 19) & 1);
    } else {
        h.lsf = 1;  // MPEG 2.5; bit 19 is not looked at
        ext_shift = 1;
    }
    h.layer = 4 - int32_t((word >> 17) & 3);
    h.crc_present = 1 - int32_t((word >> 16) & 1);
    h.bitrate_index = int32_t((word >> 12) & 15);
    h.sample_rate = int32_t(SAMPLE_RATE_HZ[(word >> 10) & 3]) >> (h.lsf + ext_shift);
    h.padding = int32_t((word >> 9) & 1);
    h.private_bit = int32_t((word >> 8) & 1);
    h.mode = int32_t((word >> 6) & 3);
    h.mode_ext = int32_t((word >> 4) & 3);
    h.copyright = int32_t((word >> 3) & 1);
    h.original = int32_t((word >> 2) & 1);
    h.emphasis = int32_t(word & 3);
    h.channels = h.mode == 3 ? 1 : 2;
    h.padding_bytes = h.padding * (h.layer == 1 ? 4 : 1);
    if (h.bitrate_index != 0) {
        const int32_t k = BITRATE_KBPS[h.lsf][h.layer - 1][h.bitrate_index];
        h.bit_rate = k * 1000;
        switch (h.layer) {
            case 1: h.frame_bytes = (k * 12000 / h.sample_rate + h.padding) * 4; break;
            case 2: h.frame_bytes = k * 144000 / h.sample_rate + h.padding; break;
            default: h.frame_bytes = k * 144000 / (h.sample_rate << h.lsf) + h.padding; break;
        }
    }
    return h;
}

// The header word at p, first byte most significant.
inline uint32_t header_word_at(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace mp2l2
