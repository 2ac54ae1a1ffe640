// The synthesis kernel on AVX2: the DCT on eight blocks at a time, the windowing with eight positions per vector. Runs only
// where the CPU test (simd/x86/cpu.h) has found AVX2 on the CPU.
#include "common/isa.h"

#if MP2L2_ISA_AVX2

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/fixed_point.h"
#include "simd/paths.h"
#include "synth/dct32.h"
#include "synth/dct32_table.h"
#include "synth/synth_simd.h"
#include "synth/synthesis.h"

MP2L2_TARGET_BEGIN(MP2L2_TARGET_AVX2)

#include "simd/x86/avx2_lanes.h"
#include "synth/synth_lanes.h"

namespace mp2l2::kernels::avx2 {

void synthesise(const SynthJob &job) { synth_lanes::synthesise<Avx8>(job); }

}  // namespace mp2l2::kernels::avx2

MP2L2_TARGET_END

#endif
