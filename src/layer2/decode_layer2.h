#pragma once

#include <cstdint>

#include "bitstream/bitreader.h"
#include "bitstream/header.h"

namespace mp2l2 {

// One frame's subband samples: [channel][block][subband], Q15 (the accurate arithmetic's: 28
// fractional bits).
using SubbandBlocks = int32_t[2][36][32];

// Reads one frame's Layer II audio data (the frame's header given) from the reader, which stands
// at its first bit and is left behind its last, into `out`. Returns 36, the blocks per channel.
int decode_layer2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);

// The same reading with the samples of the accurate arithmetic (dequant_accurate.h, 28 fractional
// bits). The SIMD paths' decoders (decode_layer2_lanes.h) give both results bit for bit.
int decode_layer2_accurate(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);

}  // namespace mp2l2
