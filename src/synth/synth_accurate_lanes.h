// The synthesis of the accurate arithmetic (synth_accurate.h), written once on lane operations and
// instantiated per instruction set, the plain path being the one-lane instance FloatOne: the DCT
// on as many blocks at a time as the lanes hold, one block per lane, then the windowing block by
// block with sixteen positions of each windowed sum spread over 16 / L vectors of L lanes. Every
// lane goes through the operations of the plain path in the same order, so every path gives the
// same result bit for bit.
//
// Included by the plain file and by the kernel files inside their target region (see
// common/isa.h), after their lane types. Everything here is a template instantiated for a file's
// own lane types, or has internal linkage.
//
// A lane type F provides:
//   V, LANES          single-precision lanes
//   Narrower          lane type for the blocks left over (void: none left, F has one lane)
//   Pcm               the 32-bit integer lanes that hold finished samples, with
//                     Pcm::V, Pcm::store_mono(out, s) (16 samples at out[0..15]),
//                     Pcm::store_stereo(out, l, r) (16 of each channel, interleaved) and
//                     Pcm::store_channel<RIGHT>(out, s) (at out[2i + RIGHT], keeping the others)
//   load, store       of L floats, unaligned
//   add, sub, mul, set1
//   load_columns(blocks, w)  w[i] lane b = blocks[b][i] to nearest, for LANES blocks
//   store_rows(o, y)  y[b][k] = o[k] lane b, for LANES blocks
//   reverse (lanes in reverse order), reverse_rot ([v0, v(L-1), ..., v1]), blend_lane0(a, b) (a
//   with b's lane 0)
//   to_pcm(x)         x clamped to -32768 .. 32767, rounded to nearest, ties to even
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/rounding.h"
#include "synth/dct32_scales.h"
#include "synth/dct32_table.h"
#include "synth/lane_concepts.h"
#include "synth/synth_accurate.h"
#include "synth/synth_order.h"
#include "synth/synthesis.h"

namespace mp2l2 {
namespace {

// The plain path: one block, one position per "vector".
struct FloatOne {
    using V = float;
    using Narrower = void;
    static constexpr int32_t LANES = 1;

    struct Pcm {
        using V = int32_t;
        static void store_mono(int16_t *out, const V (&s)[16]) {
            for (int32_t j = 0; j < 16; ++j) out[j] = int16_t(s[j]);
        }
        static void store_stereo(int16_t *out, const V (&l)[16], const V (&r)[16]) {
            for (int32_t j = 0; j < 16; ++j) {
                out[2 * j] = int16_t(l[j]);
                out[2 * j + 1] = int16_t(r[j]);
            }
        }
        template <bool RIGHT>
        static void store_channel(int16_t *out, const V (&s)[16]) {
            for (int32_t j = 0; j < 16; ++j) out[2 * j + (RIGHT ? 1 : 0)] = int16_t(s[j]);
        }
    };

