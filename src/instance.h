// The decoder instance record, composed of its parts: the assembler, the header of the frame in
// hand, the kernels that decode it, the subband samples of the frame being decoded, the synthesis
// state, the output budget and the settings. Internal: hosts see MP2L2_dec_State as an opaque
// type. Included by the exports (api/) and the frame driver (frame/driver.cpp) alone; every other
// part takes its own inputs.
#pragma once

#include <cstdint>

#include "bitstream/header.h"
#include "layer2/decode_layer2.h"
#include "mp2l2dec.h"
#include "simd/paths.h"
#include "stream/assembler.h"
#include "synth/synthesis.h"

struct MP2L2_dec_State {
    mp2l2::Assembler assembly;             // stream assembly: area, queue of held bytes, positions
    mp2l2::FrameHeader header;             // of the frame in the area, from seeking on
    mp2l2::FrameKernels kernels;           // of the settings' path and arithmetic (resolve_kernels)
    mp2l2::SubbandBlocks subband_samples;  // [channel][block][subband], Q15 (accurate arithmetic:
                                           // 28 fractional bits)
    mp2l2::SynthState synth;               // synthesis histories and the rounding remainder
    int32_t out_capacity;                  // output budget of MP2L2_dec_Frame in bytes; 0 until GetSize

    // Settings kept by reset and flush (state_reset), with the kernels: the extension interface's,
    // and the path.
    struct Settings {
        MP2L2_dec_FrameCallback frame_callback;  // null: no reports, no CRC computed
        void *callback_user;
        int32_t arch;        // decoding path (mp2l2::Arch, simd/paths.h), chosen at init
        int32_t arithmetic;  // mp2l2::Arithmetic (simd/paths.h): legacy (0, the default) or accurate
        uint32_t policy;     // MP2L2DEC_POLICY_* flags: what becomes of foreign and overrun frames
    } settings;
    int32_t in_callback;  // 1 while the frame callback runs: every export on this instance refuses
};
