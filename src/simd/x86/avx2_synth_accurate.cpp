// The accurate arithmetic's synthesis on AVX2: the DCT on eight blocks at a time, the windowing
// with eight positions per vector. Runs only where the CPU test (simd/x86/cpu.h) has found AVX2 on the CPU.
#include "common/isa.h"

#if MP2L2_ISA_AVX2

#include <immintrin.h>

#include "simd/paths.h"
#include "synth/synth_accurate.h"

MP2L2_TARGET_BEGIN(MP2L2_TARGET_AVX2)

#include "simd/x86/avx2_float_lanes.h"

namespace mp2l2::kernels::avx2 {

void synthesise_accurate(const SynthJob &job) { accurate_lanes::synthesise<Float8>(job); }

}  // namespace mp2l2::kernels::avx2

MP2L2_TARGET_END

#endif
