// One complete frame in the assembly area to PCM in the host's buffer.
#include "api/decode_frame.h"

#include "api/state.h"
#include "bitstream/bitreader.h"
#include "synth/synth_channel.h"

namespace mp2l2 {

int decode_frame(MP2L2_dec_State *st, int16_t *pcm) {
    // A frame shorter than its header (a degenerate free-format measurement) gives a negative
    // length and so an empty reader: it decodes from zero bits.
    bitreader_init(&st->bits, st->frame_start + 4, int32_t(st->fill_ptr - st->frame_start) * 8 - 32);
    if (st->crc_present) (void)read_bits(&st->bits, 16);  // the CRC word is stepped over, not checked
    const int32_t blocks = decode_audio_data(st);
    const int32_t channels = st->channels;
    // Channel 0's blocks all come before channel 1's: the one rounding remainder passes from the
    // last sample of channel 0 to the first of channel 1, and on to the next frame.
    for (int32_t c = 0; c < channels; ++c)
        synth_channel(st->synth_ring[c], st->subband_samples[c], blocks, &st->synth_pos[c], &st->round_carry, pcm,
                      c, channels);
    return channels * blocks * 64;
}

}  // namespace mp2l2
