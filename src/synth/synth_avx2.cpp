// AVX2 form of synth_channel, bit for bit the same as synth_filter on each block in turn (see
// synth_simd.h for the method): the DCT on eight blocks at a time, one per lane, the windowing
// with sixteen positions per vector. Only on x86-64; the functions carry the avx2 target and run
// only when synth_channel.cpp has found the instructions on the CPU.
#include "synth/synth_simd.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "synth/dct32.h"

// Everything from here on is compiled for AVX2, templates included. What comes from the shared
// headers below has internal linkage (or is instantiated for this file's own lane types), so no
// AVX2 code can stand in for a baseline function.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "synth/dct32_lanes.h"
#include "synth/dct_four_blocks.h"

namespace mp2l2 {

namespace {

using V = __m256i;

struct Avx2 {
    using V = __m256i;
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    template <int N>
    static V slli(V a) { return _mm256_slli_epi32(a, N); }
    static V mulhi_u16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V madd_i16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V set1(int32_t v) { return _mm256_set1_epi32(v); }
};

inline V load(const void *p) { return _mm256_loadu_si256(static_cast<const V *>(p)); }
inline void store(void *p, V v) { _mm256_storeu_si256(static_cast<V *>(p), v); }

inline void transpose8(V *r) {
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

// dct32 of eight blocks, outputs saturated to 16 bits as the ring stores them.
inline void dct_eight(const int32_t (*blocks)[32], int16_t (*y)[32]) {
    V w[32], o[32];
    for (int t = 0; t < 4; ++t) {
        for (int b = 0; b < 8; ++b) w[8 * t + b] = load(blocks[b] + 8 * t);
        transpose8(w + 8 * t);
    }
    lanes::dct32_lanes<Avx2>(w, o);
    for (int t = 0; t < 4; ++t) transpose8(o + 8 * t);
    // o[8t + b] now holds outputs 8t..8t+7 of block b.
    for (int b = 0; b < 8; ++b)
        for (int h = 0; h < 2; ++h)
            store(y[b] + 16 * h,
                  _mm256_permute4x64_epi64(_mm256_packs_epi32(o[16 * h + b], o[16 * h + 8 + b]), 0xD8));
}

inline V sext18(V v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 14), 14); }

enum class Out { mono, left, right };

// Sixteen samples, as _mm256_packs_epi32 leaves them (0..3, 8..11 | 4..7, 12..15), into the
// interleaved two-channel region at p (32 entries), keeping the other channel's entries.
template <Out MODE>
inline void put_interleaved(int16_t *p, V s) {
    const V zero = _mm256_setzero_si256();
    const V keep = MODE == Out::left ? _mm256_set1_epi32(int32_t(0xFFFF0000u)) : _mm256_set1_epi32(0x0000FFFF);
    const V lo = MODE == Out::left ? _mm256_unpacklo_epi16(s, zero) : _mm256_unpacklo_epi16(zero, s);
    const V hi = MODE == Out::left ? _mm256_unpackhi_epi16(s, zero) : _mm256_unpackhi_epi16(zero, s);
    store(p, _mm256_or_si256(_mm256_and_si256(load(p), keep), lo));
    store(p + 16, _mm256_or_si256(_mm256_and_si256(load(p + 16), keep), hi));
}

// Windowing and carried rounding of one block whose transform is already in the ring at r.
// out: sample 0 of the block (mono), or the block's two-channel region.
template <Out MODE>
inline void window_block(const int16_t *r, int32_t *carry, int16_t *out) {
    const auto &tab = SYNTH_FAST.avx2;
    // Lanes of the "a" sums hold positions 0..3 | 8..11, those of the "b" sums 4..7 | 12..15.
    V xpa = _mm256_setzero_si256(), xpb = xpa, xqa = xpa, xqb = xpa;
    V ypa = xpa, ypb = xpa, yqa = xpa, yqb = xpa;
    for (int kp = 0; kp < 4; ++kp) {
        const V a0 = load(r + 16 + 128 * kp), a1 = load(r + 80 + 128 * kp);
        const V alo = _mm256_unpacklo_epi16(a0, a1), ahi = _mm256_unpackhi_epi16(a0, a1);
        xpa = _mm256_add_epi32(xpa, _mm256_madd_epi16(alo, load(tab[0][kp][0])));
        xpb = _mm256_add_epi32(xpb, _mm256_madd_epi16(ahi, load(tab[0][kp][1])));
        xqa = _mm256_add_epi32(xqa, _mm256_madd_epi16(alo, load(tab[1][kp][0])));
        xqb = _mm256_add_epi32(xqb, _mm256_madd_epi16(ahi, load(tab[1][kp][1])));
        const V c0 = load(r + 33 + 128 * kp), c1 = load(r + 97 + 128 * kp);
        const V clo = _mm256_unpacklo_epi16(c0, c1), chi = _mm256_unpackhi_epi16(c0, c1);
        ypa = _mm256_add_epi32(ypa, _mm256_madd_epi16(clo, load(tab[2][kp][0])));
        ypb = _mm256_add_epi32(ypb, _mm256_madd_epi16(chi, load(tab[2][kp][1])));
        yqa = _mm256_add_epi32(yqa, _mm256_madd_epi16(clo, load(tab[3][kp][0])));
        yqb = _mm256_add_epi32(yqb, _mm256_madd_epi16(chi, load(tab[3][kp][1])));
    }
    // The C sums run backwards: position j of an "a" vector needs 15 - j of the "b" sums.
    const V rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const V pa = _mm256_add_epi32(xpa, _mm256_permutevar8x32_epi32(ypb, rev));
    const V pb = _mm256_add_epi32(xpb, _mm256_permutevar8x32_epi32(ypa, rev));
    const V qa = _mm256_add_epi32(xqa, _mm256_permutevar8x32_epi32(yqb, rev));
    const V qb = _mm256_add_epi32(xqb, _mm256_permutevar8x32_epi32(yqa, rev));
    const V q0 = _mm256_permute2x128_si256(qa, qb, 0x20);  // Q[0..7]
    const V q1 = _mm256_permute2x128_si256(qa, qb, 0x31);  // Q[8..15]
    V u0 = _mm256_add_epi32(_mm256_permute2x128_si256(pa, pb, 0x20), q0);
    V u1 = _mm256_add_epi32(_mm256_permute2x128_si256(pa, pb, 0x31), q1);
    // Running totals after each Q[j] (prefix sums of U, from the carry), modulo 2^32.
    u0 = _mm256_add_epi32(u0, _mm256_slli_si256(u0, 4));
    u1 = _mm256_add_epi32(u1, _mm256_slli_si256(u1, 4));
    u0 = _mm256_add_epi32(u0, _mm256_slli_si256(u0, 8));
    u1 = _mm256_add_epi32(u1, _mm256_slli_si256(u1, 8));
    const V t0 = _mm256_shuffle_epi32(u0, 0xFF), t1 = _mm256_shuffle_epi32(u1, 0xFF);
    u0 = _mm256_add_epi32(u0, _mm256_permute2x128_si256(t0, t0, 0x08));
    u1 = _mm256_add_epi32(u1, _mm256_permute2x128_si256(t1, t1, 0x08));
    const V su0 = _mm256_add_epi32(u0, _mm256_set1_epi32(*carry));
    const V su1 = _mm256_add_epi32(u1, _mm256_permutevar8x32_epi32(su0, _mm256_set1_epi32(7)));
    const V fq0 = _mm256_srai_epi32(su0, 14), fq1 = _mm256_srai_epi32(su1, 14);
    const V fp0 = _mm256_srai_epi32(_mm256_sub_epi32(su0, q0), 14);
    const V fp1 = _mm256_srai_epi32(_mm256_sub_epi32(su1, q1), 14);
    // Floors of the totals before each P[j]: those after Q[j - 1], and 0 before sample 0.
    const V prev0 = _mm256_alignr_epi8(fq0, _mm256_permute2x128_si256(fq0, fq0, 0x08), 12);
    const V prev1 = _mm256_alignr_epi8(fq1, _mm256_permute2x128_si256(fq1, fq0, 0x03), 12);
    const V lo0 = sext18(_mm256_sub_epi32(fp0, prev0)), lo1 = sext18(_mm256_sub_epi32(fp1, prev1));
    const V hi0 = sext18(_mm256_sub_epi32(fq0, fp0)), hi1 = sext18(_mm256_sub_epi32(fq1, fp1));
    // Sample 16 comes last: its eight products and the carry it leaves.
    const int16_t *w16 = SYNTH_FAST.q16;
    int32_t q16 = 0;
    for (int k = 0; k < 8; ++k) q16 += int32_t(r[32 + 64 * k]) * int32_t(w16[k]);
    const int32_t total15 = _mm256_extract_epi32(su1, 7);
    const int32_t total = int32_t(uint32_t(total15) - uint32_t(q16));
    const int32_t s16 = mp2l2::sext18((total >> 14) - (total15 >> 14));
    *carry = total & 16383;
    // hi lane j is sample 32 - j; samples 16..31 are [16], hi 15, 14, ..., 1.
    const V idx = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
    const V h16_23 = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(hi1, idx), _mm256_set1_epi32(s16), 0x01);
    const V h24_31 = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(hi0, idx), hi1, 0x01);
    const V low = _mm256_packs_epi32(lo0, lo1), high = _mm256_packs_epi32(h16_23, h24_31);
    if constexpr (MODE == Out::mono) {
        store(out, _mm256_permute4x64_epi64(low, 0xD8));
        store(out + 16, _mm256_permute4x64_epi64(high, 0xD8));
    } else {
        put_interleaved<MODE>(out, low);
        put_interleaved<MODE>(out + 32, high);
    }
}

