// Layer II audio data: frames whose every field the test chooses are written with the syntax of
// ISO/IEC 11172-3 (audio_data, Layer II) and decoded; the expected subband samples come from a
// direct model of the standard's meaning of those fields, not from the decoder's own loops.
//
// Each frame's bits are followed by a 16-bit marker that must be the next thing the reader
// delivers after decoding: the decoder consumed exactly the frame's fields, no more, no fewer.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "bit_writer.h"
#include "bitstream/bitreader.h"
#include "bitstream/header.h"
#include "layer2/alloc_tables.h"
#include "layer2/decode_layer2.h"
#include "layer2/dequant.h"
#include "rng.h"
#include "unit_support.h"

namespace {

using mp2l2::ALLOC_TABLES;
using mp2l2::QUANT_BITS;
using mp2l2::QUANT_STEPS;
using mp2l2_test::BitWriter;

constexpr uint32_t MARKER = 0xA5C3u;
constexpr int32_t GARBAGE = 0x7EADBEEF;

// Everything a Layer II frame transmits, as the standard names it. For the jointly coded
// subbands (bound and above) the allocation and the sample codes of channel 0 serve both channels.
struct Frame {
    int nch = 2, table = 0, sblimit = 0, bound = 0;
    uint8_t alloc[2][32] = {};
    uint8_t scfsi[2][32] = {};
    uint8_t scf[2][32][3] = {};        // the transmitted indices, as many as scfsi calls for
    uint32_t code[2][32][12][3] = {};  // per group: one grouped code in [0], or three codes
};

// The record of subband sb in table t: byte 0 nbal, byte a the class of allocation value a.
const uint8_t *record(int t, int sb) {
    const uint8_t *rec = ALLOC_TABLES[t];
    for (int i = 0; i < sb; ++i) rec += 1 << rec[0];
    return rec;
}

// Scale-factor indices transmitted for a selection code, and the index that each part uses.
constexpr int SCF_COUNT[4] = {3, 2, 1, 2};
constexpr int PART_SOURCE[4][3] = {{0, 1, 2}, {0, 0, 1}, {0, 0, 0}, {0, 1, 1}};

int coded(const Frame &f, int ch, int sb) { return sb >= f.bound ? 0 : ch; }

void put_codes(BitWriter &w, const Frame &f, int ch, int sb, int gr) {
    const int cls = record(f.table, sb)[f.alloc[ch][sb]];
    if (QUANT_BITS[cls] < 0) {
        w.put(f.code[ch][sb][gr][0], -QUANT_BITS[cls]);
    } else {
        for (int j = 0; j < 3; ++j) w.put(f.code[ch][sb][gr][j], QUANT_BITS[cls]);
    }
}

// audio_data() of a Layer II frame, in the standard's order.
void write_frame(BitWriter &w, const Frame &f) {
    for (int sb = 0; sb < f.sblimit; ++sb) {
        const int nbal = record(f.table, sb)[0];
        if (sb < f.bound) {
            for (int ch = 0; ch < f.nch; ++ch) w.put(f.alloc[ch][sb], nbal);
        } else {
            w.put(f.alloc[0][sb], nbal);
        }
    }
    for (int sb = 0; sb < f.sblimit; ++sb)
        for (int ch = 0; ch < f.nch; ++ch)
            if (f.alloc[coded(f, ch, sb)][sb] != 0) w.put(f.scfsi[ch][sb], 2);
    for (int sb = 0; sb < f.sblimit; ++sb)
        for (int ch = 0; ch < f.nch; ++ch)
            if (f.alloc[coded(f, ch, sb)][sb] != 0)
                for (int j = 0; j < SCF_COUNT[f.scfsi[ch][sb]]; ++j) w.put(f.scf[ch][sb][j], 6);
    for (int gr = 0; gr < 12; ++gr)
        for (int sb = 0; sb < f.sblimit; ++sb) {
            if (sb < f.bound) {
                for (int ch = 0; ch < f.nch; ++ch)
                    if (f.alloc[ch][sb] != 0) put_codes(w, f, ch, sb, gr);
            } else if (f.alloc[0][sb] != 0) {
                put_codes(w, f, 0, sb, gr);
            }
        }
}

// The expected subband samples; `checked` is false where the outcome is left open (channel 1 of
// a one-channel frame, below sblimit).
struct Expected {
    int32_t v[2][36][32] = {};
    bool checked[2][36][32] = {};
};

Expected model(const Frame &f) {
    Expected e;
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb)
            for (int blk = 0; blk < 36; ++blk) e.checked[ch][blk][sb] = ch < f.nch || sb >= f.sblimit;
    for (int ch = 0; ch < f.nch; ++ch)
        for (int sb = 0; sb < f.sblimit; ++sb) {
            const int src = coded(f, ch, sb);  // whose allocation and codes
            const int a = f.alloc[src][sb];
            if (a == 0) continue;
            const int cls = record(f.table, sb)[a];
            for (int gr = 0; gr < 12; ++gr) {
                const int x = f.scf[ch][sb][PART_SOURCE[f.scfsi[ch][sb]][gr / 4]];  // own scale factor
                int32_t *out[3] = {&e.v[ch][3 * gr][sb], &e.v[ch][3 * gr + 1][sb], &e.v[ch][3 * gr + 2][sb]};
                if (QUANT_BITS[cls] < 0) {
                    // The first sample of the group is the lowest digit; the third is not reduced.
                    const uint32_t s = uint32_t(QUANT_STEPS[cls]);
                    const uint32_t c = f.code[src][sb][gr][0];
                    const uint32_t digits[3] = {c % s, (c / s) % s, c / (s * s)};
                    for (int j = 0; j < 3; ++j) *out[j] = mp2l2::dequant_grouped(int32_t(s), x, digits[j]);
                } else {
                    for (int j = 0; j < 3; ++j)
                        *out[j] = mp2l2::dequant_ungrouped(x, f.code[src][sb][gr][j], QUANT_BITS[cls]);
                }
            }
        }
    return e;
}

