// The accurate arithmetic's synthesis on AVX-512: the DCT on sixteen blocks at a time, the
// windowing with all sixteen positions in one vector. Runs only where the CPU test (simd/x86/cpu.h) has found
// AVX-512 (F, BW, DQ, VL) on the CPU.
#include "common/isa.h"

#if MP2L2_ISA_AVX512

MP2L2_QUIET_AVX512_INTRINSICS

#include <immintrin.h>

#include "simd/paths.h"
#include "synth/synth_accurate.h"

MP2L2_TARGET_BEGIN(MP2L2_TARGET_AVX512)

#include "simd/x86/avx512_float_lanes.h"

namespace mp2l2::kernels::avx512 {

void synthesise_accurate(const SynthJob &job) { accurate_lanes::synthesise<Float16>(job); }

}  // namespace mp2l2::kernels::avx512

MP2L2_TARGET_END

#endif
