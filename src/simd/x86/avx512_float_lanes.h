// Lane type of sixteen single-precision lanes in 512-bit vectors (AVX-512 F, BW, DQ, VL), with the
// operations that synth_accurate_lanes.h needs; finished samples go through the integer lane type
// Avx16, the blocks left over to the eight-lane type. Included by the AVX-512 kernel file inside
// its target region (see common/isa.h): everything here has internal linkage.
#pragma once

#include <cstdint>

#include "simd/x86/avx2_float_lanes.h"
#include "simd/x86/avx512_lanes.h"
#include "synth/lane_concepts.h"

namespace mp2l2 {
namespace {

struct Float16 {
    using V = __m512;
    using Narrower = Float8;
    using Pcm = Avx16;
    static constexpr int32_t LANES = 16;

    static V load(const float *p) { return _mm512_loadu_ps(p); }
    static void store(float *p, V v) { _mm512_storeu_ps(p, v); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V set1(float v) { return _mm512_set1_ps(v); }

    static void load_columns(const int32_t (*blocks)[32], V *w) {
        for (int h = 0; h < 2; ++h) {
            __m512i r[16];
            for (int b = 0; b < 16; ++b) r[b] = Avx16::load(blocks[b] + 16 * h);
            Avx16::transpose(r);
            for (int b = 0; b < 16; ++b) w[16 * h + b] = _mm512_cvtepi32_ps(r[b]);
        }
    }
    static void store_rows(const V *o, float (*y)[32]) {
        for (int h = 0; h < 2; ++h) {
            __m512i r[16];
            for (int b = 0; b < 16; ++b) r[b] = _mm512_castps_si512(o[16 * h + b]);
            Avx16::transpose(r);
            for (int b = 0; b < 16; ++b) store(y[b] + 16 * h, _mm512_castsi512_ps(r[b]));
        }
    }

    static V reverse(V v) {
        return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }
    static V reverse_rot(V v) {
        return _mm512_permutexvar_ps(_mm512_setr_epi32(0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1), v);
    }
    static V blend_lane0(V a, V b) { return _mm512_mask_mov_ps(a, 1, b); }
    static Pcm::V to_pcm(V x) {
        return _mm512_cvtps_epi32(_mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-32768.0f)), _mm512_set1_ps(32767.0f)));
    }
};
static_assert(lanes::FloatLanes<Float16>);

}  // namespace
}  // namespace mp2l2
