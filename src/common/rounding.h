// The floating-point environment of the accurate arithmetic: single-precision operations rounded
// to nearest (ties to even) in their own format, whatever state the host left the CPU in.
#pragma once

#include <cfloat>

#include "common/isa.h"

#include <cfenv>

#if MP2L2_ISA_SSE2
#include <xmmintrin.h>
#endif

// x87 arithmetic would carry single-precision values in a wider format (32-bit x86 builds need
// -msse2 -mfpmath=sse).
static_assert(FLT_EVAL_METHOD == 0, "single-precision operations must be carried out in single precision");

namespace mp2l2 {

// For its lifetime: rounding to nearest, no flushing of subnormal results or inputs; then the
// host's state again, exception flags included, so a decoding call leaves no trace in it.
class NearestRounding {
public:
#if MP2L2_ISA_SSE2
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

// The floating-point environment of one decoding call (MP2L2_dec, MP2L2_dec_Frame,
// MP2L2_dec_Finish). The host's environment is saved whole, control bits and exception flags, and
// given back at the end: the SIMD dequantisation computes in double precision and raises the
// inexact flag on every frame, which a host that tests its flags must not see. In between the call
// decodes under a fixed environment (round to nearest, no flushing, exceptions masked), so that a
// host's rounding mode or flush-to-zero setting can change no result. A host callback runs under
// the host's environment (as_host), and what it leaves there is what the call gives back.
class DecodingEnvironment {
public:
    DecodingEnvironment() {
        save();
        enter();
    }
    ~DecodingEnvironment() { leave(); }

    template <class F>
    void as_host(F &&f) {
        leave();
        f();
        save();
        enter();
    }

    DecodingEnvironment(const DecodingEnvironment &) = delete;
    DecodingEnvironment &operator=(const DecodingEnvironment &) = delete;

private:
#if MP2L2_ISA_SSE2
    void save() { host_ = _mm_getcsr(); }
    static void enter() { _mm_setcsr(0x1F80u); }
    void leave() const { _mm_setcsr(host_); }
    unsigned int host_;
#else
    void save() { std::fegetenv(&host_); }
    static void enter() { std::fesetenv(FE_DFL_ENV); }
    void leave() const { std::fesetenv(&host_); }
    std::fenv_t host_;
#endif
};

}  // namespace mp2l2