template <Out MODE>
void run_channel(int16_t *ring, int32_t (*blocks)[32], int32_t nblocks, int32_t *pos, int32_t *carry,
                 int16_t *pcm) {
    constexpr int32_t CHUNK = 36;
    constexpr int32_t STRIDE = MODE == Out::mono ? 32 : 64;
    alignas(32) int16_t y[CHUNK][32];
    for (int32_t base = 0; base < nblocks; base += CHUNK) {
        const int32_t n = nblocks - base < CHUNK ? nblocks - base : CHUNK;
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) dct_eight(blocks + base + i, y + i);
        for (; i + 4 <= n; i += 4) dct_four(blocks + base + i, y + i);
        for (; i < n; ++i) dct_one(blocks[base + i], y[i]);
        for (i = 0; i < n; ++i) {
            const int32_t p = *pos;
            int16_t *r = ring + p;
            const V v0 = load(y[i]), v1 = load(y[i] + 16);
            store(r, v0);
            store(r + 16, v1);
            store(r + 512, v0);
            store(r + 528, v1);
            window_block<MODE>(r, carry, pcm + (base + i) * STRIDE);
            *pos = (p - 32) & 511;
        }
    }
}

}  // namespace

void synth_channel_avx2(int16_t *ring, int32_t (*blocks)[32], int32_t nblocks, int32_t *pos, int32_t *carry,
                        int16_t *pcm, int32_t channel, int32_t channels) {
    if (channels == 1)
        run_channel<Out::mono>(ring, blocks, nblocks, pos, carry, pcm);
    else if (channel == 0)
        run_channel<Out::left>(ring, blocks, nblocks, pos, carry, pcm);
    else
        run_channel<Out::right>(ring, blocks, nblocks, pos, carry, pcm);
}

}  // namespace mp2l2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
