// The GStreamer element mp2l2dec, loaded from the build tree (GST_PLUGIN_PATH), in real pipelines:
// its PCM must be the library's for the bytes it receives, parsed (mpegaudioparse) or not (any
// chunking), with caps, timestamps and DISCONT flags that follow the frames; through tsdemux; after
// a flushing seek; and its CRC statistics must be the library's counts.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "encoders.h"
#include "mp2l2dec_reader.hpp"
#include "stream_corpus.h"
#include "stream_util.h"

namespace mp2l2_test {
namespace {

const std::filesystem::path FIXTURES = std::filesystem::path(MP2L2DEC_SOURCE_DIR) / "tests" / "fixtures";

// GStreamer finds the plugin of the build tree, and keeps its registry beside the tests instead of
// in the user's cache, unless the environment says otherwise. A critical warning (a misused
// GStreamer call) ends the test.
void init_gstreamer() {
    static const bool done = [] {
        g_setenv("GST_PLUGIN_PATH", MP2L2DEC_GST_PLUGIN_DIR, FALSE);
        g_setenv("GST_REGISTRY", MP2L2DEC_GST_REGISTRY, FALSE);
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

// The first of the elements that GStreamer lacks, or an empty text.
std::string missing_element(std::initializer_list<const char *> names) {
    init_gstreamer();
    for (const char *name : names) {
        GstElementFactory *f = gst_element_factory_find(name);
        if (f == nullptr) return std::string("GStreamer element ") + name + " not installed";
        gst_object_unref(f);
    }
    return "";
}

// One buffer that left the element.
struct OutBuffer {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    int32_t rate = 0;
    int32_t channels = 0;
    size_t bytes = 0;
    bool discont = false;
    GstClockTime segment_start = 0;
};

// One buffer that entered it.
struct InBuffer {
    size_t offset = 0;  // of its first byte in everything that entered
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    bool discont = false;
};

struct PipelineRun {
    Bytes fed;  // what entered the element
    std::vector<InBuffer> fed_buffers;
    size_t fed_at_flush = 0;  // bytes that had entered when the last flush ended
    Bytes pcm;                // what left it, all buffers in order
    std::vector<OutBuffer> buffers;
    std::string error;  // the first error message on the bus
    guint64 crc_checked = 0;
    guint64 crc_errors = 0;
};

// A pipeline of gst-launch syntax that contains "mp2l2dec name=dec ! appsink name=out"; input
// chunks go to an element named src (appsrc) when given. The seek, when given, is made once
// seek_after buffers have left the element.
struct Pipeline {
    std::string launch;
    std::vector<Bytes> chunks = {};
    std::vector<size_t> discont_chunks = {};
    std::optional<GstClockTime> seek_to = std::nullopt;
    size_t seek_after = 8;
};

GstPadProbeReturn capture_fed(GstPad *, GstPadProbeInfo *info, gpointer user) {
    auto *r = static_cast<PipelineRun *>(user);
    if (GstEvent *e = GST_PAD_PROBE_INFO_EVENT(info); (info->type & GST_PAD_PROBE_TYPE_EVENT_FLUSH) && e != nullptr) {
        if (GST_EVENT_TYPE(e) == GST_EVENT_FLUSH_STOP) r->fed_at_flush = r->fed.size();
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buf != nullptr && gst_buffer_map(buf, &map, GST_MAP_READ)) {
        r->fed_buffers.push_back(
            {r->fed.size(), GST_BUFFER_PTS(buf), GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DISCONT)});
        r->fed.insert(r->fed.end(), map.data, map.data + map.size);
        gst_buffer_unmap(buf, &map);
    }
    return GST_PAD_PROBE_OK;
}

PipelineRun run_pipeline(const Pipeline &p) {
    init_gstreamer();
    PipelineRun r;
    GError *err = nullptr;
    GstElement *pipe = gst_parse_launch(p.launch.c_str(), &err);
    if (pipe == nullptr || err != nullptr) {
        r.error = err ? err->message : "no pipeline";
        if (err) g_error_free(err);
        if (pipe) gst_object_unref(pipe);
        return r;
    }
    GstElement *dec = gst_bin_get_by_name(GST_BIN(pipe), "dec");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
    GstPad *dec_sink = gst_element_get_static_pad(dec, "sink");
    gst_pad_add_probe(dec_sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      capture_fed, &r, nullptr);
    gst_object_unref(dec_sink);
    // A short queue, so that a seek lands while the stream is still flowing.
    g_object_set(sink, "sync", FALSE, "max-buffers", 4u, nullptr);

    if (GstElement *src = gst_bin_get_by_name(GST_BIN(pipe), "src")) {
        g_object_set(src, "max-bytes", guint64(0), nullptr);
        for (size_t i = 0; i < p.chunks.size(); ++i) {
            GstBuffer *b = gst_buffer_new_memdup(p.chunks[i].data(), p.chunks[i].size());
            if (std::find(p.discont_chunks.begin(), p.discont_chunks.end(), i) != p.discont_chunks.end())
                GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
            gst_app_src_push_buffer(GST_APP_SRC(src), b);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(src));
        gst_object_unref(src);
    }

    gst_element_set_state(pipe, GST_STATE_PLAYING);
    bool seeked = false;
    for (;;) {
        GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
        if (s == nullptr) break;
        GstBuffer *b = gst_sample_get_buffer(s);
        OutBuffer o;
        o.pts = GST_BUFFER_PTS(b);
        o.duration = GST_BUFFER_DURATION(b);
        o.discont = GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT);
        o.bytes = gst_buffer_get_size(b);
        if (const GstSegment *seg = gst_sample_get_segment(s)) o.segment_start = seg->start;
        GstAudioInfo info;
        if (gst_audio_info_from_caps(&info, gst_sample_get_caps(s))) {
            o.rate = GST_AUDIO_INFO_RATE(&info);
            o.channels = GST_AUDIO_INFO_CHANNELS(&info);
        }
        const size_t at = r.pcm.size();
        r.pcm.resize(at + o.bytes);
        gst_buffer_extract(b, 0, r.pcm.data() + at, o.bytes);
        r.buffers.push_back(o);
        gst_sample_unref(s);
        if (p.seek_to && !seeked && r.buffers.size() == p.seek_after) {
            seeked = true;
            if (!gst_element_seek_simple(pipe, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, *p.seek_to))
                r.error = "seek refused";
        }
    }
    GstBus *bus = gst_element_get_bus(pipe);
    if (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError *e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        r.error = e->message;
        g_error_free(e);
        gst_message_unref(m);
    } else if (!gst_app_sink_is_eos(GST_APP_SINK(sink))) {
        r.error = "no end of stream within 20 s";
    }
    gst_object_unref(bus);
    g_object_get(dec, "crc-checked", &r.crc_checked, "crc-errors", &r.crc_errors, nullptr);
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(dec);
    gst_object_unref(pipe);
    return r;
}

// The library's frames for a byte stream, as the element must pass them on: decoded with the skip
// policy (Layer I and III frames and the reserved version skipped, the others decoding as if they
// were absent), of those the frames the reader's Layer II policy keeps, each with whether it
// follows a resynchronisation (bytes passed over, or a frame left out).
struct RefFrame {
    uint64_t position, end;  // of its bytes in the stream
    int32_t rate, channels;
    bool resync;
    Bytes pcm;
};

std::vector<RefFrame> reference_frames(const Bytes &stream) {
    struct Seen {
        MP2L2_dec_FrameReport report;
        Bytes pcm;
    };
    std::vector<Seen> seen;
    mp2l2dec::Decoder dec;
    EXPECT_EQ(dec.set_frame_policy(MP2L2DEC_POLICY_SKIP_FOREIGN), mp2l2dec::Status::ok);
    dec.set_frame_callback([&](const mp2l2dec::Frame &f) {
        const auto *at = reinterpret_cast<const uint8_t *>(f.pcm);
        seen.push_back({f.report, at != nullptr ? Bytes(at, at + f.report.pcm_bytes) : Bytes{}});
    });
    std::vector<int16_t> pcm;
    if (!stream.empty()) {
        EXPECT_TRUE(dec.decode(stream.data(), stream.size(), pcm));
    }
    EXPECT_TRUE(dec.finish(pcm));
    std::vector<RefFrame> frames;
    bool left_out = false;
    for (const Seen &s : seen) {
        const MP2L2_dec_FrameReport &f = s.report;
        if (mp2l2dec::not_layer2_audio(f)) {
            left_out = true;
            continue;
        }
        frames.push_back({f.position, f.position + uint64_t(f.assembled_bytes), f.sample_rate, f.channels,
                          left_out || (f.skipped_bytes > 0 && f.frame_index > 0), s.pcm});
        left_out = false;
    }
    return frames;
}

Bytes joined(const std::vector<RefFrame> &frames) {
    Bytes all;
    for (const RefFrame &f : frames) all.insert(all.end(), f.pcm.begin(), f.pcm.end());
    return all;
}

// Checks the run against the library's frames for what entered the element: the same PCM, and
// every buffer a whole number of frames of the format its caps announce, with durations as the
// samples say.
// A frame belongs to the input buffer that holds its header, unless an input buffer marked
// DISCONT came before its end: the base class drains the element there and every earlier input
// buffer is finished, so the frame goes with the DISCONT one. Timestamps: a buffer that begins with
// the first frame of an input buffer with a timestamp carries that timestamp (as upstream timed
// the frame, the rule of MPEG PES packets); every other buffer begins where the one before ended.
// DISCONT: on the first buffer, on one that begins with a resynchronised frame, and on the first
// after a drain.
void expect_element_output(const PipelineRun &r, const std::vector<RefFrame> &ref) {
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.pcm.size(), joined(ref).size());
    EXPECT_TRUE(r.pcm == joined(ref)) << "the element's PCM differs from the library's";
    auto input_of = [&](uint64_t position) {  // index of the input buffer that holds the byte
        size_t k = 0;
        while (k + 1 < r.fed_buffers.size() && r.fed_buffers[k + 1].offset <= position) ++k;
        return k;
    };
    std::vector<size_t> owner;  // input buffer of each frame
    for (const RefFrame &f : ref) {
        size_t k = input_of(f.position);
        for (size_t d = k + 1; d <= input_of(f.end - 1); ++d)
            if (r.fed_buffers[d].discont) k = d;
        owner.push_back(k);
    }
    size_t frame = 0;
    for (size_t i = 0; i < r.buffers.size(); ++i) {
        const OutBuffer &b = r.buffers[i];
        SCOPED_TRACE("buffer " + std::to_string(i));
        ASSERT_LT(frame, ref.size());
        const size_t in = owner[frame];
        bool drained = false;
        for (size_t d = frame == 0 ? 0 : owner[frame - 1] + 1; d <= in; ++d) drained |= r.fed_buffers[d].discont;
        EXPECT_EQ(b.discont, i == 0 || ref[frame].resync || drained);
        const bool first_of_input = frame == 0 || owner[frame - 1] != in;
        if (first_of_input && GST_CLOCK_TIME_IS_VALID(r.fed_buffers[in].pts)) {
            EXPECT_EQ(b.pts, r.fed_buffers[in].pts);
        } else if (i == 0) {
            EXPECT_EQ(b.pts, 0u);
        } else {
            EXPECT_EQ(b.pts, r.buffers[i - 1].pts + r.buffers[i - 1].duration);
        }
        size_t samples = 0;
        for (size_t left = b.bytes; left > 0; ++frame) {
            ASSERT_LT(frame, ref.size());
            EXPECT_EQ(b.rate, ref[frame].rate);
            EXPECT_EQ(b.channels, ref[frame].channels);
            if (ref[frame].resync) {
                EXPECT_EQ(left, b.bytes) << "a resynchronised frame inside a buffer";
            }
            ASSERT_LE(ref[frame].pcm.size(), left);
            left -= ref[frame].pcm.size();
            samples += 1152;
        }
        const GstClockTime want = gst_util_uint64_scale_round(samples, GST_SECOND, guint64(b.rate));
        EXPECT_NEAR(double(b.duration), double(want), 1.0);
    }
    EXPECT_EQ(frame, ref.size());
}

std::vector<Bytes> cut(const Bytes &b, uint64_t seed, size_t lo, size_t hi) {
    Rng rng(seed);
    std::vector<Bytes> chunks;
    for (size_t at = 0; at < b.size();) {
        const size_t n = std::min(size_t(rng.range(int64_t(lo), int64_t(hi))), b.size() - at);
        chunks.emplace_back(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
    }
    return chunks;
}

std::string file_pipeline(const std::filesystem::path &file, const std::string &middle) {
    return "filesrc location=\"" + file.string() + "\" ! " + middle + " ! mp2l2dec name=dec ! appsink name=out";
}

constexpr const char *APPSRC_UNPARSED =
    "appsrc name=src caps=\"audio/mpeg, mpegversion=(int)1, layer=(int)2, parsed=(boolean)false\" ! "
    "mp2l2dec name=dec ! appsink name=out";

// ---------------------------------------------------------------------------------------------
// The plugin

TEST(GstPlugin, LoadsFromTheBuildTreeWithRankNone) {
    init_gstreamer();
    GstElementFactory *f = gst_element_factory_find("mp2l2dec");
    ASSERT_NE(f, nullptr) << "GST_PLUGIN_PATH=" << (g_getenv("GST_PLUGIN_PATH") ? g_getenv("GST_PLUGIN_PATH") : "");
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(f)), guint(GST_RANK_NONE));
    GstPlugin *plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(f));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(std::string(gst_plugin_get_filename(plugin)), std::string(MP2L2DEC_GST_PLUGIN_FILE));
    gst_object_unref(plugin);
    gst_object_unref(f);
}

