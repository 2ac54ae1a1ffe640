// The synthesis kernel on SSE2, the baseline of x86-64 and of the 32-bit Windows target (built with -msse2): the DCT on four blocks at a time.
#include "common/isa.h"

#if MP2L2_ISA_SSE2

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/fixed_point.h"
#include "simd/paths.h"
#include "synth/dct32.h"
#include "synth/dct32_table.h"
#include "synth/synth_simd.h"
#include "synth/synthesis.h"

#include "simd/x86/sse2_lanes.h"
#include "synth/synth_lanes.h"

namespace mp2l2::kernels::sse2 {

void synthesise(const SynthJob &job) { synth_lanes::synthesise<Sse4>(job); }

}  // namespace mp2l2::kernels::sse2

#endif
