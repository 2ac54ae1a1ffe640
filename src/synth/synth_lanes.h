// The SIMD synthesis, written once on lane operations and instantiated per instruction set (see
// synth_simd.h for the method): the DCT on as many blocks at a time as the lanes hold, one block
// per lane, then the windowing, with sixteen positions of each windowed sum spread over 16 / L
// vectors of L lanes, in three steps over a whole frame:
//
// 1. The sums of every block, channel by channel and block by block (each block reads the ring
//    that the previous ones wrote): the prefix sums of U and the Q sums, none of which depends on
//    the carried remainder.
// 2. The carried remainder at the start of every block: a running total of the blocks' sums
//    modulo 2^14, in the plain path's order (channel 0's blocks, then channel 1's).
// 3. The samples of every block from its sums and its carry, which no longer depend on each
//    other; with two channels, block n of both at once, so that their interleaved samples go out
//    in whole vectors.
//
// Calls of more than a frame per channel (the tests make them, the frame driver does not) take
// the same steps channel by channel, in pieces of up to 72 blocks, each channel's samples stored
// into its places of the interleaved output.
//
// Included only by the kernel files, inside their target region and after their lane types (see
// common/isa.h). Everything here is a template instantiated for a file's own lane types, or has
// internal linkage.
//
// The lane type O provides, besides what dct32_lanes.h needs (V, LANES, add, sub, set1, slli,
// mulhi_u16, madd_i16):
//   using Narrower    lane type for the blocks left over (void: one block at a time, plainly)
//   load, store       of a whole vector, unaligned
//   load_columns(blocks, w)  w[i] lane b = blocks[b][i], for LANES blocks
//   store_rows(o, y)  y[b][k] = o[k] lane b saturated to 16 bits, for LANES blocks
//   pairs(a, b, x)    x[0 .. 16 / LANES - 1]: the 16-bit pairs (a[i], b[i]), i = 0..15, in the
//                     order pair_position<LANES>
//   madd(x, w)        the signed 16-bit pair products of x and the pairs at w, each pair summed
//   natural(x)        x[] from pair_position order to natural order (position L v + l in lane l)
//   srai<N>, reverse (lanes in reverse order), prefix (inclusive prefix sums, modulo 2^32),
//   broadcast_last, from_scalar (lane 0 = the value), shift_in(cur, prev)
//   ([prev's last lane, cur's lanes 0 .. L - 2]), reverse_rot ([v0, v(L-1), ..., v1]),
//   blend_lane0(a, b) (a with b's lane 0)
//   store_mono(out, s)  16 samples saturated to 16 bits at out[0..15]
//   store_stereo(out, l, r)  the same for two channels, interleaved: out[2i] from l, out[2i + 1]
//                     from r, i = 0..15
//   store_channel<RIGHT>(out, s)  16 samples at out[2i + RIGHT], keeping out[2i + 1 - RIGHT]
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/fixed_point.h"
#include "synth/dct32.h"
#include "synth/dct32_lanes.h"
#include "synth/lane_concepts.h"
#include "synth/synth_order.h"
#include "synth/synth_simd.h"
#include "synth/synthesis.h"

