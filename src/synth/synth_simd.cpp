// The window tables of the SIMD synthesis kernels.
#include "synth/synth_simd.h"

#include "synth/window.h"

namespace mp2l2 {

// Static storage, so the zero entries exist before any constructor runs.
SynthFastTables SYNTH_FAST;

namespace {

// Signs are folded into the entries so that a kernel only adds. Set 2, k = 1, i = 0 gives -W[111],
// the factor of C_1[0] = R[97] in P[15].
int16_t pair_entry(int32_t set, int32_t k, int32_t i) {
    const int16_t *w = SYNTH_WINDOW + 64 * k;
    switch (set) {
        case 0: return w[i];
        case 1: return i == 0 ? int16_t(0) : int16_t(-w[32 - i]);
        case 2: return int16_t(-w[47 - i]);
        // At i = 15 the index would be 64, which for k = 7 is entry 512, one past the window's
        // end.
        default: return i == 15 ? int16_t(0) : int16_t(-w[49 + i]);
    }
}

template <int L>
void build_pairs(WindowPairs<L> &t) {
    for (int32_t set = 0; set < 4; ++set)
        for (int32_t kp = 0; kp < 4; ++kp)
            for (int32_t v = 0; v < 16 / L; ++v)
                for (int32_t l = 0; l < L; ++l)
                    for (int32_t e = 0; e < 2; ++e)
                        t.v[set][kp][v][2 * l + e] = pair_entry(set, 2 * kp + e, pair_position<L>(v, l));
}

}  // namespace

void build_synth_fast_tables() {
    build_pairs(SYNTH_FAST.lanes4);
    build_pairs(SYNTH_FAST.lanes8);
    build_pairs(SYNTH_FAST.lanes16);
    for (int32_t k = 0; k < 8; ++k) SYNTH_FAST.q16[k] = SYNTH_WINDOW[48 + 64 * k];
}

}  // namespace mp2l2
