// The 32-point DCT of dct32.cpp, applied to several blocks at once: one block per vector lane, so
// every butterfly is the same lane-wise operation and the result of each lane equals dct32 of its
// block bit for bit. Included only by the SIMD translation units, each of which supplies its own
// Ops type (in an unnamed namespace, so that each instruction set gets its own instantiation).
//
// Ops provides: type V (lanes of signed 32-bit integers), add, sub (modulo 2^32), slli<N> (left
// shift of each lane), mulhi_u16 (high half of the unsigned 16-bit products) and madd_i16 (signed
// 16-bit products of each lane's halves, the two summed), set1 (all lanes equal).
#pragma once

#include <cstdint>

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

// Lane-wise low 32 bits of floor(d x K / 2^15), exact for every 32-bit d. With K = 2^15 kh + kl
// (0 <= kl < 2^15) and d = 2^16 dh + dl (dh signed, 0 <= dl < 2^16):
//   floor(d K / 2^15) = d kh + 2 dh kl + floor(dl kl / 2^15),
// since the first two terms of d K are multiples of 2^15. Each term needs only 16-bit products:
// dl kl / 2^15 is the high half of the unsigned product dl x 2kl (2kl < 2^16), and dh kl is the
// signed product of the lane's high half with kl.
template <class O, int32_t K>
inline typename O::V mul_q15(typename O::V d) {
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

// wi, wj <- wi + wj, floor((wi - wj) K / 2^15), as dct32's butterfly.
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

// w[0..31]: input i of every lane, overwritten; out[0..31]: output k of every lane. The stages
// and constants are those of dct32.cpp, butterfly for butterfly.
template <class O>
inline void dct32_lanes(typename O::V *w, typename O::V *out) {
    // Stage 1: groups of 32.
    bf<O, 16404>(w[0], w[31]);
    bf<O, 16563>(w[1], w[30]);
    bf<O, 16890>(w[2], w[29]);
    bf<O, 17401>(w[3], w[28]);
    bf<O, 18124>(w[4], w[27]);
    bf<O, 19102>(w[5], w[26]);
    bf<O, 20398>(w[6], w[25]);
    bf<O, 22112>(w[7], w[24]);
    bf<O, 24397>(w[8], w[23]);
    bf<O, 27504>(w[9], w[22]);
    bf<O, 31869>(w[10], w[21]);
    bf<O, 38320>(w[11], w[20]);
    bf<O, 48633>(w[12], w[19]);
    bf<O, 67429>(w[13], w[18]);
    bf<O, 111661>(w[14], w[17]);
    bf<O, 333906>(w[15], w[16]);
    // Stage 2: groups of 16.
    bf<O, 16463>(w[0], w[15]);
    bf<O, 17121>(w[1], w[14]);
    bf<O, 18578>(w[2], w[13]);
    bf<O, 21195>(w[3], w[12]);
    bf<O, 25826>(w[4], w[11]);
    bf<O, 34756>(w[5], w[10]);
    bf<O, 56441>(w[6], w[9]);
    bf<O, 167154>(w[7], w[8]);
    bf<O, -16463>(w[16], w[31]);
    bf<O, -17121>(w[17], w[30]);
    bf<O, -18578>(w[18], w[29]);
    bf<O, -21195>(w[19], w[28]);
    bf<O, -25826>(w[20], w[27]);
    bf<O, -34756>(w[21], w[26]);
    bf<O, -56441>(w[22], w[25]);
    bf<O, -167154>(w[23], w[24]);
    // Stage 3: groups of 8.
    bf<O, 16705>(w[0], w[7]);
    bf<O, 19705>(w[1], w[6]);
    bf<O, 29490>(w[2], w[5]);
    bf<O, 83982>(w[3], w[4]);
    bf<O, -16705>(w[8], w[15]);
    bf<O, -19705>(w[9], w[14]);
    bf<O, -29490>(w[10], w[13]);
    bf<O, -83982>(w[11], w[12]);
    bf<O, 16705>(w[16], w[23]);
    bf<O, 19705>(w[17], w[22]);
    bf<O, 29490>(w[18], w[21]);
    bf<O, 83982>(w[19], w[20]);
    bf<O, -16705>(w[24], w[31]);
    bf<O, -19705>(w[25], w[30]);
    bf<O, -29490>(w[26], w[29]);
    bf<O, -83982>(w[27], w[28]);
    // Stage 4: groups of 4.
    bf<O, 17734>(w[0], w[3]);
    bf<O, 42813>(w[1], w[2]);
    bf<O, -17734>(w[4], w[7]);
    bf<O, -42813>(w[5], w[6]);
    bf<O, 17734>(w[8], w[11]);
    bf<O, 42813>(w[9], w[10]);
    bf<O, -17734>(w[12], w[15]);
    bf<O, -42813>(w[13], w[14]);
    bf<O, 17734>(w[16], w[19]);
    bf<O, 42813>(w[17], w[18]);
    bf<O, -17734>(w[20], w[23]);
    bf<O, -42813>(w[21], w[22]);
    bf<O, 17734>(w[24], w[27]);
    bf<O, 42813>(w[25], w[26]);
    bf<O, -17734>(w[28], w[31]);
    bf<O, -42813>(w[29], w[30]);
    // Stage 5: groups of 2.
    bf<O, 23170>(w[0], w[1]);
    bf<O, -23170>(w[2], w[3]);
    bf<O, 23170>(w[4], w[5]);
    bf<O, -23170>(w[6], w[7]);
    bf<O, 23170>(w[8], w[9]);
    bf<O, -23170>(w[10], w[11]);
    bf<O, 23170>(w[12], w[13]);
    bf<O, -23170>(w[14], w[15]);
    bf<O, 23170>(w[16], w[17]);
    bf<O, -23170>(w[18], w[19]);
    bf<O, 23170>(w[20], w[21]);
    bf<O, -23170>(w[22], w[23]);
    bf<O, 23170>(w[24], w[25]);
    bf<O, -23170>(w[26], w[27]);
    bf<O, 23170>(w[28], w[29]);
    bf<O, -23170>(w[30], w[31]);
    // Outputs, as in dct32.cpp (additions modulo 2^32, so their order is free).
    out[0] = w[0];
    out[1] = sum<O>(w[16], w[24], w[28], w[30], w[31]);
    out[2] = sum<O>(w[8], w[12], w[14], w[15]);
    out[3] = sum<O>(w[24], w[28], w[30], w[31], w[20], w[22], w[23]);
    out[4] = sum<O>(w[4], w[6], w[7]);
    out[5] = sum<O>(w[20], w[22], w[23], w[28], w[30], w[31], w[26], w[27]);
    out[6] = sum<O>(w[12], w[14], w[15], w[10], w[11]);
    out[7] = sum<O>(w[28], w[30], w[31], w[26], w[27], w[18], w[19]);
    out[8] = sum<O>(w[2], w[3]);
    out[9] = sum<O>(w[18], w[19], w[26], w[27], w[30], w[31], w[29]);
    out[10] = sum<O>(w[10], w[11], w[14], w[15], w[13]);
    out[11] = sum<O>(w[26], w[27], w[30], w[31], w[29], w[22], w[23], w[21]);
    out[12] = sum<O>(w[6], w[7], w[5]);
    out[13] = sum<O>(w[22], w[23], w[21], w[30], w[31], w[29], w[25]);
    out[14] = sum<O>(w[14], w[15], w[13], w[9]);
    out[15] = sum<O>(w[30], w[31], w[29], w[25], w[17]);
    out[16] = w[1];
    out[17] = sum<O>(w[17], w[25], w[29], w[31]);
    out[18] = sum<O>(w[9], w[13], w[15]);
    out[19] = sum<O>(w[25], w[29], w[31], w[21], w[23]);
    out[20] = sum<O>(w[5], w[7]);
    out[21] = sum<O>(w[21], w[23], w[29], w[31], w[27]);
    out[22] = sum<O>(w[13], w[15], w[11]);
    out[23] = sum<O>(w[29], w[31], w[27], w[19]);
    out[24] = w[3];
    out[25] = sum<O>(w[19], w[27], w[31]);
    out[26] = sum<O>(w[11], w[15]);
    out[27] = sum<O>(w[27], w[31], w[23]);
    out[28] = w[7];
    out[29] = sum<O>(w[23], w[31]);
    out[30] = w[15];
    out[31] = w[31];
}

}  // namespace lanes
}  // namespace mp2l2
