// The operations that the synthesis kernel templates need of a lane type, as concepts: a lane
// type states right after its definition that it satisfies its concept (static_assert), so a
// missing or mistyped operation fails there, not deep inside an instantiation. The plain paths'
// one-lane types satisfy them too. What each operation computes is described where the template
// that uses it is written (dct32_lanes.h, synth_lanes.h, synth_accurate_lanes.h).
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace mp2l2::lanes {

// dct32_lanes.h: lanes of signed 32-bit integers; vector lanes also need the shifts and the
// 16-bit products of the exact Q15 multiplication.
template <class O>
concept DctLanes = requires(typename O::V a) {
    { O::LANES } -> std::convertible_to<int32_t>;
    { O::add(a, a) } -> std::same_as<typename O::V>;
    { O::sub(a, a) } -> std::same_as<typename O::V>;
    { O::set1(int32_t{}) } -> std::same_as<typename O::V>;
}
&&(O::LANES == 1 || requires(typename O::V a) {
    { O::template slli<1>(a) } -> std::same_as<typename O::V>;
    { O::mulhi_u16(a, a) } -> std::same_as<typename O::V>;
    { O::madd_i16(a, a) } -> std::same_as<typename O::V>;
});

// The DCT of LANES blocks at a time, from the blocks to their 16-bit ring entries.
template <class O>
concept DctBlockLanes = DctLanes<O> && requires(const int32_t (*blocks)[32], typename O::V *w, int16_t (*y)[32]) {
    O::load_columns(blocks, w);
    O::store_rows(w, y);
};

// synth_lanes.h: the windowing of the legacy arithmetic, sixteen positions in 16 / LANES vectors.
template <class O>
concept SynthLanes = DctBlockLanes<O> &&
    (std::is_void_v<typename O::Narrower> ||
     DctBlockLanes<typename O::Narrower>)&&requires(typename O::V v, typename O::V (&x)[16 / O::LANES],
                                                    const int16_t *w, int16_t *out, void *p) {
    { O::load(w) } -> std::same_as<typename O::V>;
    O::store(p, v);
    O::pairs(w, w, x);
    { O::madd(v, w) } -> std::same_as<typename O::V>;
    O::natural(x);
    { O::template srai<14>(v) } -> std::same_as<typename O::V>;
    { O::reverse(v) } -> std::same_as<typename O::V>;
    { O::prefix(v) } -> std::same_as<typename O::V>;
    { O::broadcast_last(v) } -> std::same_as<typename O::V>;
    { O::from_scalar(int32_t{}) } -> std::same_as<typename O::V>;
    { O::shift_in(v, v) } -> std::same_as<typename O::V>;
    { O::reverse_rot(v) } -> std::same_as<typename O::V>;
    { O::blend_lane0(v, v) } -> std::same_as<typename O::V>;
    O::store_mono(out, x);
    O::store_stereo(out, x, x);
    O::template store_channel<true>(out, x);
    O::template store_channel<false>(out, x);
};

// synth_accurate_lanes.h: single-precision lanes, their narrower type for the blocks left over
// (void once a type has one lane) and the integer lanes that store finished samples.
template <class F>
concept FloatLanes = requires(typename F::V v, typename F::Pcm::V (&s)[16 / F::LANES], const float *cp, float *p,
                              const int32_t (*blocks)[32], typename F::V *w, float (*y)[32], int16_t *out) {
    { F::LANES } -> std::convertible_to<int32_t>;
    { F::load(cp) } -> std::same_as<typename F::V>;
    F::store(p, v);
    { F::add(v, v) } -> std::same_as<typename F::V>;
    { F::sub(v, v) } -> std::same_as<typename F::V>;
    { F::mul(v, v) } -> std::same_as<typename F::V>;
    { F::set1(float{}) } -> std::same_as<typename F::V>;
    F::load_columns(blocks, w);
    F::store_rows(w, y);
    { F::reverse(v) } -> std::same_as<typename F::V>;
    { F::reverse_rot(v) } -> std::same_as<typename F::V>;
    { F::blend_lane0(v, v) } -> std::same_as<typename F::V>;
    { F::to_pcm(v) } -> std::same_as<typename F::Pcm::V>;
    F::Pcm::store_mono(out, s);
    F::Pcm::store_stereo(out, s, s);
    F::Pcm::template store_channel<true>(out, s);
    F::Pcm::template store_channel<false>(out, s);
}
&&(std::is_void_v<typename F::Narrower> || F::LANES > 1);

}  // namespace mp2l2::lanes