TEST(GstPlugin, SinkAcceptsLayerIIAtEveryRateParsedOrNot) {
    init_gstreamer();
    GstElement *dec = gst_element_factory_make("mp2l2dec", nullptr);
    ASSERT_NE(dec, nullptr);
    GstPad *pad = gst_element_get_static_pad(dec, "sink");
    struct Case {
        std::string caps;
        bool accepted;
    };
    std::vector<Case> cases = {
        {"audio/mpeg, mpegversion=(int)1, layer=(int)2, parsed=(boolean)false", true},  // typefind
        {"audio/mpeg, mpegversion=(int)1, layer=(int)2", true},                         // an application
        {"audio/mpeg, mpegversion=(int)1", true},                                       // tsdemux
        {"audio/mpeg, mpegversion=(int)1, layer=(int)3, parsed=(boolean)true, rate=(int)44100, channels=(int)2", false},
        {"audio/mpeg, mpegversion=(int)1, layer=(int)1", false},
        {"audio/mpeg, mpegversion=(int)4", false},
        {"audio/mpeg, mpegversion=(int)1, layer=(int)2, parsed=(boolean)true, rate=(int)96000, channels=(int)2", false},
        {"audio/mpeg, mpegversion=(int)1, layer=(int)2, parsed=(boolean)true, rate=(int)44100, channels=(int)6", false},
        {"audio/x-raw", false},
    };
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
        for (int ch : {1, 2})
            cases.push_back({"audio/mpeg, mpegversion=(int)1, mpegaudioversion=(int)1, layer=(int)2, rate=(int)" +
                                 std::to_string(rate) + ", channels=(int)" + std::to_string(ch) +
                                 ", parsed=(boolean)true",
                             true});
    for (const Case &c : cases) {
        GstCaps *caps = gst_caps_from_string(c.caps.c_str());
        ASSERT_NE(caps, nullptr) << c.caps;
        EXPECT_EQ(bool(gst_pad_query_accept_caps(pad, caps)), c.accepted) << c.caps;
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    gst_object_unref(dec);
}

// ---------------------------------------------------------------------------------------------
// Decoding

// What mpegaudioparse does with a stream.
enum class Parser {
    keeps_bytes,    // passes it on whole: the chain gives the stream's PCM
    changes_bytes,  // drops junk, false frames, frames it cannot measure
    other_layer,    // locks onto a false Layer I or III header in junk and announces that layer
};

struct StreamCase {
    std::string name;
    std::function<std::optional<Bytes>()> make;
    Parser parser;
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

std::optional<Bytes> fixture(const std::string &name) { return read_file(FIXTURES / (name + ".mp2")); }

std::optional<Bytes> encoded(const std::string &encoder, int32_t rate, int32_t channels, char mode, int32_t kbps,
                             bool crc = false, bool free_format = false) {
    if (!have_program(encoder)) return std::nullopt;
    return encode({.encoder = encoder,
                   .rate = rate,
                   .channels = channels,
                   .mode = mode,
                   .kbps = kbps,
                   .crc = crc,
                   .free_format = free_format,
                   .seconds = 1.0});
}

// A twolame stream damaged as reception damages it: bit flips, a burst of sync-like garbage, bytes
// lost, junk in front, the last frame cut.
std::optional<Bytes> damaged_reception() {
    std::optional<Bytes> b = encoded("twolame", 44100, 2, 'j', 192, true);
    if (!b) return std::nullopt;
    Rng rng(25);
    Bytes d = *b;
    for (size_t i = 0; i < d.size() / 250; ++i) d[rng.range(0, int64_t(d.size()) - 1)] ^= uint8_t(1 << rng.range(0, 7));
    Bytes garbage;
    for (int i = 0; i < 700; ++i) garbage.push_back(i % 3 ? 0xFF : uint8_t(rng.next()));
    d = with_inserted(d, d.size() / 3, garbage);
    d = with_deleted(d, d.size() * 2 / 3, 333);
    Bytes junk;
    for (int i = 0; i < 123; ++i) junk.push_back(uint8_t(rng.next()));
    d = with_inserted(d, 0, junk);
    d.resize(d.size() - 150);
    return d;
}

std::optional<Bytes> corpus(const std::string &name) {
    std::optional<CorpusStream> s = corpus_stream(name);
    if (!s) return std::nullopt;
    return s->bytes;
}

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases;
    for (const char *f : {"mono_44k", "stereo_44k", "joint_48k_crc", "dual_32k", "lsf_22k_joint_crc",
                          "mpeg25_12k_stereo", "mpeg25_8k_long_frames", "twolame_joint_44k_crc"})
        cases.push_back({f, [f] { return fixture(f); }, Parser::keeps_bytes});
    for (const char *f : {"free_format_joint_44k", "free_format_given_up", "mixed_mono_stereo", "damaged"})
        cases.push_back({f, [f] { return fixture(f); }, Parser::changes_bytes});
    cases.push_back({"corpus_mixed", [] { return corpus("mixed"); }, Parser::changes_bytes});
    cases.push_back({"corpus_garbage_prefix", [] { return corpus("garbage_prefix"); }, Parser::other_layer});
    cases.push_back({"twolame_16k_mono_8", [] { return encoded("twolame", 16000, 1, 'm', 8); }, Parser::keeps_bytes});
    cases.push_back(
        {"twolame_22k_joint_96", [] { return encoded("twolame", 22050, 2, 'j', 96); }, Parser::keeps_bytes});
    cases.push_back({"twolame_24k_stereo_160_crc", [] { return encoded("twolame", 24000, 2, 's', 160, true); },
                     Parser::keeps_bytes});
    cases.push_back({"twolame_32k_mono_64", [] { return encoded("twolame", 32000, 1, 'm', 64); }, Parser::keeps_bytes});
    cases.push_back(
        {"twolame_44k_dual_192_crc", [] { return encoded("twolame", 44100, 2, 'd', 192, true); }, Parser::keeps_bytes});
    cases.push_back(
        {"twolame_48k_stereo_384", [] { return encoded("twolame", 48000, 2, 's', 384); }, Parser::keeps_bytes});
    cases.push_back({"twolame_44k_free_160", [] { return encoded("twolame", 44100, 2, 'j', 160, false, true); },
                     Parser::keeps_bytes});
    cases.push_back({"ffmpeg_48k_mono_192", [] { return encoded("ffmpeg", 48000, 1, 'm', 192); }, Parser::keeps_bytes});
    cases.push_back({"damaged_reception", damaged_reception, Parser::changes_bytes});
    // A false free-format header whose given-up measurement holds 447 four-byte frames of another
    // rate, then a real programme: the library decodes the tiny frames (which the element leaves
    // out) over many calls, some of which take no new byte.
    cases.push_back({"tiny_frames_behind_a_false_header",
                     [] {
                         Bytes b = {0xFF, 0xFD, 0x04, 0x00, 0xFF, 0xFD, 0x02};
                         while (b.size() < 1900) append(b, {0xFF, 0xFD, 0x00, 0x00});
                         append(b, writer_stream({1, 2, 9, 0, false, 0, 0, 0}, 12, 26));
                         return std::optional<Bytes>(b);
                     },
                     Parser::changes_bytes});
    return cases;
}

class GstDecode : public ::testing::TestWithParam<StreamCase> {};

// filesrc ! mpegaudioparse ! mp2l2dec: timestamps from the parser (which rounds each to the
// nanosecond).
TEST_P(GstDecode, ParsedThroughMpegaudioparse) {
    if (const std::string m = missing_element({"filesrc", "mpegaudioparse", "appsink"}); !m.empty()) {
        MP2L2_SKIP_OR_FAIL(m);
    }
    const std::optional<Bytes> b = GetParam().make();
    if (!b) {
        MP2L2_SKIP_OR_FAIL("the stream needs twolame or ffmpeg");
    }
    const std::filesystem::path file = temp_dir() / (GetParam().name + ".mp2");
    write_file(file, *b);
    const PipelineRun r = run_pipeline({file_pipeline(file, "mpegaudioparse")});
    if (GetParam().parser == Parser::other_layer) {  // the element refuses those caps
        EXPECT_NE(r.error, "");
        return;
    }
    if (GetParam().parser == Parser::keeps_bytes) {
        EXPECT_TRUE(r.fed == *b) << "mpegaudioparse did not pass the stream whole";
    }
    expect_element_output(r, reference_frames(r.fed));
}

// Unparsed bytes in chunks of any size (frames across buffers, many frames in one): the library's
// PCM for the whole stream, timestamps counted from the samples.
TEST_P(GstDecode, UnparsedInChunksOfAnySize) {
    if (const std::string m = missing_element({"appsrc", "appsink"}); !m.empty()) {
        MP2L2_SKIP_OR_FAIL(m);
    }
    const std::optional<Bytes> b = GetParam().make();
    if (!b) {
        MP2L2_SKIP_OR_FAIL("the stream needs twolame or ffmpeg");
    }
    for (const auto &[lo, hi] : {std::pair<size_t, size_t>{1, 700}, {3000, 9000}}) {
        SCOPED_TRACE("chunks of " + std::to_string(lo) + " to " + std::to_string(hi) + " bytes");
        const PipelineRun r = run_pipeline({APPSRC_UNPARSED, cut(*b, 7, lo, hi)});
        EXPECT_TRUE(r.fed == *b);
        expect_element_output(r, reference_frames(*b));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, GstDecode, ::testing::ValuesIn(stream_cases()),
                         [](const ::testing::TestParamInfo<StreamCase> &i) { return i.param.name; });

// Frames that announce Layer I or III are left out, not pushed as noise, and what follows them is
// marked as a discontinuity.
TEST(GstDecodeOther, FramesOfOtherLayersLeftOut) {
    if (const std::string m = missing_element({"appsrc", "appsink"}); !m.empty()) {
        MP2L2_SKIP_OR_FAIL(m);
    }
    const Bytes b = *fixture("layer1_layer3_headers");
    const std::vector<RefFrame> ref = reference_frames(b);
    ASSERT_LT(joined(ref).size(), decode_whole(b).pcm.size() * 2) << "the fixture has no other layers";
    const PipelineRun r = run_pipeline({APPSRC_UNPARSED, {b}});
    expect_element_output(r, ref);
}

// A Layer I and a Layer III frame at the stream's own rate inserted between its frames: the element
// gives the clean stream's PCM bit for bit, unparsed and behind mpegaudioparse (which passes them
// on, or drops them itself).
TEST(GstDecodeOther, InsertedFramesOfOtherLayersLeaveNoTrace) {
    if (const std::string m = missing_element({"appsrc", "appsink", "mpegaudioparse"}); !m.empty()) {
        MP2L2_SKIP_OR_FAIL(m);
    }
    const Bytes clean = *fixture("twolame_joint_44k_crc");
    const std::vector<WalkedFrame> frames = walk_frames(clean);
    ASSERT_GE(frames.size(), 8u);
    Bytes layer1 = {0xFF, 0xFF, 0x10, 0x00}, layer3 = {0xFF, 0xFB, 0x10, 0x00};  // 32 kbit/s at 44.1 kHz
    Rng rng(9);
    for (int i = 0; i < 28; ++i) layer1.push_back(uint8_t(rng.next()));   // 32 bytes in all
    for (int i = 0; i < 100; ++i) layer3.push_back(uint8_t(rng.next()));  // 104
    Bytes b(clean.begin(), clean.begin() + long(frames[3].offset));
    append(b, layer1);
    b.insert(b.end(), clean.begin() + long(frames[3].offset), clean.begin() + long(frames[6].offset));
    append(b, layer3);
    append(b, layer1);
    b.insert(b.end(), clean.begin() + long(frames[6].offset), clean.end());
    const std::vector<int16_t> clean_pcm = decode_whole(clean).pcm;
    const auto *at = reinterpret_cast<const uint8_t *>(clean_pcm.data());
    const Bytes want(at, at + clean_pcm.size() * 2);
    const char *parsed =
        "appsrc name=src caps=\"audio/mpeg, mpegversion=(int)1\" ! mpegaudioparse ! mp2l2dec name=dec ! "
        "appsink name=out";
    for (const char *source : {APPSRC_UNPARSED, parsed}) {
        const PipelineRun r = run_pipeline({source, {b}});
        ASSERT_EQ(r.error, "") << source;
        EXPECT_TRUE(r.pcm == want) << source << ": " << r.pcm.size() << " bytes against " << want.size();
    }
}

// Discontinuities upstream make the base class drain the element; the instance goes on, so the
// PCM is still the library's for the whole byte stream.
TEST(GstDecodeOther, UpstreamDiscontinuitiesKeepTheStream) {
    if (const std::string m = missing_element({"appsrc", "appsink"}); !m.empty()) {
        MP2L2_SKIP_OR_FAIL(m);
    }
    const Bytes b = *corpus("damaged");
    const std::vector<Bytes> chunks = cut(b, 3, 100, 900);
    std::vector<size_t> disconts;
    for (size_t i = 2; i < chunks.size(); i += 3) disconts.push_back(i);
    const PipelineRun r = run_pipeline({APPSRC_UNPARSED, chunks, disconts});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.pcm == joined(reference_frames(b)));
}

TEST(GstDecodeOther, CrcStatisticsAreTheLibrarys) {
    if (const std::string m = missing_element({"appsrc", "appsink"}); !m.empty()) {
        MP2L2_SKIP_OR_FAIL(m);
    }
    Bytes b = *fixture("twolame_joint_44k_crc");
    const std::vector<WalkedFrame> frames = walk_frames(b);
    ASSERT_GE(frames.size(), 4u);
    b[frames[2].offset + 4] ^= 0x01;  // a bit of frame 2's CRC word
    const Reported rep = decode_reporting(b, fixed_chunks(b.size()), 4096);
    guint64 checked = 0, errors = 0;
    for (const MP2L2_dec_FrameReport &f : rep.reports) {
        checked += f.crc != MP2L2DEC_CRC_NONE;
        errors += f.crc == MP2L2DEC_CRC_MISMATCH;
    }
    ASSERT_EQ(errors, 1u);
    const PipelineRun r = run_pipeline({APPSRC_UNPARSED, {b}});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.crc_checked, checked);
    EXPECT_EQ(r.crc_errors, errors);
}

