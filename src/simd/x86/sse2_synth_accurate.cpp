// The accurate arithmetic's synthesis on SSE2, the baseline of x86-64 and of the 32-bit Windows
// target: the DCT on four blocks at a time, the windowing with four positions per vector.
#include "common/isa.h"

#if MP2L2_ISA_SSE2

#include <emmintrin.h>

#include "simd/paths.h"
#include "simd/x86/sse2_float_lanes.h"
#include "synth/synth_accurate.h"
#include "synth/synth_accurate_lanes.h"

namespace mp2l2::kernels::sse2 {

void synthesise_accurate(const SynthJob &job) { accurate_lanes::synthesise<Float4>(job); }

}  // namespace mp2l2::kernels::sse2

#endif
