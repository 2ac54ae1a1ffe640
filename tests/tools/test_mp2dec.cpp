// mp2dec as a user runs it: its PCM against the library's own for the same stream, its WAV files read
// back by libsndfile, pipes, parallel inputs, --info and --check, wrapped and tagged inputs, channel
// selection, and every error case with its message, its exit status and no file left behind.
#include <gtest/gtest.h>

#include "layer2_writer.h"
#include "tool_support.h"

namespace {

namespace fs = std::filesystem;
using namespace mp2l2_test;
using namespace mp2dec_test;

// ---------------------------------------------------------------------------------------------
// PCM and headers

// Damage: runs of garbage between frames and overwritten frame data, so that the assembly
// resynchronises several times.
Bytes damaged(const Bytes &clean) {
    Bytes b = clean;
    Rng rng(test_seed(20251222));
    const auto frames = walk_frames(clean);
    for (size_t i = 5; i < frames.size(); i += 17)
        for (int k = 0; k < 40; ++k) {
            const size_t at = frames[i].offset + 6 + size_t(rng.range(0, frames[i].length - 7));
            b[at] = uint8_t(rng.next());
        }
    Bytes out;
    size_t from = 0;
    for (size_t i = 9; i < frames.size(); i += 23) {
        append(out, slice(b, from, frames[i].offset - from));
        for (int k = 0, n = int(rng.range(1, 300)); k < n; ++k) out.push_back(uint8_t(rng.next() | 0xE0));
        from = frames[i].offset;
    }
    append(out, slice(b, from, b.size() - from));
    return out;
}

EncodeRecipe free_format() {
    EncodeRecipe s;
    s.free_format = true;
    s.kbps = 200;
    return s;
}

// A stream, and the stream whose library PCM mp2dec must write for it: the same one when it is
// clean, the clean stream behind junk (every false frame in the junk dropped, the decoder started
// over behind it), nothing for damage in the middle (there the frames written are counted).
struct DecodeCase {
    const char *name;
    std::function<Bytes()> make;
    std::function<std::optional<Bytes>()> written;
};

const std::vector<DecodeCase> &decode_cases() {
    auto same = [](std::function<Bytes()> make) { return [make] { return std::optional<Bytes>(make()); }; };
    auto mpeg2 = [] {
        EncodeRecipe s;
        s.rate = 24000;
        s.mode = 'j';
        s.kbps = 64;
        s.crc = true;
        return stream(s);
    };
    static const std::vector<DecodeCase> cases = {
        {"stereo_crc", [] { return stream(stereo_crc()); }, same([] { return stream(stereo_crc()); })},
        {"mono", [] { return stream(mono()); }, same([] { return stream(mono()); })},
        {"dual", [] { return stream(dual()); }, same([] { return stream(dual()); })},
        {"mpeg2_24k_joint", mpeg2, same(mpeg2)},
        {"free_format", [] { return stream(free_format()); }, same([] { return stream(free_format()); })},
        {"damaged", [] { return damaged(stream(stereo_crc())); }, [] { return std::optional<Bytes>(); }},
        // Garbage that reads as a free-format Layer I header: the library gives the measurement up
        // after 1792 bytes and searches the bytes held again.
        {"false_free_format_header",
         [] {
             Bytes b = {'x', 'y', 0xFF, 0xFF, 0x01};
             append(b, stream(stereo_crc()));
             return b;
         },
         same([] { return stream(stereo_crc()); })},
    };
    return cases;
}

class Mp2decDecode : public ::testing::TestWithParam<size_t> {};

// mp2dec writes the confirmed frames, and with --all-frames every frame exactly as the library
// decodes it; the WAV file holds the same PCM as the raw one.
TEST_P(Mp2decDecode, WritesTheLibrarysPcm) {
    NEED_TWOLAME();
    const DecodeCase &c = decode_cases()[GetParam()];
    const Bytes in = c.make();
    ASSERT_FALSE(in.empty());
    const fs::path d = test_dir();
    write_file(d / "in.mp2", in);

    RunResult r = mp2dec({"--all-frames", (d / "in.mp2").string(), "-o", (d / "all.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "all.raw")), library_pcm(in)));

    r = mp2dec({"-q", (d / "in.mp2").string()});  // default name beside the input
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Wav w = read_sndfile(d / "in.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const Decoded lib = decode_whole(in);  // the last frame is a genuine one in every case
    EXPECT_EQ(w.rate, lib.sample_rate_hz);
    EXPECT_EQ(w.channels, lib.num_channels);
    if (const std::optional<Bytes> written = c.written()) {
        EXPECT_TRUE(same_pcm(w.pcm, library_pcm(*written)));
        r = mp2dec({(d / "in.mp2").string(), "-o", (d / "out.raw").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "out.raw")), library_pcm(*written)));
    } else {
        // Every real frame is found again after the damage; none is lost, no false one is written.
        EXPECT_EQ(w.pcm.size(), walk_frames(stream(stereo_crc())).size() * 2304);
        write_file(d / "out.raw", {});
    }
    EXPECT_EQ(listing(d), (std::set<std::string>{"in.mp2", "all.raw", "out.raw", "in.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp2decDecode, ::testing::Range<size_t>(0, decode_cases().size()),
                         [](const auto &info) { return std::string(decode_cases()[info.param].name); });

// Free-format headers where a copy of the library's framing rules in the tool once went wrong: a
// successor-like word 3 bytes into a padded Layer I frame (which is no successor), a stream of one
// 12-byte Layer I frame ended by the end of the input, and a false header before a 44.1 kHz
// stream. --all-frames writes what the library decodes, at the right rate; by default the Layer I
// streams are refused and the false header is dropped.
struct EdgeCase {
    const char *name;
    std::function<Bytes()> make;
    int32_t rate;
    const char *refused;  // the message of the default run, or null when it writes the stream
};

Bytes padded_layer1_free_format() {
    const Bytes header = {0xFF, 0xFF, 0x06, 0xFF};  // MPEG-1 Layer I, free format, 48 kHz, padded
    Bytes b;
    for (int i = 0; i < 6; ++i) {
        append(b, header);
        b.resize(b.size() + 44, 0);
    }
    b[4] = 0xFF;  // with byte 3: FF FF 04, a word that agrees with the header 3 bytes in
    b[5] = 0x04;
    return b;
}

const std::vector<EdgeCase> &edge_cases() {
    static const std::vector<EdgeCase> cases = {
        {"padded_layer1_successor_3_bytes_in", padded_layer1_free_format, 48000, "an MPEG Layer I stream"},
        {"one_frame_ended_by_the_input", [] { return Bytes{0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0x1C, 0}; },
         44100, "an MPEG Layer I stream"},
        {"false_header_before_a_stream",
         [] {
             Bytes b = {0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0x00};
             append(b, stream(stereo_crc()));
             return b;
         },
         44100, nullptr},
    };
    return cases;
}

class Mp2decFreeFormatEdges : public ::testing::TestWithParam<size_t> {};

TEST_P(Mp2decFreeFormatEdges, AllFramesAsTheLibraryDecodesThem) {
    NEED_TWOLAME();
    const EdgeCase &c = edge_cases()[GetParam()];
    const Bytes in = c.make();
    const fs::path d = test_dir();
    write_file(d / "in.mp2", in);
    RunResult r = mp2dec({"-q", "--all-frames", (d / "in.mp2").string(), "-o", (d / "all.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_sndfile(d / "all.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, c.rate);
    EXPECT_TRUE(same_pcm(w.pcm, library_pcm(in)));
    r = mp2dec({"--all-frames", "--info", (d / "in.mp2").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(c.rate) + " Hz"), std::string::npos) << r.out;

    r = mp2dec({(d / "in.mp2").string(), "-o", (d / "out.wav").string()});
    if (c.refused != nullptr) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(d / "out.wav"));
    } else {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(same_pcm(read_sndfile(d / "out.wav").pcm, library_pcm(stream(stereo_crc()))));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp2decFreeFormatEdges, ::testing::Range<size_t>(0, edge_cases().size()),
                         [](const auto &info) { return std::string(edge_cases()[info.param].name); });

// --accurate: the library's accurate arithmetic, through raw and WAV output alike.
TEST(Mp2decDecode, AccurateGivesTheLibrarysAccuratePcm) {
    NEED_TWOLAME();
    const Bytes &in = stream(stereo_crc());
    ASSERT_FALSE(in.empty());
    const fs::path d = test_dir();
    write_file(d / "in.mp2", in);
    Pcm want;
    {
        ArithmeticScope accurate(MP2L2DEC_ARITHMETIC_ACCURATE);
        want = library_pcm(in);
    }
    ASSERT_NE(want, library_pcm(in));
    RunResult r = mp2dec({"--accurate", (d / "in.mp2").string(), "-o", (d / "out.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "out.raw")), want));
    r = mp2dec({"-q", "--accurate", (d / "in.mp2").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_sndfile(d / "in.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(same_pcm(w.pcm, want));
}

TEST(Mp2decStreaming, StdinToStdoutPipes) {
    NEED_TWOLAME();
    const Bytes &in = stream(stereo_crc());
    const std::string data(in.begin(), in.end());
    const Pcm want = library_pcm(in);
    RunSetup setup;
    setup.stdin_data = &data;
    // WAV on a pipe: sizes unknown, marked all ones.
    RunResult r = mp2dec({"-"}, setup);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), 44u);
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
    EXPECT_EQ(le32_at(r.out, 4), 0xFFFFFFFFu);
    EXPECT_EQ(r.out.substr(36, 4), "data");
    EXPECT_EQ(le32_at(r.out, 40), 0xFFFFFFFFu);
    EXPECT_TRUE(same_pcm(pcm_of(r.out.substr(44)), want));
    // Raw on a pipe.
    r = mp2dec({"-", "-o", "-", "--format", "raw"}, setup);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_of(r.out), want));
    // Standard output redirected to a file gets exact sizes.
    const fs::path d = test_dir();
    setup.stdout_file = (d / "redirected.wav").string();
    r = mp2dec({"-"}, setup);
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_sndfile(d / "redirected.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(same_pcm(w.pcm, want));
}

TEST(Mp2decStreaming, ClosedPipeEndsQuietly) {
    NEED_TWOLAME();
    const fs::path d = test_dir();
    write_file(d / "in.mp2", stream(stereo_crc()));
    RunSetup setup;
    setup.stdout_keep = 1000;
    const RunResult r = mp2dec({(d / "in.mp2").string(), "-o", "-"}, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Mp2decParallel, ParallelEqualsSerial) {
    NEED_TWOLAME();
    const fs::path d = test_dir();
    std::vector<std::string> names;
    const std::vector<EncodeRecipe> recipes = {stereo_crc(), mono(), dual()};
    for (size_t i = 0; i < 6; ++i) {
        const std::string n = "in" + std::to_string(i) + ".mp2";
        Bytes b = stream(recipes[i % 3]);
        if (i >= 3) b = damaged(b);
        write_file(d / n, b);
        names.push_back((d / n).string());
    }
    fs::create_directories(d / "serial");
    fs::create_directories(d / "parallel");
    auto run = [&](const char *jobs, const char *folder) {
        std::vector<std::string> args = {"-q", "-j", jobs, "-o", (d / folder).string()};
        args.insert(args.end(), names.begin(), names.end());
        return mp2dec(args);
    };
    ASSERT_EQ(run("1", "serial").status, 0);
    ASSERT_EQ(run("4", "parallel").status, 0);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string n = "in" + std::to_string(i) + ".wav";
        const Bytes one = read_file(d / "serial" / n);
        ASSERT_FALSE(one.empty()) << n;
        EXPECT_EQ(one, read_file(d / "parallel" / n)) << n;
    }
    // Reports come in input order whatever the thread count.
    std::vector<std::string> info1 = {"--info", "-j", "1"}, info4 = {"--info", "-j", "4"};
    info1.insert(info1.end(), names.begin(), names.end());
    info4.insert(info4.end(), names.begin(), names.end());
    const RunResult a = mp2dec(info1), b = mp2dec(info4);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_LT(a.out.find(names[0]), a.out.find(names[5]));
}

// ---------------------------------------------------------------------------------------------
// --info and --check

TEST(Mp2decInfo, TextAndJson) {
    NEED_TWOLAME();
    const fs::path d = test_dir();
    const Bytes &in = stream(stereo_crc());
    Bytes junk = {'x', 'y', 0xFF, 0x00, 1};
    Bytes b = junk;
    append(b, in);
    write_file(d / "in.mp2", b);
    const size_t frames = walk_frames(in).size();
    RunResult r = mp2dec({"--info", (d / "in.mp2").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &want :
         std::vector<std::string>{"MPEG-1 Layer II, 44100 Hz, stereo", "192 kbit/s", "CRC:         yes",
                                  "frames:      " + std::to_string(frames), "5 bytes before the first frame"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << " in\n" << r.out;
    EXPECT_EQ(listing(d), std::set<std::string>{"in.mp2"});

    r = mp2dec({"--info", "--json", (d / "in.mp2").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.front(), '{');
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
    char duration[64];
    std::snprintf(duration, sizeof duration, "\"duration\":%.6f", double(frames) * 1152.0 / 44100.0);
    for (const std::string &want :
         {std::string("\"version\":\"MPEG-1\""), std::string("\"layer\":2"), std::string("\"sample_rate\":44100"),
          std::string("\"bit_rate\":192000"), std::string("\"crc\":true"), "\"frames\":" + std::to_string(frames),
          std::string(duration), std::string("\"bytes_before_first_frame\":5"), std::string("\"free_format\":false")})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << " in " << r.out;
}

TEST(Mp2decInfo, FreeFormatAndResynchronisation) {
    NEED_TWOLAME();
    EncodeRecipe s;
    s.free_format = true;
    s.kbps = 200;
    const Bytes &in = stream(s);
    const auto frames = walk_free_format(in);
    const fs::path d = test_dir();
    write_file(d / "free.mp2", in);
    write_file(d / "damaged.mp2", damaged(stream(stereo_crc())));
    RunResult r = mp2dec({"--info", "--json", (d / "free.mp2").string(), (d / "damaged.mp2").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string first = r.out.substr(0, r.out.find('\n'));
    const std::string second = r.out.substr(r.out.find('\n') + 1);
    EXPECT_NE(first.find("\"free_format\":true"), std::string::npos) << first;
    EXPECT_NE(first.find("\"free_format_frame_bytes\":" + std::to_string(frames[0].length)), std::string::npos)
        << first;
    EXPECT_NE(first.find("\"frames\":" + std::to_string(frames.size()) + ","), std::string::npos) << first;
    EXPECT_EQ(second.find("\"resync_count\":0"), std::string::npos) << second;
    EXPECT_EQ(second.find("\"resync_bytes\":0"), std::string::npos) << second;
}

struct CheckCase {
    const char *name;
    EncodeRecipe encoding;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class Mp2decCheck : public ::testing::TestWithParam<CheckCase> {};

// The CRC covers the header's last 16 bits, the bit allocation and the scale-factor selection, whose
// extent depends on the allocation table, the channel count and the joint-stereo bound: clean
// streams of each kind pass, one corrupted CRC word is found, and so is a flipped allocation bit
// (which may also make the frame's audio data overrun it).
TEST_P(Mp2decCheck, CleanPassesAndEachCorruptionIsFound) {
    NEED_TWOLAME();
    const Bytes &clean = stream(GetParam().encoding);
    ASSERT_FALSE(clean.empty());
    const auto frames = walk_frames(clean);
    ASSERT_GT(frames.size(), 12u);
    const fs::path d = test_dir();
    write_file(d / "clean.mp2", clean);
    RunResult r = mp2dec({"--check", (d / "clean.mp2").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("no problems"), std::string::npos) << r.out;

    Bytes bad = clean;
    bad[frames[7].offset + 4] ^= 0x10;   // the CRC word of frame 7
    bad[frames[11].offset + 6] ^= 0x80;  // the first bit of frame 11's bit allocation
    write_file(d / "bad.mp2", bad);
    r = mp2dec({"-q", "--check", (d / "bad.mp2").string()});
    EXPECT_EQ(r.status, 3);
    const std::string p = (d / "bad.mp2").string();
    const size_t eol = r.out.find('\n');
    ASSERT_NE(eol, std::string::npos) << r.out;
    const std::string first = r.out.substr(0, eol), second = r.out.substr(eol + 1);
    EXPECT_EQ(first.rfind(p + ": byte " + std::to_string(frames[7].offset) + ", frame 7: CRC mismatch", 0), 0u)
        << r.out;
    EXPECT_EQ(second.rfind(p + ": byte " + std::to_string(frames[11].offset) + ", frame 11: CRC mismatch", 0), 0u)
        << r.out;
    // The flipped allocation bit may also make frame 11 ask for more bits than it holds.
    const bool overrun = r.out.find(p + ": byte " + std::to_string(frames[11].offset) +
                                    ", frame 11: audio data overruns the frame") != std::string::npos;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), overrun ? 3 : 2) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp2decCheck,
                         ::testing::Values(CheckCase{"stereo_44k_192", stereo_crc()},
                                           CheckCase{"joint_48k_128",
                                                     [] {
                                                         EncodeRecipe s = stereo_crc();
                                                         s.rate = 48000;
                                                         s.mode = 'j';
                                                         s.kbps = 128;
                                                         return s;
                                                     }()},
                                           CheckCase{"mono_32k_56",
                                                     [] {
                                                         EncodeRecipe s = mono();
                                                         s.rate = 32000;
                                                         s.kbps = 56;
                                                         s.crc = true;
                                                         return s;
                                                     }()},
                                           CheckCase{"mpeg2_16k_dual_64",
                                                     [] {
                                                         EncodeRecipe s = stereo_crc();
                                                         s.rate = 16000;
                                                         s.mode = 'd';
                                                         s.kbps = 64;
                                                         return s;
                                                     }()}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Mp2decCheck, ResynchronisationAndTruncationAreProblems) {
    NEED_TWOLAME();
    const Bytes &clean = stream(stereo_crc());
    const auto frames = walk_frames(clean);
    Bytes b = slice(clean, 0, frames[4].offset);
    const Bytes garbage = {0x12, 0x34, 0x56};
    append(b, garbage);
    append(b, slice(clean, frames[4].offset, frames[9].offset + 100 - frames[4].offset));
    const fs::path d = test_dir();
    write_file(d / "in.mp2", b);
    const RunResult r = mp2dec({"-q", "--check", (d / "in.mp2").string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("byte " + std::to_string(frames[4].offset) +
                         ", frame 4: resynchronised: 3 bytes skipped before the next frame"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("frame 9: last frame truncated"), std::string::npos) << r.out;
}

// A frame whose bit allocation asks for more sample bits than the frame holds (its allocation
// bytes set to all ones) is damaged even without a CRC word to say so: --check names it; the PCM
// written stays the library's.
TEST(Mp2decCheck, AudioDataOverrunningItsFrameIsAProblem) {
    NEED_TWOLAME();
    EncodeRecipe plain;  // no CRC word
    Bytes b = stream(plain);
    const auto frames = walk_frames(b);
    ASSERT_GT(frames.size(), 8u);
    for (size_t k = 4; k < 20; ++k) b[frames[6].offset + k] = 0xFF;
    const fs::path d = test_dir();
    write_file(d / "in.mp2", b);
    RunResult r = mp2dec({"-q", "--check", (d / "in.mp2").string()});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("byte " + std::to_string(frames[6].offset) + ", frame 6: audio data overruns the frame: "),
              std::string::npos)
        << r.out;
    r = mp2dec({"-q", (d / "in.mp2").string(), "-o", (d / "out.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "out.raw")), library_pcm(b)));
}

// ---------------------------------------------------------------------------------------------
// Wrapped and tagged input

Bytes le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32b(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

Bytes chunk(const char *id, const Bytes &body) {
    Bytes c = text(id);
    append(c, le32b(uint32_t(body.size())));
    append(c, body);
    if (body.size() & 1) c.push_back(0);
    return c;
}

// A broadcast-style MPEG-in-WAV file: fmt chunk with format tag 0x0050, an odd-sized chunk before
// the data, and a chunk after it that holds a copy of a frame (which must not be decoded).
Bytes riff_wrap(const Bytes &mp2) {
    Bytes fmt = le16(0x0050);
    append(fmt, le16(2));
    append(fmt, le32b(44100));
    append(fmt, le32b(24000));
    append(fmt, le16(1));
    append(fmt, le16(0));
    append(fmt, le16(22));
    fmt.resize(40, 0);
    Bytes body = text("WAVE");
    append(body, chunk("fmt ", fmt));
    append(body, chunk("fact", le32b(1000)));
    append(body, chunk("LIST", text("odd")));
    append(body, chunk("data", mp2));
    append(body, chunk("bext", slice(mp2, 0, 700)));
    Bytes out = text("RIFF");
    append(out, le32b(uint32_t(body.size())));
    append(out, body);
    return out;
}

TEST(Mp2decInput, MpegInWavIsUnwrapped) {
    NEED_TWOLAME();
    const Bytes &mp2 = stream(stereo_crc());
    const Pcm want = library_pcm(mp2);
    const fs::path d = test_dir();
    write_file(d / "hand.wav", riff_wrap(mp2));
    std::vector<std::string> made = {"hand.wav"};
    if (have_program("ffmpeg")) {
        write_file(d / "plain.mp2", mp2);
        ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mp3", "-i", (d / "plain.mp2").string(),
                               "-c:a", "copy", "-f", "wav", (d / "ffmpeg.wav").string()}),
                  0);
        made.push_back("ffmpeg.wav");
    } else if (in_ci()) {
        FAIL() << "ffmpeg not found (CI=true)";
    }
    for (const std::string &n : made) {
        const RunResult r = mp2dec({"-q", (d / n).string(), "-o", (d / (n + ".raw")).string()});
        ASSERT_EQ(r.status, 0) << n << ": " << r.err;
        EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / (n + ".raw"))), want)) << n;
        // The default output name does not collide with the input.
        ASSERT_EQ(mp2dec({"-q", (d / n).string()}).status, 0);
        EXPECT_TRUE(fs::exists(d / (fs::path(n).stem().string() + ".decoded.wav"))) << n;
        const RunResult info = mp2dec({"--info", (d / n).string()});
        EXPECT_NE(info.out.find("RIFF/WAVE wrapper"), std::string::npos) << info.out;
    }
    // Without the pipe's help of a known size too.
    const std::string data = [&] {
        const Bytes w = riff_wrap(mp2);
        return std::string(w.begin(), w.end());
    }();
    RunSetup setup;
    setup.stdin_data = &data;
    const RunResult r = mp2dec({"-", "-o", "-", "--format", "raw"}, setup);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_of(r.out), want));
}

// ID3v2 at the start, APE and ID3v1 at the end, each full of false syncs: copies of real frames.
Bytes tagged(const Bytes &mp2) {
    const auto frames = walk_frames(mp2);
    Bytes payload = text("TXXX");
    Bytes frame_copies;
    for (int i = 0; i < 3; ++i) append(frame_copies, slice(mp2, frames[0].offset, size_t(frames[0].length)));
    append(payload, {0, 0, 0, 0, 0, 0});  // frame size (unused here) and flags
    append(payload, frame_copies);
    const uint32_t n = uint32_t(payload.size());
    Bytes out = {'I',
                 'D',
                 '3',
                 3,
                 0,
                 0,
                 uint8_t((n >> 21) & 0x7F),
                 uint8_t((n >> 14) & 0x7F),
                 uint8_t((n >> 7) & 0x7F),
                 uint8_t(n & 0x7F)};
    append(out, payload);
    append(out, mp2);
    // APE tag v2 with header: header, items, footer; the size counts items and footer.
    const Bytes items = slice(mp2, frames[1].offset, 600);
    auto ape_block = [&](bool header) {
        Bytes b = text("APETAGEX");
        append(b, le32b(2000));
        append(b, le32b(uint32_t(items.size() + 32)));
        append(b, le32b(1));
        append(b, le32b(header ? 0xA0000000u : 0x80000000u));
        b.resize(32, 0);
        return b;
    };
    append(out, ape_block(true));
    append(out, items);
    append(out, ape_block(false));
    Bytes v1 = text("TAG");
    v1.resize(128, 0xFF);
    append(out, v1);
    return out;
}

TEST(Mp2decInput, TagsFullOfFalseSyncsAreSteppedOver) {
    NEED_TWOLAME();
    // Longer than what a pipe holds back for the trailing tags.
    Bytes mp2;
    for (int i = 0; i < 5; ++i) append(mp2, stream(stereo_crc()));
    const Pcm want = library_pcm(mp2);
    const Bytes t = tagged(mp2);
    ASSERT_NE(library_pcm(t).size(), want.size()) << "the tags should hold frames that decode";
    const fs::path d = test_dir();
    write_file(d / "tagged.mp2", t);
    RunResult r = mp2dec({"-q", (d / "tagged.mp2").string(), "-o", (d / "out.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "out.raw")), want));
    const std::string data(t.begin(), t.end());
    RunSetup setup;
    setup.stdin_data = &data;
    r = mp2dec({"-", "-o", "-", "--format", "raw"}, setup);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_of(r.out), want));
    r = mp2dec({"--info", (d / "tagged.mp2").string()});
    EXPECT_NE(r.out.find("ID3v2.3 ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("APE (" + std::to_string(600 + 64) + " bytes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ID3v1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 bytes before the first frame"), std::string::npos) << r.out;
    r = mp2dec({"--check", (d / "tagged.mp2").string()});
    EXPECT_EQ(r.status, 0) << r.out;
}

// ---------------------------------------------------------------------------------------------
// Channel selection

TEST(Mp2decChannels, LeftRightAndSplit) {
    NEED_TWOLAME();
    const Bytes &in = stream(dual());
    const Pcm both = library_pcm(in);
    Pcm left, right;
    for (size_t i = 0; i + 1 < both.size(); i += 2) left.push_back(both[i]), right.push_back(both[i + 1]);
    const fs::path d = test_dir();
    write_file(d / "dual.mp2", in);
    const std::string src = (d / "dual.mp2").string();
    ASSERT_EQ(mp2dec({src, "--channel", "left", "-o", (d / "l.raw").string()}).status, 0);
    ASSERT_EQ(mp2dec({src, "--channel", "right", "-o", (d / "r.raw").string()}).status, 0);
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "l.raw")), left));
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "r.raw")), right));
    ASSERT_EQ(mp2dec({src, "--split", "-o", (d / "lang.wav").string()}).status, 0);
    const Wav wl = read_sndfile(d / "lang.left.wav"), wr = read_sndfile(d / "lang.right.wav");
    ASSERT_TRUE(wl.ok && wr.ok);
    EXPECT_EQ(wl.channels, 1);
    EXPECT_EQ(wr.channels, 1);
    EXPECT_TRUE(same_pcm(wl.pcm, left));
    EXPECT_TRUE(same_pcm(wr.pcm, right));

    // A single-channel stream: --channel gives that channel, --split has nothing to split.
    write_file(d / "mono.mp2", stream(mono()));
    ASSERT_EQ(mp2dec({(d / "mono.mp2").string(), "--channel", "right", "-o", (d / "m.raw").string()}).status, 0);
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "m.raw")), library_pcm(stream(mono()))));
    const auto before = listing(d);
    const RunResult r = mp2dec({(d / "mono.mp2").string(), "--split"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--split needs a two-channel stream"), std::string::npos) << r.err;
    EXPECT_EQ(listing(d), before);
}

// ---------------------------------------------------------------------------------------------
// Errors: message naming the file, exit status, nothing left behind

struct ErrorCase {
    const char *name;
    std::vector<std::string> args;  // "@" stands for the test folder
    int status;
    std::string message;  // "@" stands for the test folder
    RunSetup setup = {};
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class Mp2decErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Mp2decErrors, MessageStatusAndNoFileLeft) {
    NEED_TWOLAME();
    const ErrorCase &c = GetParam();
    const fs::path d = test_dir();
    write_file(d / "in.mp2", stream(stereo_crc()));
    write_file(d / "text.mp2", text("This is a text file, no MPEG audio in it.\n"));
    write_file(d / "exists.wav", text("keep me"));
    write_wav(d / "pcm.wav", Pcm(2000, 0), 8000, 1);
    fs::create_directories(d / "folder");
    auto subst = [&](std::string s) {
        for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, d.string());
        return s;
    };
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(subst(a));
    const auto before = listing(d);
    const RunResult r = mp2dec(args, c.setup);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(subst(c.message)), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(listing(d), before);
    EXPECT_EQ(read_file(d / "exists.wav"), text("keep me"));
    EXPECT_TRUE(fs::is_empty(d / "folder"));
}

RunSetup small_files() {
    RunSetup s;
    s.file_size_limit = 100000;
    return s;
}
RunSetup stdout_to_full_device() {
    RunSetup s;
    s.stdout_file = "/dev/full";
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp2decErrors,
    ::testing::Values(
        ErrorCase{"missing_input", {"@/nothere.mp2"}, 1, "mp2dec: @/nothere.mp2: No such file or directory"},
        ErrorCase{"input_is_a_folder", {"@/folder"}, 1, "mp2dec: @/folder: is a directory"},
        ErrorCase{"no_mpeg_frame", {"@/text.mp2"}, 1, "mp2dec: @/text.mp2: no MPEG audio stream found"},
        ErrorCase{"no_mpeg_frame_info", {"--info", "@/text.mp2"}, 1, "@/text.mp2: no MPEG audio stream found"},
        ErrorCase{"pcm_wav", {"@/pcm.wav"}, 1, "@/pcm.wav: a RIFF/WAVE file of PCM (format 0x0001), not MPEG audio"},
        ErrorCase{"unwritable_output", {"@/in.mp2", "-o", "@/none/out.wav"}, 1, "@/none/out.wav: cannot create"},
        ErrorCase{
            "output_exists", {"@/in.mp2", "-o", "@/exists.wav"}, 1, "@/exists.wav: exists (use --force to replace it)"},
        ErrorCase{"output_is_the_input",
                  {"@/in.mp2", "-f", "--format", "wav", "-o", "@/in.mp2"},
                  1,
                  "@/in.mp2: is the input @/in.mp2 of this run"},
        ErrorCase{"full_device",
                  {"@/in.mp2", "-o", "-"},
                  1,
                  "standard output: write error: No space left on device",
                  stdout_to_full_device()},
        ErrorCase{"file_too_large",
                  {"@/in.mp2", "-o", "@/folder/out.wav"},
                  1,
                  "@/folder/out.wav: write error: File too large",
                  small_files()},
        ErrorCase{"unknown_option", {"--bogus", "@/in.mp2"}, 2, "--bogus"},
        ErrorCase{"bad_jobs", {"-j", "0", "@/in.mp2"}, 2, "mp2dec: "},
        ErrorCase{"json_without_info", {"--json", "@/in.mp2"}, 2, "--info"},
        ErrorCase{"several_inputs_one_file",
                  {"@/in.mp2", "@/text.mp2", "-o", "@/x.wav"},
                  2,
                  "with several inputs, -o must name an existing folder"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Mp2decErrors, ForceReplacesAnExistingFile) {
    NEED_TWOLAME();
    const fs::path d = test_dir();
    write_file(d / "in.mp2", stream(mono()));
    write_file(d / "in.wav", text("old"));
    const RunResult r = mp2dec({"--force", (d / "in.mp2").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(read_sndfile(d / "in.wav").pcm, library_pcm(stream(mono()))));
}

TEST(Mp2decErrors, OneFailingInputFailsTheRunButNotTheOthers) {
    NEED_TWOLAME();
    const fs::path d = test_dir();
    write_file(d / "good.mp2", stream(mono()));
    fs::create_directories(d / "out");
    const RunResult r = mp2dec({(d / "good.mp2").string(), (d / "missing.mp2").string(), "-o", (d / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.mp2: No such file"), std::string::npos) << r.err;
    EXPECT_EQ(listing(d / "out"), std::set<std::string>{"good.wav"});
}

// ---------------------------------------------------------------------------------------------
// No input is ever replaced, nor read while it is written

// Every output (a named file, standard output, both files of --split) is checked against every
// input of the run, standard input included, by device and inode, before anything is written.
TEST(Mp2decSafety, NoOutputIsAnInput) {
    NEED_TWOLAME();
    const fs::path d = test_dir();
    const Bytes &mp2 = stream(mono());
    struct Case {
        const char *name;
        std::vector<std::string> args;  // "@" stands for the test folder
        RunSetup setup;
        std::string message;
    };
    RunSetup stdout_on_input;
    stdout_on_input.stdout_file = (d / "in.mp2").string();
    stdout_on_input.stdout_read_write = true;  // 1<>in.mp2
    RunSetup stdin_from_input;
    stdin_from_input.stdin_file = (d / "in.mp2").string();
    const std::vector<Case> cases = {
        // x.mp2 would become x.wav, the MPEG-in-WAV input after it.
        {"default_name_of_another_input",
         {"-j1", "--force", "@/x.mp2", "@/x.wav"},
         {},
         "mp2dec: @/x.wav: is the input @/x.wav of this run; refusing to write over it"},
        {"standard_output",
         {"@/in.mp2", "-o", "-"},
         stdout_on_input,
         "mp2dec: standard output: is the input @/in.mp2 of this run; refusing to write over it"},
        {"standard_input",
         {"--force", "-", "--format", "wav", "-o", "@/in.mp2"},
         stdin_from_input,
         "mp2dec: @/in.mp2: is this run's standard input; refusing to write over it"},
        {"split_pair",
         {"--force", "--split", "@/prog.mp2", "@/prog.right.wav"},
         {},
         "mp2dec: @/prog.right.wav: is the input @/prog.right.wav of this run"},
        {"hard_link",
         {"--force", "@/in.mp2", "-o", "@/link.wav"},
         {},
         "mp2dec: @/link.wav: is the input @/in.mp2 of this run"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &e : fs::directory_iterator(d)) fs::remove_all(e.path());
        write_file(d / "in.mp2", mp2);
        write_file(d / "x.mp2", mp2);
        write_file(d / "x.wav", riff_wrap(mp2));
        write_file(d / "prog.mp2", stream(dual()));
        write_file(d / "prog.right.wav", riff_wrap(mp2));
        fs::create_hard_link(d / "in.mp2", d / "link.wav");
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a[0] == '@') a = d.string() + a.substr(1);
            args.push_back(a);
        }
        const RunResult r = mp2dec(args, c.setup);
        EXPECT_EQ(r.status, 1);
        std::string want = c.message;
        for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, d.string());
        EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
        EXPECT_EQ(read_file(d / "in.mp2"), mp2);
        EXPECT_EQ(read_file(d / "x.wav"), riff_wrap(mp2));
        EXPECT_EQ(read_file(d / "prog.right.wav"), riff_wrap(mp2));
        for (const auto &e : fs::directory_iterator(d))
            EXPECT_EQ(e.path().filename().string().find(".mp2dec-"), std::string::npos) << e.path();
        if (std::string(c.name) == "default_name_of_another_input") {
            EXPECT_TRUE(fs::exists(d / "x.decoded.wav")) << "the other input is still decoded";
        }
    }
}

// Faults while writing, injected through an LD_PRELOAD shim: the n-th write, pwrite or fsync
// fails with ENOSPC, EIO or EFBIG, or a signal arrives at a write or a read. Every case ends with
// one clear message (or the signal's status, 128 + its number), no temporary file, and the file
// that --force was to replace intact; an ignored signal (SIGPIPE, SIGXFSZ) changes nothing.
TEST(Mp2decSafety, FaultsAndSignals) {
    NEED_TWOLAME();
    const fs::path d = test_dir();
    Bytes mp2;
    for (int i = 0; i < 3; ++i) append(mp2, stream(stereo_crc()));  // about 3 MB of PCM: several writes
    write_file(d / "in.mp2", mp2);
    const Pcm want = library_pcm(mp2);
    struct Case {
        std::string fault;  // MP2DEC_FAULT
        int status;
        std::string message;  // of the failure, "" for none
        bool to_stdout = false;
    };
    const std::vector<Case> cases = {
        {"write:1:errno:28", 1, "@/out.wav: write error: No space left on device"},
        {"write:3:errno:5", 1, "@/out.wav: write error: Input/output error"},
        {"write:2:errno:27", 1, "@/out.wav: write error: File too large"},
        {"pwrite:1:errno:5", 1, "@/out.wav: write error: Input/output error"},
        {"fsync:1:errno:28", 1, "@/out.wav: write error: No space left on device"},
        {"write:1:errno:5", 1, "standard output: write error: Input/output error", true},
        {"write:2:signal:" + std::to_string(SIGINT), 128 + SIGINT, ""},
        {"write:2:signal:" + std::to_string(SIGTERM), 128 + SIGTERM, ""},
        {"write:2:signal:" + std::to_string(SIGHUP), 128 + SIGHUP, ""},
        {"write:2:signal:" + std::to_string(SIGQUIT), 128 + SIGQUIT, ""},
        {"write:2:signal:" + std::to_string(SIGUSR1), 128 + SIGUSR1, ""},
        {"write:2:signal:" + std::to_string(SIGUSR2), 128 + SIGUSR2, ""},
        {"write:2:signal:" + std::to_string(SIGALRM), 128 + SIGALRM, ""},
        {"fsync:1:signal:" + std::to_string(SIGTERM), 128 + SIGTERM, ""},
        {"read:2:signal:" + std::to_string(SIGTERM), 128 + SIGTERM, ""},
        {"write:2:signal:" + std::to_string(SIGPIPE), 0, ""},
        {"write:2:signal:" + std::to_string(SIGXFSZ), 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        write_file(d / "out.wav", text("previous output"));
        RunSetup setup;
        // Core dumps of SIGQUIT are not wanted; the sanitizer runtime tolerates the shim first.
        setup.env = {"LD_PRELOAD=" MP2DEC_FAULT_SHIM, "MP2DEC_FAULT=" + c.fault,
                     "ASAN_OPTIONS=verify_asan_link_order=0"};
        if (c.to_stdout) setup.stdout_file = (d / "stdout.wav").string();
        const RunResult r =
            mp2dec({"--force", (d / "in.mp2").string(), "-o", c.to_stdout ? "-" : (d / "out.wav").string()}, setup);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string message = c.message;
        for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, d.string());
        if (!message.empty()) {
            EXPECT_EQ(r.err, "mp2dec: " + message + "\n");
        }
        for (const auto &e : fs::directory_iterator(d))
            EXPECT_EQ(e.path().filename().string().find(".mp2dec-"), std::string::npos) << e.path();
        if (c.status == 0) {
            EXPECT_TRUE(same_pcm(read_sndfile(d / "out.wav").pcm, want));
        } else if (!c.to_stdout) {
            EXPECT_EQ(read_file(d / "out.wav"), text("previous output"));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The bundled sample

TEST(Mp2decSample, BundledSampleDecodesAndChecksClean) {
    const fs::path sample = fs::path(MP2L2DEC_SOURCE_DIR) / "samples" / "sample.mp2";
    ASSERT_TRUE(fs::exists(sample));
    const fs::path d = test_dir();
    RunResult r = mp2dec({"--check", sample.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    r = mp2dec({"-q", sample.string(), "-o", (d / "sample.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_sndfile(d / "sample.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(same_pcm(w.pcm, library_pcm(read_file(sample))));
    EXPECT_GT(w.pcm.size(), size_t(w.rate) * 2 * 2);  // a few seconds
}

}  // namespace
