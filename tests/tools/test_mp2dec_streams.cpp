// mp2dec on streams as people have them: junk before and between frames and cut streams (only
// confirmed frames are written, in the stream's own format, as FFmpeg finds it), streams of other
// layers and no MPEG audio at all (refused, no file), changes of format, containers, live pipes,
// JSON for scripts, and the bound on the PCM written per input byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>

#include <chrono>
#include <thread>

#include "layer2_writer.h"
#include "stream_corpus.h"
#include "tool_support.h"
#if MP2DEC_TEST_FFMPEG_LIBS
#include "ffmpeg_reference.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace mp2l2_test;
using namespace mp2dec_test;

#define NEED_PROGRAM(name)                                                             \
    do {                                                                               \
        if (!have_program(name)) MP2L2_SKIP_OR_FAIL(std::string(name) + " not found"); \
    } while (0)

// A number field of a one-line JSON record; NaN when it is missing or null.
double json_number(const std::string &rec, const std::string &key) {
    const size_t at = rec.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nan("");
    const char *p = rec.c_str() + at + key.size() + 3;
    if (std::strncmp(p, "null", 4) == 0) return std::nan("");
    return std::strtod(p, nullptr);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    return lines;
}

// Python's json module, an independent parser, accepts every line of the file.
bool valid_json_lines(const fs::path &file) {
    return run_program({"python3", "-c", "import json,sys\nfor l in open(sys.argv[1], encoding='utf-8'): json.loads(l)",
                        file.string()}) == 0;
}

Bytes random_bytes(size_t n, uint64_t seed) {
    Rng rng(seed);
    Bytes b(n);
    for (uint8_t &x : b) x = uint8_t(rng.next());
    return b;
}

// n Layer I frames (MPEG-1, 48 kHz, 448 kbit/s: 448 bytes) holding zeros.
Bytes layer1_stream(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) {
        append(b, {0xFF, 0xFF, 0xE4, 0x00});
        b.resize(b.size() + 444, 0);
    }
    return b;
}

// A Layer II stream with the reserved version bits 01 (the library takes them for MPEG 2.5, whose
// frame lengths the frames have).
Bytes reserved_version_stream() {
    Bytes b = writer_stream({25, 2, 8, 1, false, 0, 3, 0}, 20, 31);
    return rehead(b, walk_frames(b), ~(3u << 19), 1u << 19);
}

// 4-byte free-format frames: every few bytes of input would become a whole frame of PCM.
Bytes tiny_free_format_frames() {
    Bytes b = {0xFF, 0xFD, 0x02};
    for (int i = 0; i < 2000; ++i) append(b, {0xFF, 0xFD, 0x00, 0x00});
    return b;
}

// ---------------------------------------------------------------------------------------------
// Confirmed sync

// Junk before a stream: every false frame in it is dropped, the decoder starts over behind it, and
// the file holds exactly the stream's PCM, in the stream's format.
struct JunkCase {
    const char *name;
    std::function<Bytes()> junk;
    std::function<EncodeRecipe()> stream;
};

const std::vector<JunkCase> &junk_cases() {
    static const std::vector<JunkCase> cases = {
        {"random_20k", [] { return random_bytes(20000, 5); }, stereo_crc},
        // Junk biased towards sync words: header after header, most of them false.
        {"sync_rich",
         [] {
             Bytes b = random_bytes(3000, 6);
             for (uint8_t &x : b) x |= 0xE0;
             return b;
         },
         mono},
        // A false single-channel frame first: the stream's two channels are written all the same.
        {"mono_frame_before_stereo",
         [] {
             Bytes b = writer_stream(mono44(), 1, 7);
             append(b, {0x00, 0x11, 0x22});
             return b;
         },
         stereo_crc},
        // A false frame at another sample rate (32 kHz) whose length lands right on the stream's
        // first header: no confirmation (a neighbour of another rate confirms nothing), so dropped.
        {"other_rate_frame_ending_on_the_stream",
         [] {
             Bytes b = random_bytes(10, 10);
             append(b, writer_stream(HeaderFields{1, 2, 8, 2, false, 0, 0, 0}, 1, 11));
             return b;
         },
         stereo_crc},
        // A Layer III frame and a Layer I frame alone among junk: dropped like any unconfirmed frame.
        {"other_layers_in_junk",
         [] {
             Bytes b = random_bytes(500, 8);
             append(b, layer1_stream(1));
             append(b, random_bytes(300, 9));
             return b;
         },
         dual},
    };
    return cases;
}

class Mp2decJunk : public ::testing::TestWithParam<size_t> {};

