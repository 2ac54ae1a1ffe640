// The operation that the SIMD Layer II decoder (decode_layer2_lanes.h) needs of a lane type, as a
// concept that each lane type asserts right after its definition:
//   dequant_row(codes, keep, m, a, out)  out[i] = floor((codes[i] AND keep[i]) x m[i] + a[i]),
//                                        i = 0..31, the inputs 64-byte aligned
#pragma once

#include <cstdint>

namespace mp2l2::lanes {

template <class D>
concept DequantLanes = requires(const int32_t *codes, const int32_t *keep, const double *m, const double *a,
                                int32_t *out) {
    D::dequant_row(codes, keep, m, a, out);
};

}  // namespace mp2l2::lanes