Frame empty_frame(int nch, int table, int bound) {
    Frame f;
    f.nch = nch;
    f.table = table;
    f.sblimit = mp2l2::SBLIMIT_BY_TABLE[table];
    f.bound = bound;
    return f;
}

Frame random_frame(mp2l2_test::Rng &rng, int nch, int table, int bound) {
    Frame f = empty_frame(nch, table, bound);
    for (int sb = 0; sb < f.sblimit; ++sb) {
        const int nbal = record(table, sb)[0];
        for (int ch = 0; ch < nch; ++ch) {
            if (sb >= bound && ch == 1) {
                f.alloc[1][sb] = f.alloc[0][sb];
            } else {
                f.alloc[ch][sb] = rng.range(0, 3) == 0 ? 0 : uint8_t(rng.range(0, (1 << nbal) - 1));
            }
            f.scfsi[ch][sb] = uint8_t(rng.range(0, 3));
            for (int j = 0; j < 3; ++j) f.scf[ch][sb][j] = uint8_t(rng.range(0, 63));
            const int a = f.alloc[ch][sb];
            if (a == 0) continue;
            const int width = std::abs(QUANT_BITS[record(table, sb)[a]]);
            // Any code of the width, also those valid streams do not use.
            for (int gr = 0; gr < 12; ++gr)
                for (int j = 0; j < 3; ++j) f.code[ch][sb][gr][j] = uint32_t(rng.range(0, (int64_t(1) << width) - 1));
        }
    }
    return f;
}

std::vector<uint8_t> frame_bytes(const Frame &f) {
    BitWriter w;
    write_frame(w, f);
    w.put(MARKER, 16);
    return w.finish();
}

// A frame's decoded subband samples.
struct Blocks {
    mp2l2::SubbandBlocks subband_samples;
};

// Decodes the bytes (a heap buffer of exactly their size) as a frame with this header into b,
// whose samples are garbage before.
void decode(Blocks &b, uint32_t header, const std::vector<uint8_t> &bytes) {
    const mp2l2::FrameHeader h = mp2l2::parse_header(header);
    ASSERT_NE(h.frame_bytes, 0);
    mp2l2::BitReader reader;
    mp2l2::bitreader_init(&reader, bytes.data(), int32_t(bytes.size() * 8));
    for (auto &ch : b.subband_samples)
        for (auto &blk : ch)
            for (int32_t &v : blk) v = GARBAGE;
    EXPECT_EQ(mp2l2::decode_layer2(&reader, h, b.subband_samples), 36);
    EXPECT_EQ(mp2l2::read_bits(&reader, 16), MARKER) << "the frame's fields were not consumed exactly";
}

