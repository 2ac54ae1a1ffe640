// Lane type of eight 32-bit lanes in 256-bit vectors (AVX2), with the operations that
// dct32_lanes.h and synth_lanes.h need; the blocks left over go to the four-lane type.
// Included by the kernel files inside their target region (see common/isa.h): everything here has
// internal linkage, so each file compiles its own copy for its own instruction set.
#pragma once

#include <cstdint>

#include "simd/x86/sse2_lanes.h"
#include "synth/lane_concepts.h"

namespace mp2l2 {
namespace {

struct Avx8 {
    using V = __m256i;
    using Narrower = Sse4;
    static constexpr int32_t LANES = 8;

    static V load(const void *p) { return _mm256_loadu_si256(static_cast<const V *>(p)); }
    static void store(void *p, V v) { _mm256_storeu_si256(static_cast<V *>(p), v); }
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    template <int N>
    static V slli(V a) {
        return _mm256_slli_epi32(a, N);
    }
    template <int N>
    static V srai(V a) {
        return _mm256_srai_epi32(a, N);
    }
    static V mulhi_u16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V madd_i16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V set1(int32_t v) { return _mm256_set1_epi32(v); }

    static void transpose(V *r) {
        const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
        const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
        const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
        r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
        r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
        r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
        r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
        r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
        r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
        r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
    }
    static void load_columns(const int32_t (*blocks)[32], V *w) {
        for (int t = 0; t < 4; ++t) {
            for (int b = 0; b < 8; ++b) w[8 * t + b] = load(blocks[b] + 8 * t);
            transpose(w + 8 * t);
        }
    }
    static void store_rows(V *o, int16_t (*y)[32]) {
        for (int t = 0; t < 4; ++t) transpose(o + 8 * t);
        // o[8t + b] now holds outputs 8t..8t+7 of block b.
        for (int b = 0; b < 8; ++b)
            for (int h = 0; h < 2; ++h)
                store(y[b] + 16 * h,
                      _mm256_permute4x64_epi64(_mm256_packs_epi32(o[16 * h + b], o[16 * h + 8 + b]), 0xD8));
    }

    // Unpacking works within 128-bit halves: x[0] holds positions 0..3 | 8..11, x[1] 4..7 | 12..15.
    static void pairs(const int16_t *a, const int16_t *b, V (&x)[2]) {
        const V a0 = load(a), b0 = load(b);
        x[0] = _mm256_unpacklo_epi16(a0, b0);
        x[1] = _mm256_unpackhi_epi16(a0, b0);
    }
    static V madd(V x, const int16_t *w) { return _mm256_madd_epi16(x, load(w)); }
    static void natural(V (&x)[2]) {
        const V n0 = _mm256_permute2x128_si256(x[0], x[1], 0x20);
        x[1] = _mm256_permute2x128_si256(x[0], x[1], 0x31);
        x[0] = n0;
    }
    static V reverse(V v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    static V prefix(V u) {
        u = _mm256_add_epi32(u, _mm256_slli_si256(u, 4));
        u = _mm256_add_epi32(u, _mm256_slli_si256(u, 8));
        const V t = _mm256_shuffle_epi32(u, 0xFF);
        return _mm256_add_epi32(u, _mm256_permute2x128_si256(t, t, 0x08));
    }
    static V broadcast_last(V v) { return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7)); }
    static V from_scalar(int32_t x) { return _mm256_castsi128_si256(_mm_cvtsi32_si128(x)); }
    static V shift_in(V cur, V prev) { return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 12); }
    static V reverse_rot(V v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1)); }
    static V blend_lane0(V a, V b) { return _mm256_blend_epi32(a, b, 0x01); }

    static void store_mono(int16_t *out, const V (&s)[2]) {
        store(out, _mm256_permute4x64_epi64(_mm256_packs_epi32(s[0], s[1]), 0xD8));
    }
    // Packing a vector of each channel gives, per 128-bit half, four samples of the left and four
    // of the right channel; one byte shuffle interleaves them.
    static void store_stereo(int16_t *out, const V (&l)[2], const V (&r)[2]) {
        const V order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10, 11,
                                         4, 5, 12, 13, 6, 7, 14, 15);
        store(out, _mm256_shuffle_epi8(_mm256_packs_epi32(l[0], r[0]), order));
        store(out + 16, _mm256_shuffle_epi8(_mm256_packs_epi32(l[1], r[1]), order));
    }
    // The packed samples (0..3, 8..11 | 4..7, 12..15) into the interleaved region at out (32
    // entries), keeping the other channel's entries.
    template <bool RIGHT>
    static void store_channel(int16_t *out, const V (&s)[2]) {
        const V p = _mm256_packs_epi32(s[0], s[1]);
        const V zero = _mm256_setzero_si256();
        const V keep = RIGHT ? _mm256_set1_epi32(0x0000FFFF) : _mm256_set1_epi32(int32_t(0xFFFF0000u));
        const V lo = RIGHT ? _mm256_unpacklo_epi16(zero, p) : _mm256_unpacklo_epi16(p, zero);
        const V hi = RIGHT ? _mm256_unpackhi_epi16(zero, p) : _mm256_unpackhi_epi16(p, zero);
        store(out, _mm256_or_si256(_mm256_and_si256(load(out), keep), lo));
        store(out + 16, _mm256_or_si256(_mm256_and_si256(load(out + 16), keep), hi));
    }
};
static_assert(lanes::SynthLanes<Avx8>);
}  // namespace
}  // namespace mp2l2
