// decode_layer2 with the same result bit for bit and less work per sample: the side information
// is read as there, then, once per part (the scale factor in force), every allocated subband gets
// its dequantiser folded into one multiplier, one addend and one shift, so that a sample costs a
// multiplication, an addition and a shift. Grouped codes are split into their digits by table, not
// by division, the three codes of an ungrouped sample triple come from one read, and unallocated
// subbands are cleared in one pass beforehand.
#include <cstring>

#include "api/state.h"
#include "bitstream/bitreader.h"
#include "common/fixed_point.h"
#include "layer2/alloc_tables.h"
#include "layer2/decode_layer2.h"
#include "layer2/dequant.h"
#include "layer2/side_info.h"

namespace mp2l2 {

namespace {

// The bits that the instance's BitReader would deliver (the frame's bytes, zeros from `end` on),
// read through a 64-bit window: up to 57 bits per read, one bound test, one load. pos counts bits
// from `base`; it starts a little below 0 when the BitReader holds undelivered bits of bytes
// before its next load.
struct WideReader {
    const uint8_t *base;
    int64_t limit;  // bytes from base to the end of the data
    int64_t pos;

    // Next n bits (1 to 57), first bit most significant.
    uint64_t read(int32_t n) {
        const int64_t at = pos >> 3;
        uint64_t w = 0;
        if (limit - at >= 8) {
#if defined(__GNUC__)
            std::memcpy(&w, base + at, 8);
            w = __builtin_bswap64(w);
#else
            for (int32_t i = 0; i < 8; ++i) w = (w << 8) | base[at + i];
#endif
        } else {
            for (int32_t i = 0; i < 8; ++i) w = (w << 8) | (at + i < limit ? base[at + i] : 0u);
        }
        w <<= pos & 7;
        pos += n;
        return w >> (64 - n);
    }
};

// Digits of every grouped code of 3, 5 and 9 steps, first sample in the lowest byte; the third
// digit is not reduced, as in decode_layer2 (an invalid code gives a digit >= steps).
struct GroupedDigits {
    uint32_t steps3[32];
    uint32_t steps5[128];
    uint32_t steps9[1024];
};

constexpr uint32_t split(uint32_t code, uint32_t steps) {
    const uint32_t rest = code / steps;
    return (code % steps) | ((rest % steps) << 8) | ((rest / steps) << 16);
}

constexpr GroupedDigits make_digits() {
    GroupedDigits d{};
    for (uint32_t c = 0; c < 32; ++c) d.steps3[c] = split(c, 3);
    for (uint32_t c = 0; c < 128; ++c) d.steps5[c] = split(c, 5);
    for (uint32_t c = 0; c < 1024; ++c) d.steps9[c] = split(c, 9);
    return d;
}

constexpr GroupedDigits DIGITS = make_digits();

// value = (mult x code + add) >> shift, in 64 bits: dequant_ungrouped (code as it stands) and
// dequant_grouped (code = one digit) with the level offset and the rounding folded into add.
struct Dequant {
    int64_t mult;
    int64_t add;
    int32_t shift;
};

inline Dequant dequantiser(int32_t cls, int32_t scale_index) {
    const uint32_t s = SCALE_SPLIT[scale_index];
    const int32_t bits = QUANT_BITS[cls];
    Dequant d;
    if (bits > 0) {
        d.mult = UNGROUPED_MULT[bits - 3][s & 3];
        d.shift = int32_t(s >> 2) + bits - 1;
        d.add = (int64_t(1) << (d.shift - 1)) - d.mult * ((int64_t(1) << (bits - 1)) - 1);
    } else {
        const int32_t steps = QUANT_STEPS[cls];
        d.mult = GROUPED_MULT[steps >> 2][s & 3];
        d.shift = int32_t(s >> 2);
        d.add = (d.shift > 0 ? int64_t(1) << (d.shift - 1) : 0) - d.mult * (steps >> 1);
    }
    return d;
}

inline int32_t apply(const Dequant &d, uint32_t code) {
    return int32_t(floor_shift(d.mult * int64_t(code) + d.add, d.shift));
}

// One allocated subband of one channel, or of both channels when jointly coded, in reading order.
struct Item {
    int32_t *dst[2];        // sample of block 0; dst[1] only for a jointly coded subband
    int32_t bits;           // code width; negative for a grouped code
    const uint32_t *digits; // grouped codes only
    int32_t cls;
    int32_t sb;
    int32_t scale_ch[2];    // channels whose scale factors dq[0] and dq[1] use
    Dequant dq[2];          // for the current part
};

}  // namespace

int decode_layer2_fast(MP2L2_dec_State *st) {
    BitReader *const bits = &st->bits;
    // The BitReader's position in bytes is known while its loads have all been whole, which they
    // are until it reaches the end of its data; only frames with almost no audio data get there
    // this early, and they take the plain decoder.
    if (bits->end - bits->next < 8) return decode_layer2(st);
    WideReader rd{bits->next, bits->end - bits->next, -int64_t(16 - bits->bit_pos)};
    WideReader *const br = &rd;
    auto read_bits = [](WideReader *r, int32_t n) { return uint32_t(r->read(n)); };
    SideInfo si;
    read_side_info(st, [br](int32_t n) { return uint32_t(br->read(n)); }, &si);
    const uint8_t *const table = si.table;
    const int32_t sblimit = si.sblimit;
    const int32_t bound = si.bound;
    const int32_t channels = st->channels;
    const auto &allocation = si.allocation;
    const auto &scale_index = si.scale_index;
    const auto &record_at = si.record_at;

    // Every sample that no code sets is 0; decode_layer2 also clears subbands sblimit..31 of the
    // second channel of a one-channel frame.
    int32_t (*const out)[36][SUBBANDS] = st->subband_samples;
    std::memset(out[0], 0, sizeof out[0]);
    if (channels == 2) {
        std::memset(out[1], 0, sizeof out[1]);
    } else {
        for (int32_t b = 0; b < 36; ++b)
            for (int32_t sb = sblimit; sb < SUBBANDS; ++sb) out[1][b][sb] = 0;
    }

    Item items[2 * SUBBANDS];
    int32_t count = 0;
    auto add_item = [&](int32_t sb, int32_t ch, bool joint) {
        Item &it = items[count++];
        it.cls = table[record_at[sb] + allocation[ch][sb]];
        it.bits = QUANT_BITS[it.cls];
        it.digits = it.bits == -5 ? DIGITS.steps3 : it.bits == -7 ? DIGITS.steps5 : DIGITS.steps9;
        it.dst[0] = &out[joint ? 0 : ch][0][sb];
        it.dst[1] = joint ? &out[1][0][sb] : nullptr;
        it.sb = sb;
        it.scale_ch[0] = joint ? 0 : ch;
        it.scale_ch[1] = 1;
    };
    for (int32_t sb = 0; sb < bound; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb]) add_item(sb, ch, false);
    for (int32_t sb = bound; sb < sblimit; ++sb)
        if (allocation[0][sb]) add_item(sb, 0, true);

