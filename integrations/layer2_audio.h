// What the GStreamer element and the Python module pass on as audio, from the frame reports.
#pragma once

#include "mp2l2dec.h"

// A frame whose header announces Layer II and a defined MPEG version. The library decodes a
// header that announces Layer I or III, or the reserved version bits, as Layer II too, which gives
// loud noise: in a Layer II stream such a header is a false sync in damage, in another stream it
// is not this codec.
inline bool is_layer2_audio(const MP2L2_dec_FrameReport &r) { return r.layer == 2 && r.version != 0; }
