// The decoding paths: one registry, from which the path enum, the names that MP2L2DEC_CPU takes,
// the CPU tests, the kernel tables of both arithmetics and the tests' list of paths are derived.
//
// Adding a path is one line here plus its files: the kernels, in a namespace kernels::<name>
// (declared below for every line), and the condition under which the build compiles them
// (common/isa.h). docs/platforms.md lists what a new path provides.
#pragma once

#include <cstdint>
#include <iterator>

#include "bitstream/bitreader.h"
#include "bitstream/header.h"
#include "common/isa.h"
#include "layer2/decode_layer2.h"
#include "simd/x86/cpu.h"
#include "synth/synthesis.h"

// PATH(name, built, cpu_test), slowest first; the fastest that the CPU runs is the default.
//   name      the path's name (MP2L2DEC_CPU=name) and the namespace of its kernels
//   built     1 where this build compiles the kernels (common/isa.h), 0 where it does not
//   cpu_test  a function bool() that says whether this CPU runs them (called only where built)
#define MP2L2_DECODING_PATHS(PATH)                     \
    PATH(plain, 1, ::mp2l2::cpu_runs_anything)         \
    PATH(sse2, MP2L2_ISA_SSE2, ::mp2l2::x86::has_sse2) \
    PATH(avx2, MP2L2_ISA_AVX2, ::mp2l2::x86::has_avx2) \
    PATH(avx512, MP2L2_ISA_AVX512, ::mp2l2::x86::has_avx512)

namespace mp2l2 {

inline bool cpu_runs_anything() { return true; }

enum class Arch : int32_t {
#define MP2L2_PATH_ENUMERATOR(name, built, cpu_test) name,
    MP2L2_DECODING_PATHS(MP2L2_PATH_ENUMERATOR)
#undef MP2L2_PATH_ENUMERATOR
};

// Every path, slowest first, whether this build has it or not.
inline constexpr Arch ALL_PATHS[] = {
#define MP2L2_PATH_LISTED(name, built, cpu_test) Arch::name,
    MP2L2_DECODING_PATHS(MP2L2_PATH_LISTED)
#undef MP2L2_PATH_LISTED
};
inline constexpr int32_t ARCH_COUNT = int32_t(std::size(ALL_PATHS));

// The arithmetic of an instance's output (its field settings.arithmetic), each with its own
// family of kernels: the legacy one, the default, or the accurate one (synth_accurate.h).
enum class Arithmetic : int32_t {
    legacy = 0,
    accurate = 1,
};

// The kernels of one path and arithmetic, all giving the plain path's result of that arithmetic
// bit for bit.
struct FrameKernels {
    // Reads one frame's Layer II audio data (decode_layer2.h); returns the blocks per channel (36).
    int (*audio_data)(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);
    SynthesisFn synthesis;
};

// What each path provides: Layer II audio data and synthesis, in each arithmetic.
namespace kernels {
#define MP2L2_PATH_KERNELS(name, built, cpu_test)                                                 \
    namespace name {                                                                              \
    int decode_layer2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out);          \
    int decode_layer2_accurate(BitReader *reader, const FrameHeader &header, SubbandBlocks &out); \
    void synthesise(const SynthJob &job);                                                         \
    void synthesise_accurate(const SynthJob &job);                                                \
    }
MP2L2_DECODING_PATHS(MP2L2_PATH_KERNELS)
#undef MP2L2_PATH_KERNELS
}  // namespace kernels

}  // namespace mp2l2
