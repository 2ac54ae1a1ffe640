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

// The same, bit for bit, by a per-frame plan and SIMD dequantisation (decode_layer2_lanes.h); each
// exists where the build has the instruction set (common/isa.h) and runs where the CPU has it.
int decode_layer2_sse2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);
int decode_layer2_avx2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);
int decode_layer2_avx512(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);

// The same readings with the samples of the accurate arithmetic (dequant_accurate.h, 28
// fractional bits), plainly and on each instruction set.
int decode_layer2_accurate(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);
int decode_layer2_accurate_sse2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);
int decode_layer2_accurate_avx2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);
int decode_layer2_accurate_avx512(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);

}  // namespace mp2l2
