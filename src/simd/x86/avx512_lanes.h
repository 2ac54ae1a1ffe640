// Lane type of sixteen 32-bit lanes in 512-bit vectors (AVX-512 F, BW, DQ, VL), with the
// operations that dct32_lanes.h and synth_lanes.h need; the blocks left over go to the eight-lane
// type, which this instruction set compiles with 32 registers. Included by the AVX-512 kernel
// file inside its target region (see common/isa.h): everything here has internal linkage.
#pragma once

#include <cstdint>

#include "simd/x86/avx2_lanes.h"
#include "synth/lane_concepts.h"

namespace mp2l2 {
namespace {

struct Avx16 {
    using V = __m512i;
    using Narrower = Avx8;
    static constexpr int32_t LANES = 16;

    static V load(const void *p) { return _mm512_loadu_si512(p); }
    static void store(void *p, V v) { _mm512_storeu_si512(p, v); }
    static V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    template <int N>
    static V slli(V a) {
        return _mm512_slli_epi32(a, N);
    }
    template <int N>
    static V srai(V a) {
        return _mm512_srai_epi32(a, N);
    }
    static V mulhi_u16(V a, V b) { return _mm512_mulhi_epu16(a, b); }
    static V madd_i16(V a, V b) { return _mm512_madd_epi16(a, b); }
    static V set1(int32_t v) { return _mm512_set1_epi32(v); }

    // r[j] lane i <- r[i] lane j, for 16 vectors.
    static void transpose(V *r) {
        V a[16], b[16];
        for (int i = 0; i < 8; ++i) {
            a[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
            a[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
        }
        for (int i = 0; i < 4; ++i) {
            b[4 * i] = _mm512_unpacklo_epi64(a[4 * i], a[4 * i + 2]);
            b[4 * i + 1] = _mm512_unpackhi_epi64(a[4 * i], a[4 * i + 2]);
            b[4 * i + 2] = _mm512_unpacklo_epi64(a[4 * i + 1], a[4 * i + 3]);
            b[4 * i + 3] = _mm512_unpackhi_epi64(a[4 * i + 1], a[4 * i + 3]);
        }
        // b[4i + c], 128-bit lane L: column 4L + c of rows 4i .. 4i + 3. Transpose the lanes.
        for (int c = 0; c < 4; ++c) {
            const V s0 = _mm512_shuffle_i32x4(b[c], b[4 + c], _MM_SHUFFLE(1, 0, 1, 0));
            const V s1 = _mm512_shuffle_i32x4(b[c], b[4 + c], _MM_SHUFFLE(3, 2, 3, 2));
            const V s2 = _mm512_shuffle_i32x4(b[8 + c], b[12 + c], _MM_SHUFFLE(1, 0, 1, 0));
            const V s3 = _mm512_shuffle_i32x4(b[8 + c], b[12 + c], _MM_SHUFFLE(3, 2, 3, 2));
            r[c] = _mm512_shuffle_i32x4(s0, s2, _MM_SHUFFLE(2, 0, 2, 0));
            r[4 + c] = _mm512_shuffle_i32x4(s0, s2, _MM_SHUFFLE(3, 1, 3, 1));
            r[8 + c] = _mm512_shuffle_i32x4(s1, s3, _MM_SHUFFLE(2, 0, 2, 0));
            r[12 + c] = _mm512_shuffle_i32x4(s1, s3, _MM_SHUFFLE(3, 1, 3, 1));
        }
    }
    static void load_columns(const int32_t (*blocks)[32], V *w) {
        for (int h = 0; h < 2; ++h) {
            for (int b = 0; b < 16; ++b) w[16 * h + b] = load(blocks[b] + 16 * h);
            transpose(w + 16 * h);
        }
    }
    // Outputs 2j and 2j + 1, saturated, become the two halves of 32-bit lanes; one transpose then
    // gives each block's 32 outputs in one vector.
    static void store_rows(V *o, int16_t (*y)[32]) {
        const V lo = _mm512_set1_epi32(-32768), hi = _mm512_set1_epi32(32767);
        V pairs[16];
        for (int j = 0; j < 16; ++j) {
            const V even = _mm512_min_epi32(_mm512_max_epi32(o[2 * j], lo), hi);
            const V odd = _mm512_min_epi32(_mm512_max_epi32(o[2 * j + 1], lo), hi);
            pairs[j] = _mm512_mask_blend_epi16(0xAAAAAAAAu, even, _mm512_slli_epi32(odd, 16));
        }
        transpose(pairs);
        for (int b = 0; b < 16; ++b) store(y[b], pairs[b]);
    }

    static void pairs(const int16_t *a, const int16_t *b, V (&x)[1]) {
        const V lo = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a)));
        const V hi =
            _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(b))), 16);
        x[0] = _mm512_or_si512(lo, hi);
    }
    static V madd(V x, const int16_t *w) { return _mm512_madd_epi16(x, load(w)); }
    static void natural(V (&)[1]) {}
    static V reverse(V v) {
        return _mm512_permutexvar_epi32(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }
    static V prefix(V u) {
        const V zero = _mm512_setzero_si512();
        u = _mm512_add_epi32(u, _mm512_alignr_epi32(u, zero, 15));
        u = _mm512_add_epi32(u, _mm512_alignr_epi32(u, zero, 14));
        u = _mm512_add_epi32(u, _mm512_alignr_epi32(u, zero, 12));
        return _mm512_add_epi32(u, _mm512_alignr_epi32(u, zero, 8));
    }
    static V broadcast_last(V v) { return _mm512_permutexvar_epi32(_mm512_set1_epi32(15), v); }
    static V from_scalar(int32_t x) { return _mm512_castsi128_si512(_mm_cvtsi32_si128(x)); }
    static V shift_in(V cur, V prev) { return _mm512_alignr_epi32(cur, prev, 15); }
    static V reverse_rot(V v) {
        return _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1), v);
    }
    static V blend_lane0(V a, V b) { return _mm512_mask_mov_epi32(a, 1, b); }

    static void store_mono(int16_t *out, const V (&s)[1]) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm512_cvtsepi32_epi16(s[0]));
    }
    // Packing gives, per 128-bit lane, four samples of the left and four of the right channel; one
    // byte shuffle interleaves them.
    static void store_stereo(int16_t *out, const V (&l)[1], const V (&r)[1]) {
        const V order = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
        store(out, _mm512_shuffle_epi8(_mm512_packs_epi32(l[0], r[0]), order));
    }
    // Masked 16-bit stores leave the other channel's entries alone.
    template <bool RIGHT>
    static void store_channel(int16_t *out, const V (&s)[1]) {
        V v = _mm512_cvtepu16_epi32(_mm512_cvtsepi32_epi16(s[0]));
        if (RIGHT) v = _mm512_slli_epi32(v, 16);
        _mm512_mask_storeu_epi16(out, RIGHT ? 0xAAAAAAAAu : 0x55555555u, v);
    }
};
static_assert(lanes::SynthLanes<Avx16>);

}  // namespace
}  // namespace mp2l2
