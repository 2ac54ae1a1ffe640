#pragma once

#include <cstdint>

namespace mp2l2 {

// Unnormalised 32-point DCT-II, y[k] = sum x[n] cos((2n + 1) k pi / 64), in integers. block is the
// input and is overwritten as the work array; out receives the 32 outputs.
void dct32(int32_t *block, int32_t *out);

}  // namespace mp2l2
