// Whether this x86 CPU runs each x86 path, for the path registry (simd/paths.h). libgcc's and
// compiler-rt's detection also check that the system saves the registers (XGETBV). Each test is
// called only where the build has its path (common/isa.h).
#pragma once

#include "common/isa.h"

namespace mp2l2::x86 {

// The build itself requires SSE2 wherever it compiles the SSE2 path.
inline bool has_sse2() { return MP2L2_ISA_SSE2 != 0; }

inline bool has_avx2() {
#if MP2L2_ISA_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

inline bool has_avx512() {
#if MP2L2_ISA_AVX512
    __builtin_cpu_init();
    return has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

}  // namespace mp2l2::x86
