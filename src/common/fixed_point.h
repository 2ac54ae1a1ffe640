// The fixed-point operations of the decoder's arithmetic, one function each, named by what they
// compute; every path (plain and SIMD) is built from these definitions. Signed right shifts are
// arithmetic and narrowing conversions wrap (both defined since C++20).
#pragma once

#include <cstdint>

namespace mp2l2 {

// v saturated to -32768..32767.
constexpr int16_t clamp16(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// v / 2^n rounded toward minus infinity (arithmetic shift), 0 <= n <= 31 (63 for 64 bits).
constexpr int32_t floor_shift(int32_t v, int32_t n) { return v >> n; }
constexpr int64_t floor_shift(int64_t v, int32_t n) { return v >> n; }

// v / 2^n rounded to the nearest integer, halves toward plus infinity: floor((v + 2^(n-1)) / 2^n),
// 1 <= n <= 62, in 64 bits; the low 32 bits of the result.
constexpr int32_t round_shift(int64_t v, int32_t n) { return int32_t((v + (int64_t(1) << (n - 1))) >> n); }

// The signed value of the low 18 bits of v: recovers a difference known only modulo 2^18 whose
// magnitude is below 2^17. No rounding.
constexpr int32_t sext18(int32_t v) { return int32_t(uint32_t(v) << 14) >> 14; }

// d x k / 2^15 rounded toward minus infinity, with a 64-bit product; the low 32 bits.
constexpr int32_t mul_q15_floor(int32_t d, int32_t k) { return int32_t((int64_t(d) * k) >> 15); }

// Sum and difference modulo 2^32. No rounding.
constexpr int32_t add_wrap(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t sub_wrap(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

}  // namespace mp2l2
