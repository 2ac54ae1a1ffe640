// The frame policy (MP2L2_dec_SetFramePolicy) and what reports say of a frame's audio data: frames
// of other layers left out without a trace, frames whose audio data overruns them muted, and the
// bit figures of every frame against what the frame writer wrote.
#include <gtest/gtest.h>

#include "decode_path.h"
#include "frame_walker.h"
#include "host_loops.h"
#include "stream_corpus.h"
#include "test_files.h"

namespace mp2l2_test {
namespace {

// A stream decoded with reports under a policy, through MP2L2_dec in chunks (0: the whole stream)
// or MP2L2_dec_Frame with a small budget, finished.
Reported decode_with_policy(const Bytes &b, uint32_t policy, size_t chunk, bool frame_call = false) {
    PolicyScope scope(policy);
    return decode_reporting(b, fixed_chunks(chunk ? chunk : b.size()), frame_call ? 1 : 0);
}

// A frame of another layer (or the reserved version bits) with its own length, its bytes after
// the header random but free of sync words.
Bytes foreign_frame(uint32_t header, int32_t length, Rng &rng) {
    Bytes f(static_cast<size_t>(length));
    put_header(f, 0, header);
    for (size_t i = 4; i < f.size(); ++i) f[i] = uint8_t(rng.range(0, 0xFE));
    return f;
}

struct Foreign {
    const char *what;
    uint32_t header;
    int32_t length;
};

// Layer I, Layer III and a reserved-version frame at the stream's own rate (44.1 kHz stereo), each
// framed by its own length rule.
const Foreign FOREIGN[] = {
    {"Layer I", header_word({1, 1, 8, 0, false, 0, 0, 0}), (12 * 256000 / 44100) * 4},  // 256 kbit/s
    {"Layer III", header_word({1, 3, 9, 0, false, 0, 0, 0}), 144 * 128000 / 44100},     // 128 kbit/s
    {"reserved version", (header_word({2, 2, 8, 0, false, 0, 0, 0}) & ~(3u << 19)) | (1u << 19),
     144 * 64000 / 11025},  // read as MPEG 2.5, 11.025 kHz, 64 kbit/s
};

TEST(FramePolicy, ForeignFramesLeaveNoTrace) {
    const HeaderFields stereo44{1, 2, 11, 0, false, 0, 0, 0};  // 192 kbit/s: 626 or 627 bytes
    const Bytes clean = writer_stream(stereo44, 16, 61);
    const std::vector<WalkedFrame> frames = walk_frames(clean);
    ASSERT_EQ(frames.size(), 16u);
    Rng rng(62);
    Bytes mixed;
    std::vector<uint64_t> foreign_at;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == 3 || i == 8 || i == 12) {
            const Foreign &f = FOREIGN[i == 3 ? 0 : i == 8 ? 1 : 2];
            foreign_at.push_back(mixed.size());
            append(mixed, foreign_frame(f.header, f.length, rng));
        }
        append(mixed, slice(clean, frames[i].offset, size_t(frames[i].length)));
    }
    for (const DecodePath path : ALL_DECODE_PATHS) {
        DecodePathScope paths(path);
        if (!paths.ok()) continue;
        for (const int32_t arithmetic : {MP2L2DEC_ARITHMETIC_LEGACY, MP2L2DEC_ARITHMETIC_ACCURATE}) {
            ArithmeticScope a(arithmetic);
            SCOPED_TRACE(std::string(decode_path_name(path)) + (arithmetic ? ", accurate" : ", legacy"));
            const Reported want = decode_with_policy(clean, 0, 0);
            // By default they decode as Layer II: noise in the output and in what follows.
            const Reported legacy = decode_with_policy(mixed, 0, 0);
            EXPECT_EQ(legacy.d.pcm.size(), want.d.pcm.size() + 3 * 2304);
            for (const size_t chunk : {size_t(0), size_t(1), size_t(333)}) {
                for (const bool frame_call : {false, true}) {
                    if (frame_call && chunk != 333) continue;
                    const Reported got = decode_with_policy(mixed, MP2L2DEC_POLICY_SKIP_FOREIGN, chunk, frame_call);
                    EXPECT_EQ(got.d.pcm, want.d.pcm) << "chunks of " << chunk << (frame_call ? ", frame call" : "");
                    ASSERT_EQ(got.reports.size(), 19u);
                    size_t skipped = 0;
                    for (size_t i = 0; i < got.reports.size(); ++i) {
                        const MP2L2_dec_FrameReport &r = got.reports[i];
                        EXPECT_EQ(r.frame_index, i);
                        if (r.disposition != MP2L2DEC_FRAME_SKIPPED) {
                            EXPECT_EQ(r.layer, 2);
                            EXPECT_EQ(r.pcm_bytes, 4608);
                            continue;
                        }
                        ASSERT_LT(skipped, 3u);
                        EXPECT_EQ(r.position, foreign_at[skipped]);
                        EXPECT_EQ(r.layer, skipped == 0 ? 1 : skipped == 1 ? 3 : 2);
                        EXPECT_EQ(r.version, skipped == 2 ? 0 : 1);
                        EXPECT_EQ(r.pcm_bytes, 0);
                        EXPECT_EQ(r.skipped_bytes, 0u);
                        EXPECT_EQ(r.side_info_bits + r.sample_bits, 0);
                        ++skipped;
                    }
                    EXPECT_EQ(skipped, 3u);
                }
            }
        }
    }
}

