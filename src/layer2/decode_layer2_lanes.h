// decode_layer2 with the same result bit for bit, by a plan made once per frame, written once and
// instantiated per instruction set with that set's dequantiser lanes:
//
// 1. The audio data is copied into a zero-padded local buffer, so that every read is a plain
//    unchecked load (the frame's reader delivers zeros past the frame's end; so does the copy).
// 2. The side information is read as in decode_layer2 (the same function).
// 3. The plan: every transmitted subband (of one channel, or of both when jointly coded) is an
//    item with a fixed place within each of the 12 groups of sample codes, so the bit offset of
//    every code is known before any is read and no read waits for another. Items are kept in four
//    lists by kind (grouped or not, jointly coded or not), so the extraction loops do not branch.
// 4. The codes go into 32-bit slots [channel][block][subband]; grouped codes are split into their
//    digits by table. Then every sample of a frame is dequantised the same way, a whole block of
//    32 subbands per step: sample = floor(code x m + a) in double precision, where m and a belong
//    to the subband and part. The slots of subbands without codes are never written: a mask clears
//    what they hold, and m = 0, a = 1/2 make their samples 0.
//
// Step 4 is exact: see double_step in dequant.h (DOUBLE_STEPS holds its values) and, for the
// accurate arithmetic's samples, accurate_double_step in dequant_accurate.h (ACCURATE_STEPS).
//
// Included only by the Layer II kernel files, inside their target region (see common/isa.h), after
// their lane type D, which provides
//   dequant_row(codes, keep, m, a, out)  out[i] = floor((codes[i] AND keep[i]) x m[i] + a[i]),
//                                        i = 0..31.
// The second parameter, LegacySamples or AccurateSamples, names the arithmetic: its steps and the
// plain decoder that takes the frames this one leaves to it.
// Everything here is a template instantiated for a file's own D, or has internal linkage.
#pragma once

#include <cstdint>
#include <cstring>

#include "bitstream/bitreader.h"
#include "layer2/alloc_tables.h"
#include "layer2/decode_layer2.h"
#include "layer2/dequant.h"
#include "layer2/dequant_accurate.h"
#include "layer2/dequant_lanes.h"
#include "layer2/side_info.h"

