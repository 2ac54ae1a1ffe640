// The order of work in one synthesis call, shared by the SIMD kernels of both arithmetics: the
// transforms of all channels of a frame at once (they do not depend on the windowing), then the
// windowing of the frame, both channels together; longer calls channel by channel, in pieces of
// 72 blocks. Included by the kernel templates inside their target region (see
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

// A frame's blocks per channel, and the blocks of one channel that a longer call windows at a time.
inline constexpr int32_t FRAME_BLOCKS = 36;
inline constexpr int32_t PIECE_BLOCKS = 2 * FRAME_BLOCKS;

// transform(blocks, y, n): the transforms of n blocks into y, Y's 32 per block. A call of at most
// a frame per channel transforms all its blocks at once and then windows them together:
// together(y), channel c's transforms at y + c x nblocks. A longer call goes channel by channel
// in pieces: alone(c, y, first, n), the windowing of blocks first .. first + n - 1 of channel c,
// transformed in y.
template <class Y, class Transform, class Together, class Alone>
inline void transform_then_window(const SynthJob &job, Transform transform, Together together, Alone alone) {
    alignas(64) Y y[PIECE_BLOCKS][32];
    if (job.nblocks <= FRAME_BLOCKS) {
        transform(job.blocks, y, job.channels * job.nblocks);
        together(static_cast<const Y(*)[32]>(y));
        return;
    }
    for (int32_t c = 0; c < job.channels; ++c)
        for (int32_t first = 0; first < job.nblocks; first += PIECE_BLOCKS) {
            const int32_t n = job.nblocks - first < PIECE_BLOCKS ? job.nblocks - first : PIECE_BLOCKS;
            transform(job.blocks + c * job.nblocks + first, y, n);
            alone(c, static_cast<const Y(*)[32]>(y), first, n);
        }
}

}  // namespace synth_order
}  // namespace
}  // namespace mp2l2
