#pragma once

#include <cstdint>

struct MP2L2_dec_State;

namespace mp2l2 {

// Reads one frame's Layer II audio data through st->bits into st->subband_samples. Returns 36.
int decode_layer2(MP2L2_dec_State *st);

}  // namespace mp2l2
