// The 32-bit MPEG audio frame header: validity test and interpretation (ISO/IEC 11172-3 2.4.2.3,
// ISO/IEC 13818-3 for the lower sampling frequencies, and the MPEG 2.5 extension).
#pragma once

#include <cstdint>

struct MP2L2_dec_State;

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

// 0 if the word can be a frame header, -1 if not. Tests sync, layer code 0, bit-rate index 15 and
// sampling-frequency index 3, nothing else.
inline int header_check(uint32_t header) {
    if ((header & 0xFFE00000u) != 0xFFE00000u) return -1;
    if ((header & 0x00060000u) == 0) return -1;
    if ((header & 0x0000F000u) == 0x0000F000u) return -1;
    if ((header & 0x00000C00u) == 0x00000C00u) return -1;
    return 0;
}

// Stores the header's fields in the instance. Returns 0 with frame_size and bit_rate set, or 1 for a
// free-format header while free_frame_size is still 0 (frame_size and bit_rate then unchanged).
// The header must have passed header_check.
int header_parse(MP2L2_dec_State *st, uint32_t header);

}  // namespace mp2l2
