// Synthesis of a whole channel of a frame, and the choice between the plain path (dct32 and
// synth_filter, block by block) and the SIMD paths that reproduce it bit for bit.
#pragma once

#include <cstdint>

struct MP2L2_dec_State;

namespace mp2l2 {

enum class DecodePath : int32_t {
    plain = 0,  // decode_layer2 and synth_filter: the reference
    sse2 = 1,   // decode_layer2_fast and the SSE2 synthesis (x86 with SSE2, the 32-bit target too)
    avx2 = 2,   // decode_layer2_fast and the AVX2 synthesis (x86-64, chosen when the CPU has AVX2)
};

// The fastest path that this build and this CPU support.
DecodePath best_decode_path();
// The path in use: best_decode_path() unless set_decode_path chose another.
DecodePath decode_path();
// Chooses the path for every instance of the process; false, and no change, when this build or
// CPU lacks it. For tests and the benchmark: not to be called while any instance decodes.
bool set_decode_path(DecodePath path);
const char *decode_path_name(DecodePath path);

// Reads one frame's audio data into st->subband_samples (decode_layer2 or its fast form).
int32_t decode_audio_data(MP2L2_dec_State *st);

// All nblocks blocks of one channel, in order, with SYNTH_WINDOW: block n's sample j goes to
// pcm[(32 n + j) x channels + channel]. The same as synth_filter on each block in turn; the
// blocks are overwritten. With two channels the fast paths may rewrite the other channel's
// samples of the same frame with the values they hold.
void synth_channel(int16_t *ring, int32_t (*blocks)[32], int32_t nblocks, int32_t *pos, int32_t *carry,
                   int16_t *pcm, int32_t channel, int32_t channels);

}  // namespace mp2l2
