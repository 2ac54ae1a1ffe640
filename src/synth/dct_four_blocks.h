// dct32 of four blocks at once, one per 32-bit lane of a 128-bit vector, and of a single block,
// with the outputs saturated to 16 bits as the synthesis ring stores them. The SSE2 synthesis uses
// them for every block, the AVX2 synthesis for the blocks left after its groups of eight.
//
// Everything here has internal linkage: each SIMD translation unit includes it, after
// dct32_lanes.h, and compiles its own copy for its own instruction set, so no AVX2 code can stand
// in for the baseline's.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "synth/dct32.h"
#include "synth/dct32_lanes.h"

namespace mp2l2 {

namespace {

using V4 = __m128i;

struct Sse {  // the lane operations dct32_lanes needs, on four lanes
    using V = __m128i;
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    template <int N>
    static V slli(V a) { return _mm_slli_epi32(a, N); }
    static V mulhi_u16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V madd_i16(V a, V b) { return _mm_madd_epi16(a, b); }
    static V set1(int32_t v) { return _mm_set1_epi32(v); }
};

inline V4 load4(const void *p) { return _mm_loadu_si128(static_cast<const V4 *>(p)); }
inline void store4(void *p, V4 v) { _mm_storeu_si128(static_cast<V4 *>(p), v); }

inline void transpose4(V4 &a, V4 &b, V4 &c, V4 &d) {
    const V4 t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const V4 t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

inline void dct_four(const int32_t (*blocks)[32], int16_t (*y)[32]) {
    V4 w[32], o[32];
    for (int t = 0; t < 8; ++t) {
        V4 r0 = load4(blocks[0] + 4 * t), r1 = load4(blocks[1] + 4 * t);
        V4 r2 = load4(blocks[2] + 4 * t), r3 = load4(blocks[3] + 4 * t);
        transpose4(r0, r1, r2, r3);
        w[4 * t] = r0;
        w[4 * t + 1] = r1;
        w[4 * t + 2] = r2;
        w[4 * t + 3] = r3;
    }
    lanes::dct32_lanes<Sse>(w, o);
    for (int t = 0; t < 8; ++t) transpose4(o[4 * t], o[4 * t + 1], o[4 * t + 2], o[4 * t + 3]);
    // o[4t + b] now holds outputs 4t..4t+3 of block b.
    for (int b = 0; b < 4; ++b)
        for (int h = 0; h < 4; ++h) store4(y[b] + 8 * h, _mm_packs_epi32(o[8 * h + b], o[8 * h + 4 + b]));
}

inline void dct_one(const int32_t *block, int16_t *y) {
    int32_t work[32], out[32];
    std::memcpy(work, block, sizeof work);
    dct32(work, out);
    for (int i = 0; i < 32; ++i) y[i] = int16_t(out[i] > 32767 ? 32767 : out[i] < -32768 ? -32768 : out[i]);
}

}  // namespace

}  // namespace mp2l2
