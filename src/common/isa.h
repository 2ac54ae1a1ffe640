// Which instruction sets this build compiles kernels for, and how a translation unit compiles a
// stretch of code for one of them. The one place where these conditions are written.
//
// A kernel file includes its standard and intrinsic headers and the helpers it shares with the
// plain code first, then opens MP2L2_TARGET_BEGIN(MP2L2_TARGET_...), defines its lane operations
// and instantiates the shared kernel templates in an unnamed namespace, and closes with
// MP2L2_TARGET_END. Everything compiled inside has internal linkage or is instantiated for the
// file's own lane types, so no wide-instruction code can stand in for a function that baseline
// code calls. These are macros because a pragma and an #if condition can be nothing else.
#pragma once

// Each MP2L2_ISA_<set> is 1 where this build compiles the kernels of that instruction set, else
// 0; the path registry (simd/paths.h) reads them.

// SSE2: the baseline of x86-64, and of the 32-bit Windows target (built with -msse2).
#if defined(__x86_64__) || defined(__SSE2__)
#define MP2L2_ISA_SSE2 1
#else
#define MP2L2_ISA_SSE2 0
#endif

// AVX2 and AVX-512: x86-64 and 32-bit x86 (the Windows DLL) with GCC or clang, whose target
// attributes compile them in files built for the baseline; they run only where the registry's CPU
// test has found them. 32-bit code has 8 vector registers instead of 16 or 32: the kernels are the
// same, the compiler spills what does not fit.
#if (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))) && defined(__GNUC__)
#define MP2L2_ISA_AVX2   1
#define MP2L2_ISA_AVX512 1
#else
#define MP2L2_ISA_AVX2   0
#define MP2L2_ISA_AVX512 0
#endif

// The instruction sets of each path, as target attribute strings. AVX-512 here is the common set
// of x86-64-v4 CPUs (F, BW, DQ, VL): 32 vector registers, 512-bit lanes, masks.
#define MP2L2_TARGET_AVX2   "avx2,fma,bmi,bmi2,popcnt"
#define MP2L2_TARGET_AVX512 "avx2,fma,bmi,bmi2,popcnt,avx512f,avx512bw,avx512dq,avx512vl"

#define MP2L2_PRAGMA(x) _Pragma(#x)

// GCC 12's AVX-512 intrinsics pass an undefined vector as the unused merge operand, which
// -Wmaybe-uninitialized (and, in builds with sanitizers, -Wuninitialized) reports at every use:
// the AVX-512 kernel files say this once at the top.
#if defined(__GNUC__) && !defined(__clang__)
#define MP2L2_QUIET_AVX512_INTRINSICS \
    MP2L2_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized") MP2L2_PRAGMA(GCC diagnostic ignored "-Wuninitialized")
#else
#define MP2L2_QUIET_AVX512_INTRINSICS
#endif
#if defined(__clang__)
#define MP2L2_TARGET_BEGIN(isa) MP2L2_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define MP2L2_TARGET_END        MP2L2_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#define MP2L2_TARGET_BEGIN(isa) MP2L2_PRAGMA(GCC push_options) MP2L2_PRAGMA(GCC target(isa))
#define MP2L2_TARGET_END        MP2L2_PRAGMA(GCC pop_options)
#endif
