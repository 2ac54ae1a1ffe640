// Layer II audio data of one frame (ISO/IEC 11172-3 2.4.1.6 and 2.4.3.3): bit allocation,
// scale-factor selection information, scale factors and samples, in the syntax's order.
#include "layer2/decode_layer2.h"

#include "bitstream/bitreader.h"
#include "layer2/alloc_tables.h"
#include "layer2/dequant.h"
#include "layer2/dequant_accurate.h"
#include "layer2/side_info.h"

namespace mp2l2 {

namespace {

// The three samples of one subband in one group of three blocks: grouped codes carry them as the
// three base-`steps` digits of one code, the first sample in the lowest digit.
struct Triple {
    uint32_t code[3];
};

inline Triple read_triple(BitReader *br, int32_t cls) {
    const int32_t bits = QUANT_BITS[cls];
    Triple t;
    if (bits < 0) {
        const uint32_t steps = uint32_t(QUANT_STEPS[cls]);
        const uint32_t code = read_bits(br, -bits);
        const uint32_t rest = code / steps;
        t.code[0] = code % steps;
        t.code[1] = rest % steps;
        t.code[2] = rest / steps;  // not reduced: an invalid code yields a digit >= steps
    } else {
        t.code[0] = read_bits(br, bits);
        t.code[1] = read_bits(br, bits);
        t.code[2] = read_bits(br, bits);
    }
    return t;
}

inline int32_t dequant(int32_t cls, int32_t scale_index, uint32_t code) {
    const int32_t bits = QUANT_BITS[cls];
    return bits < 0 ? dequant_grouped(QUANT_STEPS[cls], scale_index, code) : dequant_ungrouped(scale_index, code, bits);
}

// The audio data with the samples of either arithmetic: DEQUANT(class, scale index, code).
template <int32_t (*DEQUANT)(int32_t, int32_t, uint32_t)>
int read_audio_data(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    // A copy of the reader that the sample stores cannot alias, so that it stays in registers;
    // the caller's reader is left behind the frame's last field at the end.
    BitReader local = *reader;
    BitReader *const br = &local;
    SideInfo si;
    read_side_info(
        header, [br](int32_t n) { return read_bits(br, n); }, &si);
    const uint8_t *const table = si.table;
    const int32_t sblimit = si.sblimit;
    const int32_t bound = si.bound;
    const int32_t channels = header.channels;
    const auto &allocation = si.allocation;
    const auto &scale_index = si.scale_index;
    const auto &record_at = si.record_at;

    for (int32_t part = 0; part < 3; ++part) {
        for (int32_t group = 0; group < 4; ++group) {
            const int32_t b0 = 12 * part + 3 * group;
            for (int32_t sb = 0; sb < bound; ++sb) {
                for (int32_t ch = 0; ch < channels; ++ch) {
                    const int32_t a = allocation[ch][sb];
                    if (a == 0) {
                        out[ch][b0][sb] = out[ch][b0 + 1][sb] = out[ch][b0 + 2][sb] = 0;
                        continue;
                    }
                    const int32_t cls = table[record_at[sb] + a];
                    const int32_t x = scale_index[ch][sb][part];
                    const Triple t = read_triple(br, cls);
                    for (int32_t i = 0; i < 3; ++i) out[ch][b0 + i][sb] = DEQUANT(cls, x, t.code[i]);
                }
            }
            for (int32_t sb = bound; sb < sblimit; ++sb) {
                const int32_t a = allocation[0][sb];
                if (a == 0) {
                    for (int32_t ch = 0; ch < 2; ++ch) out[ch][b0][sb] = out[ch][b0 + 1][sb] = out[ch][b0 + 2][sb] = 0;
                    continue;
                }
                const int32_t cls = table[record_at[sb] + a];
                const int32_t x0 = scale_index[0][sb][part];
                const int32_t x1 = scale_index[1][sb][part];
                const Triple t = read_triple(br, cls);
                for (int32_t i = 0; i < 3; ++i) {
                    out[0][b0 + i][sb] = DEQUANT(cls, x0, t.code[i]);
                    out[1][b0 + i][sb] = DEQUANT(cls, x1, t.code[i]);
                }
            }
            for (int32_t sb = sblimit; sb < SUBBANDS; ++sb)
                for (int32_t ch = 0; ch < 2; ++ch) out[ch][b0][sb] = out[ch][b0 + 1][sb] = out[ch][b0 + 2][sb] = 0;
        }
    }
    *reader = local;
    return 36;
}

}  // namespace

int decode_layer2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return read_audio_data<dequant>(reader, header, out);
}

int decode_layer2_accurate(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return read_audio_data<dequant_accurate>(reader, header, out);
}

}  // namespace mp2l2
