// 32-point DCT of the polyphase synthesis: B. G. Lee, "A new algorithm to compute the discrete
// cosine transform", IEEE Trans. ASSP 32 (1984). The input is folded into sums and scaled
// differences, each half transformed the same way, and odd outputs formed by adding neighbouring
// results of the difference half: five stages of 16 butterflies, then fixed additions.
//
// Every rounding is the floor of a 64-bit product shifted right by 15; sums and differences wrap
// modulo 2^32. The butterflies and output sums come from dct32_table.h (scripts/gen-dct32.py) and
// are unrolled at compile time, so the constants are immediate values and the work values live in
// registers; the input array is only read.
#include "synth/dct32.h"

#include <cstring>

#include "common/fixed_point.h"
#include "synth/dct32_lanes.h"
#include "synth/lane_concepts.h"

namespace mp2l2 {

namespace {

struct OneLane {
    using V = int32_t;
    static constexpr int32_t LANES = 1;
    static V add(V a, V b) { return add_wrap(a, b); }
    static V sub(V a, V b) { return sub_wrap(a, b); }
    static V set1(int32_t v) { return v; }
};
static_assert(lanes::DctLanes<OneLane>);

}  // namespace

void dct32(int32_t *block, int32_t *out) {
    int32_t w[32];
    std::memcpy(w, block, sizeof w);
    lanes::dct32_lanes<OneLane>(w, out);
}

}  // namespace mp2l2
