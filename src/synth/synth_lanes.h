// The SIMD synthesis, written once on lane operations and instantiated per instruction set (see
// synth_simd.h for the method): the DCT on as many blocks at a time as the lanes hold, one block
// per lane, then the windowing block by block (each block reads the ring that the previous ones
// wrote), with sixteen positions of each windowed sum spread over 16 / L vectors of L lanes.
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
//   broadcast_last, lane0, from_scalar (lane 0 = the value), shift_in(cur, prev)
//   ([prev's last lane, cur's lanes 0 .. L - 2]), reverse_rot ([v0, v(L-1), ..., v1]),
//   blend_lane0(a, b) (a with b's lane 0)
//   store_mono(out, s)  16 samples saturated to 16 bits at out[0..15]
//   store_channel<RIGHT>(out, s)  the same at out[2i + RIGHT], keeping out[2i + 1 - RIGHT]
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

// Windowing and carried rounding of one block whose transform is already in the ring at r.
// out: sample 0 of the block (mono), or the block's two-channel region.
template <class O, Out MODE>
inline void window_block(const int16_t *r, int32_t *carry, int16_t *out) {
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
    // Running totals after each Q[j] (prefix sums of U, from the carry), modulo 2^32.
    V run = O::set1(*carry);
    V su[NV];
    for (int32_t v = 0; v < NV; ++v) {
        su[v] = O::add(O::prefix(u[v]), run);
        run = O::broadcast_last(su[v]);
    }
    // Floors of the totals before each P[j] are those after Q[j - 1], and 0 before sample 0.
    V lo[NV], hi[NV];
    V fq_prev = O::set1(0);
    for (int32_t v = 0; v < NV; ++v) {
        const V fq = O::template srai<14>(su[v]);
        const V fp = O::template srai<14>(O::sub(su[v], q[v]));
        lo[v] = sext18_lanes<O>(O::sub(fp, O::shift_in(fq, fq_prev)));  // samples L v .. L v + L - 1
        hi[v] = sext18_lanes<O>(O::sub(fq, fp));                        // hi position j: sample 32 - j
        fq_prev = fq;
    }
    // Sample 16 comes last: its eight products and the carry it leaves.
    const int16_t *w16 = SYNTH_FAST.q16;
    int32_t q16 = 0;
    for (int32_t k = 0; k < 8; ++k) q16 += int32_t(r[32 + 64 * k]) * int32_t(w16[k]);
    const int32_t total15 = O::lane0(run);
    const int32_t total = sub_wrap(total15, q16);
    const int32_t s16 = sext18(floor_shift(total, 14) - floor_shift(total15, 14));
    *carry = total & 16383;
    // Samples 16 + m, m = 0..15: sample 16, then hi positions 15 down to 1.
    V high[NV];
    for (int32_t v = 0; v < NV; ++v)
        high[v] = O::blend_lane0(O::reverse_rot(hi[NV - 1 - v]), v == 0 ? O::from_scalar(s16) : hi[NV - v]);
    if constexpr (MODE == Out::mono) {
        O::store_mono(out, lo);
        O::store_mono(out + 16, high);
    } else {
        O::template store_channel<MODE == Out::right>(out, lo);
        O::template store_channel<MODE == Out::right>(out + 32, high);
    }
}

// The windowing of n transformed blocks y of one channel, in order, into the ring and out.
template <class O, Out MODE>
inline void window_blocks(int16_t *ring, const int16_t (*y)[32], int32_t n, int32_t *pos, int32_t *carry,
                          int16_t *pcm) {
    constexpr int32_t STRIDE = MODE == Out::mono ? 32 : 64;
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
        window_block<O, MODE>(r, carry, pcm + i * STRIDE);
        *pos = (p - 32) & 511;
    }
}

template <lanes::SynthLanes O>
inline void synthesise(const SynthJob &job) {
    synth_order::transform_then_window<int16_t>(
        job, [](const int32_t(*blocks)[32], int16_t(*y)[32], int32_t n) { dct_blocks<O>(blocks, y, n); },
        [&job](int32_t c, const int16_t(*y)[32], int32_t first, int32_t n) {
            synth_order::with_output_mode(job, c, [&](auto mode) {
                constexpr Out MODE = decltype(mode)::value;
                window_blocks<O, MODE>(job.ring[c], y, n, &job.pos[c], job.carry,
                                       job.pcm + first * (MODE == Out::mono ? 32 : 64));
            });
        });
}

}  // namespace synth_lanes
}  // namespace mp2l2
