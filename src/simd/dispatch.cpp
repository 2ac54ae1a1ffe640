// The choice of decoding path, per instance, from the registry (paths.h), the CPU and
// MP2L2DEC_CPU.
#include "simd/dispatch.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace mp2l2 {

namespace {

// Expands the path registry into a constant table that pairs each path's name and CPU test with
// its kernels for both arithmetics, and answers all questions about paths from it. An Arch value
// is itself the row index, so the table must keep the registry's order. For a new instance,
// arch_for_new_instance tries the forced name and otherwise asks best_arch; both rely on
// arch_supported, which caches the CPU tests. frame_kernels then turns the chosen path into
// function pointers without testing the CPU again.
struct PathEntry {
    const char *name;
    bool (*cpu_runs)();
    FrameKernels legacy;
    FrameKernels accurate;
};

// One entry per registry line. Where the build lacks a path, nothing of it is referenced (the
// discarded branches below): no CPU runs it, and it names the plain kernels.
#define MP2L2_PATH_ENTRY(name, built, cpu_test)                                                                   \
    PathEntry{                                                                                                    \
        #name,                                                                                                    \
        [] {                                                                                                      \
            if constexpr (bool(built)) return cpu_test();                                                         \
            return false;                                                                                         \
        },                                                                                                        \
        [] {                                                                                                      \
            if constexpr (bool(built))                                                                            \
                return FrameKernels{kernels::name::decode_layer2, kernels::name::synthesise};                     \
            else                                                                                                  \
                return FrameKernels{kernels::plain::decode_layer2, kernels::plain::synthesise};                   \
        }(),                                                                                                      \
        [] {                                                                                                      \
            if constexpr (bool(built))                                                                            \
                return FrameKernels{kernels::name::decode_layer2_accurate, kernels::name::synthesise_accurate};   \
            else                                                                                                  \
                return FrameKernels{kernels::plain::decode_layer2_accurate, kernels::plain::synthesise_accurate}; \
        }()},

constexpr PathEntry PATHS[] = {MP2L2_DECODING_PATHS(MP2L2_PATH_ENTRY)};
#undef MP2L2_PATH_ENTRY
// Compares lengths only; the order agrees because both arrays expand the same list.
static_assert(std::size(PATHS) == std::size(ALL_PATHS));

// Guards every table index against integers cast to Arch: with four registry lines, 0 to 3 pass,
// while -1 and 4 do not.
inline bool known(Arch arch) { return int32_t(arch) >= 0 && int32_t(arch) < ARCH_COUNT; }

}  // namespace

bool arch_supported(Arch arch) {
    // Asked once per path: the answer cannot change while the process runs.
    static const std::array<bool, ARCH_COUNT> runs = [] {
        std::array<bool, ARCH_COUNT> r{};
        for (int32_t a = 0; a < ARCH_COUNT; ++a) r[size_t(a)] = PATHS[a].cpu_runs();
        return r;
    }();
    // The range test must come first, since a negative value would become a huge index in size_t.
    return known(arch) && runs[size_t(arch)];
}

Arch best_arch() {
    // Rows run from slowest to fastest, so the first hit from the end wins: if avx512 (3) fails
    // and avx2 (2) passes, 2 is returned. Row 0 needs no test, being the fallback.
    for (int32_t a = ARCH_COUNT - 1; a > 0; --a)
        if (arch_supported(Arch(a))) return Arch(a);
    return Arch::plain;
}

Arch arch_for_new_instance() {
    if (const char *forced = std::getenv("MP2L2DEC_CPU"); forced != nullptr)
        for (int32_t a = 0; a < ARCH_COUNT; ++a)
            if (std::strcmp(forced, PATHS[a].name) == 0 && arch_supported(Arch(a))) return Arch(a);
    return best_arch();
}

const char *arch_name(Arch arch) { return known(arch) ? PATHS[int32_t(arch)].name : "?"; }

const FrameKernels &frame_kernels(Arch arch, Arithmetic arithmetic) {
    // An out-of-range value gets the plain row. A path that is built but that this CPU cannot run
    // still yields its own kernels, so callers check arch_supported first.
    const PathEntry &p = PATHS[known(arch) ? int32_t(arch) : 0];
    return arithmetic == Arithmetic::accurate ? p.accurate : p.legacy;
}

}  // namespace mp2l2