TEST_P(Mp2decJunk, OnlyTheStreamIsWritten) {
    NEED_TWOLAME();
    const JunkCase &c = junk_cases()[GetParam()];
    const Bytes &clean = stream(c.stream());
    Bytes in = c.junk();
    append(in, clean);
    const fs::path d = test_dir();
    write_file(d / "in.mp2", in);
    RunResult r = mp2dec({(d / "in.mp2").string(), "-o", (d / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_sndfile(d / "out.wav");
    const Decoded lib = decode_whole(clean);
    EXPECT_EQ(w.rate, lib.sample_rate_hz);
    EXPECT_EQ(w.channels, lib.num_channels);
    EXPECT_TRUE(same_pcm(w.pcm, library_pcm(clean)));
    // --all-frames: every frame as the library decodes the whole input, false ones included.
    r = mp2dec({"--all-frames", (d / "in.mp2").string(), "-o", (d / "all.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "all.raw")), library_pcm(in)));
    r = mp2dec({"--info", "--json", (d / "in.mp2").string()});
    EXPECT_EQ(json_number(r.out, "frames"), double(walk_frames(clean).size())) << r.out;
    EXPECT_EQ(json_number(r.out, "bytes_before_first_frame"), double(in.size() - clean.size())) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp2decJunk, ::testing::Range<size_t>(0, junk_cases().size()),
                         [](const auto &info) { return std::string(junk_cases()[info.param].name); });

// Few frames: one frame at the input's first byte with nothing else that reads as a frame is the
// stream; one frame is confirmed by a frame cut short right behind it; a lone frame inside junk is
// none, and neither is a free-format pair, whose second header only ended the first's measurement.
TEST(Mp2decJunk, FewFrames) {
    struct Case {
        const char *name;
        std::function<Bytes()> make;
        size_t frames;  // written (of `one`); 0: refused
    };
    const Bytes two = writer_stream(joint48(), 2, 81), one = slice(two, 0, 384);
    Rng rng(82);
    const Bytes pair = free_stream({1, 2, 0, 1, false, 0, 0, 0}, 500, 2, rng);
    auto around = [](const Bytes &b, size_t before, size_t after) {
        Bytes out(before, 0);
        append(out, b);
        out.resize(out.size() + after, 0);
        return out;
    };
    const std::vector<Case> cases = {
        {"one_frame", [&] { return one; }, 1},
        {"one_frame_then_zeros", [&] { return around(one, 0, 100); }, 1},
        {"frame_then_cut_frame", [&] { return slice(two, 0, 384 + 200); }, 1},
        {"one_frame_inside_zeros", [&] { return around(one, 50, 50); }, 0},
        {"free_format_pair_inside_zeros", [&] { return around(pair, 50, 50); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = test_dir() / c.name;
        fs::create_directories(d);
        write_file(d / "in.mp2", c.make());
        const RunResult r = mp2dec({"-q", (d / "in.mp2").string(), "-o", (d / "out.raw").string()});
        if (c.frames == 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("no MPEG audio stream found"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(d / "out.raw"));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "out.raw")), library_pcm(one)));
    }
}

// Layer III frames (lame's) and a Layer I frame spliced into a Layer II stream are no Layer II
// audio: dropped, counted, warned about, and never decoded, so the Layer II frames around them are
// all written, bit for bit as the clean stream decodes.
TEST(Mp2decJunk, LayerIAndIIIFramesInsideAStreamLeaveNoTrace) {
    NEED_TWOLAME();
    NEED_PROGRAM("lame");
    const fs::path d = test_dir();
    write_wav(d / "sig.wav", make_signal(44100, 2, 1.0, 3), 44100, 2);
    ASSERT_EQ(run_program({"lame", "--quiet", (d / "sig.wav").string(), (d / "x.mp3").string()}), 0);
    const Bytes mp3 = read_file(d / "x.mp3");
    const auto l3 = walk_frames(mp3);
    ASSERT_GT(l3.size(), 8u);
    const Bytes &clean = stream(stereo_crc());
    const auto frames = walk_frames(clean);
    Bytes layer1 = {0xFF, 0xFF, 0x10, 0x00};  // 32 kbit/s at 44.1 kHz: 32 bytes
    append(layer1, random_bytes(28, 5));
    Bytes in = slice(clean, 0, frames[9].offset);
    append(in, layer1);
    append(in, slice(clean, frames[9].offset, frames[20].offset - frames[9].offset));
    append(in, slice(mp3, l3[4].offset, l3[7].offset - l3[4].offset));  // three Layer III frames
    append(in, slice(clean, frames[20].offset, clean.size() - frames[20].offset));
    write_file(d / "in.mp2", in);
    const RunResult r = mp2dec({(d / "in.mp2").string(), "-o", (d / "out.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 Layer I frame, 3 Layer III frames not written"), std::string::npos) << r.err;
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "out.raw")), library_pcm(clean)));
}

#if MP2DEC_TEST_FFMPEG_LIBS
EncodeRecipe ffmpeg_recipe(int32_t rate, int32_t channels, int32_t kbps, double seconds) {
    EncodeRecipe s;
    s.encoder = "ffmpeg";
    s.rate = rate;
    s.channels = channels;
    s.kbps = kbps;
    s.seconds = seconds;
    return s;
}

// Every cut of a stream within its first 1000 bytes gives the stream's sample rate and channel
// count, and a duration within one frame of what FFmpeg decodes from the same cut.
TEST(Mp2decCuts, SweepAgainstFfmpeg) {
    NEED_TWOLAME();
    NEED_PROGRAM("ffmpeg");
    const fs::path d = test_dir();
    EncodeRecipe twolame_44k = stereo_crc();
    twolame_44k.seconds = 1.0;
    const std::vector<EncodeRecipe> recipes = {ffmpeg_recipe(48000, 1, 192, 1.0), ffmpeg_recipe(24000, 2, 64, 1.0),
                                               twolame_44k};
    for (const EncodeRecipe &recipe : recipes) {
        const Bytes &b = stream(recipe);
        ASSERT_FALSE(b.empty()) << recipe_name(recipe);
        const Decoded lib = decode_whole(b);
        std::vector<std::string> args = {"--info", "--json", "-q"};
        for (size_t cut = 1; cut <= 1000; ++cut) {
            const fs::path p = d / (recipe_name(recipe) + "." + std::to_string(cut));
            write_file(p, slice(b, cut, b.size() - cut));
            args.push_back(p.string());
        }
        const RunResult r = mp2dec(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> records = lines_of(r.out);
        ASSERT_EQ(records.size(), 1000u);
        int bad = 0;
        for (size_t cut = 1; cut <= 1000; ++cut) {
            const std::string &rec = records[cut - 1];
            const std::optional<FfmpegResult> ff = ffmpeg_decode_memory(slice(b, cut, b.size() - cut));
            ASSERT_TRUE(ff.has_value());
            const double samples = json_number(rec, "samples");
            const bool ok = json_number(rec, "sample_rate") == lib.sample_rate_hz &&
                            json_number(rec, "channels") == lib.num_channels && ff->sample_rate == lib.sample_rate_hz &&
                            std::abs(samples - double(ff->samples)) <= 1152;
            if (!ok && ++bad <= 5)
                ADD_FAILURE() << recipe_name(recipe) << " cut " << cut << ": " << rec << "; FFmpeg " << ff->sample_rate
                              << " Hz, " << ff->channels << " channels, " << ff->samples << " samples";
        }
        EXPECT_EQ(bad, 0) << recipe_name(recipe);
    }
}
#endif

// ---------------------------------------------------------------------------------------------
// Other layers and no MPEG audio: refused with a message that says what the input is, status 1,
// no output file; --info says the same in its JSON record.

struct RefusedCase {
    const char *name;
    std::function<Bytes(const fs::path &)> make;
    const char *message;
};

const std::vector<RefusedCase> &refused_cases() {
    static const std::vector<RefusedCase> cases = {
        {"mp3",
         [](const fs::path &d) {
             write_wav(d / "sig.wav", make_signal(44100, 2, 1.0, 4), 44100, 2);
             if (run_program({"lame", "--quiet", (d / "sig.wav").string(), (d / "x.mp3").string()}) != 0)
                 return Bytes{};
             return read_file(d / "x.mp3");
         },
         "an MPEG Layer III (MP3) stream: only Layer II is decoded"},
        {"layer1", [](const fs::path &) { return layer1_stream(12); },
         "an MPEG Layer I stream: only Layer II is decoded"},
        {"reserved_version", [](const fs::path &) { return reserved_version_stream(); },
         "frames with the reserved MPEG version bits 01, which no MPEG version defines: not decoded"},
        {"tiny_free_format_frames", [](const fs::path &) { return tiny_free_format_frames(); },
         "free-format frames shorter than any Layer II frame can be (48 bytes): not decoded"},
        {"random_1mb", [](const fs::path &) { return random_bytes(1 << 20, 10); }, "no MPEG audio stream found"},
        {"jpeg",
         [](const fs::path &d) {
             if (run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240",
                              "-frames:v", "1", (d / "x.jpg").string()}) != 0)
                 return Bytes{};
             return read_file(d / "x.jpg");
         },
         "no MPEG audio stream found"},
        {"empty", [](const fs::path &) { return Bytes{}; }, "empty file"},
    };
    return cases;
}

class Mp2decRefused : public ::testing::TestWithParam<size_t> {};

TEST_P(Mp2decRefused, MessageStatusAndNoFile) {
    NEED_PROGRAM("lame");
    NEED_PROGRAM("ffmpeg");
    const RefusedCase &c = refused_cases()[GetParam()];
    const fs::path d = test_dir();
    const Bytes in = c.make(d);
    if (std::string(c.name) != "empty") {
        ASSERT_FALSE(in.empty());
    }
    write_file(d / "in.bin", in);
    const auto before = listing(d);
    RunResult r = mp2dec({(d / "in.bin").string(), "-o", (d / "out.wav").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mp2dec: " + (d / "in.bin").string() + ": " + c.message + "\n");
    EXPECT_EQ(listing(d), before);
    r = mp2dec({"--info", "--json", (d / "in.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"error\":\"" + std::string(c.message)), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp2decRefused, ::testing::Range<size_t>(0, refused_cases().size()),
                         [](const auto &info) { return std::string(refused_cases()[info.param].name); });

// What mp2dec writes stays within 96 bytes of PCM per input byte (plus the header): the tiny
// free-format frames that the library turns into 1152 bytes per input byte give no audio, while
// --all-frames writes what the library decodes.
TEST(Mp2decBound, PcmPerInputByte) {
    const Bytes in = tiny_free_format_frames();
    const fs::path d = test_dir();
    write_file(d / "in.mp2", in);
    RunResult r = mp2dec({"--all-frames", (d / "in.mp2").string(), "-o", (d / "all.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(d / "all.raw"), 1000 * in.size());
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "all.raw")), library_pcm(in)));
    // Mixed with a real stream: the stream is written, the tiny frames are not.
    Bytes mixed = writer_stream(joint48(), 10, 40);
    append(mixed, in);
    append(mixed, writer_stream(joint48(), 10, 41));
    write_file(d / "mixed.mp2", mixed);
    r = mp2dec({(d / "mixed.mp2").string(), "-o", (d / "mixed.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(d / "mixed.raw"), 20u * 4608);
    EXPECT_LE(fs::file_size(d / "mixed.raw"), 96 * mixed.size());
}

// ---------------------------------------------------------------------------------------------
// Changes of format

Pcm mixed_to_mono(const Pcm &stereo, bool dual) {
    Pcm out;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2)
        out.push_back(dual ? stereo[i] : int16_t((int32_t(stereo[i]) + int32_t(stereo[i + 1])) >> 1));
    return out;
}

Pcm doubled(const Pcm &mono) {
    Pcm out;
    for (int16_t s : mono) out.insert(out.end(), {s, s});
    return out;
}

// Two streams one after the other; the output as a user expects it: a single channel written to
// both channels of a two-channel file, two channels mixed into a single-channel one (two
// programmes not mixed: the first one kept), and a change of sample rate refused unless
// --segments writes every run to a file of its own.
struct ChangeCase {
    const char *name;
    HeaderFields first, second;
    std::vector<std::string> options;
    int status;
    const char *message;
};

TEST(Mp2decFormatChange, AsUsersExpect) {
    const HeaderFields stereo48 = joint48(), mono48 = {1, 2, 8, 1, false, 0, 3, 0},
                       dual48 = {1, 2, 8, 1, false, 0, 2, 0};
    const HeaderFields stereo44 = {1, 2, 8, 0, false, 0, 0, 0};
    const std::vector<ChangeCase> cases = {
        {"stereo_then_mono", stereo48, mono48, {}, 0, "channel count changes from 2 to 1 at 0:00:00.240"},
        {"mono_then_stereo", mono48, stereo48, {}, 0, "channel count changes from 1 to 2 at 0:00:00.240"},
        {"mono_then_dual", mono48, dual48, {}, 0, "(dual channel: the first is written)"},
        {"rate_change", stereo48, stereo44, {}, 1, "the sample rate changes from 48000 to 44100 Hz at 0:00:00.240"},
        {"rate_change_segments", stereo48, stereo44, {"--segments"}, 0, ""},
        {"channel_change_segments", mono48, stereo48, {"--segments"}, 0, ""},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes a = writer_stream(c.first, 10, 50), b = writer_stream(c.second, 10, 51);
        Bytes in = a;
        append(in, b);
        const fs::path d = test_dir() / c.name;
        fs::create_directories(d);
        write_file(d / "in.mp2", in);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {(d / "in.mp2").string(), "-o", (d / "out.wav").string()});
        const RunResult r = mp2dec(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The library decodes the whole input in one instance: its PCM split at the change.
        const Pcm lib = library_pcm(in);
        const size_t head = 10 * 1152 * size_t(c.first.mode == 3 ? 1 : 2);
        const Pcm pa(lib.begin(), lib.begin() + long(head)), pb(lib.begin() + long(head), lib.end());
        if (c.status != 0) {
            EXPECT_NE(r.err.find("(frame 10); a file holds one rate: use --segments"), std::string::npos) << r.err;
            EXPECT_EQ(listing(d), std::set<std::string>{"in.mp2"});
            continue;
        }
        const Wav w = read_sndfile(d / "out.wav");
        if (!c.options.empty()) {
            const Wav w2 = read_sndfile(d / "out.2.wav");
            EXPECT_TRUE(same_pcm(w.pcm, pa));
            EXPECT_TRUE(same_pcm(w2.pcm, pb));
            EXPECT_EQ(w2.rate, c.second.sr_index == 0 ? 44100 : 48000);
            EXPECT_EQ(w2.channels, c.second.mode == 3 ? 1 : 2);
            continue;
        }
        Pcm want = pa;
        const Pcm tail = c.first.mode == 3 ? mixed_to_mono(pb, c.second.mode == 2) : doubled(pb);
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(w.channels, c.first.mode == 3 ? 1 : 2);
        EXPECT_TRUE(same_pcm(w.pcm, want));
    }
}

// False runs: junk that happens to chain a few frames fixes no format. A run of fewer than 4 linked
// frames that ends in a resynchronisation, in another format than the long run after it (and than
// the long run before it, if any), is dropped; its edges: 4 frames are a run, a run that another
// one follows without a gap (a splice) is none, nor is one in the programme's own format or in the
// format of the programme before it (a real short segment ahead of a programme change).
TEST(Mp2decFormatChange, FalseRunsBeforeAProgrammeAreDropped) {
    const HeaderFields mono44 = {1, 2, 8, 0, false, 0, 3, 0}, stereo48 = joint48();
    const Bytes junk(40, 0);
    auto part = [](const HeaderFields &h, size_t frames, uint64_t seed) { return writer_stream(h, frames, seed); };
    struct Case {
        const char *name;
        std::vector<Bytes> parts;     // the input: these one after the other
        std::vector<size_t> written;  // the parts mp2dec decodes (by index); the junk is none
        std::vector<std::string> options;
        int status;
        const char *message;
    };
    const Bytes prog = part(stereo48, 12, 60), a3 = part(mono44, 3, 61), a4 = part(mono44, 4, 62),
                a12 = part(mono44, 12, 63), c3 = part(stereo48, 3, 64);
    const std::vector<Case> cases = {
        {"three_frames_then_junk", {a3, junk, prog}, {2}, {}, 0, "3 false-run frames not written"},
        {"four_frames_are_a_run", {a4, junk, prog}, {0, 2}, {}, 1, "the sample rate changes from 44100 to 48000 Hz"},
        {"a_splice_is_no_false_run", {a3, prog}, {0, 1}, {}, 1, "the sample rate changes from 44100 to 48000 Hz"},
        {"the_programmes_format", {c3, junk, prog}, {0, 2}, {}, 0, "damaged stream: 40 bytes skipped"},
        {"a_tail_of_the_programme_before", {a12, junk, a3, junk, prog}, {0, 2, 4}, {"--segments"}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in, fed;
        for (const Bytes &p : c.parts) append(in, p);
        for (size_t k : c.written) append(fed, c.parts[k]);
        const fs::path d = test_dir() / c.name;
        fs::create_directories(d);
        write_file(d / "in.mp2", in);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--format", "raw", (d / "in.mp2").string(), "-o", (d / "out.raw").string()});
        const RunResult r = mp2dec(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (r.status != 0) continue;
        // The frames decoded go to the decoder back to back: its PCM for them, split at a change.
        Pcm want = library_pcm(fed), got = pcm_from_bytes(read_file(d / "out.raw"));
        if (fs::exists(d / "out.2.raw")) {
            const Pcm more = pcm_from_bytes(read_file(d / "out.2.raw"));
            got.insert(got.end(), more.begin(), more.end());
        }
        EXPECT_TRUE(same_pcm(got, want));
    }
}

// ---------------------------------------------------------------------------------------------
// Containers

#if MP2DEC_TEST_CONTAINERS
// FFmpeg wraps a twolame stream in each container; mp2dec decodes the same PCM from it as from the
// stream itself.
TEST(Mp2decContainers, SamePcmAsTheStream) {
    NEED_TWOLAME();
    NEED_PROGRAM("ffmpeg");
    const fs::path d = test_dir();
    const Bytes &mp2 = stream(stereo_crc());
    write_file(d / "in.mp2", mp2);
    const Pcm want = library_pcm(mp2);
    for (const char *ext : {"ts", "mpg", "vob", "mkv", "mp4", "avi"}) {
        SCOPED_TRACE(ext);
        const fs::path c = d / (std::string("in.") + ext);
        std::vector<std::string> args = {
            "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mp3", "-i", (d / "in.mp2").string(), "-c:a", "copy"};
        if (std::string(ext) == "vob") args.insert(args.end(), {"-f", "vob"});
        args.push_back(c.string());
        ASSERT_EQ(run_program(args), 0);
        const RunResult r = mp2dec({"-q", c.string(), "-o", (d / (std::string(ext) + ".raw")).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / (std::string(ext) + ".raw"))), want));
    }
    // A transport stream from a pipe.
    const Bytes ts = read_file(d / "in.ts");
    const std::string data(ts.begin(), ts.end());
    RunSetup setup;
    setup.stdin_data = &data;
    const RunResult r = mp2dec({"-", "-o", "-", "--format", "raw"}, setup);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_of(r.out), want));
}

// Full-scale samples: the clicks of MPEG audio decoded from a container's bytes.
size_t full_scale(const Pcm &p) {
    return size_t(std::count_if(p.begin(), p.end(), [](int16_t s) { return s == 32767 || s == -32768; }));
}

// Recordings cut anywhere, as head, tail, dd or a tuner pipe leave them: transport streams of
// 188-, 192- (M2TS) and 204-byte packets and a VOB, cut inside a packet or pack, from a file and
// through a pipe. mp2dec recognises the container all the same and gives FFmpeg's audio: a length
// within one frame of FFmpeg's, no full-scale sample that FFmpeg does not have.
TEST(Mp2decContainers, CutRecordingsGiveFfmpegsAudio) {
    NEED_TWOLAME();
    NEED_PROGRAM("ffmpeg");
    const fs::path d = test_dir();
    EncodeRecipe r48 = stereo_crc();
    r48.rate = 48000;
    write_file(d / "in.mp2", stream(r48));
    auto mux = [&](const std::string &name, std::vector<std::string> format) {
        std::vector<std::string> args = {
            "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mp3", "-i", (d / "in.mp2").string(), "-c:a", "copy"};
        args.insert(args.end(), format.begin(), format.end());
        args.push_back((d / name).string());
        ASSERT_EQ(run_program(args), 0) << name;
    };
    mux("in.ts", {"-f", "mpegts"});
    mux("in.m2ts", {"-f", "mpegts", "-mpegts_m2ts_mode", "1"});
    mux("in.vob", {"-f", "vob"});
    // 204-byte packets: 16 bytes of (here, zero) Reed-Solomon parity behind each 188-byte one.
    const Bytes ts = read_file(d / "in.ts");
    Bytes ts204;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        append(ts204, slice(ts, at, 188));
        ts204.resize(ts204.size() + 16, 0);
    }
    write_file(d / "in204.ts", ts204);
    struct Cut {
        const char *file;
        size_t at;
    };
    for (const Cut c : {Cut{"in.ts", 1000}, Cut{"in.ts", 187}, Cut{"in.m2ts", 1001}, Cut{"in204.ts", 999},
                        Cut{"in.vob", 777}, Cut{"in.vob", 2048 + 5}}) {
        SCOPED_TRACE(std::string(c.file) + " from byte " + std::to_string(c.at));
        const Bytes whole = read_file(d / c.file);
        const Bytes cut = slice(whole, c.at, whole.size() - c.at);
        const fs::path file = d / (std::string("cut-") + c.file);
        write_file(file, cut);
        const RunResult r = mp2dec({"-q", "-f", file.string(), "-o", (d / "out.raw").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const Pcm ours = pcm_from_bytes(read_file(d / "out.raw"));
        ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", file.string(), "-f", "s16le", "-ac",
                               "2", (d / "ffmpeg.raw").string()}),
                  0);
        const Pcm theirs = pcm_from_bytes(read_file(d / "ffmpeg.raw"));
        EXPECT_LE(std::abs(int64_t(ours.size()) - int64_t(theirs.size())), 2304)
            << ours.size() << " against " << theirs.size();
        EXPECT_LE(full_scale(ours), full_scale(theirs));
        const std::string data(cut.begin(), cut.end());
        RunSetup pipe;
        pipe.stdin_data = &data;
        const RunResult p = mp2dec({"-q", "-", "-o", "-", "--format", "raw"}, pipe);
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_TRUE(same_pcm(pcm_of(p.out), ours)) << "a pipe gives what the file gives";
    }
}

// --check sees what the container lost: a second of the audio packets taken out of a transport
// stream shows as a continuity-counter gap, a PES packet shorter than it announces and a timestamp
// jump, with the audio time lost; the whole stream checks clean.
TEST(Mp2decContainers, CheckReportsWhatATransportStreamLost) {
    NEED_TWOLAME();
    NEED_PROGRAM("ffmpeg");
    const fs::path d = test_dir();
    EncodeRecipe r48 = stereo_crc();
    r48.rate = 48000;
    write_file(d / "in.mp2", stream(r48));
    ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mp3", "-i", (d / "in.mp2").string(),
                           "-c:a", "copy", "-f", "mpegts", (d / "in.ts").string()}),
              0);
    const Bytes ts = read_file(d / "in.ts");
    std::vector<size_t> audio;  // packets of the audio PID (FFmpeg's first: 256)
    for (size_t at = 0; at + 188 <= ts.size(); at += 188)
        if (((ts[at + 1] & 0x1F) << 8 | ts[at + 2]) == 256) audio.push_back(at);
    ASSERT_GT(audio.size(), 200u);
    const size_t lost = audio.size() / 2, first = audio.size() / 4;  // a second of the two
    Bytes cut;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188)
        if (at < audio[first] || at > audio[first + lost - 1] || ((ts[at + 1] & 0x1F) << 8 | ts[at + 2]) != 256)
            append(cut, slice(ts, at, 188));
    write_file(d / "lost.ts", cut);
    RunResult r = mp2dec({"--check", (d / "in.ts").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("no problems"), std::string::npos) << r.out;
    r = mp2dec({"--check", (d / "lost.ts").string()});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("container loss at byte "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("continuity counter jumps"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a PES packet announces"), std::string::npos) << r.out;
    const size_t jump = r.out.find("timestamps jump");
    ASSERT_NE(jump, std::string::npos) << r.out;
    // The audio lost: its payload bytes at 24000 bytes per second, within a frame.
    const double want = double(lost * 184) / 24000.0;
    const size_t about = r.out.find("about ", jump);
    ASSERT_NE(about, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(about + 6)), want, 0.05) << r.out;
}

// MP4 edit lists: FFmpeg's MP2 encoder delays its output by 481 samples, and its MP4 muxer writes an
// edit list that starts the track behind them (ffprobe: the first packet's timestamp is -481 / rate,
// with 481 samples to skip). mp2dec leaves them out as FFmpeg's decoding does: the track's PCM from
// the edit's start on, as long as FFmpeg's.
TEST(Mp2decContainers, Mp4EditListsAreHonoured) {
    NEED_PROGRAM("ffmpeg");
    NEED_PROGRAM("ffprobe");
    const fs::path d = test_dir();
    const std::string mp4 = (d / "in.mp4").string();
    ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=2:sample_rate=48000", "-ac", "2", "-c:a", "mp2", "-b:a", "192k",
                           mp4}),
              0);
    ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp4, "-c", "copy", "-f", "mp2",
                           (d / "track.mp2").string()}),
              0);
    RunSetup ffprobe;
    ffprobe.args = {"ffprobe",         "-v",   "error", "-select_streams", "a", "-show_entries", "packet=pts",
                    "-read_intervals", "%+#1", "-of",   "csv=p=0",         mp4};
    const RunResult probe = run_tool("/usr/bin/env", ffprobe);
    ASSERT_EQ(probe.status, 0) << probe.err;
    const long skip = -std::stol(probe.out);  // the first packet's timestamp, in samples (time base 1/48000)
    ASSERT_GT(skip, 0) << probe.out;
    ASSERT_EQ(mp2dec({"-q", mp4, "-o", (d / "mp4.raw").string()}).status, 0);
    ASSERT_EQ(mp2dec({"-q", (d / "track.mp2").string(), "-o", (d / "track.raw").string()}).status, 0);
    ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp4, "-f", "s16le", "-ac", "2",
                           (d / "ffmpeg.raw").string()}),
              0);
    const Pcm ours = pcm_from_bytes(read_file(d / "mp4.raw")), track = pcm_from_bytes(read_file(d / "track.raw"));
    ASSERT_GT(track.size(), size_t(2 * skip));
    EXPECT_TRUE(same_pcm(ours, Pcm(track.begin() + 2 * skip, track.end())));
    EXPECT_EQ(ours.size(), pcm_from_bytes(read_file(d / "ffmpeg.raw")).size());
}

