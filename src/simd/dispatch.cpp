// The choice of decoding path, per instance, from the build, the CPU and MP2L2DEC_CPU.
#include "simd/dispatch.h"

#include <cstdlib>
#include <cstring>

#include "common/isa.h"
#include "instance.h"
#include "layer2/decode_layer2.h"
#include "synth/synth_accurate.h"

namespace mp2l2 {

namespace {

constexpr FrameKernels KERNELS[ARCH_COUNT] = {
    {decode_layer2, synthesise_plain},
#if defined(MP2L2_ISA_SSE2)
    {decode_layer2_sse2, synthesise_sse2},
#else
    {decode_layer2, synthesise_plain},
#endif
#if defined(MP2L2_ISA_AVX2)
    {decode_layer2_avx2, synthesise_avx2},
#else
    {decode_layer2, synthesise_plain},
#endif
#if defined(MP2L2_ISA_AVX512)
    {decode_layer2_avx512, synthesise_avx512},
#else
    {decode_layer2, synthesise_plain},
#endif
};

// The accurate arithmetic's kernels, path by path.
constexpr FrameKernels ACCURATE_KERNELS[ARCH_COUNT] = {
    {decode_layer2_accurate, synthesise_accurate_plain},
#if defined(MP2L2_ISA_SSE2)
    {decode_layer2_accurate_sse2, synthesise_accurate_sse2},
#else
    {decode_layer2_accurate, synthesise_accurate_plain},
#endif
#if defined(MP2L2_ISA_AVX2)
    {decode_layer2_accurate_avx2, synthesise_accurate_avx2},
#else
    {decode_layer2_accurate, synthesise_accurate_plain},
#endif
#if defined(MP2L2_ISA_AVX512)
    {decode_layer2_accurate_avx512, synthesise_accurate_avx512},
#else
    {decode_layer2_accurate, synthesise_accurate_plain},
#endif
};

constexpr const char *NAMES[ARCH_COUNT] = {"plain", "sse2", "avx2", "avx512"};

bool cpu_runs(Arch arch) {
#if defined(MP2L2_ISA_AVX2) || defined(MP2L2_ISA_AVX512)
    // libgcc's and compiler-rt's detection also check that the system saves the registers (XGETBV).
    __builtin_cpu_init();
#endif
    switch (arch) {
        case Arch::plain: return true;
        case Arch::sse2:
#if defined(MP2L2_ISA_SSE2)
            return true;  // the build itself requires SSE2
#else
            return false;
#endif
        case Arch::avx2:
#if defined(MP2L2_ISA_AVX2)
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
#else
            return false;
#endif
        case Arch::avx512:
#if defined(MP2L2_ISA_AVX512)
            return cpu_runs(Arch::avx2) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
            return false;
#endif
    }
    return false;
}

}  // namespace

bool arch_supported(Arch arch) {
    // Asked once per path: the answer cannot change while the process runs.
    static const bool runs[ARCH_COUNT] = {cpu_runs(Arch::plain), cpu_runs(Arch::sse2), cpu_runs(Arch::avx2),
                                          cpu_runs(Arch::avx512)};
    return int32_t(arch) >= 0 && int32_t(arch) < ARCH_COUNT && runs[int32_t(arch)];
}

Arch best_arch() {
    for (int32_t a = ARCH_COUNT - 1; a > 0; --a)
        if (arch_supported(Arch(a))) return Arch(a);
    return Arch::plain;
}

Arch arch_for_new_instance() {
    if (const char *forced = std::getenv("MP2L2DEC_CPU"); forced != nullptr)
        for (int32_t a = 0; a < ARCH_COUNT; ++a)
            if (std::strcmp(forced, NAMES[a]) == 0 && arch_supported(Arch(a))) return Arch(a);
    return best_arch();
}

const char *arch_name(Arch arch) {
    return int32_t(arch) >= 0 && int32_t(arch) < ARCH_COUNT ? NAMES[int32_t(arch)] : "?";
}

const FrameKernels &frame_kernels(Arch arch, Arithmetic arithmetic) {
    return arithmetic == Arithmetic::accurate ? ACCURATE_KERNELS[int32_t(arch)] : KERNELS[int32_t(arch)];
}

Arch instance_arch(const MP2L2_dec_State *st) { return Arch(st->settings.arch); }

bool set_instance_arch(MP2L2_dec_State *st, Arch arch) {
    if (!arch_supported(arch)) return false;
    st->settings.arch = int32_t(arch);
    return true;
}

}  // namespace mp2l2
