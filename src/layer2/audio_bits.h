// How many bits a Layer II frame's audio data takes, read from its side information: what a
// damaged frame needs beyond its end shows here before it decodes to noise.
#pragma once

#include <cstdint>

#include "bitstream/header.h"

namespace mp2l2 {

struct AudioDataBits {
    int32_t side_info;  // bit allocation, scale-factor selection and scale factors
    int32_t samples;    // the sample codes of the 12 groups
};

// The bits of the audio data that starts at `data` (behind the header and the CRC word) and holds
// `available` bits, for a frame with header h. Bits beyond `available` read as 0,
// as the decoder reads them, and nothing outside [data, data + available / 8) is read.
AudioDataBits layer2_audio_bits(const FrameHeader &h, const uint8_t *data, int32_t available);

}  // namespace mp2l2