    for (int32_t part = 0; part < 3; ++part) {
        for (int32_t i = 0; i < count; ++i) {
            Item &it = items[i];
            it.dq[0] = dequantiser(it.cls, scale_index[it.scale_ch[0]][it.sb][part]);
            if (it.dst[1]) it.dq[1] = dequantiser(it.cls, scale_index[it.scale_ch[1]][it.sb][part]);
        }
        for (int32_t group = 0; group < 4; ++group) {
            const int32_t at = (12 * part + 3 * group) * SUBBANDS;
            for (int32_t i = 0; i < count; ++i) {
                const Item &it = items[i];
                uint32_t c0, c1, c2;
                if (it.bits < 0) {
                    const uint32_t d = it.digits[read_bits(br, -it.bits)];
                    c0 = d & 0xFF;
                    c1 = (d >> 8) & 0xFF;
                    c2 = d >> 16;
                } else {
                    const uint64_t v = br->read(3 * it.bits);
                    const uint32_t mask = (1u << it.bits) - 1;
                    c0 = uint32_t(v >> (2 * it.bits));
                    c1 = uint32_t(v >> it.bits) & mask;
                    c2 = uint32_t(v) & mask;
                }
                int32_t *d0 = it.dst[0] + at;
                d0[0] = apply(it.dq[0], c0);
                d0[SUBBANDS] = apply(it.dq[0], c1);
                d0[2 * SUBBANDS] = apply(it.dq[0], c2);
                if (it.dst[1]) {
                    int32_t *d1 = it.dst[1] + at;
                    d1[0] = apply(it.dq[1], c0);
                    d1[SUBBANDS] = apply(it.dq[1], c1);
                    d1[2 * SUBBANDS] = apply(it.dq[1], c2);
                }
            }
        }
    }
    // The instance's reader resumes where this one stopped, delivering the same bits.
    const int64_t at = rd.pos >> 3;
    if (at >= rd.limit) {
        bitreader_init(bits, rd.base + rd.limit, 0);  // past the end: zeros from here on
    } else {
        bitreader_init(bits, rd.base + at, int32_t(rd.limit - at) * 8);
        if ((rd.pos & 7) != 0) (void)mp2l2::read_bits(bits, int32_t(rd.pos & 7));
    }
    return 36;
}

}  // namespace mp2l2