// A skipped frame writes nothing, so MP2L2_dec_Frame's count and the descriptor skip it too.
TEST(FramePolicy, SkippedFramesAreNotCountedAsWritten) {
    Rng rng(63);
    const Bytes only_foreign = foreign_frame(FOREIGN[0].header, FOREIGN[0].length, rng);
    Bytes two = only_foreign;
    append(two, only_foreign);
    MP2L2_dec_State *dec = nullptr;
    ASSERT_EQ(MP2L2_dec_init(&dec), 0);
    ASSERT_EQ(MP2L2_dec_SetFramePolicy(dec, MP2L2DEC_POLICY_SKIP_FOREIGN), 0);
    int32_t budget = 0;
    ASSERT_EQ(MP2L2_dec_GetSize(&dec, 1000, &budget), 0);
    std::vector<int16_t> out(size_t(budget) / 2);
    MP2L2_dec_FrameOutput o{};
    o.buffer = out.data();
    o.sample_rate_hz = -7;
    o.num_channels = -7;
    ASSERT_EQ(MP2L2_dec_Frame(dec, two.data(), int32_t(two.size()), &o), 0);
    EXPECT_EQ(o.frame_count, 0);
    EXPECT_EQ(o.total_bytes, 0);
    EXPECT_EQ(o.bytes_left, 0);
    EXPECT_EQ(o.sample_rate_hz, -7);
    EXPECT_EQ(o.num_channels, -7);
    MP2L2_dec_StreamState st{};
    st.struct_size = sizeof st;
    ASSERT_EQ(MP2L2_dec_GetStreamState(dec, &st), 0);
    EXPECT_EQ(st.frames_decoded, 2u);  // frames of the stream, written or not
    EXPECT_EQ(MP2L2_dec_SetFramePolicy(dec, 0x80000000u), MP2L2DEC_ERR_ARGUMENT);
    MP2L2_dec_deInit(dec);
}

// The audio data a frame writer wrote, counted apart: side information, then sample codes.
AudioContent content_for(const HeaderFields &h, int32_t length, Rng &rng) {
    const ReferenceHeader parsed = reference_header(header_word(h));
    const int32_t table = iso_table(h.version, parsed.bitrate_kbps, parsed.channels, parsed.sample_rate);
    return random_content(table, parsed.channels, bound_for(h, table), (length - 4 - (h.crc ? 2 : 0)) * 8, rng);
}

int32_t side_info_bits(const AudioContent &a) {
    const AllocTable &t = alloc_table(a.table);
    int32_t bits = 0;
    for (int32_t sb = 0; sb < t.sblimit; ++sb) {
        bits += t.run(sb).nbal * (sb < a.bound ? a.channels : 1);
        for (int32_t ch = 0; ch < a.channels; ++ch)
            if (a.allocation[ch][sb] != 0) bits += 2 + 6 * scale_count(a.scfsi[ch][sb]);
    }
    return bits;
}

