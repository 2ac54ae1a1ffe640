// Frame reports: every header field, the frame's place in the stream and its CRC status.
#include "frame/report.h"

#include "bitstream/bitreader.h"
#include "bitstream/crc.h"
#include "layer2/side_info.h"

namespace mp2l2 {

int32_t crc_protected_bits(const FrameHeader &h, const uint8_t *frame, int32_t frame_bytes) {
    switch (h.layer) {
        case 1: {
            // In joint stereo, the subbands from `bound` up carry one 4-bit allocation for both
            // channels: mode_ext 1 gives bound 8, so 4 * (8 * 2 + 24) = 160 bits. In the other
            // modes the second term is 0.
            const int32_t bound = h.mode == 1 ? 4 * h.mode_ext + 4 : SUBBANDS;
            return 4 * (bound * h.channels + (SUBBANDS - bound));
        }
        case 2: {
            // The allocation read through a reader bounded by the frame, counting what it takes.
            BitReader br;
            // 4 header bytes and the 2 of the CRC word precede the allocation. A frame with
            // nothing after them gets an empty reader, so the allocation is read as zeros.
            const int32_t data_bytes = frame_bytes - 6;
            bitreader_init(&br, frame + 6, data_bytes > 0 ? data_bytes * 8 : -1);
            int32_t bits = 0;
            SideInfo si;
            uint8_t scfsi[2][SUBBANDS];
            read_allocation(
                h,
                [&](int32_t n) {
                    // Widths are counted even where the reader has run past the frame and delivers
                    // zeros, so the result can exceed the bits present.
                    bits += n;
                    return read_bits(&br, n);
                },
                &si, scfsi);
            return bits;
        }
        default:  // Layer III side information: 17 or 32 bytes (MPEG-1), 9 or 17 (lower rates)
            if (h.lsf) return h.channels == 1 ? 72 : 136;
            return h.channels == 1 ? 136 : 256;
    }
}

MP2L2_dec_FrameReport frame_report(const FrameHeader &h, const Assembler &a, int32_t pcm_offset, int32_t pcm_bytes) {
    MP2L2_dec_FrameReport r{};
    r.struct_size = uint32_t(sizeof r);
    r.header = h.word;
    r.position = a.area_pos;
    r.frame_index = a.frames_decoded;
    r.skipped_bytes = a.skipped;
    r.announced_bytes = a.announced_size;
    // Must be read before complete_frame hands the area back with frame_taken.
    r.assembled_bytes = assembled(a);
    r.version = h.version;
    r.layer = h.layer;
    r.bitrate_index = h.bitrate_index;
    r.bit_rate = h.bit_rate;
    r.sample_rate = h.sample_rate;
    r.mode = h.mode;
    r.mode_extension = h.mode_ext;
    r.channels = h.channels;
    r.crc_present = h.crc_present;
    r.padding = h.padding;
    r.private_bit = h.private_bit;
    r.copyright = h.copyright;
    r.original = h.original;
    r.emphasis = h.emphasis;
    // Without a CRC word the three CRC fields keep the zeros of `r{}`.
    if (h.crc_present) {
        const uint8_t *frame = a.frame_start;
        const int32_t size = r.assembled_bytes;
        const uint8_t header_tail[2] = {uint8_t(h.word >> 8), uint8_t(h.word)};
        uint16_t crc = crc16_bits(CRC16_INIT, header_tail, 2, 0, 16);
        // Continues from the header's register at bit 48, leaving out the stored CRC in bits 32 to
        // 47.
        crc = crc16_bits(crc, frame, size, 48, crc_protected_bits(h, frame, size));
        r.crc_stored = uint16_t(((size > 4 ? frame[4] : 0u) << 8) | (size > 5 ? frame[5] : 0u));
        r.crc_computed = crc;
        r.crc = crc == r.crc_stored ? MP2L2DEC_CRC_OK : MP2L2DEC_CRC_MISMATCH;
    }
    r.pcm_offset = pcm_offset;
    r.pcm_bytes = pcm_bytes;
    return r;
}

}  // namespace mp2l2