// A DVB-like recording: video, two MP2 tracks in two languages and an MP3 track. --info lists the
// tracks, the first MP2 track is the default, --track picks another, the MP3 track is refused.
TEST(Mp2decContainers, TracksOfATransportStream) {
    NEED_TWOLAME();
    NEED_PROGRAM("ffmpeg");
    NEED_PROGRAM("lame");
    const fs::path d = test_dir();
    const Bytes &german = stream(mono()), &english = stream(stereo_crc());
    write_file(d / "deu.mp2", german);
    write_file(d / "eng.mp2", english);
    write_wav(d / "sig.wav", make_signal(44100, 2, 2.0, 4), 44100, 2);
    ASSERT_EQ(run_program({"lame", "--quiet", (d / "sig.wav").string(), (d / "x.mp3").string()}), 0);
    ASSERT_EQ(run_program({"ffmpeg",
                           "-nostdin",
                           "-v",
                           "error",
                           "-y",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc=size=160x120:rate=25",
                           "-f",
                           "mp3",
                           "-i",
                           (d / "deu.mp2").string(),
                           "-f",
                           "mp3",
                           "-i",
                           (d / "eng.mp2").string(),
                           "-i",
                           (d / "x.mp3").string(),
                           "-map",
                           "0:v",
                           "-map",
                           "1:a",
                           "-map",
                           "2:a",
                           "-map",
                           "3:a",
                           "-c:v",
                           "mpeg2video",
                           "-c:a",
                           "copy",
                           "-metadata:s:a:0",
                           "language=deu",
                           "-metadata:s:a:1",
                           "language=eng",
                           "-t",
                           "2",
                           "-f",
                           "mpegts",
                           (d / "rec.ts").string()}),
              0);
    const std::string ts = (d / "rec.ts").string();
    RunResult r = mp2dec({"--info", ts});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *want :
         {"container:   MPEG-TS, 3 audio tracks", "track 1:   mp2, 44100 Hz, 1 channel, language deu, PID", "(decoded)",
          "track 2:   mp2, 44100 Hz, 2 channels, language eng, PID", "track 3:   mp3", "other:     mpeg2video video"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << " in\n" << r.out;
    r = mp2dec({"--info", "--json", ts});
    EXPECT_NE(r.out.find("{\"track\":2,\"codec\":\"mp2\",\"language\":\"eng\",\"pid\":"), std::string::npos) << r.out;
    ASSERT_EQ(mp2dec({"-q", ts, "-o", (d / "1.raw").string()}).status, 0);
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "1.raw")), library_pcm(german)));
    ASSERT_EQ(mp2dec({"-q", "--track", "2", ts, "-o", (d / "2.raw").string()}).status, 0);
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "2.raw")), library_pcm(english)));
    r = mp2dec({"--track", "3", ts, "-o", (d / "3.raw").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("an MPEG Layer III (MP3) stream"), std::string::npos) << r.err;
    r = mp2dec({"--track", "4", ts, "-o", (d / "4.raw").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("an MPEG-TS file without audio track 4 (it has 3)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d / "3.raw") || fs::exists(d / "4.raw"));
}

TEST(Mp2decContainers, WithoutMp2TheCodecsAreNamed) {
    NEED_PROGRAM("ffmpeg");
    const fs::path d = test_dir();
    ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a",
                           "aac", (d / "aac.mkv").string()}),
              0);
    RunResult r = mp2dec({(d / "aac.mkv").string(), "-o", (d / "out.wav").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a Matroska file without MPEG audio Layer II (its streams: aac audio)"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(d / "out.wav"));
    // The JSON record of the failure still lists the tracks found.
    r = mp2dec({"--info", "--json", (d / "aac.mkv").string()});
    EXPECT_NE(r.out.find("\"tracks\":[{\"track\":1,\"codec\":\"aac\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"error\":\"a Matroska file without MPEG audio Layer II"), std::string::npos) << r.out;
}
#else
TEST(Mp2decContainers, RefusedWithoutLibavformat) {
    const fs::path d = test_dir();
    Bytes ts(188 * 4, 0);
    for (size_t i = 0; i < ts.size(); i += 188) ts[i] = 0x47;
    write_file(d / "in.ts", ts);
    const RunResult r = mp2dec({(d / "in.ts").string(), "-o", (d / "out.wav").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("an MPEG-TS file: this mp2dec was built without libavformat"), std::string::npos) << r.err;
}
#endif

// MP2 in RF64 (a broadcast WAV too large for RIFF's 32-bit sizes) is unwrapped without libavformat.
TEST(Mp2decContainers, Rf64IsUnwrapped) {
    NEED_TWOLAME();
    const Bytes &mp2 = stream(stereo_crc());
    auto le = [](Bytes &b, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    Bytes f = {'R', 'F', '6', '4'};
    le(f, 0xFFFFFFFFu, 4);
    append(f, {'W', 'A', 'V', 'E', 'd', 's', '6', '4'});
    le(f, 28, 4);
    le(f, 4 + 36 + 8 + 48 + 8 + mp2.size(), 8);  // RIFF size
    le(f, mp2.size(), 8);                        // data size
    le(f, 0, 8);
    le(f, 0, 4);
    append(f, {'f', 'm', 't', ' '});
    le(f, 40, 4);
    le(f, 0x0050, 2);
    le(f, 2, 2);
    le(f, 44100, 4);
    le(f, 24000, 4);
    le(f, 1, 2);
    le(f, 0, 2);
    f.resize(f.size() + 24, 0);  // the rest of the 40-byte MPEG format chunk
    append(f, {'d', 'a', 't', 'a'});
    le(f, 0xFFFFFFFFu, 4);
    append(f, mp2);
    append(f, {'b', 'e', 'x', 't'});  // a chunk behind the data, holding a copy of a frame
    le(f, 700, 4);
    append(f, slice(mp2, 0, 700));
    const fs::path d = test_dir();
    write_file(d / "in.wav", f);
    const RunResult r = mp2dec({"-q", (d / "in.wav").string(), "-o", (d / "out.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "out.raw")), library_pcm(mp2)));
    EXPECT_NE(mp2dec({"--info", (d / "in.wav").string()}).out.find("RF64 wrapper"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Live pipes

// A writer feeds standard input one frame at a time and waits for mp2dec's PCM before it writes
// more: the first PCM must come out within four frames of input (a run of four linked frames,
// which no false run is), every frame must be out before the input ends (nothing held back for
// trailing tags but what a tag can be), and the tags at the end are recognised all the same.
TEST(Mp2decLive, FirstPcmWithinFourFramesOfInput) {
    NEED_TWOLAME();
    const Bytes &mp2 = stream(stereo_crc());
    const auto frames = walk_frames(mp2);
    Bytes id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0xFF);
    int in_pipe[2], out_pipe[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    ASSERT_EQ(pipe(out_pipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
        execl(MP2DEC.c_str(), MP2DEC.c_str(), "-q", "-", "-o", "-", "--format", "raw", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    std::string out;
    // Reads what mp2dec wrote, waiting up to `wait` for at least `want` bytes.
    auto read_until = [&](size_t want, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        char buf[65536];
        while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_pipe[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(out_pipe[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
    };
    auto feed = [&](size_t from, size_t n) { return write(in_pipe[1], mp2.data() + from, n) == ssize_t(n); };
    ASSERT_TRUE(feed(0, frames[3].offset));  // three frames: they may still be a false run
    read_until(1, std::chrono::milliseconds(300));
    EXPECT_EQ(out.size(), 0u);
    ASSERT_TRUE(feed(frames[3].offset, frames[4].offset - frames[3].offset));  // the fourth
    read_until(4 * 4608);
    EXPECT_EQ(out.size(), 4u * 4608) << "the first four frames, as soon as the fourth completes the run";
    for (size_t i = 4; i < frames.size(); ++i) {  // the rest at the pace of the output
        ASSERT_TRUE(feed(frames[i].offset, size_t(frames[i].length)));
        read_until((i + 1) * 4608);
    }
    EXPECT_EQ(out.size(), frames.size() * 4608) << "every frame before the input ends";
    ASSERT_EQ(write(in_pipe[1], id3v1.data(), id3v1.size()), ssize_t(id3v1.size()));
    close(in_pipe[1]);
    read_until(SIZE_MAX);
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(same_pcm(pcm_of(out), library_pcm(mp2)));
}

// ---------------------------------------------------------------------------------------------
// JSON for scripts

TEST(Mp2decJson, OneRecordPerInputFailuresIncluded) {
    NEED_TWOLAME();
    const fs::path d = test_dir();
    const Bytes &clean = stream(stereo_crc());
    Bytes bad = clean;
    bad[walk_frames(clean)[3].offset + 4] ^= 1;  // a CRC word
    write_file(d / "good.mp2", clean);
    write_file(d / "bad.mp2", bad);
    write_file(d / "text.mp2", Bytes(1000, 'x'));
    // A file name that is no UTF-8: the byte 0xFF comes out as \udcff.
    const std::string odd = (d / "caf\xff.mp2").string();
    write_file(odd, clean);
    const RunResult r =
        mp2dec({"--info", "--check", "--json", "-j", "3", (d / "good.mp2").string(), (d / "missing.mp2").string(),
                (d / "bad.mp2").string(), (d / "text.mp2").string(), odd});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> recs = lines_of(r.out);
    ASSERT_EQ(recs.size(), 5u) << r.out;
    write_file(d / "records.json", Bytes(r.out.begin(), r.out.end()));
    if (have_program("python3")) {
        EXPECT_TRUE(valid_json_lines(d / "records.json")) << r.out;
    }
    const size_t frames = walk_frames(clean).size();
    EXPECT_NE(recs[0].find("\"frames\":" + std::to_string(frames) + ","), std::string::npos) << recs[0];
    EXPECT_NE(recs[0].find("\"samples\":" + std::to_string(frames * 1152) + ","), std::string::npos) << recs[0];
    for (const char *field :
         {"\"emphasis\":\"none\"", "\"copyright\":false", "\"original\":", "\"average_bit_rate\":192000",
          "\"channel_modes\":[\"stereo\"]", "\"problems\":[]", "\"error\":null"})
        EXPECT_NE(recs[0].find(field), std::string::npos) << field << " in " << recs[0];
    EXPECT_NE(recs[1].find("\"error\":\"No such file or directory\""), std::string::npos) << recs[1];
    EXPECT_NE(recs[2].find("\"crc_errors\":1"), std::string::npos) << recs[2];
    EXPECT_NE(recs[2].find("\"text\":\"CRC mismatch"), std::string::npos) << recs[2];
    EXPECT_NE(recs[3].find("\"error\":\"no MPEG audio stream found\""), std::string::npos) << recs[3];
    EXPECT_NE(recs[4].find("caf\\udcff.mp2\""), std::string::npos) << recs[4];
}

TEST(Mp2decJson, TextDurationsAreClockTimes) {
    const fs::path d = test_dir();
    write_file(d / "in.mp2", writer_stream(joint48(), 2600, 60));  // 62.4 s
    const RunResult r = mp2dec({"--info", (d / "in.mp2").string()});
    EXPECT_NE(r.out.find("duration:    0:01:02.400"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------------------
// Smaller things users hit

TEST(Mp2decUsage, OutputNamesAndTerminals) {
    NEED_TWOLAME();
    const fs::path d = test_dir();
    write_file(d / "in.mp2", stream(mono()));
    const std::string in = (d / "in.mp2").string();
    // An extension mp2dec cannot write is refused, unless --format says what to write.
    for (const char *name : {"x.flac", "x.au", "x.mp3"}) {
        const RunResult r = mp2dec({in, "-o", (d / name).string()});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_NE(r.err.find("unknown output format"), std::string::npos) << r.err;
    }
    EXPECT_EQ(mp2dec({in, "--format", "raw", "-o", (d / "x.au").string()}).status, 0);
    EXPECT_TRUE(same_pcm(pcm_from_bytes(read_file(d / "x.au")), library_pcm(stream(mono()))));
    // -o DIR/ with one input.
    fs::create_directories(d / "out");
    EXPECT_EQ(mp2dec({in, "-o", (d / "out").string() + "/"}).status, 0);
    EXPECT_TRUE(fs::exists(d / "out" / "in.wav"));
    RunResult r = mp2dec({in, "-o", (d / "nowhere").string() + "/"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no such folder"), std::string::npos) << r.err;
    // A leading '-' in a file name.
    r = mp2dec({"-x.mp2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("use -- before file names that begin with -"), std::string::npos) << r.err;
    // A terminal on standard input is refused like one on standard output.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string tty = ttyname(slave);
    RunSetup setup;
    setup.stdin_file = tty;
    r = mp2dec({"-", "-o", (d / "tty.wav").string()}, setup);
    close(slave);
    close(master);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard input is a terminal"), std::string::npos) << r.err;
}

TEST(Mp2decUsage, CutLastFrameIsWarnedAbout) {
    const fs::path d = test_dir();
    const Bytes b = writer_stream(joint48(), 10, 70);
    write_file(d / "in.mp2", slice(b, 0, b.size() - 100));
    const RunResult r = mp2dec({(d / "in.mp2").string(), "-o", (d / "out.raw").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: the last frame is cut short by the end of the input"), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(d / "out.raw"), 9u * 4608);
}

}  // namespace
