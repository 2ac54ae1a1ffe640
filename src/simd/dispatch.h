// The choice of decoding path: which kernels decode an instance's frames. Made once per instance,
// at MP2L2_dec_init, from what this build and the CPU support, and kept in the instance (its
// field `arch`) until it is released; MP2L2_dec_reset and MP2L2_dec_flush keep it.
//
// The environment variable MP2L2DEC_CPU, read at every MP2L2_dec_init, forces a path: plain,
// sse2, avx2 or avx512. A value that names no path, or a path that this build or CPU lacks, is
// ignored: the instance gets the best path, as without the variable. Every path gives the same
// output bit for bit; forcing one serves bug reports and measurements.
#pragma once

#include <cstdint>

#include "layer2/decode_layer2.h"
#include "synth/synthesis.h"

struct MP2L2_dec_State;

namespace mp2l2 {

enum class Arch : int32_t {
    plain = 0,   // decode_layer2 and synth_filter: the reference
    sse2 = 1,    // x86 with SSE2 (every x86-64 CPU, and the 32-bit Windows target)
    avx2 = 2,    // x86-64 with AVX2, FMA and BMI2
    avx512 = 3,  // x86-64 with AVX-512 F, BW, DQ and VL as well
};
inline constexpr int32_t ARCH_COUNT = 4;

// The arithmetic of an instance's output (its field settings.arithmetic), each with its own
// family of kernels: the legacy one, the default, or the accurate one (synth_accurate.h).
enum class Arithmetic : int32_t {
    legacy = 0,
    accurate = 1,
};

// The kernels of one path and arithmetic, all giving the plain path's result of that arithmetic
// bit for bit.
struct FrameKernels {
    // Reads one frame's Layer II audio data (decode_layer2.h); returns the blocks per channel (36).
    int32_t (*audio_data)(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);
    SynthesisFn synthesis;
};

// Whether this build has the path and this CPU runs it (plain: always).
bool arch_supported(Arch arch);
// The fastest supported path.
Arch best_arch();
// The path for a new instance: MP2L2DEC_CPU's when it names a supported path, else best_arch().
Arch arch_for_new_instance();
// "plain", "sse2", "avx2", "avx512": the names that MP2L2DEC_CPU takes.
const char *arch_name(Arch arch);

const FrameKernels &frame_kernels(Arch arch, Arithmetic arithmetic = Arithmetic::legacy);

// The instance's path, and the door through which tests and the benchmark choose another for one
// instance: false, and no change, when the path is not supported.
Arch instance_arch(const MP2L2_dec_State *st);
bool set_instance_arch(MP2L2_dec_State *st, Arch arch);

}  // namespace mp2l2