namespace mp2l2 {
namespace synth_lanes {

using synth_order::Out;

// sext18 of every lane.
template <class O>
inline typename O::V sext18_lanes(typename O::V v) {
    return O::template srai<14>(O::template slli<14>(v));
}

// dct32 of n blocks, outputs saturated to 16 bits as the ring stores them.
template <class O>
inline void dct_blocks(const int32_t (*blocks)[32], int16_t (*y)[32], int32_t n) {
    constexpr int32_t L = O::LANES;
    int32_t i = 0;
    for (; i + L <= n; i += L) {
        typename O::V w[32], o[32];
        O::load_columns(blocks + i, w);
        lanes::dct32_lanes<O>(w, o);
        O::store_rows(o, y + i);
    }
    if constexpr (!std::is_void_v<typename O::Narrower>) {
        dct_blocks<typename O::Narrower>(blocks + i, y + i, n - i);
    } else {
        for (; i < n; ++i) {
            int32_t work[32], out[32];
            std::memcpy(work, blocks[i], sizeof work);
            dct32(work, out);
            for (int32_t k = 0; k < 32; ++k) y[i][k] = clamp16(out[k]);
        }
    }
}

// What step 1 leaves of one block for the steps after it, in natural order.
struct BlockSums {
    alignas(64) int32_t pu[16];  // U[0] + ... + U[j], modulo 2^32
    int32_t q[16];               // Q[j] (Q[0] = 0)
};

// Step 1 for one block whose transform is already in the ring at r; returns its Q16 term (the
// eight products of sample 16, summed).
template <class O>
inline int32_t block_sums(const int16_t *r, BlockSums &s) {
    using V = typename O::V;
    constexpr int32_t NV = 16 / O::LANES;
    const auto &tab = window_pairs<O::LANES>().v;
    V xp[NV], xq[NV], yp[NV], yq[NV];
    for (int32_t v = 0; v < NV; ++v) xp[v] = xq[v] = yp[v] = yq[v] = O::set1(0);
    for (int32_t kp = 0; kp < 4; ++kp) {
        V a[NV], c[NV];
        O::pairs(r + 16 + 128 * kp, r + 80 + 128 * kp, a);  // A_k and A_k+1 are 64 entries apart
        O::pairs(r + 33 + 128 * kp, r + 97 + 128 * kp, c);
        for (int32_t v = 0; v < NV; ++v) {
            xp[v] = O::add(xp[v], O::madd(a[v], tab[0][kp][v]));
            xq[v] = O::add(xq[v], O::madd(a[v], tab[1][kp][v]));
            yp[v] = O::add(yp[v], O::madd(c[v], tab[2][kp][v]));
            yq[v] = O::add(yq[v], O::madd(c[v], tab[3][kp][v]));
        }
    }
    // P[j] and Q[j]; the C sums run backwards. Reversing the vectors and their lanes reverses the
    // positions in pair order too, so the sums are formed before the order is made natural.
    V q[NV], u[NV];
    for (int32_t v = 0; v < NV; ++v) {
        q[v] = O::add(xq[v], O::reverse(yq[NV - 1 - v]));
        u[v] = O::add(O::add(xp[v], O::reverse(yp[NV - 1 - v])), q[v]);
    }
    O::natural(q);
    O::natural(u);
    V run = O::set1(0);
    for (int32_t v = 0; v < NV; ++v) {
        const V su = v == 0 ? O::prefix(u[v]) : O::add(O::prefix(u[v]), run);
        if (v + 1 < NV) run = O::broadcast_last(su);
        O::store(s.pu + O::LANES * v, su);
        O::store(s.q + O::LANES * v, q[v]);
    }
    const int16_t *w16 = SYNTH_FAST.q16;
    int32_t q16 = 0;
    for (int32_t k = 0; k < 8; ++k) q16 += int32_t(r[32 + 64 * k]) * int32_t(w16[k]);
    return q16;
}

// Step 2: the carry at the start of each of n blocks, from `carry` before the first; returns the
// carry after the last. Each block adds its sums to the running total, which goes on modulo 2^14
// as the plain path's remainder does.
inline int32_t carries(const BlockSums *s, const int32_t *q16, int32_t n, int32_t carry, int32_t *at) {
    for (int32_t i = 0; i < n; ++i) {
        at[i] = carry;
        carry = sub_wrap(add_wrap(carry, s[i].pu[15]), q16[i]) & 16383;
    }
    return carry;
}

// Step 3 for one block: samples 0..15 into lo, 16..31 into high.
template <class O>
inline void block_samples(const BlockSums &s, int32_t q16, int32_t carry, typename O::V (&lo)[16 / O::LANES],
                          typename O::V (&high)[16 / O::LANES]) {
    using V = typename O::V;
    constexpr int32_t NV = 16 / O::LANES;
    // Running totals after each Q[j], from the carry; floors of the totals before each P[j] are
    // those after Q[j - 1], and 0 before sample 0.
    const V c = O::set1(carry);
    V hi[NV];
    V fq_prev = O::set1(0);
    for (int32_t v = 0; v < NV; ++v) {
        const V su = O::add(O::load(s.pu + O::LANES * v), c);
        const V fq = O::template srai<14>(su);
        const V fp = O::template srai<14>(O::sub(su, O::load(s.q + O::LANES * v)));
        lo[v] = sext18_lanes<O>(O::sub(fp, O::shift_in(fq, fq_prev)));  // samples L v .. L v + L - 1
        hi[v] = sext18_lanes<O>(O::sub(fq, fp));                        // hi position j: sample 32 - j
        fq_prev = fq;
    }
    // Sample 16 comes last.
    const int32_t total15 = add_wrap(carry, s.pu[15]);
    const int32_t total = sub_wrap(total15, q16);
    const int32_t s16 = sext18(floor_shift(total, 14) - floor_shift(total15, 14));
    // Samples 16 + m, m = 0..15: sample 16, then hi positions 15 down to 1.
    for (int32_t v = 0; v < NV; ++v)
        high[v] = O::blend_lane0(O::reverse_rot(hi[NV - 1 - v]), v == 0 ? O::from_scalar(s16) : hi[NV - v]);
}

// Step 1 for n transformed blocks y of one channel, in order: into the ring, and their sums.
template <class O>
inline void blocks_sums(int16_t *ring, const int16_t (*y)[32], int32_t n, int32_t *pos, BlockSums *s, int32_t *q16) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = *pos;
        int16_t *r = ring + p;
        // Whole vectors, so that the windowing's loads of these entries can take them straight
        // from the stores.
        for (int32_t at = 0; at < 32; at += 2 * O::LANES) {
            const typename O::V v = O::load(y[i] + at);
            O::store(r + at, v);
            O::store(r + 512 + at, v);
        }
        q16[i] = block_sums<O>(r, s[i]);
        *pos = (p - 32) & 511;
    }
}

