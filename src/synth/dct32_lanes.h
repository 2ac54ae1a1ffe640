// The 32-point DCT, unrolled at compile time from the generated tables of dct32_table.h, on any
// lane type: one block per lane, so every butterfly is the same lane-wise operation and each
// lane's result is dct32 of its block bit for bit. The plain dct32 is the one-lane instance.
// Included by the SIMD translation units, each of which supplies its own Ops type (in an unnamed
// namespace, so that each instruction set gets its own instantiation).
//
// Ops provides: type V (lanes of signed 32-bit integers; int32_t for one lane), LANES, add, sub
// (modulo 2^32), set1 (all lanes equal) and, for vector lanes, slli<N> (left shift of each lane),
// mulhi_u16 (high half of the unsigned 16-bit products) and madd_i16 (signed 16-bit products of
// each lane's halves, the two summed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/fixed_point.h"
#include "synth/dct32_table.h"
#include "synth/lane_concepts.h"

namespace mp2l2 {
namespace lanes {

// Lane-wise low 32 bits of d x m for a small constant m, as shifts and additions.
template <class O, int32_t M>
inline typename O::V mul_small(typename O::V d) {
    constexpr int32_t A = M < 0 ? -M : M;
    typename O::V acc = O::set1(0);
    if constexpr ((A & 1) != 0) acc = O::add(acc, d);
    if constexpr ((A & 2) != 0) acc = O::add(acc, O::template slli<1>(d));
    if constexpr ((A & 4) != 0) acc = O::add(acc, O::template slli<2>(d));
    if constexpr ((A & 8) != 0) acc = O::add(acc, O::template slli<3>(d));
    if constexpr ((A & 16) != 0) acc = O::add(acc, O::template slli<4>(d));
    static_assert(A < 32, "multiplier outside the DCT's constants");
    if constexpr (M < 0) acc = O::sub(O::set1(0), acc);
    return acc;
}

// Lane-wise mul_q15_floor(d, K), exact for every 32-bit d. One lane uses the 64-bit product; vector
// lanes, with K = 2^15 kh + kl (0 <= kl < 2^15) and d = 2^16 dh + dl (dh signed, 0 <= dl < 2^16):
//   floor(d K / 2^15) = d kh + 2 dh kl + floor(dl kl / 2^15),
// since the first two terms of d K are multiples of 2^15. Each term needs only 16-bit products:
// dl kl / 2^15 is the high half of the unsigned product dl x 2kl (2kl < 2^16), and dh kl is the
// signed product of the lane's high half with kl.
template <class O, int32_t K>
inline typename O::V mul_q15(typename O::V d) {
    if constexpr (O::LANES == 1) {
        return mul_q15_floor(d, K);
    } else {
        constexpr int32_t KH = K >> 15;  // floor
        constexpr int32_t KL = K & 32767;
        const typename O::V low = O::mulhi_u16(d, O::set1(2 * KL));  // upper halves times 0
        typename O::V high;
        if constexpr (KL < 16384) {
            high = O::madd_i16(d, O::set1((2 * KL) << 16));  // dl x 0 + dh x 2kl
        } else {
            high = O::madd_i16(d, O::set1(KL << 16));  // dl x 0 + dh x kl, doubled below
            high = O::add(high, high);
        }
        if constexpr (KH == 0) return O::add(low, high);
        return O::add(O::add(low, high), mul_small<O, KH>(d));
    }
}

// wi, wj <- wi + wj, floor((wi - wj) K / 2^15).
template <class O, int32_t K>
inline void bf(typename O::V &wi, typename O::V &wj) {
    const typename O::V diff = O::sub(wi, wj);
    wi = O::add(wi, wj);
    wj = mul_q15<O, K>(diff);
}

template <class O>
inline typename O::V sum(typename O::V a) {
    return a;
}

template <class O, class... Rest>
inline typename O::V sum(typename O::V a, typename O::V b, Rest... rest) {
    return O::add(a, sum<O>(b, rest...));
}

template <class O, std::size_t... B>
inline void stages(typename O::V *w, std::index_sequence<B...>) {
    using dct32_table::BUTTERFLIES;
    (bf<O, BUTTERFLIES[B].k>(w[BUTTERFLIES[B].i], w[BUTTERFLIES[B].j]), ...);
}

template <class O, std::size_t K, std::size_t... T>
inline typename O::V output(const typename O::V *w, std::index_sequence<T...>) {
    return sum<O>(w[dct32_table::OUTPUTS[K].z[T]]...);
}

template <class O, std::size_t... K>
inline void outputs(const typename O::V *w, typename O::V *out, std::index_sequence<K...>) {
    ((out[K] = output<O, K>(w, std::make_index_sequence<std::size_t(dct32_table::OUTPUTS[K].count)>{})), ...);
}

// w[0..31]: input i of every lane, overwritten; out[0..31]: output k of every lane.
template <DctLanes O>
inline void dct32_lanes(typename O::V *w, typename O::V *out) {
    stages<O>(w, std::make_index_sequence<80>{});
    outputs<O>(w, out, std::make_index_sequence<32>{});
}

}  // namespace lanes
}  // namespace mp2l2
