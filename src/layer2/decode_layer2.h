#pragma once

#include <cstdint>

struct MP2L2_dec_State;

namespace mp2l2 {

// Reads one frame's Layer II audio data through st->bits into st->subband_samples. Returns 36.
int decode_layer2(MP2L2_dec_State *st);

// The same, bit for bit, by a per-frame plan and SIMD dequantisation (decode_layer2_lanes.h); each
// exists where the build has the instruction set (arch/isa.h) and runs where the CPU has it.
int decode_layer2_sse2(MP2L2_dec_State *st);
int decode_layer2_avx2(MP2L2_dec_State *st);
int decode_layer2_avx512(MP2L2_dec_State *st);

// The same readings with the samples of the accurate arithmetic (dequant_accurate.h, 28
// fractional bits), plainly and on each instruction set.
int decode_layer2_accurate(MP2L2_dec_State *st);
int decode_layer2_accurate_sse2(MP2L2_dec_State *st);
int decode_layer2_accurate_avx2(MP2L2_dec_State *st);
int decode_layer2_accurate_avx512(MP2L2_dec_State *st);

}  // namespace mp2l2
