// Lane type of four single-precision lanes in 128-bit vectors (SSE2), with the operations that
// synth_accurate_lanes.h needs; finished samples go through the integer lane type Sse4.
// Included by the kernel files inside their target region (see common/isa.h), after
// simd/x86/sse2_lanes.h: everything here has internal linkage.
#pragma once

#include <cstdint>

#include "simd/x86/sse2_lanes.h"
#include "synth/lane_concepts.h"
#include "synth/synth_accurate_lanes.h"

namespace mp2l2 {
namespace {

struct Float4 {
    using V = __m128;
    using Narrower = FloatOne;
    using Pcm = Sse4;
    static constexpr int32_t LANES = 4;

    static V load(const float *p) { return _mm_loadu_ps(p); }
    static void store(float *p, V v) { _mm_storeu_ps(p, v); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V set1(float v) { return _mm_set1_ps(v); }

    static void load_columns(const int32_t (*blocks)[32], V *w) {
        for (int t = 0; t < 8; ++t) {
            __m128i r[4];
            for (int b = 0; b < 4; ++b) r[b] = Sse4::load(blocks[b] + 4 * t);
            Sse4::transpose(r[0], r[1], r[2], r[3]);
            for (int b = 0; b < 4; ++b) w[4 * t + b] = _mm_cvtepi32_ps(r[b]);
        }
    }
    static void store_rows(const V *o, float (*y)[32]) {
        for (int t = 0; t < 8; ++t) {
            __m128i r[4];
            for (int b = 0; b < 4; ++b) r[b] = _mm_castps_si128(o[4 * t + b]);
            Sse4::transpose(r[0], r[1], r[2], r[3]);
            // r[b]: outputs 4t .. 4t + 3 of block b.
            for (int b = 0; b < 4; ++b) store(y[b] + 4 * t, _mm_castsi128_ps(r[b]));
        }
    }

    static V reverse(V v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static V reverse_rot(V v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 2, 3, 0)); }
    static V blend_lane0(V a, V b) { return _mm_move_ss(a, b); }
    static Pcm::V to_pcm(V x) {
        return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f)));
    }
};
static_assert(lanes::FloatLanes<Float4>);

}  // namespace
}  // namespace mp2l2
