#pragma once

#include <cstdint>

struct MP2L2_dec_State;

namespace mp2l2 {

// Decodes the complete frame held from frame_start to fill_ptr into pcm (room for
// 1152 x channels samples); with `mute`, its audio data is read and then replaced by silence.
// Returns channels x 2304, the bytes written.
int decode_frame(MP2L2_dec_State *st, int16_t *pcm, bool mute = false);

}  // namespace mp2l2
