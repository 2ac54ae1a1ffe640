// Frame reports, MP2L2_dec_Finish and MP2L2_dec_GetStreamState: every frame of clean streams
// reported with the fields and positions an independent walk by the standard's rules gives, every
// consumed byte accounted for on damaged ones, the CRC-16 status, bytes held after a given-up
// free-format measurement examined again, and the output room on hostile input.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame_walker.h"
#include "host_loops.h"
#include "programs.h"
#include "signals.h"
#include "stream_corpus.h"
#include "test_files.h"

namespace mp2l2_test {
namespace {

namespace fs = std::filesystem;

// Everything a report says about the stream, that is all but where the PCM went in a call.
bool same_frame(const MP2L2_dec_FrameReport &a, const MP2L2_dec_FrameReport &b) {
    MP2L2_dec_FrameReport x = a, y = b;
    x.pcm_offset = y.pcm_offset = 0;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// The ways a host feeds the stream; the reports and the PCM must not depend on them.
struct Feeding {
    const char *name;
    size_t chunk;           // 0: the whole stream at once
    uint32_t frame_budget;  // MP2L2_dec_Frame with this GetSize input; 0: MP2L2_dec
};
constexpr Feeding FEEDINGS[] = {{"whole", 0, 0}, {"bytes", 1, 0}, {"333", 333, 0}, {"frame-call", 500, 1}};

Reported decode_fed(const Bytes &b, const Feeding &f) {
    return decode_reporting(b, fixed_chunks(f.chunk ? f.chunk : b.size()), f.frame_budget);
}

void expect_same_everywhere(const Bytes &b, const Reported &ref, const std::string &name) {
    for (const Feeding &f : FEEDINGS) {
        const Reported got = decode_fed(b, f);
        EXPECT_EQ(got.d.pcm, ref.d.pcm) << name << ", " << f.name;
        ASSERT_EQ(got.reports.size(), ref.reports.size()) << name << ", " << f.name;
        for (size_t i = 0; i < ref.reports.size(); ++i)
            EXPECT_TRUE(same_frame(got.reports[i], ref.reports[i])) << name << ", " << f.name << ", frame " << i;
    }
}

struct Expected {
    std::vector<WalkedFrame> frames;
    bool crc_valid = true;  // the stream's CRC words are right (encoders, compliance streams)
};

// Each report against the frame the walk found there.
void expect_reports_match(const Reported &got, const Bytes &b, const Expected &e, const std::string &name) {
    ASSERT_EQ(got.reports.size(), e.frames.size()) << name;
    int32_t cut_rest = 0;  // bytes of the previous frame beyond 1792, passed over before this one
    for (size_t i = 0; i < e.frames.size(); ++i) {
        const MP2L2_dec_FrameReport &r = got.reports[i];
        const WalkedFrame &w = e.frames[i];
        const uint32_t h = word_at(b, w.offset);
        SCOPED_TRACE(name + ", frame " + std::to_string(i));
        EXPECT_EQ(r.position, w.offset);
        EXPECT_EQ(r.frame_index, i);
        EXPECT_EQ(r.header, h);
        EXPECT_EQ(r.announced_bytes, w.length);
        EXPECT_EQ(r.assembled_bytes, std::min(w.length, 1792));
        EXPECT_EQ(r.skipped_bytes, uint64_t(cut_rest));
        cut_rest = w.length - r.assembled_bytes;
        EXPECT_EQ(r.version, w.header.version);
        EXPECT_EQ(r.layer, w.header.layer);
        EXPECT_EQ(r.sample_rate, w.header.sample_rate);
        EXPECT_EQ(r.channels, w.header.channels);
        EXPECT_EQ(r.padding, w.header.padding);
        EXPECT_EQ(r.bitrate_index, int32_t((h >> 12) & 15));
        if (w.header.bitrate_kbps != 0) {
            EXPECT_EQ(r.bit_rate, 1000 * w.header.bitrate_kbps);
        }
        EXPECT_EQ(r.mode, int32_t((h >> 6) & 3));
        EXPECT_EQ(r.mode_extension, int32_t((h >> 4) & 3));
        EXPECT_EQ(r.crc_present, int32_t(((h >> 16) & 1) ^ 1));
        EXPECT_EQ(r.private_bit, int32_t((h >> 8) & 1));
        EXPECT_EQ(r.copyright, int32_t((h >> 3) & 1));
        EXPECT_EQ(r.original, int32_t((h >> 2) & 1));
        EXPECT_EQ(r.emphasis, int32_t(h & 3));
        if (!r.crc_present) {
            EXPECT_EQ(r.crc, MP2L2DEC_CRC_NONE);
        } else {
            EXPECT_EQ(r.crc_stored, uint32_t(b[w.offset + 4]) << 8 | b[w.offset + 5]);
            if (e.crc_valid) {
                EXPECT_EQ(r.crc, MP2L2DEC_CRC_OK);
            }
        }
    }
}

// A stream encoded by lame (Layer III, with CRC words: -p), or nullopt when lame is missing.
std::optional<Bytes> lame_stream(int32_t rate, int32_t channels) {
    if (!have_program("lame")) return std::nullopt;
    const fs::path dir = temp_dir();
    const std::string stem = "lame_" + std::to_string(rate) + "_" + std::to_string(channels);
    const std::string wav = (dir / (stem + ".wav")).string(), mp3 = (dir / (stem + ".mp3")).string();
    write_wav(wav, make_signal(rate, channels, 1.0, 3), rate, channels);
    if (run_program({"lame", "--quiet", "-p", "-t", "-b", "64", wav, mp3}) != 0) return std::nullopt;
    return read_file(mp3);
}

TEST(FrameReports, CleanStreamsReportEveryFrameAsTheStandardFramesIt) {
    struct Case {
        std::string name;
        Bytes bytes;
        Expected expected;
    };
    std::vector<Case> cases;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(MP2L2DEC_VECTORS_DIR, ec)) {
        if (e.path().extension() != ".bit") continue;
        Bytes b = read_file(e.path());
        cases.push_back({e.path().stem().string(), b, {walk_frames(b)}});
    }
    if (ec || cases.empty()) MP2L2_SKIP_OR_FAIL(std::string("no compliance vectors in ") + MP2L2DEC_VECTORS_DIR);
    for (const char *name : {"joint48", "mono44", "mpeg25_cut", "lsf22"}) {
        Bytes b = corpus_stream(name)->bytes;
        cases.push_back({name, b, {walk_frames(b), false}});  // the test writer's CRC words are dummies
    }
    {
        Bytes b = corpus_stream("free_writer")->bytes;  // its last frame comes from MP2L2_dec_Finish
        cases.push_back({"free_writer", b, {walk_free_format(b)}});
    }
    for (const char *name : {"twolame_joint", "twolame_free"}) {
        const std::optional<CorpusStream> s = corpus_stream(name);
        if (!s) MP2L2_SKIP_OR_FAIL("twolame is not installed");
        // twolame codes 44.1 kHz free-format frames against another allocation table than the
        // standard's for their rate (every decoder turns them into noise), so their CRC words cover
        // other bits: the reports rightly say they differ.
        const bool free = std::string(name) == "twolame_free";
        cases.push_back({name, s->bytes, {free ? walk_free_format(s->bytes) : walk_frames(s->bytes), !free}});
    }
    {  // free format whose allocation table is the standard's: its CRC words check
        EncodeRecipe r;
        r.rate = 48000;
        r.kbps = 192;
        r.crc = true;
        r.free_format = true;
        r.seconds = 0.5;
        const std::optional<Bytes> b = encode(r);
        if (!b) MP2L2_SKIP_OR_FAIL("twolame is not installed");
        cases.push_back({"twolame_free48_crc", *b, {walk_free_format(*b)}});
    }
    for (auto [rate, channels] : {std::pair{44100, 2}, std::pair{22050, 1}}) {
        const std::optional<Bytes> b = lame_stream(rate, channels);
        if (!b) MP2L2_SKIP_OR_FAIL("lame is not installed");
        cases.push_back({"lame_" + std::to_string(rate), *b, {walk_frames(*b)}});
    }
    for (const Case &c : cases) {
        ASSERT_FALSE(c.expected.frames.empty()) << c.name;
        const Reported whole = decode_fed(c.bytes, FEEDINGS[0]);
        expect_reports_match(whole, c.bytes, c.expected, c.name);
        // Reports change nothing: the PCM is that of an instance without them.
        const Pcm plain = decode_whole(c.bytes, 4).pcm;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), whole.d.pcm.begin())) << c.name;
        expect_same_everywhere(c.bytes, whole, c.name);
    }
}