// A call of at most a frame per channel: channel c's transformed blocks at y + c x nblocks.
template <class O>
inline void window_frame(const SynthJob &job, const int16_t (*y)[32]) {
    using V = typename O::V;
    constexpr int32_t NV = 16 / O::LANES;
    const int32_t n = job.nblocks;
    BlockSums sums[2 * synth_order::FRAME_BLOCKS];
    int32_t q16[2 * synth_order::FRAME_BLOCKS], carry_at[2 * synth_order::FRAME_BLOCKS];
    for (int32_t c = 0; c < job.channels; ++c)
        blocks_sums<O>(job.ring[c], y + c * n, n, &job.pos[c], sums + c * n, q16 + c * n);
    *job.carry = carries(sums, q16, job.channels * n, *job.carry, carry_at);
    if (job.channels == 1) {
        for (int32_t i = 0; i < n; ++i) {
            V lo[NV], high[NV];
            block_samples<O>(sums[i], q16[i], carry_at[i], lo, high);
            O::store_mono(job.pcm + 32 * i, lo);
            O::store_mono(job.pcm + 32 * i + 16, high);
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        V lo[2][NV], high[2][NV];
        for (int32_t c = 0; c < 2; ++c)
            block_samples<O>(sums[c * n + i], q16[c * n + i], carry_at[c * n + i], lo[c], high[c]);
        O::store_stereo(job.pcm + 64 * i, lo[0], lo[1]);
        O::store_stereo(job.pcm + 64 * i + 32, high[0], high[1]);
    }
}

// A piece of n transformed blocks y of one channel in a longer call, into its places of pcm.
template <class O, Out MODE>
inline void window_channel(int16_t *ring, const int16_t (*y)[32], int32_t n, int32_t *pos, int32_t *carry,
                           int16_t *pcm) {
    using V = typename O::V;
    constexpr int32_t NV = 16 / O::LANES;
    constexpr int32_t STRIDE = MODE == Out::mono ? 32 : 64;
    BlockSums sums[synth_order::PIECE_BLOCKS];
    int32_t q16[synth_order::PIECE_BLOCKS], carry_at[synth_order::PIECE_BLOCKS];
    blocks_sums<O>(ring, y, n, pos, sums, q16);
    *carry = carries(sums, q16, n, *carry, carry_at);
    for (int32_t i = 0; i < n; ++i) {
        V lo[NV], high[NV];
        block_samples<O>(sums[i], q16[i], carry_at[i], lo, high);
        int16_t *out = pcm + i * STRIDE;
        if constexpr (MODE == Out::mono) {
            O::store_mono(out, lo);
            O::store_mono(out + 16, high);
        } else {
            O::template store_channel<MODE == Out::right>(out, lo);
            O::template store_channel<MODE == Out::right>(out + 32, high);
        }
    }
}

template <lanes::SynthLanes O>
inline void synthesise(const SynthJob &job) {
    synth_order::transform_then_window<int16_t>(
        job, [](const int32_t(*blocks)[32], int16_t(*y)[32], int32_t n) { dct_blocks<O>(blocks, y, n); },
        [&job](const int16_t(*y)[32]) { window_frame<O>(job, y); },
        [&job](int32_t c, const int16_t(*y)[32], int32_t first, int32_t n) {
            synth_order::with_output_mode(job, c, [&](auto mode) {
                constexpr Out MODE = decltype(mode)::value;
                window_channel<O, MODE>(job.ring[c], y, n, &job.pos[c], job.carry,
                                        job.pcm + first * (MODE == Out::mono ? 32 : 64));
            });
        });
}

}  // namespace synth_lanes
}  // namespace mp2l2