// An MPEG transport stream made by FFmpeg from an MP2 stream: tsdemux hands the element the
// elementary stream's bytes (with mpegaudioparse between them, and without).
TEST(GstDecodeOther, TransportStreamThroughTsdemux) {
    if (const std::string m = missing_element({"filesrc", "tsdemux", "mpegaudioparse", "appsink"}); !m.empty()) {
        MP2L2_SKIP_OR_FAIL(m);
    }
    if (!have_program("ffmpeg")) {
        MP2L2_SKIP_OR_FAIL("ffmpeg not installed");
    }
    std::optional<Bytes> es = encoded("twolame", 48000, 2, 'j', 256, true);
    ASSERT_TRUE(es);
    const std::filesystem::path es_file = temp_dir() / "ts_source.mp2", ts = temp_dir() / "ts_source.ts";
    write_file(es_file, *es);
    ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", es_file.string(), "-c:a", "copy", "-f",
                           "mpegts", ts.string()}),
              0);
    const Bytes want = joined(reference_frames(*es));
    for (const char *middle : {"tsdemux ! mpegaudioparse", "tsdemux"}) {
        SCOPED_TRACE(middle);
        const PipelineRun r = run_pipeline({file_pipeline(ts, middle)});
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(r.fed == *es);
        EXPECT_TRUE(r.pcm == want);
    }
}