// Every consumed byte is in a frame, passed over before the next one, or still held; positions
// follow from that on damaged streams too.
TEST(FrameReports, EveryByteIsAccountedFor) {
    for (const std::string &name : corpus_names()) {
        const std::optional<CorpusStream> s = corpus_stream(name);
        if (!s) continue;  // the twolame streams are checked above
        const Reported got = decode_fed(s->bytes, FEEDINGS[2]);
        uint64_t at = 0;
        for (size_t i = 0; i < got.reports.size(); ++i) {
            const MP2L2_dec_FrameReport &r = got.reports[i];
            EXPECT_EQ(r.position, at + r.skipped_bytes) << name << ", frame " << i;
            EXPECT_EQ(r.frame_index, i);
            at = r.position + uint64_t(r.assembled_bytes);
            EXPECT_EQ(r.header, word_at(s->bytes, size_t(r.position))) << name << ", frame " << i;
        }
        EXPECT_LE(at, s->bytes.size()) << name;
        expect_same_everywhere(s->bytes, got, name);
    }
}

// One call that decodes mono and stereo frames: the reports say which PCM is which, so the host can
// split what it got.
TEST(FrameReports, OneCallMixingLayoutsCanBeSplit) {
    const Bytes b = corpus_stream("mixed")->bytes;
    const std::vector<WalkedFrame> walked = walk_frames(b);
    const Reported whole = decode_fed(b, FEEDINGS[0]);
    const Reported bytes = decode_fed(b, FEEDINGS[1]);  // one frame per call
    ASSERT_EQ(whole.reports.size(), walked.size());
    for (size_t i = 0; i < walked.size(); ++i) {
        EXPECT_EQ(whole.reports[i].channels, walked[i].header.channels) << "frame " << i;
        EXPECT_EQ(whole.reports[i].sample_rate, walked[i].header.sample_rate) << "frame " << i;
        const size_t n = size_t(whole.reports[i].pcm_bytes) / 2;
        EXPECT_TRUE(std::equal(whole.d.pcm.begin() + long(whole.pcm_at[i]),
                               whole.d.pcm.begin() + long(whole.pcm_at[i] + n),
                               bytes.d.pcm.begin() + long(bytes.pcm_at[i])))
            << "frame " << i;
    }
}

