// The order of work in one synthesis call, shared by the SIMD kernels of both arithmetics: the
// transforms of all channels of a frame at once (they do not depend on the windowing), then the
// windowing channel by channel, each channel's blocks in order; longer calls in pieces of 72
// blocks per channel. Included by the kernel templates inside their target region (see
// common/isa.h): everything here is a template or has internal linkage.
#pragma once

#include <cstdint>
#include <type_traits>

#include "synth/synthesis.h"

namespace mp2l2 {
namespace {
namespace synth_order {

// Where a channel's samples go: alone, or at the even or odd places of a two-channel region.
enum class Out {
    mono,
    left,
    right
};

// f(mode) with mode a std::integral_constant<Out, ...>: channel c's place in the job's output.
template <class F>
inline void with_output_mode(const SynthJob &job, int32_t c, F f) {
    if (job.channels == 1)
        f(std::integral_constant<Out, Out::mono>{});
    else if (c == 0)
        f(std::integral_constant<Out, Out::left>{});
    else
        f(std::integral_constant<Out, Out::right>{});
}

// transform(blocks, y, n): the transforms of n blocks into y, Y's 32 per block. window(c, y,
// first, n): the windowing of blocks first .. first + n - 1 of channel c, transformed in y.
template <class Y, class Transform, class Window>
inline void transform_then_window(const SynthJob &job, Transform transform, Window window) {
    constexpr int32_t CHUNK = 72;  // a two-channel frame
    alignas(64) Y y[CHUNK][32];
    if (job.channels * job.nblocks <= CHUNK) {
        transform(job.blocks, y, job.channels * job.nblocks);
        for (int32_t c = 0; c < job.channels; ++c) window(c, y + c * job.nblocks, 0, job.nblocks);
        return;
    }
    for (int32_t c = 0; c < job.channels; ++c)
        for (int32_t first = 0; first < job.nblocks; first += CHUNK) {
            const int32_t n = job.nblocks - first < CHUNK ? job.nblocks - first : CHUNK;
            transform(job.blocks + c * job.nblocks + first, y, n);
            window(c, y, first, n);
        }
}

}  // namespace synth_order
}  // namespace
}  // namespace mp2l2
