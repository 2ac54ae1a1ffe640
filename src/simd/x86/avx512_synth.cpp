// The synthesis kernel on AVX-512: the DCT on sixteen blocks at a time, the windowing with all
// sixteen positions in one vector. Runs only where the CPU test (simd/x86/cpu.h) has found AVX-512 (F, BW, DQ, VL)
// on the CPU.
#include "common/isa.h"

#if MP2L2_ISA_AVX512

MP2L2_QUIET_AVX512_INTRINSICS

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

MP2L2_TARGET_BEGIN(MP2L2_TARGET_AVX512)

#include "simd/x86/avx512_lanes.h"
#include "synth/synth_lanes.h"

namespace mp2l2::kernels::avx512 {

void synthesise(const SynthJob &job) { synth_lanes::synthesise<Avx16>(job); }

}  // namespace mp2l2::kernels::avx512

MP2L2_TARGET_END

#endif
