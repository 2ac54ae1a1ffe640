// The synthesis window of ISO/IEC 11172-3, Table 3-B.3.
#pragma once

#include <cstdint>

namespace mp2l2 {

// D[i] x 65536, rounded, for i = 0..256 (the rest follows by the window's symmetry).
extern const int32_t WINDOW_COEFFS[257];

// The 512-entry window with 14 fractional bits; zeros until build_synth_window has run.
extern int16_t SYNTH_WINDOW[512];

void build_synth_window();

}  // namespace mp2l2
