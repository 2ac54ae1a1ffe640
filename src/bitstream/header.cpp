/*
 * Decodes the header's bit fields into the instance, then derives the frame's size in bytes and
 * its bit rate. With a bit-rate index, the size follows from the table's rate; in free format the
 * rate is worked back from free_frame_size, which must be known beforehand. The sampling rate and
 * layer are stored first because both calculations use them.
 */
#include "bitstream/header.h"

#include "api/state.h"

namespace mp2l2 {

int header_parse(MP2L2_dec_State *st, uint32_t header) {
    int32_t ext_shift = 0;
    if (header & (1u << 20)) {
        st->lsf = 1 - int32_t((header >> 19) & 1);
    } else {
        st->lsf = 1;  // MPEG 2.5; bit 19 is not looked at
        ext_shift = 1;
    }
    st->layer = 4 - int32_t((header >> 17) & 3);
    const int32_t sf_index = int32_t((header >> 10) & 3);
    // Halved for MPEG-2 and quartered for MPEG 2.5: index 0 gives 44100, 22050 or 11025 Hz.
    st->sample_rate = int32_t(SAMPLE_RATE_HZ[sf_index]) >> (st->lsf + ext_shift);
    st->crc_present = 1 - int32_t((header >> 16) & 1);
    st->mode = int32_t((header >> 6) & 3);
    st->mode_ext = int32_t((header >> 4) & 3);
    st->channels = st->mode == 3 ? 1 : 2;
    const int32_t padding = int32_t((header >> 9) & 1);
    const int32_t br_index = int32_t((header >> 12) & 15);

    if (br_index != 0) {
        const int32_t k = BITRATE_KBPS[st->lsf][st->layer - 1][br_index];
        st->bit_rate = k * 1000;
        switch (st->layer) {
            case 1: st->frame_size = (k * 12000 / st->sample_rate + padding) * 4; break;
            case 2: st->frame_size = k * 144000 / st->sample_rate + padding; break;
            // Layer III frames at the lower rates carry half the samples, hence the doubled
            // divisor: 64 kbit/s at 22050 Hz gives 208 bytes before padding.
            default: st->frame_size = k * 144000 / (st->sample_rate << st->lsf) + padding; break;
        }
        return 0;
    }

    if (st->free_frame_size == 0) return 1;
    int32_t k;
    switch (st->layer) {
        case 1:
            st->frame_size = st->free_frame_size + 4 * padding;
            k = st->frame_size * st->sample_rate / 48000;
            break;
        case 2:
            st->frame_size = st->free_frame_size + padding;
            k = st->frame_size * st->sample_rate / 144000;
            break;
        default:
            st->frame_size = st->free_frame_size + padding;
            k = st->frame_size * (st->sample_rate << st->lsf) / 144000;
            break;
    }
    st->bit_rate = k * 1000;
    return 0;
}

}  // namespace mp2l2
