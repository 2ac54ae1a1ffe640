// The window tables of the SIMD synthesis kernels (synth_lanes.h), built once from SYNTH_WINDOW.
//
// Method. For one block, with R[n] the ring entries from synth_pos, the sums of synth_filter are
//   P[j] = sum_k R[16 + j + 64k] W[j + 64k] - R[48 - j + 64k] W[32 + j + 64k]     sample j (0..15)
//   Q[j] = -sum_k R[16 + j + 64k] W[32 - j + 64k] + R[48 - j + 64k] W[64 - j + 64k]  sample 32 - j
//   Q16  = -sum_k R[32 + 64k] W[48 + 64k]                                               sample 16
// produced in the order P0, P1, Q1, P2, Q2, ..., P15, Q15, Q16. Sixteen consecutive ring entries
// A_k = R[16 + 64k ..] and C_k = R[33 + 64k ..] feed them: A_k[j] directly, R[48 - j + 64k] as
// C_k[15 - j], so the C products are summed in ascending order and reversed once per block.
// Products of 16-bit values summed in 32 bits never overflow (ISO/IEC 11172-3 window magnitudes
// total at most 44736 per sample), so the order of the sums is free.
//
// The carried rounding is not sequential either: with T(n) the carry plus the first n + 1 sums in
// production order, sample n is floor(T(n) / 2^14) - floor(T(n - 1) / 2^14), clamped, and the
// carry left is T(last) AND 16383. The totals come from prefix sums of U[j] = P[j] + Q[j]
// (Q[0] = 0): T after Q[j] is carry + U[0] + ... + U[j], T after P[j] is that minus Q[j]. The
// totals may wrap modulo 2^32; their floors by 2^14 are then right modulo 2^18, and so are the
// differences, which a sample's range (|difference| <= 89473 < 2^17) recovers exactly.
#pragma once

#include <cstdint>

namespace mp2l2 {

// Where the 16-bit multiply-add of a kernel with L 32-bit lanes finds position i (0..15) of a
// sum: lane l of vector v of its 16 / L vectors holds position pair_position<L>(v, l). Four lanes
// and sixteen lanes keep the natural order; eight lanes (AVX2) the order of its unpack
// instructions, which work within 128-bit halves.
template <int L>
constexpr int32_t pair_position(int32_t v, int32_t l) {
    if constexpr (L == 8) return 8 * (l / 4) + 4 * v + l % 4;
    return L * v + l;
}

// Window entries arranged for the multiply-add instructions, which sum adjacent 16-bit pairs: each
// pair is (entry for k, entry for k + 1) of the same position i. Four sets:
//   0: W[i + 64k]                     with A_k[i]  (P)
//   1: -W[32 - i + 64k], 0 at i = 0   with A_k[i]  (Q; Q[0] = 0)
//   2: -W[47 - i + 64k]               with C_k[i]  (P, reversed)
//   3: -W[49 + i + 64k], 0 at i = 15  with C_k[i]  (Q, reversed)
// entry [set][k / 2][v][2 l + k % 2] is that of position pair_position<L>(v, l).
template <int L>
struct WindowPairs {
    alignas(64) int16_t v[4][4][16 / L][2 * L];
};

struct SynthFastTables {
    WindowPairs<4> lanes4;
    WindowPairs<8> lanes8;
    WindowPairs<16> lanes16;
    int16_t q16[8];  // W[48 + 64k]
};

// Built once, after SYNTH_WINDOW, by build_shared_tables; zeros until then.
extern SynthFastTables SYNTH_FAST;
void build_synth_fast_tables();

template <int L>
inline const WindowPairs<L> &window_pairs() {
    if constexpr (L == 4)
        return SYNTH_FAST.lanes4;
    else if constexpr (L == 8)
        return SYNTH_FAST.lanes8;
    else
        return SYNTH_FAST.lanes16;
}

}  // namespace mp2l2
