#pragma once

#include <cstdint>

struct MP2L2_dec_State;

namespace mp2l2 {

// Reads one frame's Layer II audio data through st->bits into st->subband_samples. Returns 36.
int decode_layer2(MP2L2_dec_State *st);

// The same, bit for bit, with the dequantisers prepared once per part (decode_layer2_fast.cpp).
int decode_layer2_fast(MP2L2_dec_State *st);

}  // namespace mp2l2
