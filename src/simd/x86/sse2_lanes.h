// Lane type of four 32-bit lanes in 128-bit vectors (SSE2), with the operations that
// dct32_lanes.h and synth_lanes.h need.
// Included by the kernel files inside their target region (see common/isa.h): everything here has
// internal linkage, so each file compiles its own copy for its own instruction set.
#pragma once

#include <cstdint>

#include "synth/lane_concepts.h"
#include "synth/synth_simd.h"

namespace mp2l2 {
namespace {

// Four blocks pass through the DCT side by side, one per lane: load_columns transposes them in,
// and store_rows transposes the results back and narrows them to 16 bits. For the windowing,
// sixteen positions fill four vectors, hence the arrays of four. The 32-bit sums wrap; values are
// saturated only where they are packed.
struct Sse4 {
    using V = __m128i;
    using Narrower = void;
    static constexpr int32_t LANES = 4;

    static V load(const void *p) { return _mm_loadu_si128(static_cast<const V *>(p)); }
    static void store(void *p, V v) { _mm_storeu_si128(static_cast<V *>(p), v); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    template <int N>
    static V slli(V a) {
        return _mm_slli_epi32(a, N);
    }
    template <int N>
    static V srai(V a) {
        return _mm_srai_epi32(a, N);
    }
    // Each 16-bit half of a lane is multiplied on its own as unsigned, and no carry passes between
    // the halves.
    static V mulhi_u16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V madd_i16(V a, V b) { return _mm_madd_epi16(a, b); }
    static V set1(int32_t v) { return _mm_set1_epi32(v); }

    // Works in place: the first unpacks give t0 = a0 b0 a1 b1 and t1 = c0 d0 c1 d1, whose low
    // halves join to the new a = a0 b0 c0 d0.
    static void transpose(V &a, V &b, V &c, V &d) {
        const V t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
        const V t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
        a = _mm_unpacklo_epi64(t0, t1);
        b = _mm_unpackhi_epi64(t0, t1);
        c = _mm_unpacklo_epi64(t2, t3);
        d = _mm_unpackhi_epi64(t2, t3);
    }
    // Afterwards w[n] holds value n of each block, so w[5] is blocks[0][5] to blocks[3][5].
    static void load_columns(const int32_t (*blocks)[32], V *w) {
        for (int t = 0; t < 8; ++t) {
            for (int b = 0; b < 4; ++b) w[4 * t + b] = load(blocks[b] + 4 * t);
            transpose(w[4 * t], w[4 * t + 1], w[4 * t + 2], w[4 * t + 3]);
        }
    }
    // Overwrites o as scratch. For h = 1 and b = 2, o[10] and o[14] supply outputs 8 to 15 of
    // block 2.
    static void store_rows(V *o, int16_t (*y)[32]) {
        for (int t = 0; t < 8; ++t) transpose(o[4 * t], o[4 * t + 1], o[4 * t + 2], o[4 * t + 3]);
        // o[4t + b] now holds outputs 4t..4t+3 of block b.
        for (int b = 0; b < 4; ++b)
            for (int h = 0; h < 4; ++h) store(y[b] + 8 * h, _mm_packs_epi32(o[8 * h + b], o[8 * h + 4 + b]));
    }

    // Puts a in the low and b in the high half of each lane, so that madd adds a's and b's
    // products for one position.
    static void pairs(const int16_t *a, const int16_t *b, V (&x)[4]) {
        for (int h = 0; h < 2; ++h) {
            const V a0 = load(a + 8 * h), b0 = load(b + 8 * h);
            x[2 * h] = _mm_unpacklo_epi16(a0, b0);
            x[2 * h + 1] = _mm_unpackhi_epi16(a0, b0);
        }
    }
    static V madd(V x, const int16_t *w) { return _mm_madd_epi16(x, load(w)); }
    // The unpacks in pairs leave the positions in ascending order, so nothing has to be
    // rearranged.
    static void natural(V (&)[4]) {}
    static V reverse(V v) { return _mm_shuffle_epi32(v, 0x1B); }
    // Running sum in two steps: 1 2 3 4 becomes 1 3 5 7, then 1 3 6 10.
    static V prefix(V u) {
        u = _mm_add_epi32(u, _mm_slli_si128(u, 4));
        return _mm_add_epi32(u, _mm_slli_si128(u, 8));
    }
    static V broadcast_last(V v) { return _mm_shuffle_epi32(v, 0xFF); }
    static V from_scalar(int32_t x) { return _mm_cvtsi32_si128(x); }
    // The last lane of prev enters at lane 0 and cur moves up by one: p3 c0 c1 c2.
    static V shift_in(V cur, V prev) { return _mm_or_si128(_mm_slli_si128(cur, 4), _mm_srli_si128(prev, 12)); }
    // Lane 0 stays and the others reverse: v0 v3 v2 v1.
    static V reverse_rot(V v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 2, 3, 0)); }
    // The move copies bits without float arithmetic, so every integer pattern survives.
    static V blend_lane0(V a, V b) { return _mm_castps_si128(_mm_move_ss(_mm_castsi128_ps(a), _mm_castsi128_ps(b))); }

    static void store_mono(int16_t *out, const V (&s)[4]) {
        store(out, _mm_packs_epi32(s[0], s[1]));
        store(out + 8, _mm_packs_epi32(s[2], s[3]));
    }
    static void store_stereo(int16_t *out, const V (&l)[4], const V (&r)[4]) {
        for (int h = 0; h < 2; ++h) {
            const V a = _mm_packs_epi32(l[2 * h], l[2 * h + 1]), b = _mm_packs_epi32(r[2 * h], r[2 * h + 1]);
            store(out + 16 * h, _mm_unpacklo_epi16(a, b));
            store(out + 16 * h + 8, _mm_unpackhi_epi16(a, b));
        }
    }
    // Eight samples into the interleaved region at p (sixteen entries), keeping the other channel's.
    template <bool RIGHT>
    static void put_interleaved(int16_t *p, V s) {
        const V zero = _mm_setzero_si128();
        const V keep = RIGHT ? _mm_set1_epi32(0x0000FFFF) : _mm_set1_epi32(int32_t(0xFFFF0000u));
        const V lo = RIGHT ? _mm_unpacklo_epi16(zero, s) : _mm_unpacklo_epi16(s, zero);
        const V hi = RIGHT ? _mm_unpackhi_epi16(zero, s) : _mm_unpackhi_epi16(s, zero);
        // Reads and rewrites all sixteen entries, so the other channel's must be readable and must
        // not change meanwhile.
        store(p, _mm_or_si128(_mm_and_si128(load(p), keep), lo));
        store(p + 8, _mm_or_si128(_mm_and_si128(load(p + 8), keep), hi));
    }
    template <bool RIGHT>
    static void store_channel(int16_t *out, const V (&s)[4]) {
        put_interleaved<RIGHT>(out, _mm_packs_epi32(s[0], s[1]));
        put_interleaved<RIGHT>(out + 16, _mm_packs_epi32(s[2], s[3]));
    }
};
static_assert(lanes::SynthLanes<Sse4>);

}  // namespace
}  // namespace mp2l2
