// The synthesis of a frame's subband blocks into interleaved PCM, and its kernel on each path.
// Every kernel gives the result of synth_filter on each block in turn, bit for bit.
#pragma once

#include <cstdint>

namespace mp2l2 {

// What one synthesis call works on: the channels' histories and the instance's carried remainder
// (read and updated), the blocks (overwritten) and the output.
struct SynthJob {
    int16_t (*ring)[1024];                   // per channel: synth_ring
    int32_t *pos;                            // per channel: synth_pos
    int32_t *carry;                          // round_carry, one for all channels
    int32_t (*blocks)[32];                   // block n of channel c at blocks[c x nblocks + n], Q15
    int32_t nblocks;                         // blocks per channel (36 in a frame)
    int32_t channels;                        // 1 or 2
    int16_t *pcm;                            // sample j of block n of channel c at pcm[(32 n + j) x channels + c]
    float (*accurate_ring)[1024] = nullptr;  // the accurate arithmetic's history instead of ring
                                             // and carry (synth_accurate.h); its blocks have 28
                                             // fractional bits
};

// The synthesis state that one decoder carries from frame to frame.
struct SynthState {
    int16_t ring[2][1024];         // per channel: 512-entry history stored twice
    int32_t pos[2];                // per channel: write position, multiple of 32, 0..480
    int32_t round_carry;           // rounding remainder 0..16383, shared by both channels
    float accurate_ring[2][1024];  // accurate arithmetic, instead of ring and round_carry: per
                                   // channel, the last 16 blocks' DCT outputs (2^-13 LSB) stored
                                   // twice, from pos as ring
};

// The job of synthesising nblocks blocks per channel (channel c's at blocks[c x nblocks]) into pcm
// with this state.
inline SynthJob synth_job(SynthState &s, int32_t (*blocks)[32], int32_t nblocks, int32_t channels, int16_t *pcm) {
    return SynthJob{s.ring, s.pos, &s.round_carry, blocks, nblocks, channels, pcm, s.accurate_ring};
}

// Channel 0's blocks all come before channel 1's, so the remainder passes from the last sample of
// channel 0 to the first of channel 1. With two channels the SIMD kernels may rewrite samples of
// the other channel in the same call's output with the values they hold.
using SynthesisFn = void (*)(const SynthJob &job);

// synth_filter, block by block: the reference, which the SIMD kernels (synth_lanes.h) reproduce.
void synthesise_plain(const SynthJob &job);

}  // namespace mp2l2
