// SSE2 form of synth_channel, bit for bit the same as synth_filter on each block in turn (see
// synth_simd.h for the method). The DCT runs on four blocks at a time, one per lane; the windowing
// then goes block by block, since each block reads the ring that the previous ones wrote. SSE2 is
// the baseline of x86-64 and of the 32-bit Windows target (built with -msse2).
#include "synth/synth_simd.h"

#if defined(__SSE2__) || defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

#include "synth/dct32_lanes.h"
#include "synth/dct_four_blocks.h"

namespace mp2l2 {

namespace {

using V = __m128i;

inline V load(const void *p) { return _mm_loadu_si128(static_cast<const V *>(p)); }
inline void store(void *p, V v) { _mm_storeu_si128(static_cast<V *>(p), v); }

inline V sext18(V v) { return _mm_srai_epi32(_mm_slli_epi32(v, 14), 14); }

inline V reverse16(V v) {  // eight 16-bit lanes in reverse order
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    return _mm_shuffle_epi32(v, 0x4E);
}

enum class Out { mono, left, right };

// Eight samples into the interleaved two-channel region at p (sixteen 16-bit entries), keeping
// the other channel's entries.
template <Out MODE>
inline void put_interleaved(int16_t *p, V s) {
    const V zero = _mm_setzero_si128();
    const V keep = MODE == Out::left ? _mm_set1_epi32(int32_t(0xFFFF0000u)) : _mm_set1_epi32(0x0000FFFF);
    const V lo = MODE == Out::left ? _mm_unpacklo_epi16(s, zero) : _mm_unpacklo_epi16(zero, s);
    const V hi = MODE == Out::left ? _mm_unpackhi_epi16(s, zero) : _mm_unpackhi_epi16(zero, s);
    store(p, _mm_or_si128(_mm_and_si128(load(p), keep), lo));
    store(p + 8, _mm_or_si128(_mm_and_si128(load(p + 8), keep), hi));
}

// Windowing and carried rounding of one block whose transform is already in the ring at r.
// out: sample 0 of the block (mono), or the block's two-channel region.
template <Out MODE>
inline void window_block(const int16_t *r, int32_t *carry, int16_t *out) {
    const auto &tab = SYNTH_FAST.sse2;
    V xp[4], xq[4], yp[4], yq[4];
    for (int q = 0; q < 4; ++q) xp[q] = xq[q] = yp[q] = yq[q] = _mm_setzero_si128();
    for (int kp = 0; kp < 4; ++kp) {
        const int16_t *a = r + 16 + 128 * kp;  // A_k and A_k+1 are 64 entries apart
        const int16_t *c = r + 33 + 128 * kp;
        for (int h = 0; h < 2; ++h) {
            const V a0 = load(a + 8 * h), a1 = load(a + 64 + 8 * h);
            const V alo = _mm_unpacklo_epi16(a0, a1), ahi = _mm_unpackhi_epi16(a0, a1);
            xp[2 * h] = _mm_add_epi32(xp[2 * h], _mm_madd_epi16(alo, load(tab[0][kp][2 * h])));
            xp[2 * h + 1] = _mm_add_epi32(xp[2 * h + 1], _mm_madd_epi16(ahi, load(tab[0][kp][2 * h + 1])));
            xq[2 * h] = _mm_add_epi32(xq[2 * h], _mm_madd_epi16(alo, load(tab[1][kp][2 * h])));
            xq[2 * h + 1] = _mm_add_epi32(xq[2 * h + 1], _mm_madd_epi16(ahi, load(tab[1][kp][2 * h + 1])));
            const V c0 = load(c + 8 * h), c1 = load(c + 64 + 8 * h);
            const V clo = _mm_unpacklo_epi16(c0, c1), chi = _mm_unpackhi_epi16(c0, c1);
            yp[2 * h] = _mm_add_epi32(yp[2 * h], _mm_madd_epi16(clo, load(tab[2][kp][2 * h])));
            yp[2 * h + 1] = _mm_add_epi32(yp[2 * h + 1], _mm_madd_epi16(chi, load(tab[2][kp][2 * h + 1])));
            yq[2 * h] = _mm_add_epi32(yq[2 * h], _mm_madd_epi16(clo, load(tab[3][kp][2 * h])));
            yq[2 * h + 1] = _mm_add_epi32(yq[2 * h + 1], _mm_madd_epi16(chi, load(tab[3][kp][2 * h + 1])));
        }
    }
    // P[j] and Q[j], four j per vector; the C sums run backwards.
    V qv[4], su[4];
    for (int q = 0; q < 4; ++q) {
        const V p = _mm_add_epi32(xp[q], _mm_shuffle_epi32(yp[3 - q], 0x1B));
        qv[q] = _mm_add_epi32(xq[q], _mm_shuffle_epi32(yq[3 - q], 0x1B));
        su[q] = _mm_add_epi32(p, qv[q]);
    }
    // Running totals after each Q[j] (prefix sums of U, from the carry), modulo 2^32.
    V run = _mm_set1_epi32(*carry);
    for (int q = 0; q < 4; ++q) {
        V u = su[q];
        u = _mm_add_epi32(u, _mm_slli_si128(u, 4));
        u = _mm_add_epi32(u, _mm_slli_si128(u, 8));
        su[q] = _mm_add_epi32(u, run);
        run = _mm_shuffle_epi32(su[q], 0xFF);
    }
    V lo[4], hi[4];
    V fq_prev_last = _mm_setzero_si128();  // floor of the total before sample 0 counts as 0
    for (int q = 0; q < 4; ++q) {
        const V fq = _mm_srai_epi32(su[q], 14);
        const V fp = _mm_srai_epi32(_mm_sub_epi32(su[q], qv[q]), 14);
        const V prev = _mm_or_si128(_mm_slli_si128(fq, 4), fq_prev_last);
        fq_prev_last = _mm_srli_si128(fq, 12);
        lo[q] = sext18(_mm_sub_epi32(fp, prev));  // samples 4q .. 4q + 3
        hi[q] = sext18(_mm_sub_epi32(fq, fp));    // samples 32 - 4q .. 29 - 4q (lane 0 of q = 0: none)
    }
    // Sample 16 comes last: its eight products and the carry it leaves.
    const int16_t *w16 = SYNTH_FAST.q16;
    int32_t q16 = 0;
    for (int k = 0; k < 8; ++k) q16 += int32_t(r[32 + 64 * k]) * int32_t(w16[k]);
    const int32_t total15 = _mm_cvtsi128_si32(run);
    const int32_t total = int32_t(uint32_t(total15) - uint32_t(q16));
    const int32_t s16 = mp2l2::sext18((total >> 14) - (total15 >> 14));
    *carry = total & 16383;

    const V s0_7 = _mm_packs_epi32(lo[0], lo[1]);
    const V s8_15 = _mm_packs_epi32(lo[2], lo[3]);
    // h0_7 holds samples [16], 31, 30, ..., 25 and h8_15 samples 24, 23, ..., 17.
    const V h0_7 = _mm_insert_epi16(_mm_packs_epi32(hi[0], hi[1]), s16 > 32767 ? 32767 : s16 < -32768 ? -32768 : s16, 0);
    const V h8_15 = _mm_packs_epi32(hi[2], hi[3]);
    const V first = _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, -1);
    const V s16_23 = _mm_or_si128(_mm_slli_si128(reverse16(h8_15), 2), _mm_and_si128(h0_7, first));
    const V s24_31 = _mm_or_si128(_mm_slli_si128(reverse16(h0_7), 2), _mm_and_si128(h8_15, first));
    if constexpr (MODE == Out::mono) {
        store(out, s0_7);
        store(out + 8, s8_15);
        store(out + 16, s16_23);
        store(out + 24, s24_31);
    } else {
        put_interleaved<MODE>(out, s0_7);
        put_interleaved<MODE>(out + 16, s8_15);
        put_interleaved<MODE>(out + 32, s16_23);
        put_interleaved<MODE>(out + 48, s24_31);
    }
}

template <Out MODE>
void run_channel(int16_t *ring, int32_t (*blocks)[32], int32_t nblocks, int32_t *pos, int32_t *carry,
                 int16_t *pcm) {
    constexpr int32_t CHUNK = 36;
    constexpr int32_t STRIDE = MODE == Out::mono ? 32 : 64;
    alignas(16) int16_t y[CHUNK][32];
    for (int32_t base = 0; base < nblocks; base += CHUNK) {
        const int32_t n = nblocks - base < CHUNK ? nblocks - base : CHUNK;
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) dct_four(blocks + base + i, y + i);
        for (; i < n; ++i) dct_one(blocks[base + i], y[i]);
        for (i = 0; i < n; ++i) {
            const int32_t p = *pos;
            int16_t *r = ring + p;
            for (int h = 0; h < 4; ++h) {
                const V v = load(y[i] + 8 * h);
                store(r + 8 * h, v);
                store(r + 512 + 8 * h, v);
            }
            window_block<MODE>(r, carry, pcm + (base + i) * STRIDE);
            *pos = (p - 32) & 511;
        }
    }
}

}  // namespace

void synth_channel_sse2(int16_t *ring, int32_t (*blocks)[32], int32_t nblocks, int32_t *pos, int32_t *carry,
                        int16_t *pcm, int32_t channel, int32_t channels) {
    if (channels == 1)
        run_channel<Out::mono>(ring, blocks, nblocks, pos, carry, pcm);
    else if (channel == 0)
        run_channel<Out::left>(ring, blocks, nblocks, pos, carry, pcm);
    else
        run_channel<Out::right>(ring, blocks, nblocks, pos, carry, pcm);
}

}  // namespace mp2l2

#endif