namespace mp2l2 {
namespace {

namespace plan {

// The longest read from the byte of the first undelivered bit: up to 7 bits before it, 1388 bits
// of side information and 34560 bits of sample codes (table 1, two channels, every subband at 16
// bits), and the 8 bytes of one load.
constexpr int32_t BUFFER_BYTES = (7 + 1388 + 34560) / 8 + 1 + 8;
// Zeros written after the frame's bytes before the side information is read (which reads at most
// 7 + 1388 bits, and loads 8 bytes at a time).
constexpr int32_t SIDE_INFO_ZEROS = 256;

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

// n bits (1 to 57) at bit `at` of buf, first bit most significant.
inline uint64_t bits_at(const uint8_t *buf, uint32_t at, int32_t n) {
    uint64_t w;
    std::memcpy(&w, buf + (at >> 3), 8);
    w = __builtin_bswap64(w);
    return (w << (at & 7)) >> (64 - n);
}

// n bits (1 to 25) at bit `at` of buf, first bit most significant: one 32-bit load, which a
// 32-bit target makes as cheaply as a 64-bit target makes the 64-bit one.
inline uint32_t bits32_at(const uint8_t *buf, uint32_t at, int32_t n) {
    uint32_t w;
    std::memcpy(&w, buf + (at >> 3), 4);
    w = __builtin_bswap32(w);
    return (w << (at & 7)) >> (32 - n);
}

// Whether this target's registers hold 64 bits: elsewhere a read of more than 25 bits takes two
// registers and several instructions, and three codes are read one by one instead.
inline constexpr bool WIDE_REGISTERS = sizeof(void *) >= 8;

// Reads for read_side_info from buf at *pos, advancing it. Forced inline: the side information
// makes some 200 reads per frame from six places.
struct ReadAt {
    const uint8_t *buf;
    uint32_t *pos;
    [[gnu::always_inline]] uint32_t operator()(int32_t n) const {
        const uint32_t v = bits32_at(buf, *pos, n);
        *pos += uint32_t(n);
        return v;
    }
    // The three 6-bit fields that the selection s may take, read at once, and the factors chosen
    // from them without a branch: s = 0: a b c, 1: a a b, 2: a a a, 3: a b b. Each byte of the
    // constants is the shift, or the bits read, for one s.
    [[gnu::always_inline]] void scale_factors(uint32_t s, uint8_t *x) const {
        const uint32_t v = bits32_at(buf, *pos, 18);
        const uint32_t byte = 8 * s;
        x[0] = uint8_t(v >> 12);
        x[1] = uint8_t((v >> ((0x060C0C06u >> byte) & 31)) & 63);
        x[2] = uint8_t((v >> ((0x060C0600u >> byte) & 31)) & 63);
        *pos += (0x0C060C12u >> byte) & 0xFF;
    }
};

// One transmitted subband: where its codes sit within a group and where they go.
struct Item {
    uint32_t offset;         // bits from the start of the group
    int32_t width;           // bits per group: the grouped code, or the three codes
    int32_t code_bits;       // ungrouped: bits per code (grouped: not used)
    const uint32_t *digits;  // grouped: digit table
    int32_t *dst[2];         // code slot of block 0; dst[1] for the second channel of a joint subband
};

// The codes of every item in the list, group by group, into their slots: a grouped code split
// into its digits by table, three ungrouped codes from one read.
template <bool GROUPED, bool JOINT>
inline void extract(const Item *items, int32_t count, const uint8_t *buf, uint32_t start, uint32_t stride) {
    for (int32_t i = 0; i < count; ++i) {
        const Item it = items[i];
        const int32_t n = GROUPED ? 0 : it.code_bits;
        const uint32_t mask = (1u << n) - 1;
        uint32_t at = start + it.offset;
        int32_t *d0 = it.dst[0], *d1 = it.dst[1];
        const bool narrow = WIDE_REGISTERS || it.width <= 25;
        for (int32_t g = 0; g < 12; ++g, at += stride, d0 += 3 * SUBBANDS, d1 += 3 * SUBBANDS) {
            int32_t c0, c1, c2;
            if constexpr (GROUPED) {
                const uint32_t d = it.digits[bits32_at(buf, at, it.width)];
                c0 = int32_t(d & 0xFF);
                c1 = int32_t((d >> 8) & 0xFF);
                c2 = int32_t(d >> 16);
            } else if (WIDE_REGISTERS) {
                const uint64_t v = bits_at(buf, at, it.width);
                c0 = int32_t(v >> (2 * n));
                c1 = int32_t((v >> n) & mask);
                c2 = int32_t(v & mask);
            } else if (narrow) {
                const uint32_t v = bits32_at(buf, at, it.width);
                c0 = int32_t(v >> (2 * n));
                c1 = int32_t((v >> n) & mask);
                c2 = int32_t(v & mask);
            } else {
                c0 = int32_t(bits32_at(buf, at, n));
                c1 = int32_t(bits32_at(buf, at + uint32_t(n), n));
                c2 = int32_t(bits32_at(buf, at + uint32_t(2 * n), n));
            }
            d0[0] = c0;
            d0[SUBBANDS] = c1;
            d0[2 * SUBBANDS] = c2;
            if constexpr (JOINT) {
                d1[0] = c0;
                d1[SUBBANDS] = c1;
                d1[2 * SUBBANDS] = c2;
            }
        }
    }
}

}  // namespace plan

struct LegacySamples {
    static DoubleStep step(int32_t cls, int32_t x) { return DOUBLE_STEPS[cls][x]; }
    static int plain(BitReader *reader, const FrameHeader &h, SubbandBlocks &out) {
        return decode_layer2(reader, h, out);
    }
};

struct AccurateSamples {
    static DoubleStep step(int32_t cls, int32_t x) { return ACCURATE_STEPS.step[cls][x]; }
    static int plain(BitReader *reader, const FrameHeader &h, SubbandBlocks &out) {
        return decode_layer2_accurate(reader, h, out);
    }
};

template <lanes::DequantLanes D, class Samples = LegacySamples>
int decode_layer2_lanes(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    using namespace plan;
    // The reader's position is known until it reaches the end of its data; only frames with
    // almost no audio data get near it this early, and they take the plain decoder.
    const BitPosition at_start = bitreader_position(*reader);
    if (!at_start.known || at_start.end - at_start.byte < 8) return Samples::plain(reader, header, out);
    const uint8_t *const src = at_start.byte;
    const int32_t avail = int32_t(at_start.end - src);
    alignas(64) uint8_t buf[BUFFER_BYTES];
    std::memcpy(buf, src, size_t(avail));
    int32_t zeroed = avail + SIDE_INFO_ZEROS < BUFFER_BYTES ? avail + SIDE_INFO_ZEROS : BUFFER_BYTES;
    std::memset(buf + avail, 0, size_t(zeroed - avail));
    uint32_t pos = uint32_t(at_start.bit);

    SideInfo si;
    read_side_info(header, ReadAt{buf, &pos}, &si);
    const int32_t sblimit = si.sblimit, bound = si.bound, channels = header.channels;

    alignas(64) int32_t codes[2][36][SUBBANDS];
    alignas(64) double mult[2][3][SUBBANDS];
    alignas(64) double add[2][3][SUBBANDS];
    alignas(64) int32_t keep[2][SUBBANDS];  // -1 where the subband has codes, else 0
    for (int32_t ch = 0; ch < channels; ++ch) {
        for (int32_t sb = 0; sb < SUBBANDS; ++sb) keep[ch][sb] = 0;
        for (int32_t p = 0; p < 3; ++p)
            for (int32_t sb = 0; sb < SUBBANDS; ++sb) {
                // -0.0 gives the masked codes' samples 0 as 0.0 would; unlike an all-zero fill, GCC
                // does not turn it into a string store, slow to start for these 768 bytes.
                mult[ch][p][sb] = -0.0;
                add[ch][p][sb] = 0.5;
            }
    }

    // The plan: the transmitted subbands in reading order, then each placed in its list.
    struct Coded {
        int8_t sb, ch, joint;
    };
    Coded order[2 * SUBBANDS];
    int32_t n = 0;
    for (int32_t sb = 0; sb < bound; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            if (si.allocation[ch][sb]) order[n++] = Coded{int8_t(sb), int8_t(ch), 0};
    for (int32_t sb = bound; sb < sblimit; ++sb)
        if (si.allocation[0][sb]) order[n++] = Coded{int8_t(sb), 0, 1};
    Item items[4][2 * SUBBANDS];  // [2 x grouped + joint]
    int32_t count[4] = {0, 0, 0, 0};
    uint32_t offset = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t sb = order[i].sb, ch = order[i].ch;
        const bool joint = order[i].joint != 0;
        const int32_t cls = si.table[si.record_at[sb] + si.allocation[ch][sb]];
        const int32_t bits = QUANT_BITS[cls];
        const int32_t kind = (bits < 0 ? 2 : 0) + (joint ? 1 : 0);
        Item &it = items[kind][count[kind]++];
        it.offset = offset;
        it.width = bits < 0 ? -bits : 3 * bits;
        it.code_bits = bits;
        it.digits = bits == -5 ? DIGITS.steps3 : bits == -7 ? DIGITS.steps5 : DIGITS.steps9;
        it.dst[0] = &codes[ch][0][sb];
        it.dst[1] = &codes[1][0][sb];
        offset += uint32_t(it.width);
        keep[ch][sb] = -1;
        if (joint) keep[1][sb] = -1;
        for (int32_t c = ch; c <= (joint ? 1 : ch); ++c)
            for (int32_t p = 0; p < 3; ++p) {
                const DoubleStep step = Samples::step(cls, si.scale_index[c][sb][p]);
                mult[c][p][sb] = step.m;
                add[c][p][sb] = step.a;
            }
    }

    const uint32_t stride = offset;  // bits per group
    const uint32_t end = pos + 12 * stride;
    const int32_t needed = int32_t(end >> 3) + 8;
    if (needed > zeroed) {  // more codes than the frame holds: they read as zeros
        std::memset(buf + zeroed, 0, size_t(needed - zeroed));
        zeroed = needed;
    }
    extract<false, false>(items[0], count[0], buf, pos, stride);
    extract<false, true>(items[1], count[1], buf, pos, stride);
    extract<true, false>(items[2], count[2], buf, pos, stride);
    extract<true, true>(items[3], count[3], buf, pos, stride);

    for (int32_t ch = 0; ch < channels; ++ch)
        for (int32_t b = 0; b < 36; ++b)
            D::dequant_row(codes[ch][b], keep[ch], mult[ch][b / 12], add[ch][b / 12], out[ch][b]);
    // decode_layer2 also clears subbands sblimit..31 of the second channel of a one-channel frame.
    if (channels == 1)
        for (int32_t b = 0; b < 36; ++b)
            for (int32_t sb = sblimit; sb < SUBBANDS; ++sb) out[1][b][sb] = 0;

    // The frame's reader resumes where this one stopped, delivering the same bits.
    bitreader_resume(reader, src + (end >> 3), int32_t(end & 7), at_start.end);
    return 36;
}

}  // namespace
}  // namespace mp2l2
