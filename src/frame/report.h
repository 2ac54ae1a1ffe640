// Frame reports of the extension interface: built only while a host has registered a callback.
#pragma once

#include <cstdint>

#include "bitstream/header.h"
#include "mp2l2dec.h"
#include "stream/assembler.h"

namespace mp2l2 {

// Bits after the CRC word that the frame's CRC-16 covers (besides the header's last 16 bits), for
// the frame's header: Layer II the bit allocation and scale-factor
// selection (read from the frame), Layer I the bit allocation, Layer III the side information.
int32_t crc_protected_bits(const FrameHeader &h, const uint8_t *frame, int32_t frame_bytes);

// The report of the frame with this header that is complete in the assembler's area: its PCM
// lies pcm_offset bytes into the call's buffer and is pcm_bytes long. The caller adds what became
// of the frame (disposition and audio data bits).
MP2L2_dec_FrameReport frame_report(const FrameHeader &h, const Assembler &a, int32_t pcm_offset, int32_t pcm_bytes);

}  // namespace mp2l2