TEST(FramePolicy, ReportsCountTheAudioDataBits) {
    const HeaderFields headers[] = {
        {1, 2, 11, 0, false, 0, 0, 0},  // stereo, table 1
        {1, 2, 8, 1, true, 0, 1, 1},    // joint stereo, bound 8, CRC
        {1, 2, 4, 1, false, 0, 3, 0},   // mono, table 2
        {2, 2, 8, 0, true, 0, 1, 3},    // MPEG-2, joint, bound 16
        {25, 2, 6, 2, false, 0, 3, 0},  // MPEG 2.5 mono
    };
    Rng rng(64);
    for (const HeaderFields &h : headers) {
        const int32_t length = reference_header(header_word(h)).length;
        Bytes stream;
        std::vector<AudioContent> contents;
        for (int i = 0; i < 6; ++i) {
            contents.push_back(content_for(h, length, rng));
            append(stream, write_frame(h, contents.back(), length));
        }
        const Reported got = decode_with_policy(stream, 0, 0);
        ASSERT_EQ(got.reports.size(), contents.size());
        for (size_t i = 0; i < contents.size(); ++i) {
            const MP2L2_dec_FrameReport &r = got.reports[i];
            EXPECT_EQ(r.audio_bits, (length - 4 - (h.crc ? 2 : 0)) * 8);
            EXPECT_EQ(r.side_info_bits, side_info_bits(contents[i])) << "frame " << i;
            EXPECT_EQ(r.side_info_bits + r.sample_bits, audio_bits(contents[i])) << "frame " << i;
            EXPECT_LE(r.side_info_bits + r.sample_bits, r.audio_bits);
            EXPECT_EQ(r.disposition, MP2L2DEC_FRAME_DECODED);
        }
    }
}

// A frame whose allocation asks for more bits than it holds decodes to a loud burst by default;
// muted, it decodes as a frame without allocations would: the frames before it ring out.
TEST(FramePolicy, OverrunFramesAreReportedAndMutedOnRequest) {
    const HeaderFields h{1, 2, 6, 0, false, 0, 3, 0};  // 44.1 kHz mono 96 kbit/s
    const Bytes clean = writer_stream(h, 12, 65);
    const std::vector<WalkedFrame> frames = walk_frames(clean);
    ASSERT_EQ(frames.size(), 12u);
    Bytes overrun = clean, silent = clean;
    const size_t at = frames[6].offset;
    for (size_t i = at + 4; i < at + 20; ++i) overrun[i] = 0xEE;  // every allocation near its top
    for (size_t i = at + 4; i < at + size_t(frames[6].length); ++i) silent[i] = 0;
    const Reported muted = decode_with_policy(overrun, MP2L2DEC_POLICY_MUTE_OVERRUN, 0);
    const Reported quiet = decode_with_policy(silent, 0, 0);
    const Reported loud = decode_with_policy(overrun, 0, 0);
    ASSERT_EQ(muted.reports.size(), 12u);
    const MP2L2_dec_FrameReport &r = muted.reports[6];
    EXPECT_EQ(r.disposition, MP2L2DEC_FRAME_MUTED);
    EXPECT_GT(r.side_info_bits + r.sample_bits, r.audio_bits);
    std::printf("[ figures  ] damaged frame: %d side-information and %d sample bits in %d\n", r.side_info_bits,
                r.sample_bits, r.audio_bits);
    EXPECT_EQ(loud.reports[6].disposition, MP2L2DEC_FRAME_DECODED);
    EXPECT_EQ(loud.reports[6].side_info_bits, r.side_info_bits);
    for (size_t i = 0; i < 12; ++i) {
        if (i != 6) {
            EXPECT_EQ(muted.reports[i].disposition, MP2L2DEC_FRAME_DECODED) << i;
        }
    }
    EXPECT_EQ(muted.d.pcm, quiet.d.pcm);
    EXPECT_NE(loud.d.pcm, quiet.d.pcm);
    int32_t loud_peak = 0;
    for (size_t i = 6 * 1152; i < 7 * 1152; ++i) loud_peak = std::max(loud_peak, std::abs(int32_t(loud.d.pcm[i])));
    std::printf("[ figures  ] its default decoding peaks at %d\n", loud_peak);
}

}  // namespace
}  // namespace mp2l2_test