    static V load(const float *p) { return *p; }
    static void store(float *p, V v) { *p = v; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mul(V a, V b) { return a * b; }
    static V set1(float v) { return v; }
    static void load_columns(const int32_t (*blocks)[32], V *w) {
        for (int32_t i = 0; i < 32; ++i) w[i] = float(blocks[0][i]);
    }
    static void store_rows(const V *o, float (*y)[32]) {
        for (int32_t k = 0; k < 32; ++k) y[0][k] = o[k];
    }
    static V reverse(V v) { return v; }
    static V reverse_rot(V v) { return v; }
    static V blend_lane0(V, V b) { return b; }
    static Pcm::V to_pcm(V x) {
        const float c = x < -32768.0f ? -32768.0f : x > 32767.0f ? 32767.0f : x;
        // Adding 1.5 x 2^23 leaves no fraction bits: the sum is c rounded to nearest, ties to
        // even, plus 1.5 x 2^23; the subtraction is exact.
        return Pcm::V((c + 0x1.8p23f) - 0x1.8p23f);
    }
};
static_assert(lanes::FloatLanes<FloatOne>);

namespace accurate_lanes {

using synth_order::Out;

// The scale of a butterfly of dct32_table.h: its group of G entries starts at a multiple of G, so
// G is the largest power of two dividing i + j + 1 and k = i mod G; negative in the odd groups.
constexpr float scale_of(const dct32_table::Butterfly &b) {
    const int32_t sum = b.i + b.j + 1;
    const int32_t g = sum & -sum;
    const float s = dct32_table::SCALES[g / 2 + b.i % g];
    return b.k < 0 ? -s : s;
}

template <class F>
inline void butterfly(typename F::V &wi, typename F::V &wj, float scale) {
    const typename F::V diff = F::sub(wi, wj);
    wi = F::add(wi, wj);
    wj = F::mul(diff, F::set1(scale));
}

template <class F, std::size_t... B>
inline void stages(typename F::V *w, std::index_sequence<B...>) {
    using dct32_table::BUTTERFLIES;
    (butterfly<F>(w[BUTTERFLIES[B].i], w[BUTTERFLIES[B].j], scale_of(BUTTERFLIES[B])), ...);
}

// Lee's recombination of the N entries at LO into the outputs of their transform, in order: the
// even outputs are those of the sum half, odd output 2m + 1 the sum of the difference half's
// outputs m and m + 1 (the last one alone).
template <class F, int32_t LO, int32_t N>
inline void recombine(typename F::V *w) {
    if constexpr (N > 2) {
        constexpr int32_t H = N / 2;
        recombine<F, LO, H>(w);
        recombine<F, LO + H, H>(w);
        typename F::V y[N];
        for (int32_t m = 0; m < H; ++m) {
            y[2 * m] = w[LO + m];
            y[2 * m + 1] = m + 1 < H ? F::add(w[LO + H + m], w[LO + H + m + 1]) : w[LO + H + m];
        }
        for (int32_t m = 0; m < N; ++m) w[LO + m] = y[m];
    }
}

// w[0..31]: input i of every lane; afterwards output k of every lane.
template <class F>
inline void dct32(typename F::V *w) {
    stages<F>(w, std::make_index_sequence<80>{});
    recombine<F, 0, 32>(w);
}

// The transforms of n blocks into y.
template <class F>
inline void dct_blocks(const int32_t (*blocks)[32], float (*y)[32], int32_t n) {
    constexpr int32_t L = F::LANES;
    int32_t i = 0;
    for (; i + L <= n; i += L) {
        typename F::V w[32];
        F::load_columns(blocks + i, w);
        dct32<F>(w);
        F::store_rows(w, y + i);
    }
    if constexpr (!std::is_void_v<typename F::Narrower>) dct_blocks<typename F::Narrower>(blocks + i, y + i, n - i);
}

// The samples of one block whose transform is already in the history at r: 0..15 into lo,
// 16..31 into hi.
template <class F>
inline void block_samples(const float *r, typename F::Pcm::V (&lo)[16 / F::LANES],
                          typename F::Pcm::V (&hi)[16 / F::LANES]) {
    using V = typename F::V;
    constexpr int32_t L = F::LANES;
    constexpr int32_t NV = 16 / L;
    const AccurateWindow &t = ACCURATE_WINDOW;
    // Products of the entries A_k = R[16 + 64k ..] and C_k = R[33 + 64k ..], position by position.
    V xp[NV], xq[NV], yp[NV], yq[NV];
    for (int32_t k = 0; k < 8; ++k) {
        for (int32_t v = 0; v < NV; ++v) {
            const V a = F::load(r + 16 + 64 * k + L * v);
            const V c = F::load(r + 33 + 64 * k + L * v);
            const V pa = F::mul(a, F::load(t.w[0][k] + L * v));
            const V qa = F::mul(a, F::load(t.w[1][k] + L * v));
            const V pc = F::mul(c, F::load(t.w[2][k] + L * v));
            const V qc = F::mul(c, F::load(t.w[3][k] + L * v));
            if (k == 0) {
                xp[v] = pa;
                xq[v] = qa;
                yp[v] = pc;
                yq[v] = qc;
            } else {
                xp[v] = F::add(xp[v], pa);
                xq[v] = F::add(xq[v], qa);
                yp[v] = F::add(yp[v], pc);
                yq[v] = F::add(yq[v], qc);
            }
        }
    }
    // The C sums ran over reversed positions: P[j] = xp[j] + yp[15 - j], Q[j] likewise.
    V p[NV], q[NV];
    for (int32_t v = 0; v < NV; ++v) {
        p[v] = F::add(xp[v], F::reverse(yp[NV - 1 - v]));
        q[v] = F::add(xq[v], F::reverse(yq[NV - 1 - v]));
    }
    float q16 = r[32] * t.q16[0];
    for (int32_t k = 1; k < 8; ++k) q16 = q16 + r[32 + 64 * k] * t.q16[k];
    // Samples 16 + m, m = 0..15: sample 16, then Q[15] down to Q[1].
    for (int32_t v = 0; v < NV; ++v) {
        const V high = F::blend_lane0(F::reverse_rot(q[NV - 1 - v]), v == 0 ? F::set1(q16) : q[NV - v]);
        lo[v] = F::to_pcm(p[v]);
        hi[v] = F::to_pcm(high);
    }
}

// Block y into the history at *pos, which moves on; returns where the block begins.
template <class F>
inline const float *into_history(float *history, const float *y, int32_t *pos) {
    const int32_t p = *pos;
    float *r = history + p;
    for (int32_t at = 0; at < 32; at += F::LANES) {
        const typename F::V v = F::load(y + at);
        F::store(r + at, v);
        F::store(r + 512 + at, v);
    }
    *pos = (p - 32) & 511;
    return r;
}

// A piece of n transformed blocks y of one channel in a longer call, in order, into the history
// and into its places of pcm.
template <class F, Out MODE>
inline void window_channel(float *history, const float (*y)[32], int32_t n, int32_t *pos, int16_t *pcm) {
    using P = typename F::Pcm::V;
    constexpr int32_t NV = 16 / F::LANES;
    constexpr int32_t STRIDE = MODE == Out::mono ? 32 : 64;
    for (int32_t i = 0; i < n; ++i) {
        P lo[NV], hi[NV];
        block_samples<F>(into_history<F>(history, y[i], pos), lo, hi);
        int16_t *out = pcm + i * STRIDE;
        if constexpr (MODE == Out::mono) {
            F::Pcm::store_mono(out, lo);
            F::Pcm::store_mono(out + 16, hi);
        } else {
            F::Pcm::template store_channel<MODE == Out::right>(out, lo);
            F::Pcm::template store_channel<MODE == Out::right>(out + 32, hi);
        }
    }
}

// A call of at most a frame per channel: channel c's transformed blocks at y + c x nblocks, block
// n of both channels at once, their samples interleaved in whole vectors.
template <class F>
inline void window_frame(const SynthJob &job, const float (*y)[32]) {
    using P = typename F::Pcm::V;
    constexpr int32_t NV = 16 / F::LANES;
    const int32_t n = job.nblocks;
    if (job.channels == 1) {
        for (int32_t i = 0; i < n; ++i) {
            P lo[NV], hi[NV];
            block_samples<F>(into_history<F>(job.accurate_ring[0], y[i], &job.pos[0]), lo, hi);
            F::Pcm::store_mono(job.pcm + 32 * i, lo);
            F::Pcm::store_mono(job.pcm + 32 * i + 16, hi);
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        P lo0[NV], hi0[NV], lo1[NV], hi1[NV];
        block_samples<F>(into_history<F>(job.accurate_ring[0], y[i], &job.pos[0]), lo0, hi0);
        block_samples<F>(into_history<F>(job.accurate_ring[1], y[n + i], &job.pos[1]), lo1, hi1);
        F::Pcm::store_stereo(job.pcm + 64 * i, lo0, lo1);
        F::Pcm::store_stereo(job.pcm + 64 * i + 32, hi0, hi1);
    }
}

template <lanes::FloatLanes F>
inline void synthesise(const SynthJob &job) {
    const NearestRounding rounding;
    synth_order::transform_then_window<float>(
        job, [](const int32_t(*blocks)[32], float(*y)[32], int32_t n) { dct_blocks<F>(blocks, y, n); },
        [&job](const float(*y)[32]) { window_frame<F>(job, y); },
        [&job](int32_t c, const float(*y)[32], int32_t first, int32_t n) {
            synth_order::with_output_mode(job, c, [&](auto mode) {
                constexpr Out MODE = decltype(mode)::value;
                window_channel<F, MODE>(job.accurate_ring[c], y, n, &job.pos[c],
                                        job.pcm + first * (MODE == Out::mono ? 32 : 64));
            });
        });
}

}  // namespace accurate_lanes
}  // namespace
}  // namespace mp2l2
