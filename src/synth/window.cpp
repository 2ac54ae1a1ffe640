// placeholder
#include "synth/window.h"
namespace mp2l2 {
const int32_t WINDOW_COEFFS[257] = {};
// Static storage: all 512 entries are zero at program start.
int16_t SYNTH_WINDOW[512];
void build_synth_window() {}
}
