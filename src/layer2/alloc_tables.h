// Layer II bit-allocation tables (ISO/IEC 11172-3 Annex B, tables B.2a to B.2d; ISO/IEC 13818-3
// for the lower sampling frequencies) and the rule that picks one for a frame.
#pragma once

#include <cstdint>

#include "bitstream/header.h"

namespace mp2l2 {

// Per quantisation class 0..16: code width (negative: one grouped code for three samples) and
// number of steps.
inline constexpr int32_t QUANT_BITS[17] = {-5, -7, 3, -10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr int32_t QUANT_STEPS[17] = {3,   5,    7,    9,    15,   31,    63,    127,  255,
                                            511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};

inline constexpr int32_t SBLIMIT_BY_TABLE[5] = {27, 30, 8, 12, 30};

// Each table: one record per subband below its limit, 2^nbal bytes: byte 0 = nbal, byte a = the
// quantisation class of allocation value a.
extern const uint8_t *const ALLOC_TABLES[5];

// Table index 0..4 for a frame with this header.
int select_alloc_table(const FrameHeader &h);

}  // namespace mp2l2