// A flushing seek into the middle resets the instance: what follows is exactly what a fresh
// instance makes of the bytes from the frame the parser resumes at (no burst from a frame half
// assembled before the seek, nor one still being measured in a free-format stream), clipped to
// the seek target by the base class, and its timestamps go on from the target.
TEST(GstDecodeOther, SeekStartsAfresh) {
    if (const std::string m = missing_element({"filesrc", "mpegaudioparse", "appsink"}); !m.empty()) {
        MP2L2_SKIP_OR_FAIL(m);
    }
    if (!have_program("twolame")) {
        MP2L2_SKIP_OR_FAIL("twolame not installed");
    }
    for (const bool free_format : {false, true}) {
        SCOPED_TRACE(free_format ? "free format" : "fixed bit rate");
        const EncodeRecipe s{.rate = 44100, .mode = 'j', .kbps = 160, .free_format = free_format, .seconds = 4.0};
        std::optional<Bytes> b = encode(s);
        ASSERT_TRUE(b);
        const std::filesystem::path file = temp_dir() / (recipe_name(s) + ".seek.mp2");
        write_file(file, *b);
        const GstClockTime target = 2 * GST_SECOND;
        const PipelineRun r = run_pipeline({file_pipeline(file, "mpegaudioparse"), {}, {}, target, 8});
        ASSERT_EQ(r.error, "");

        auto after = std::find_if(r.buffers.begin(), r.buffers.end(),
                                  [&](const OutBuffer &o) { return o.segment_start == target; });
        ASSERT_NE(after, r.buffers.end()) << "no buffer after the seek";
        EXPECT_TRUE(after->discont);
        EXPECT_EQ(after->pts, target);
        for (auto it = after; it + 1 != r.buffers.end(); ++it)
            EXPECT_NEAR(double((it + 1)->pts), double(it->pts + it->duration), 1.0);  // the parser's rounding

        auto resumed = std::find_if(r.fed_buffers.begin(), r.fed_buffers.end(),
                                    [&](const InBuffer &in) { return in.offset == r.fed_at_flush; });
        ASSERT_NE(resumed, r.fed_buffers.end());
        ASSERT_LE(resumed->pts, target);
        Bytes want = joined(reference_frames(Bytes(r.fed.begin() + long(r.fed_at_flush), r.fed.end())));
        const size_t clipped = size_t(gst_util_uint64_scale_round(target - resumed->pts, 44100, GST_SECOND));
        want.erase(want.begin(), want.begin() + long(clipped * size_t(after->channels) * 2));
        size_t at = 0;  // where the first buffer after the seek begins in r.pcm
        for (auto it = r.buffers.begin(); it != after; ++it) at += it->bytes;
        EXPECT_TRUE(Bytes(r.pcm.begin() + long(at), r.pcm.end()) == want);
    }
}

}  // namespace
}  // namespace mp2l2_test
