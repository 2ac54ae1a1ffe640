// One complete frame in the assembly area to PCM in the host's buffer, by the instance's kernels.
#include "api/decode_frame.h"

#include <cstring>

#include "api/state.h"
#include "arch/dispatch.h"
#include "bitstream/bitreader.h"
#include "synth/synthesis.h"

namespace mp2l2 {

int decode_frame(MP2L2_dec_State *st, int16_t *pcm, bool mute) {
    const FrameKernels &kernels = frame_kernels(Arch(st->settings.arch), Arithmetic(st->settings.arithmetic));
    // A frame shorter than its header (a degenerate free-format measurement) gives a negative
    // length and so an empty reader: it decodes from zero bits.
    BitReader reader;
    bitreader_init(&reader, st->frame_start + 4, int32_t(st->fill_ptr - st->frame_start) * 8 - 32);
    if (st->header.crc_present) (void)read_bits(&reader, 16);  // the CRC word is stepped over, not checked
    const int32_t blocks = kernels.audio_data(&reader, st->header, st->subband_samples);
    const int32_t channels = st->header.channels;
    // Silence into the synthesis: the frames before it ring out as they would into a quiet frame.
    if (mute) std::memset(st->subband_samples, 0, sizeof st->subband_samples);
    // Channel 0's blocks all come before channel 1's: the one rounding remainder passes from the
    // last sample of channel 0 to the first of channel 1, and on to the next frame.
    kernels.synthesis(SynthJob{st->synth_ring, st->synth_pos, &st->round_carry, st->subband_samples[0], blocks,
                               channels, pcm, st->accurate_ring});
    return channels * blocks * 64;
}

}  // namespace mp2l2
