// Lane type of eight single-precision lanes in 256-bit vectors (AVX2), with the operations that
// synth_accurate_lanes.h needs; finished samples go through the integer lane type Avx8, the
// blocks left over to the four-lane type. Included by the kernel files inside their target
// region (see common/isa.h), after simd/x86/avx2_lanes.h: everything here has internal linkage.
#pragma once

#include <cstdint>

#include "simd/x86/avx2_lanes.h"
#include "simd/x86/sse2_float_lanes.h"
#include "synth/lane_concepts.h"

namespace mp2l2 {
namespace {

struct Float8 {
    using V = __m256;
    using Narrower = Float4;
    using Pcm = Avx8;
    static constexpr int32_t LANES = 8;

    static V load(const float *p) { return _mm256_loadu_ps(p); }
    static void store(float *p, V v) { _mm256_storeu_ps(p, v); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V set1(float v) { return _mm256_set1_ps(v); }

    static void load_columns(const int32_t (*blocks)[32], V *w) {
        for (int t = 0; t < 4; ++t) {
            __m256i r[8];
            for (int b = 0; b < 8; ++b) r[b] = Avx8::load(blocks[b] + 8 * t);
            Avx8::transpose(r);
            for (int b = 0; b < 8; ++b) w[8 * t + b] = _mm256_cvtepi32_ps(r[b]);
        }
    }
    static void store_rows(const V *o, float (*y)[32]) {
        for (int t = 0; t < 4; ++t) {
            __m256i r[8];
            for (int b = 0; b < 8; ++b) r[b] = _mm256_castps_si256(o[8 * t + b]);
            Avx8::transpose(r);
            for (int b = 0; b < 8; ++b) store(y[b] + 8 * t, _mm256_castsi256_ps(r[b]));
        }
    }

    static V reverse(V v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    static V reverse_rot(V v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1)); }
    static V blend_lane0(V a, V b) { return _mm256_blend_ps(a, b, 0x01); }
    static Pcm::V to_pcm(V x) {
        return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f)));
    }
};
static_assert(lanes::FloatLanes<Float8>);

}  // namespace
}  // namespace mp2l2
