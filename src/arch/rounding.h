// The floating-point environment of the accurate arithmetic: single-precision operations rounded
// to nearest (ties to even) in their own format, whatever state the host left the CPU in.
#pragma once

#include <cfloat>

#include "arch/isa.h"

#if defined(MP2L2_ISA_SSE2)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

// x87 arithmetic would carry single-precision values in a wider format (32-bit x86 builds need
// -msse2 -mfpmath=sse).
static_assert(FLT_EVAL_METHOD == 0, "single-precision operations must be carried out in single precision");

namespace mp2l2 {

// For its lifetime: rounding to nearest, no flushing of subnormal results or inputs; then the
// host's state again, exception flags included, so a decoding call leaves no trace in it.
class NearestRounding {
public:
#if defined(MP2L2_ISA_SSE2)
    // 0x1F80: every exception masked, no flag set, round to nearest, FTZ and DAZ off.
    NearestRounding() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80u); }
    ~NearestRounding() { _mm_setcsr(saved_); }

private:
    unsigned int saved_;
#else
    NearestRounding() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
    ~NearestRounding() { std::fesetround(saved_); }

private:
    int saved_;
#endif

public:
    NearestRounding(const NearestRounding &) = delete;
    NearestRounding &operator=(const NearestRounding &) = delete;
};

}  // namespace mp2l2