// Layer I frame, joint stereo with bound 4, 32 kbit/s at 48 kHz (32 bytes), with a CRC word over
// its bit allocation: 4 subbands x 2 channels and 28 shared, 4 bits each.
Bytes layer1_frame_with_crc(Rng &rng) {
    Bytes f(32, 0);
    const uint32_t h = 0xFFFE1440u;  // MPEG-1, Layer I, CRC, index 1, 48 kHz, joint stereo, bound 4
    for (int i = 0; i < 4; ++i) f[size_t(i)] = uint8_t(h >> (24 - 8 * i));
    for (size_t i = 6; i < f.size(); ++i) f[i] = uint8_t(rng.next());
    // ISO/IEC 11172-3 CRC-16, bit by bit: the header's last 16 bits, then the 144 allocation bits.
    uint32_t crc = 0xFFFF;
    auto feed = [&](uint32_t bit) {
        crc = ((crc >> 15) ^ bit) ? ((crc << 1) ^ 0x8005u) & 0xFFFFu : (crc << 1) & 0xFFFFu;
    };
    for (int i = 15; i >= 0; --i) feed((h >> i) & 1);
    for (int i = 0; i < 144; ++i) feed((f[6 + size_t(i) / 8] >> (7 - i % 8)) & 1u);
    f[4] = uint8_t(crc >> 8);
    f[5] = uint8_t(crc);
    return f;
}

