/*
 * Fills the lookup tables the dequantisers index; build_double_steps reads the other two through
 * double_step, so it must run last.
 */
#include "layer2/dequant.h"

namespace mp2l2 {

uint16_t SCALE_SPLIT[64];
int32_t UNGROUPED_MULT[14][3];
DoubleStep DOUBLE_STEPS[17][64];

void build_scale_split() {
    // Index 5 packs to 6: shift 1, fine step 2.
    for (int i = 0; i < 64; ++i) SCALE_SPLIT[i] = uint16_t(((i / 3) << 2) | (i % 3));
}

void build_ungrouped_mult() {
    for (int n = 3; n <= 16; ++n) {
        // For n = 16 the dividend is 2^31: 64-bit arithmetic.
        const int64_t levels = int64_t(1) << n;
        // Q15 levels / (levels - 1), truncated: n = 3 gives 37449.
        const int64_t norm = levels * 32768 / (levels - 1);
        UNGROUPED_MULT[n - 3][0] = int32_t(2 * norm);
        UNGROUPED_MULT[n - 3][1] = int32_t((norm * 52016) >> 15);
        UNGROUPED_MULT[n - 3][2] = int32_t((norm * 41285) >> 15);
    }
}

void build_double_steps() {
    for (int32_t cls = 0; cls < 17; ++cls)
        for (int32_t x = 0; x < 64; ++x) DOUBLE_STEPS[cls][x] = double_step(cls, x);
}

}  // namespace mp2l2