void expect_samples(const Blocks &b, const Expected &e) {
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int blk = 0; blk < 36; ++blk)
            for (int sb = 0; sb < 32; ++sb) {
                if (!e.checked[ch][blk][sb] || b.subband_samples[ch][blk][sb] == e.v[ch][blk][sb]) continue;
                if (++mismatches <= 8)
                    ADD_FAILURE() << "channel " << ch << " block " << blk << " subband " << sb << ": got "
                                  << b.subband_samples[ch][blk][sb] << ", expected " << e.v[ch][blk][sb];
            }
    EXPECT_EQ(mismatches, 0);
}

class DecodeLayer2 : public ::testing::Test {
protected:
    mp2l2_test::Instance tables_;  // builds the shared tables
    Blocks out_;
};

// Every table, every channel mode, the joint-stereo bounds and their lowering to sblimit.
TEST_F(DecodeLayer2, RandomFramesMatchTheModel) {
    struct Case {
        uint32_t header;
        const char *what;
        int table, bound, nch;
    };
    constexpr Case CASES[] = {
        {0xFFFDA404u, "48k 192k stereo", 0, 27, 2},
        {0xFFFDA454u, "48k 192k joint ext 1", 0, 8, 2},
        {0xFFFD50C4u, "44.1k 80k mono", 0, 27, 1},
        {0xFFFDA004u, "44.1k 192k stereo", 1, 30, 2},
        {0xFFFDA074u, "44.1k 192k joint ext 3", 1, 16, 2},
        {0xFFFDA084u, "44.1k 192k dual channel", 1, 30, 2},
        {0xFFFDA0C4u, "44.1k 192k mono", 1, 30, 1},
        {0xFFFD4404u, "48k 64k stereo", 2, 8, 2},
        {0xFFFD4474u, "48k 64k joint ext 3: bound 16 lowered to 8", 2, 8, 2},
        {0xFFFD20C4u, "44.1k 48k mono", 2, 8, 1},
        {0xFFFD4804u, "32k 64k stereo", 3, 12, 2},
        {0xFFFD4844u, "32k 64k joint ext 0", 3, 4, 2},
        {0xFFFD28C4u, "32k 48k mono", 3, 12, 1},
        {0xFFF48004u, "MPEG-2 22.05k 64k stereo", 4, 30, 2},
        {0xFFF48064u, "MPEG-2 22.05k 64k joint ext 2", 4, 12, 2},
        {0xFFF480C4u, "MPEG-2 22.05k 64k mono", 4, 30, 1},
    };
    mp2l2_test::Rng rng(mp2l2_test::test_seed(1152));
    for (const Case &c : CASES) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.header << std::dec << " " << c.what);
        ASSERT_EQ(mp2l2::select_alloc_table(mp2l2::parse_header(c.header)), c.table);
        for (int n = 0; n < 4; ++n) {
            const Frame f = random_frame(rng, c.nch, c.table, c.bound);
            decode(out_, c.header, frame_bytes(f));
            expect_samples(out_, model(f));
        }
    }
}

TEST_F(DecodeLayer2, StereoAndDualChannelDecodeAlike) {
    mp2l2_test::Rng rng(mp2l2_test::test_seed(1152));
    const std::vector<uint8_t> bytes = frame_bytes(random_frame(rng, 2, 1, 30));
    decode(out_, 0xFFFDA004u, bytes);
    std::vector<int32_t> stereo(&out_.subband_samples[0][0][0], &out_.subband_samples[0][0][0] + 2 * 36 * 32);
    decode(out_, 0xFFFDA084u, bytes);
    std::vector<int32_t> dual(&out_.subband_samples[0][0][0], &out_.subband_samples[0][0][0] + 2 * 36 * 32);
    EXPECT_EQ(stereo, dual);
}