// The CRC status follows the protected bits and nothing else; decoding ignores it.
TEST(FrameReports, CrcStatus) {
    const std::optional<CorpusStream> twolame = corpus_stream("twolame_joint");  // 128 kbit/s, CRC, padded
    if (!twolame) MP2L2_SKIP_OR_FAIL("twolame is not installed");
    const Bytes clean = twolame->bytes;
    const std::vector<WalkedFrame> walked = walk_frames(clean);
    ASSERT_GT(walked.size(), 6u);
    const size_t f3 = walked[3].offset;
    Rng rng(test_seed(91));
    Bytes layer1;
    for (int i = 0; i < 6; ++i) append(layer1, layer1_frame_with_crc(rng));
    struct Case {
        const char *what;
        Bytes stream;
        int32_t frame;   // the frame whose status is looked at
        int32_t status;  // expected for it; every other frame of the stream is OK
    };
    const Case cases[] = {
        {"clean", clean, 3, MP2L2DEC_CRC_OK},
        {"bit allocation flipped", with_bit_flipped(clean, f3 + 6, 7), 3, MP2L2DEC_CRC_MISMATCH},
        {"CRC word flipped", with_bit_flipped(clean, f3 + 5, 0), 3, MP2L2DEC_CRC_MISMATCH},
        {"private bit flipped (header's protected half)", with_bit_flipped(clean, f3 + 2, 0), 3, MP2L2DEC_CRC_MISMATCH},
        {"sample data flipped (unprotected)", with_bit_flipped(clean, walked[4].offset - 2, 3), 3, MP2L2DEC_CRC_OK},
        {"Layer I", layer1, 2, MP2L2DEC_CRC_OK},
        {"Layer I, allocation flipped", with_bit_flipped(layer1, 2 * 32 + 10, 4), 2, MP2L2DEC_CRC_MISMATCH},
    };
    for (const Case &c : cases) {
        const Reported got = decode_fed(c.stream, FEEDINGS[0]);
        ASSERT_GT(got.reports.size(), size_t(c.frame)) << c.what;
        for (size_t i = 0; i < got.reports.size(); ++i) {
            const MP2L2_dec_FrameReport &r = got.reports[i];
            const int32_t want = int32_t(i) == c.frame ? c.status : MP2L2DEC_CRC_OK;
            EXPECT_EQ(r.crc, want) << c.what << ", frame " << i;
            if (r.crc == MP2L2DEC_CRC_OK) {
                EXPECT_EQ(r.crc_computed, r.crc_stored) << c.what;
            }
        }
        EXPECT_EQ(got.d.pcm, decode_whole(c.stream, 4).pcm) << c.what;
    }
    // Without a CRC word there is nothing to check.
    const Reported none = decode_fed(corpus_stream("mono44")->bytes, FEEDINGS[0]);
    for (const MP2L2_dec_FrameReport &r : none.reports) EXPECT_EQ(r.crc, MP2L2DEC_CRC_NONE);
}

