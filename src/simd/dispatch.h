// The choice of decoding path: which kernels decode an instance's frames. Made once per instance,
// at MP2L2_dec_init, from what this build and the CPU support, and kept in the instance (its
// settings' arch, and the kernels resolved from it) until it is released; MP2L2_dec_reset and
// MP2L2_dec_flush keep it. The paths themselves are listed in simd/paths.h.
//
// The environment variable MP2L2DEC_CPU, read at every MP2L2_dec_init, forces a path by its
// name. A value that names no path, or a path that this build or CPU lacks, is ignored: the
// instance gets the best path, as without the variable. Every path gives the same output bit for
// bit; forcing one serves bug reports and measurements.
#pragma once

#include "simd/paths.h"

namespace mp2l2 {

// Whether this build has the path and this CPU runs it (plain: always).
bool arch_supported(Arch arch);
// The fastest supported path.
Arch best_arch();
// The path for a new instance: MP2L2DEC_CPU's when it names a supported path, else best_arch().
Arch arch_for_new_instance();
// The path's registry name ("plain", "sse2", ...): what MP2L2DEC_CPU takes.
const char *arch_name(Arch arch);

// The kernels of a supported path in an arithmetic (of the plain path for one this build lacks).
const FrameKernels &frame_kernels(Arch arch, Arithmetic arithmetic = Arithmetic::legacy);

}  // namespace mp2l2
