#include "layer2/audio_bits.h"

#include "bitstream/bitreader.h"
#include "layer2/side_info.h"

namespace mp2l2 {

AudioDataBits layer2_audio_bits(const FrameHeader &h, const uint8_t *data, int32_t available) {
    BitReader br;
    bitreader_init(&br, data, available > 0 ? available : -1);
    AudioDataBits bits{0, 0};
    SideInfo si;
    read_side_info(
        h,
        [&](int32_t n) {
            bits.side_info += n;
            return read_bits(&br, n);
        },
        &si);
    // One group holds, per transmitted subband and channel (once for a jointly coded subband),
    // one grouped code or three plain ones.
    int32_t group = 0;
    for (int32_t sb = 0; sb < si.sblimit; ++sb) {
        const int32_t coded_channels = sb < si.bound ? h.channels : 1;
        for (int32_t ch = 0; ch < coded_channels; ++ch) {
            const int32_t a = si.allocation[ch][sb];
            if (a == 0) continue;
            const int32_t width = QUANT_BITS[si.table[si.record_at[sb] + a]];
            group += width < 0 ? -width : 3 * width;
        }
    }
    bits.samples = 12 * group;
    return bits;
}

}  // namespace mp2l2