// Layer I and Layer III frames are decoded as Layer II data: loud noise, not silence, not skipped.
// The reports are how a host knows to mute them.
TEST(FrameReports, OtherLayersDecodeAsNoiseAndSaySo) {
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const char *name : {"ILL2_layer1", "ILL2_layer3"}) {
        const fs::path p = fs::path(MP2L2DEC_VECTORS_DIR) / (std::string(name) + ".bit");
        if (!fs::exists(p)) MP2L2_SKIP_OR_FAIL("no compliance vectors in " + p.parent_path().string());
        streams.push_back({name, read_file(p)});
    }
    for (const auto &[name, bytes] : streams) {
        const Reported got = decode_fed(bytes, FEEDINGS[0]);
        ASSERT_FALSE(got.reports.empty()) << name;
        for (const MP2L2_dec_FrameReport &r : got.reports) EXPECT_NE(r.layer, 2) << name;
        double power = 0;
        size_t full_scale = 0;
        for (int16_t v : got.d.pcm) {
            power += double(v) * double(v);
            full_scale += v == 32767 || v == -32768;
        }
        const double rms = std::sqrt(power / double(got.d.pcm.size()));
        const double share = double(full_scale) / double(got.d.pcm.size());
        std::printf("[ figures  ] %s decoded as Layer II: RMS %.0f, %.1f %% of samples at full scale\n", name.c_str(),
                    rms, 100 * share);
        EXPECT_GT(rms, 15000) << name;
        EXPECT_GT(share, 0.15) << name;
    }
}

// A free-format header that no agreeing header follows within 1792 bytes is given up, and the bytes
// held behind it are examined again: a stream inside them loses nothing, however it is fed.
TEST(HeldBytes, AreExaminedAgainAfterAGivenUpMeasurement) {
    const Bytes clean44 = writer_stream(mono44(), 20, 31);  // 44.1 kHz: never agrees with a 48 kHz header
    const Bytes false48 = {0xFF, 0xFD, 0x04, 0x00, 0x5A};   // a free-format header at 48 kHz and a byte
    const Bytes false32 = {0xFF, 0xFD, 0x08, 0x00};         // and one at 32 kHz
    Bytes nested = false48;                                 // a second give-up inside the bytes held
    nested.resize(200, 0);
    append(nested, false32);
    nested.resize(900, 0);
    struct Case {
        const char *what;
        Bytes prefix;
    };
    const Case cases[] = {{"5 bytes with a false free-format header", false48},
                          {"a give-up inside the bytes held", nested}};
    const Decoded ref = decode_whole(clean44);
    for (const Case &c : cases) {
        Bytes s = c.prefix;
        append(s, clean44);
        for (const Feeding &f : FEEDINGS) {
            const Reported got = decode_fed(s, f);
            EXPECT_EQ(got.d.pcm, ref.pcm) << c.what << ", " << f.name;
            ASSERT_FALSE(got.reports.empty());
            EXPECT_EQ(got.reports[0].position, c.prefix.size()) << c.what << ", " << f.name;
            EXPECT_EQ(got.reports[0].skipped_bytes, c.prefix.size()) << c.what << ", " << f.name;
        }
    }
}

// One header byte damaged into a free-format header of another sampling frequency: the measurement
// runs 1792 bytes and is given up; the frames inside those bytes are decoded, only the damaged one
// is lost (low-rate streams hold many frames in 1792 bytes).
TEST(HeldBytes, ADamagedHeaderCostsOneFrame) {
    const HeaderFields streams[] = {
        {2, 2, 1, 2, false, 0, 3, 0},  // MPEG-2, 8 kbit/s, 16 kHz, single channel: 72-byte frames
        {1, 2, 4, 1, false, 0, 3, 0},  // MPEG-1, 32 kbit/s, 48 kHz, single channel: 96-byte frames
    };
    for (const HeaderFields &h : streams) {
        const Bytes clean = writer_stream(h, 60, 32);
        const std::vector<WalkedFrame> walked = walk_frames(clean);
        ASSERT_EQ(walked.size(), 60u);
        Bytes damaged = clean;
        damaged[walked[10].offset + 2] = 0;  // free format, 44.1 kHz (or 22.05 kHz), no padding
        for (const Feeding &f : FEEDINGS) {
            const Reported got = decode_fed(damaged, f);
            EXPECT_EQ(got.reports.size(), walked.size() - 1) << h.sr_index << ", " << f.name;
            for (const MP2L2_dec_FrameReport &r : got.reports) EXPECT_NE(r.position, walked[10].offset);
        }
    }
}