// Joint stereo, mode_ext 0 (bound 4): subband 5 is coded once for both channels but scaled per
// channel, so the two channels carry the same code at scale-factor indices 0 and 3.
TEST_F(DecodeLayer2, JointStereoChannelsDifferOnlyByScaleFactor) {
    Frame f = empty_frame(2, 1, 4);
    f.alloc[0][5] = f.alloc[1][5] = 5;  // table 1, subband 5: 15 steps, 4-bit codes
    f.scfsi[0][5] = f.scfsi[1][5] = 2;
    f.scf[0][5][0] = 0;
    f.scf[1][5][0] = 3;
    for (auto &group : f.code[0][5])
        for (uint32_t &c : group) c = 12;
    const std::vector<uint8_t> bytes = frame_bytes(f);
    // 110 allocation bits, 2 selection codes, 2 scale factors, 12 x 3 codes of 4 bits sent once.
    ASSERT_EQ(bytes.size(), std::size_t((110 + 4 + 12 + 144 + 16 + 7) / 8));
    decode(out_, 0xFFFDA044u, bytes);
    ASSERT_EQ(mp2l2::dequant_ungrouped(0, 12, 4), 43690);
    ASSERT_EQ(mp2l2::dequant_ungrouped(3, 12, 4), 21845);
    for (int blk = 0; blk < 36; ++blk) {
        EXPECT_EQ(out_.subband_samples[0][blk][5], 43690) << "block " << blk;
        EXPECT_EQ(out_.subband_samples[1][blk][5], 21845) << "block " << blk;
    }
    expect_samples(out_, model(f));
}

TEST_F(DecodeLayer2, AllZeroAllocationReadsOnlyTheAllocationFields) {
    struct Case {
        uint32_t header;
        const char *what;
        int allocation_bits, nch, sblimit;
    };
    constexpr Case CASES[] = {
        {0xFFFDA004u, "table 1, stereo", 2 * 94, 2, 30},
        {0xFFF480C4u, "table 4, mono", 75, 1, 30},
        {0xFFFD4404u, "table 2, stereo", 2 * 26, 2, 8},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        w.put(0, c.allocation_bits);
        w.put(MARKER, 16);
        decode(out_, c.header, w.finish());
        for (int ch = 0; ch < 2; ++ch)
            for (int blk = 0; blk < 36; ++blk)
                for (int sb = 0; sb < 32; ++sb)
                    if (ch < c.nch || sb >= c.sblimit) {
                        ASSERT_EQ(out_.subband_samples[ch][blk][sb], 0) << ch << " " << blk << " " << sb;
                    }
    }
}

// A 5-bit grouped code (3 steps) holds three digits, lowest first; code 31 gives 1, 1 and 3, and
// the 3 must reach the dequantiser unreduced.
TEST_F(DecodeLayer2, GroupedCodeDigits) {
    Frame f = empty_frame(1, 0, 27);  // mono, table 0
    f.alloc[0][0] = 1;                // subband 0, allocation 1: 3 steps, one 5-bit code
    f.scfsi[0][0] = 2;
    f.scf[0][0][0] = 0;
    for (auto &group : f.code[0][0]) group[0] = 13;  // digits 1, 1, 1: all zero samples
    f.code[0][0][0][0] = 31;
    f.code[0][0][1][0] = 5;  // digits 2, 1, 0
    decode(out_, 0xFFFD50C4u, frame_bytes(f));
    const int32_t want[6] = {0, 0, 2 * 43691, 43691, 0, -43691};
    for (int blk = 0; blk < 6; ++blk) EXPECT_EQ(out_.subband_samples[0][blk][0], want[blk]) << "block " << blk;
    expect_samples(out_, model(f));
}

// Selection codes 0 to 3 in subbands 0 to 3, with scale factors 1, 4 and 7 transmitted as far as
// each code asks: the three parts of 12 blocks take them as the standard's table says.
TEST_F(DecodeLayer2, ScaleFactorSelection) {
    Frame f = empty_frame(1, 0, 27);
    const uint8_t alloc[4] = {3, 3, 3, 5};  // 15 steps, 4-bit codes, in both record kinds
    for (int sb = 0; sb < 4; ++sb) {
        f.alloc[0][sb] = alloc[sb];
        f.scfsi[0][sb] = uint8_t(sb);
        f.scf[0][sb][0] = 1;
        f.scf[0][sb][1] = 4;
        f.scf[0][sb][2] = 7;
        for (auto &group : f.code[0][sb])
            for (uint32_t &c : group) c = 14;
    }
    decode(out_, 0xFFFD50C4u, frame_bytes(f));
    constexpr int PARTS[4][3] = {{1, 4, 7}, {1, 1, 4}, {1, 1, 1}, {1, 4, 4}};
    for (int sb = 0; sb < 4; ++sb)
        for (int blk = 0; blk < 36; ++blk)
            EXPECT_EQ(out_.subband_samples[0][blk][sb], mp2l2::dequant_ungrouped(PARTS[sb][blk / 12], 14, 4))
                << "scfsi " << sb << " block " << blk;
    expect_samples(out_, model(f));
}

}  // namespace