// MP2L2_dec_Frame may stop with bytes held for re-examination when its budget runs out; the host's
// next call, which passes bytes_left again, decodes them first.
TEST(HeldBytes, BudgetKeepsThemForTheNextCall) {
    // The false header, then 44.1 kHz frames that lie inside the bytes held, and zeros.
    Bytes s = {0xFF, 0xFD, 0x04, 0x00};
    append(s, writer_stream({1, 2, 1, 0, false, 0, 3, 0}, 12, 33));  // 32 kbit/s, 44.1 kHz: 104 bytes
    s.resize(1800, 0);
    const Decoded ref = decode_whole(slice(s, 4, s.size()));
    ASSERT_EQ(ref.total_bytes, 12 * 2304);
    MP2L2_dec_State *dec = nullptr;
    ASSERT_EQ(MP2L2_dec_init(&dec), 0);
    int32_t room = 0;
    ASSERT_EQ(MP2L2_dec_GetSize(&dec, 1, &room), 0);  // 13824: five single-channel frames per call
    std::vector<int16_t> out(size_t(room) / 2);
    Pcm pcm;
    const int32_t want_frames[] = {5, 5, 2};
    int32_t left = int32_t(s.size());
    for (int32_t frames : want_frames) {
        MP2L2_dec_FrameOutput o{};
        o.buffer = out.data();
        ASSERT_EQ(MP2L2_dec_Frame(dec, s.data() + s.size() - size_t(left), left, &o), 0);
        EXPECT_EQ(o.frame_count, frames);
        pcm.insert(pcm.end(), out.begin(), out.begin() + o.total_bytes / 2);
        left = o.bytes_left;
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(pcm, ref.pcm);
    MP2L2_dec_deInit(dec);
}

// What the instance holds between calls, and MP2L2_dec_Finish on the last free-format frame.
TEST(StreamState, AssemblyStatesAndFinish) {
    Rng rng(34);
    const Bytes fixed = writer_stream(joint48(), 3, 35);  // 384-byte frames
    const Bytes free = free_stream({1, 2, 0, 1, false, 0, 0, 0}, 500, 3, rng, {0, 1, 0});
    struct Case {
        const char *what;
        Bytes bytes;
        int32_t assembly;
        uint64_t held, skipped, frames;
        int32_t announced;
    };
    const Case cases[] = {
        {"three bytes", slice(fixed, 0, 3), MP2L2DEC_SEEKING, 3, 0, 0, 0},
        {"junk byte, header and 10 bytes",
         [&] {
             Bytes b = {0x00};
             append(b, slice(fixed, 0, 14));
             return b;
         }(),
         MP2L2DEC_FILLING, 14, 1, 0, 384},
        {"free-format frame measuring", slice(free, 0, 300), MP2L2DEC_MEASURING, 300, 0, 0, 0},
        {"successor's header taken", slice(free, 0, 504), MP2L2DEC_SEEKING, 4, 0, 1, 0},
        {"a frame and a half", slice(fixed, 0, 576), MP2L2DEC_FILLING, 192, 0, 1, 384},
    };
    for (const Case &c : cases) {
        MP2L2_dec_State *dec = nullptr;
        ASSERT_EQ(MP2L2_dec_init(&dec), 0);
        std::vector<int16_t> out(4 * 2304);
        MP2L2_dec_Output o{out.data(), 0, 0, 0, 0, 0};
        ASSERT_EQ(MP2L2_dec(dec, c.bytes.data(), int32_t(c.bytes.size()), &o), 0);
        MP2L2_dec_StreamState st{};
        st.struct_size = sizeof st;
        ASSERT_EQ(MP2L2_dec_GetStreamState(dec, &st), 0);
        EXPECT_EQ(st.assembly, c.assembly) << c.what;
        EXPECT_EQ(st.bytes_consumed, c.bytes.size()) << c.what;
        EXPECT_EQ(st.held_bytes, c.held) << c.what;
        EXPECT_EQ(st.skipped_bytes, c.skipped) << c.what;
        EXPECT_EQ(st.frames_decoded, c.frames) << c.what;
        EXPECT_EQ(st.announced_bytes, c.announced) << c.what;
        if (c.assembly != MP2L2DEC_SEEKING) {
            EXPECT_EQ(st.frame_position, c.bytes.size() - c.held) << c.what;
            EXPECT_EQ(st.header, word_at(c.bytes, size_t(st.frame_position))) << c.what;
        }
        MP2L2_dec_deInit(dec);
    }

    // A free-format frame still being measured at the end (here a stream of one frame) waits for a
    // successor header; MP2L2_dec_Finish ends it at the last byte, as a following header would.
    const Bytes one = slice(free, 0, 500);
    Bytes closed = one;
    append(closed, slice(free, 0, 4));
    const Decoded want = decode_whole(closed);
    ASSERT_EQ(want.total_bytes, 4608);
    EXPECT_EQ(decode_whole(one).total_bytes, 0);
    for (const Feeding &f : FEEDINGS) {
        const Reported got = decode_fed(one, f);
        EXPECT_EQ(got.d.pcm, want.pcm) << f.name;
        ASSERT_EQ(got.reports.size(), 1u) << f.name;
        EXPECT_EQ(got.reports[0].announced_bytes, 500);
        EXPECT_EQ(got.reports[0].bit_rate, 500 * 48000 / 144000 * 1000);
    }
}

TEST(StreamState, BadArgumentsAndSettings) {
    MP2L2_dec_State *dec = nullptr;
    ASSERT_EQ(MP2L2_dec_init(&dec), 0);
    MP2L2_dec_StreamState st{};
    st.struct_size = sizeof st - 1;
    EXPECT_EQ(MP2L2_dec_GetStreamState(dec, &st), -1);
    EXPECT_EQ(MP2L2_dec_GetStreamState(nullptr, &st), -1);
    EXPECT_EQ(MP2L2_dec_GetStreamState(dec, nullptr), -1);
    // A host that knows a longer record: the library writes its own fields and says how many.
    struct Longer {
        MP2L2_dec_StreamState s;
        uint64_t later_field;
    } longer{};
    longer.s.struct_size = sizeof longer;
    longer.later_field = 77;
    EXPECT_EQ(MP2L2_dec_GetStreamState(dec, &longer.s), 0);
    EXPECT_EQ(longer.s.struct_size, sizeof(MP2L2_dec_StreamState));
    EXPECT_EQ(longer.later_field, 77u);

    EXPECT_EQ(MP2L2_dec_SetFrameCallback(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(MP2L2_dec_Finish(nullptr, nullptr), -1);
    EXPECT_EQ(MP2L2_dec_Finish(dec, nullptr), -1);
    // Finish without a budget decodes nothing; on an empty instance it has nothing to decode.
    MP2L2_dec_FrameOutput fo{};
    EXPECT_EQ(MP2L2_dec_Finish(dec, &fo), 0);
    EXPECT_EQ(fo.frame_count, 0);

    // The registration stays across reset and flush; null removes it.
    int32_t frames = 0;
    auto count = [](void *user, const MP2L2_dec_FrameReport *) { ++*static_cast<int32_t *>(user); };
    ASSERT_EQ(MP2L2_dec_SetFrameCallback(dec, count, &frames), 0);
    const Bytes b = writer_stream(joint48(), 2, 36);
    std::vector<int16_t> out(4 * 2304);
    MP2L2_dec_Output o{out.data(), 0, 0, 0, 0, 0};
    ASSERT_EQ(MP2L2_dec(dec, b.data(), int32_t(b.size()), &o), 0);
    ASSERT_EQ(MP2L2_dec_reset(dec), 0);
    ASSERT_EQ(MP2L2_dec(dec, b.data(), int32_t(b.size()), &o), 0);
    ASSERT_EQ(MP2L2_dec_flush(dec), 0);
    ASSERT_EQ(MP2L2_dec(dec, b.data(), int32_t(b.size()), &o), 0);
    EXPECT_EQ(frames, 6);
    ASSERT_EQ(MP2L2_dec_SetFrameCallback(dec, nullptr, nullptr), 0);
    ASSERT_EQ(MP2L2_dec(dec, b.data(), int32_t(b.size()), &o), 0);
    EXPECT_EQ(frames, 6);
    MP2L2_dec_deInit(dec);
}

// Hostile input: the PCM of each MP2L2_dec call stays within the room the header documents,
// MP2L2DEC_ROOM_BYTES(n) = 4608 x (n / 4 + 2) bytes, whatever the instance holds, however the
// bytes arrive.
TEST(HostileInput, OutputStaysWithinTheDocumentedRoom) {
    const uint64_t seed = test_seed(37);
    Rng rng(seed);
    std::vector<std::pair<std::string, Bytes>> cases;
    {  // a 3-byte free-format frame, then its successor's 4-byte header completes a frame every 4 bytes
        Bytes b = {0xFF, 0xFD, 0x02};
        for (int i = 0; i < 4000; ++i) append(b, {0xFF, 0xFD, 0x00, 0x00});
        cases.push_back({"four-byte frames", b});
    }
    {  // 3-byte frames measured anew after every rejected word
        Bytes b;
        for (int i = 0; i < 2000; ++i) append(b, {0xFF, 0xFD, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0x00});
        cases.push_back({"measured 3-byte frames", b});
    }
    {  // a given-up measurement whose 1791 held bytes are four-byte frames of another rate
        Bytes b = {0xFF, 0xFD, 0x04, 0x00, 0xFF, 0xFD, 0x02};
        while (b.size() < 1900) append(b, {0xFF, 0xFD, 0x00, 0x00});
        cases.push_back({"four-byte frames held for re-examination", b});
    }
    for (int round = 0; round < 8; ++round) {
        static constexpr uint8_t ALPHABET[] = {0xFF, 0xFD, 0xFC, 0x00, 0x02, 0x04, 0xFF, 0xF3};
        Bytes b(20000);
        for (uint8_t &x : b) x = ALPHABET[rng.range(0, 7)];
        cases.push_back({"header-byte soup " + std::to_string(round), b});
    }
    for (const auto &[what, bytes] : cases) {
        for (size_t chunk : {size_t(1), size_t(5), size_t(4096), bytes.size()}) {
            MP2L2_dec_State *dec = nullptr;
            ASSERT_EQ(MP2L2_dec_init(&dec), 0);
            double worst_ratio = 0;  // PCM written against the figure of MP2L2_dec_GetSize
            for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
                const size_t n = std::min(chunk, bytes.size() - pos);
                const size_t room = size_t(MP2L2DEC_ROOM_BYTES(n));
                std::vector<int16_t> out(room / 2 + 4608);
                MP2L2_dec_Output o{out.data(), 0, 0, 0, 0, 0};
                ASSERT_EQ(MP2L2_dec(dec, bytes.data() + pos, int32_t(n), &o), 0);
                ASSERT_LE(size_t(o.total_bytes), room) << what << ", chunks of " << chunk << ", at " << pos;
                worst_ratio = std::max(worst_ratio, double(o.total_bytes) / double((n / 200 + 6) * 2304));
            }
            if (chunk == 4096)
                std::printf("[ figures  ] %s: up to %.1f x the GetSize figure per 4096-byte chunk\n", what.c_str(),
                            worst_ratio);
            MP2L2_dec_deInit(dec);
        }
    }
}

}  // namespace
}  // namespace mp2l2_test
