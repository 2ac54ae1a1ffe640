// Decoding speed of this library against libmpg123, libavcodec (mp2, mp2float) and libmad, on
// the same in-memory streams, single-threaded, in one run.
//
//   mp2l2dec_bench [--seconds S] [--reps N] [--seed N] [--wav FILE] [--music DIR] [--cache DIR]
//                  [--markdown FILE] [--tsv FILE] [--check] [--profile] [--stream TAG]
//
// The streams are encoded with twolame from a music-like test signal (or from the named WAV
// file), and from real music (Debian's wesnoth-1.16-music tracks, in --music DIR) with twolame and
// with FFmpeg's encoder, into the cache folder at run time and reused on later runs; without the
// tracks the real-music streams are left out, with a note. This library decodes on the path a new
// instance takes (MP2L2DEC_CPU forces one) and on each other path the CPU runs, in both
// arithmetics. For every stream and decoder it prints seconds of audio decoded per second (x real
// time), nanoseconds per frame, this library's speed-up over each peer, heap allocations per
// frame, and how closely the peers' PCM agrees with this library's (the accurate rows: with the
// first of them); then the instance size and the cost per frame at 10 and 100 s of audio. --check
// makes it exit non-zero when a decoder delivers an unexpected number of samples, when this
// library allocates while decoding, or when its decoding calls or paths disagree; no figure of
// time is ever checked. --profile only decodes every stream --reps times with MP2L2_dec (after the
// decoding that counts its samples) and prints the number of frames: the run to give a profiler
// (bench/run.sh runs callgrind on it). --stream TAG keeps one stream (44k1-stereo-192,
// music-44k1-joint-192-twolame, ...).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "decoders.h"
#include "signal.h"

namespace {

using namespace bench;

enum class Source {
    signal,
    music
};  // the generated signal (or --wav), or the real-music playlist
enum class Encoder {
    twolame,
    ffmpeg
};

struct StreamRecipe {
    const char *tag;
    const char *label;
    int32_t rate;
    int32_t channels;
    char mode;  // twolame -m
    int32_t kbps;
    Source source;
    Encoder encoder;
};

constexpr StreamRecipe RECIPES[] = {
    {"44k1-stereo-192", "MPEG-1 44.1 kHz stereo 192 kbit/s", 44100, 2, 's', 192, Source::signal, Encoder::twolame},
    {"48k-stereo-384", "MPEG-1 48 kHz stereo 384 kbit/s", 48000, 2, 's', 384, Source::signal, Encoder::twolame},
    {"48k-mono-192", "MPEG-1 48 kHz mono 192 kbit/s", 48000, 1, 'm', 192, Source::signal, Encoder::twolame},
    {"44k1-joint-128", "MPEG-1 44.1 kHz joint stereo 128 kbit/s", 44100, 2, 'j', 128, Source::signal, Encoder::twolame},
    {"24k-stereo-64", "MPEG-2 24 kHz stereo 64 kbit/s", 24000, 2, 's', 64, Source::signal, Encoder::twolame},
    {"music-44k1-joint-192-twolame", "music, twolame, 44.1 kHz joint stereo 192 kbit/s", 44100, 2, 'j', 192,
     Source::music, Encoder::twolame},
    {"music-44k1-stereo-192-ffmpeg", "music, FFmpeg, 44.1 kHz stereo 192 kbit/s", 44100, 2, 's', 192, Source::music,
     Encoder::ffmpeg},
    {"music-48k-joint-128-twolame", "music, twolame, 48 kHz joint stereo 128 kbit/s", 48000, 2, 'j', 128, Source::music,
     Encoder::twolame},
    {"music-48k-stereo-384-twolame", "music, twolame, 48 kHz stereo 384 kbit/s", 48000, 2, 's', 384, Source::music,
     Encoder::twolame},
    {"music-48k-mono-64-twolame", "music, twolame, 48 kHz mono 64 kbit/s", 48000, 1, 'm', 64, Source::music,
     Encoder::twolame},
    {"music-24k-mono-48-twolame", "music, twolame, MPEG-2 24 kHz mono 48 kbit/s", 24000, 1, 'm', 48, Source::music,
     Encoder::twolame},
    {"music-32k-stereo-160-twolame", "music, twolame, 32 kHz stereo 160 kbit/s", 32000, 2, 's', 160, Source::music,
     Encoder::twolame},
};

// Real music: Debian's wesnoth-1.16-music (CC BY-SA / GPL game soundtrack, Ogg Vorbis), these
// tracks back to back (some 440 s), the first --seconds of them; silence.ogg is ten seconds of
// digital silence, and the tracks begin and end quietly, as real programmes do.
constexpr const char *MUSIC_DIR = "/usr/share/games/wesnoth/1.16/data/core/music";
constexpr const char *MUSIC_TRACKS[] = {"main_menu.ogg", "silence.ogg", "sad.ogg",
                                        "victory.ogg",   "defeat.ogg",  "battle.ogg"};

struct Options {
    double seconds = 60.0;
    int reps = 5;
    uint64_t seed = 1;
    std::string wav;
    std::string cache = MP2L2DEC_BENCH_CACHE;
    std::string music = MUSIC_DIR;
    std::string markdown;
    std::string tsv;
    bool check = false;
    bool profile = false;
    std::string only;  // --stream TAG: that recipe alone
};

[[noreturn]] void usage(const char *msg) {
    std::fprintf(stderr, "mp2l2dec_bench: %s\n", msg);
    std::fprintf(stderr,
                 "usage: mp2l2dec_bench [--seconds S] [--reps N] [--seed N] [--wav FILE] [--music DIR]\n"
                 "                      [--cache DIR] [--markdown FILE] [--tsv FILE] [--check] [--profile]\n"
                 "                      [--stream TAG]\n");
    std::exit(2);
}

Options parse_args(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage((a + " needs a value").c_str());
            return argv[++i];
        };
        auto number = [&](const std::string &v) {
            char *end = nullptr;
            const double x = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || !(x > 0)) usage((a + ": not a positive number: " + v).c_str());
            return x;
        };
        if (a == "--seconds")
            o.seconds = number(value());
        else if (a == "--reps")
            o.reps = int(number(value()));
        else if (a == "--seed")
            o.seed = uint64_t(number(value()));
        else if (a == "--wav")
            o.wav = value();
        else if (a == "--cache")
            o.cache = value();
        else if (a == "--music")
            o.music = value();
        else if (a == "--markdown")
            o.markdown = value();
        else if (a == "--tsv")
            o.tsv = value();
        else if (a == "--check")
            o.check = true;
        else if (a == "--profile")
            o.profile = true;
        else if (a == "--stream")
            o.only = value();
        else if (a == "--help" || a == "-h")
            usage("decoding speed of mp2l2dec and its peers");
        else
            usage(("unknown argument " + a).c_str());
    }
    if (o.reps < 1) o.reps = 1;
    return o;
}

std::string fmt(const char *f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

bool file_exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Identifies a user's WAV file in cache names: its size and modification time, hashed with its path.
std::string wav_key(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) usage(("cannot read " + path).c_str());
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (char c : path) mix(uint8_t(c));
    mix(uint64_t(st.st_size));
    mix(uint64_t(st.st_mtime));
    char buf[32];
    std::snprintf(buf, sizeof buf, "wav%016llx", static_cast<unsigned long long>(h));
    return buf;
}

bool music_available(const Options &o) {
    for (const char *t : MUSIC_TRACKS)
        if (!file_exists(o.music + "/" + t)) return false;
    return true;
}

// ffmpeg's arguments that decode the music playlist, its first o.seconds, at rate and channels.
std::string music_input(const Options &o, const StreamRecipe &recipe) {
    std::string in, chain;
    int n = 0;
    for (const char *t : MUSIC_TRACKS) {
        in.append(" -i ").append(shell_quote(o.music + "/" + t));
        chain.append("[").append(std::to_string(n++)).append(":a]");
    }
    return in + " -filter_complex " + shell_quote(chain + "concat=n=" + std::to_string(n) + ":v=0:a=1") + " -t " +
           fmt("%g", o.seconds) + " -ar " + std::to_string(recipe.rate) + " -ac " + std::to_string(recipe.channels);
}

// Encodes (or finds in the cache) one stream and returns its bytes.
std::vector<uint8_t> prepare_stream(const Options &o, const StreamRecipe &recipe) {
    char name[200];
    if (recipe.source == Source::music)
        std::snprintf(name, sizeof name, "%s-%gs", recipe.tag, o.seconds);
    else if (o.wav.empty())
        std::snprintf(name, sizeof name, "%s-seed%llu-%gs", recipe.tag, static_cast<unsigned long long>(o.seed),
                      o.seconds);
    else
        std::snprintf(name, sizeof name, "%s-%s", recipe.tag, wav_key(o.wav).c_str());
    const std::string mp2 = o.cache + "/" + name + ".mp2";
    if (!file_exists(mp2)) {
        run("mkdir -p " + shell_quote(o.cache));
        const std::string raw = o.cache + "/" + name + ".raw";
        const std::string tmp = mp2 + ".part";
        const std::string pcm_format =
            " -ar " + std::to_string(recipe.rate) + " -ac " + std::to_string(recipe.channels) + " -f s16le ";
        if (recipe.encoder == Encoder::ffmpeg) {
            // FFmpeg's own Layer II encoder, straight from the decoded playlist.
            const std::string cmd = "ffmpeg -nostdin -v error -y" + music_input(o, recipe) + " -c:a mp2 -b:a " +
                                    std::to_string(recipe.kbps) + "k -f mp2 " + shell_quote(tmp);
            if (!run(cmd) || std::rename(tmp.c_str(), mp2.c_str()) != 0) usage(("encoding failed: " + cmd).c_str());
        } else {
            if (recipe.source == Source::music) {
                if (!run("ffmpeg -nostdin -v error -y" + music_input(o, recipe) + " -f s16le " + shell_quote(raw)))
                    usage(("ffmpeg could not decode the music in " + o.music).c_str());
            } else if (o.wav.empty()) {
                const std::vector<int16_t> pcm = make_music(recipe.rate, recipe.channels, o.seconds, o.seed);
                std::ofstream f(raw, std::ios::binary);
                f.write(reinterpret_cast<const char *>(pcm.data()), std::streamsize(pcm.size() * sizeof(int16_t)));
                if (!f) usage(("cannot write " + raw).c_str());
            } else if (!run("ffmpeg -nostdin -v error -y -i " + shell_quote(o.wav) + pcm_format + shell_quote(raw))) {
                usage(("ffmpeg could not convert " + o.wav).c_str());
            }
            const std::string cmd = "twolame --quiet -d -r -s " + std::to_string(recipe.rate) + " -N " +
                                    std::to_string(recipe.channels) + " -m " + recipe.mode + " -b " +
                                    std::to_string(recipe.kbps) + " " + shell_quote(raw) + " " + shell_quote(tmp);
            if (!run(cmd) || std::rename(tmp.c_str(), mp2.c_str()) != 0) usage(("encoding failed: " + cmd).c_str());
            std::remove(raw.c_str());
        }
    }
    std::vector<uint8_t> data = read_file(mp2);
    if (data.empty()) usage(("empty stream " + mp2).c_str());
    return data;
}

// Frame lengths of a fixed-rate Layer II stream (for cutting it into whole frames).
std::vector<size_t> frame_offsets(const std::vector<uint8_t> &d) {
    static constexpr int32_t KBPS[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static constexpr int32_t RATE[3] = {44100, 48000, 32000};
    std::vector<size_t> at;
    size_t p = 0;
    while (p + 4 <= d.size()) {
        if (d[p] != 0xFF || (d[p + 1] & 0xE0) != 0xE0) break;
        const int lsf = (d[p + 1] & 0x08) ? 0 : 1;
        const int br = d[p + 2] >> 4, sr = (d[p + 2] >> 2) & 3, pad = (d[p + 2] >> 1) & 1;
        if (br == 0 || br == 15 || sr == 3) break;
        const size_t len = size_t(144000 * KBPS[lsf][br] / (RATE[sr] >> lsf) + pad);
        if (p + len > d.size()) break;
        at.push_back(p);
        p += len;
    }
    at.push_back(p);
    return at;
}

struct Prepared {
    const StreamRecipe *recipe;
    std::vector<uint8_t> bytes;  // stream + STREAM_GUARD zero bytes
    StreamData data;
    int64_t frames = 0;
    double seconds = 0;
    int64_t samples = 0;  // 16-bit samples of all channels, as this library decodes them
};

Prepared make_prepared(const StreamRecipe *recipe, std::vector<uint8_t> stream) {
    Prepared p;
    p.recipe = recipe;
    const size_t size = stream.size();
    p.bytes = std::move(stream);
    p.bytes.resize(size + STREAM_GUARD, 0);
    p.data = StreamData{p.bytes.data(), size, recipe->rate, recipe->channels};
    Sink sink;
    decode_mp2l2dec(p.data, sink);
    p.samples = sink.samples;
    p.data.samples = size_t(sink.samples);
    p.frames = sink.samples / (1152 * recipe->channels);
    p.seconds = double(sink.samples) / recipe->channels / recipe->rate;
    return p;
}

double time_once(const Decoder &d, const StreamData &s, DecodeResult *res, Sink *sink) {
    Sink local;
    const auto t0 = std::chrono::steady_clock::now();
    DecodeResult r = d.decode(s, sink ? *sink : local);
    const auto t1 = std::chrono::steady_clock::now();
    if (res) *res = r;
    return std::chrono::duration<double>(t1 - t0).count();
}

struct Row {
    std::string stream, decoder;
    double best_s = 1e30;
    std::vector<double> times;                    // every timed run, seconds
    double median_ns = 0, spread = 0;             // spread: (slowest - best) / median
    double xrt = 0, ns_per_frame = 0, ratio = 0;  // ratio: the peer's time over this library's
    double allocs_per_frame = 0;
    int64_t samples = 0, expected = 0;
    double max_diff = 0, rms_diff = 0;
    bool ok = true;
    std::string error;
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Best, median and spread of a decoder's timed runs, in ns per frame.
struct Timing {
    double best = 0, median = 0, spread = 0;
};

Timing timing_of(const std::vector<double> &seconds, double frames) {
    Timing t;
    if (seconds.empty() || frames <= 0) return t;
    const double best = *std::min_element(seconds.begin(), seconds.end());
    const double worst = *std::max_element(seconds.begin(), seconds.end());
    const double median = median_of(seconds);
    t.best = best * 1e9 / frames;
    t.median = median * 1e9 / frames;
    t.spread = (worst - best) / median;
    return t;
}

struct Report {
    std::string text;
    void line(const std::string &s) {
        std::printf("%s\n", s.c_str());
        text += s + "\n";
    }
};

}  // namespace

int main(int argc, char **argv) {
    const Options o = parse_args(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::vector<Decoder> decoders = {
        {"mp2l2dec MP2L2_dec (" + mp2l2dec_path_name() + ")", decode_mp2l2dec, true},
        {"mp2l2dec MP2L2_dec_Frame", decode_mp2l2dec_frame, true},
    };
    for (const PathInfo &p : mp2l2dec_other_paths())
        decoders.push_back({"mp2l2dec " + p.name + " path",
                            [path = p.path](const StreamData &s, Sink &sink) {
                                return decode_mp2l2dec_on_path(path, s, sink, MP2L2DEC_ARITHMETIC_LEGACY);
                            },
                            true});
    // The accurate arithmetic, on a new instance's path and on each other path.
    std::vector<PathInfo> accurate_paths = {{-1, "(" + mp2l2dec_path_name() + ")"}};
    for (const PathInfo &p : mp2l2dec_other_paths()) accurate_paths.push_back({p.path, p.name + " path"});
    for (const PathInfo &p : accurate_paths)
        decoders.push_back({"mp2l2dec accurate " + p.name,
                            [path = p.path](const StreamData &s, Sink &sink) {
                                return decode_mp2l2dec_on_path(path, s, sink, MP2L2DEC_ARITHMETIC_ACCURATE);
                            },
                            true, true});
    // A host's fresh buffers: each call's PCM into a new, cold place (host_patterns.cpp).
    FeedPattern fresh;
    fresh.fresh_output = true;
    decoders.insert(decoders.begin() + 2, {"mp2l2dec MP2L2_dec, new buffer per call",
                                           [fresh](const StreamData &s, Sink &sink) mutable {
                                               fresh.expected_samples = s.samples;
                                               return decode_mp2l2dec_fed(s, sink, fresh);
                                           },
                                           true});
    decoders.push_back({"libmpg123 (" + mpg123_decoder_name() + ")", decode_mpg123, false});
    decoders.push_back({"libmpg123, new buffer per call",
                        [fresh](const StreamData &s, Sink &sink) mutable {
                            fresh.expected_samples = s.samples;
                            return decode_mpg123_fed(s, sink, fresh);
                        },
                        false});
    decoders.push_back({"libavcodec mp2 (fixed)", decode_avcodec_mp2, false});
    decoders.push_back({"libavcodec mp2float", decode_avcodec_mp2float, false});
    decoders.push_back({"libmad", decode_mad, false});

    std::printf(
        "mp2l2dec_bench: seed %llu (--seed), %g s per stream (--seconds), best of %d runs (--reps), "
        "chunks of %zu bytes\n",
        static_cast<unsigned long long>(o.seed), o.seconds, o.reps, CHUNK_BYTES);
    std::printf("source: %s, and real music from %s; cache: %s\n",
                o.wav.empty() ? "generated music-like signal" : o.wav.c_str(), o.music.c_str(), o.cache.c_str());
    std::printf("mp2l2dec path: %s\n", mp2l2dec_path_name().c_str());

    const bool music = music_available(o);
    if (!music)
        std::printf("note: no real-music streams: %s lacks the tracks (Debian: wesnoth-1.16-music; --music DIR)\n",
                    o.music.c_str());
    std::vector<Prepared> streams;
    for (const StreamRecipe &recipe : RECIPES)
        if ((recipe.source == Source::signal || music) && (o.only.empty() || o.only == recipe.tag))
            streams.push_back(make_prepared(&recipe, prepare_stream(o, recipe)));
    if (streams.empty()) usage(("no stream " + o.only + " (the tags are the cache files' first words)").c_str());

    if (o.profile) {
        // Every stream was decoded once already, to count its samples.
        int64_t frames = 0;
        for (const Prepared &p : streams) {
            for (int rep = 0; rep < o.reps; ++rep) time_once(decoders[0], p.data, nullptr, nullptr);
            frames += p.frames * (o.reps + 1);
        }
        std::printf("profile: %lld frames decoded by MP2L2_dec\n", static_cast<long long>(frames));
        return 0;
    }

    bool failed = false;
    std::vector<Row> rows;
    for (const Prepared &p : streams) {
        std::vector<Row> r(decoders.size());
        // Untimed pass: sample counts, agreement with this library (the accurate rows with the first
        // of them), allocations in the loop.
        std::vector<int16_t> reference, accurate_reference;
        for (size_t i = 0; i < decoders.size(); ++i) {
            Row &row = r[i];
            row.stream = p.recipe->label;
            row.decoder = decoders[i].name;
            row.expected = p.samples;
            std::vector<int16_t> pcm;
            Sink sink;
            sink.keep = &pcm;
            DecodeResult res;
            time_once(decoders[i], p.data, &res, &sink);
            row.samples = sink.samples;
            row.allocs_per_frame = p.frames ? double(res.allocs) / double(p.frames) : 0;
            row.ok = res.ok && row.samples == row.expected && row.samples > 0;
            row.error = res.ok ? "" : res.error;
            if (i == 0) reference = pcm;
            if (decoders[i].accurate && accurate_reference.empty()) accurate_reference = pcm;
            const std::vector<int16_t> &against = decoders[i].accurate ? accurate_reference : reference;
            const size_t n = std::min(pcm.size(), against.size());
            double sq = 0;
            for (size_t k = 0; k < n; ++k) {
                const double dlt = double(pcm[k]) - double(against[k]);
                row.max_diff = std::max(row.max_diff, std::fabs(dlt));
                sq += dlt * dlt;
            }
            row.rms_diff = n ? std::sqrt(sq / double(n)) : 0;
            if (decoders[i].ours && (row.max_diff != 0 || res.allocs != 0)) row.ok = false;
            if (!row.ok) failed = true;
        }
        // Timed passes, decoders interleaved so that a slow moment of the machine hits all alike.
        for (int rep = 0; rep < o.reps; ++rep)
            for (size_t i = 0; i < decoders.size(); ++i) {
                const double t = time_once(decoders[i], p.data, nullptr, nullptr);
                r[i].times.push_back(t);
                r[i].best_s = std::min(r[i].best_s, t);
            }
        for (Row &row : r) {
            const Timing t = timing_of(row.times, double(p.frames));
            row.xrt = p.seconds / row.best_s;
            row.ns_per_frame = t.best;
            row.median_ns = t.median;
            row.spread = t.spread;
            row.ratio = row.ns_per_frame / r[0].ns_per_frame;
        }
        rows.insert(rows.end(), r.begin(), r.end());
    }

    Report rep;
    rep.line(
        "| stream | decoder | x real time | ns per frame, best | median | spread | mp2l2dec speed-up | "
        "allocations per frame | max / RMS difference (LSB) | samples |");
    rep.line("|---|---|---:|---:|---:|---:|---:|---:|---:|---|");
    const std::string accurate_first = accurate_paths.empty() ? "" : "mp2l2dec accurate " + accurate_paths[0].name;
    for (const Row &row : rows) {
        const bool ref = row.decoder == decoders[0].name || row.decoder == accurate_first;
        rep.line("| " + row.stream + " | " + row.decoder + " | " + fmt("%.0f", row.xrt) + " | " +
                 fmt("%.0f", row.ns_per_frame) + " | " + fmt("%.0f", row.median_ns) + " | " +
                 fmt("%.1f%%", 100 * row.spread) + " | " +
                 (row.decoder == decoders[0].name ? std::string("1.00") : fmt("%.2f", row.ratio)) + " | " +
                 fmt("%.2f", row.allocs_per_frame) + " | " +
                 (ref ? std::string("reference") : fmt("%.0f", row.max_diff) + " / " + fmt("%.2f", row.rms_diff)) +
                 " | " +
                 (row.ok ? "ok"
                         : "MISMATCH " + row.error + " (" + std::to_string(row.samples) + " of " +
                               std::to_string(row.expected) + ")") +
                 " |");
    }

    // Speed-up summary: this library (MP2L2_dec) over each peer, per stream, best against best;
    // against libmpg123 also median against median, and both writing each call's PCM into a new
    // place; each other fast path of this library over libmpg123.
    const std::string fresh_tag = ", new buffer per call";
    auto is_fresh = [&](const Decoder &d) { return d.name.find(fresh_tag) != std::string::npos; };
    rep.line("");
    std::string head = "| stream |", rule = "|---|";
    const Decoder *first_peer = nullptr, *fresh_ours = nullptr, *fresh_peer = nullptr;
    for (const Decoder &d : decoders) {
        if (is_fresh(d)) {
            (d.ours ? fresh_ours : fresh_peer) = &d;
        } else if (!d.ours) {
            head += " vs " + d.name + " |";
            rule += "---:|";
            if (!first_peer) first_peer = &d;
        }
    }
    head += " vs " + first_peer->name + ", median |";
    rule += "---:|";
    if (fresh_ours && fresh_peer) {
        head += " new buffer per call, vs libmpg123 |";
        rule += "---:|";
    }
    std::vector<const Decoder *> other_paths;
    for (size_t i = 2; i < decoders.size(); ++i)
        if (decoders[i].ours && !is_fresh(decoders[i]) && decoders[i].name.find("plain path") == std::string::npos)
            other_paths.push_back(&decoders[i]);
    for (const Decoder *d : other_paths) {
        head += " " + d->name.substr(9) + " vs " + first_peer->name + " |";
        rule += "---:|";
    }
    rep.line(head);
    rep.line(rule);
    auto row_of = [&](const std::string &stream, const std::string &decoder) -> const Row & {
        for (const Row &row : rows)
            if (row.stream == stream && row.decoder == decoder) return row;
        return rows.front();
    };
    for (const Prepared &p : streams) {
        const std::string &label = p.recipe->label;
        std::string line = "| " + label + " |";
        auto cell = [&line](double x) { line.append(" ").append(fmt("%.2f", x)).append("x |"); };
        for (const Decoder &d : decoders)
            if (!d.ours && !is_fresh(d)) cell(row_of(label, d.name).ratio);
        cell(row_of(label, first_peer->name).median_ns / row_of(label, decoders[0].name).median_ns);
        if (fresh_ours && fresh_peer)
            cell(row_of(label, fresh_peer->name).ns_per_frame / row_of(label, fresh_ours->name).ns_per_frame);
        for (const Decoder *d : other_paths)
            cell(row_of(label, first_peer->name).ns_per_frame / row_of(label, d->name).ns_per_frame);
        rep.line(line);
    }

    // Chunk sizes: this library and libmpg123 fed 1, 16 and 184 bytes, one frame and 4096 bytes per
    // call, on the 44.1 kHz stereo music stream (the first stream without it), turn by turn.
    {
        const Prepared *p = &streams[0];
        for (const Prepared &q : streams)
            if (std::string(q.recipe->tag) == "music-44k1-stereo-192-ffmpeg") p = &q;
        const std::vector<size_t> at =
            frame_offsets(std::vector<uint8_t>(p->bytes.begin(), p->bytes.begin() + long(p->data.size)));
        struct Feed {
            std::string name;
            FeedPattern pattern;
        };
        std::vector<Feed> feeds;
        for (size_t chunk : {size_t(1), size_t(16), size_t(184)}) {
            FeedPattern f;
            f.chunk = chunk;
            feeds.push_back({std::to_string(chunk), f});
        }
        FeedPattern one_frame;
        one_frame.frames = &at;
        feeds.push_back({"one frame", one_frame});
        feeds.push_back({"4096", FeedPattern{}});
        rep.line("");
        rep.line(std::string("Chunk sizes, ") + p->recipe->label + " (" + fmt("%.0f", p->seconds) + " s):");
        rep.line("");
        rep.line(
            "| bytes per call | mp2l2dec ns per frame, best | median | libmpg123 ns per frame, best | median | "
            "mp2l2dec speed-up (best) |");
        rep.line("|---|---:|---:|---:|---:|---:|");
        for (const Feed &f : feeds) {
            std::vector<double> ours, peer;
            for (int r = 0; r < o.reps; ++r) {
                Sink a, b;
                auto t0 = std::chrono::steady_clock::now();
                const DecodeResult ra = decode_mp2l2dec_fed(p->data, a, f.pattern);
                auto t1 = std::chrono::steady_clock::now();
                const DecodeResult rb = decode_mpg123_fed(p->data, b, f.pattern);
                auto t2 = std::chrono::steady_clock::now();
                ours.push_back(std::chrono::duration<double>(t1 - t0).count());
                peer.push_back(std::chrono::duration<double>(t2 - t1).count());
                if (!ra.ok || !rb.ok || a.samples != p->samples || b.samples != p->samples || ra.allocs != 0) {
                    failed = true;
                    std::fprintf(stderr, "mp2l2dec_bench: fed %s: wrong sample count or an allocation\n",
                                 f.name.c_str());
                }
            }
            const Timing a = timing_of(ours, double(p->frames)), b = timing_of(peer, double(p->frames));
            rep.line("| " + f.name + " | " + fmt("%.0f", a.best) + " | " + fmt("%.0f", a.median) + " | " +
                     fmt("%.0f", b.best) + " | " + fmt("%.0f", b.median) + " | " + fmt("%.2f", b.best / a.best) +
                     "x |");
        }
    }

    // Cost per frame against stream length: whole frames of the first stream, repeated as needed.
    // (No shorter run: one of a second or so keeps its few kilobytes of input in the cache through
    // the repeated runs and flatters.)
    rep.line("");
    rep.line("| audio decoded | frames | ns per frame (MP2L2_dec) |");
    rep.line("|---:|---:|---:|");
    {
        const Prepared &p = streams[0];
        const std::vector<size_t> at =
            frame_offsets(std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + long(p.data.size)));
        const size_t nframes = at.size() - 1;
        for (double secs : {10.0, 100.0}) {
            if (nframes == 0) break;
            const int64_t want = int64_t(std::ceil(secs * p.recipe->rate / 1152.0));
            std::vector<uint8_t> buf;
            for (int64_t f = 0; f < want; ++f) {
                const size_t k = size_t(f) % nframes;
                buf.insert(buf.end(), p.bytes.begin() + long(at[k]), p.bytes.begin() + long(at[k + 1]));
            }
            const size_t size = buf.size();
            buf.resize(size + STREAM_GUARD, 0);
            const StreamData sd{buf.data(), size, p.recipe->rate, p.recipe->channels};
            const int reps = std::max(o.reps, int(std::ceil(20.0 / secs)));
            double best = 1e30;
            for (int r = 0; r < reps; ++r) best = std::min(best, time_once(decoders[0], sd, nullptr, nullptr));
            rep.line("| " + fmt("%.0f s", secs) + " | " + std::to_string(want) + " | " +
                     fmt("%.0f", best * 1e9 / double(want)) + " |");
        }
    }
    rep.line("");
    rep.line("Instance size: " + std::to_string(mp2l2dec_instance_bytes()) +
             " bytes (the only allocation; decoding allocates nothing).");

    if (!o.markdown.empty()) {
        std::ofstream f(o.markdown);
        f << rep.text;
    }
    if (!o.tsv.empty()) {
        std::ofstream f(o.tsv);
        f << "stream\tdecoder\tx_real_time\tns_per_frame\tspeedup\tmedian_ns_per_frame\tspread\n";
        for (const Row &row : rows)
            f << row.stream << '\t' << row.decoder << '\t' << row.xrt << '\t' << row.ns_per_frame << '\t' << row.ratio
              << '\t' << row.median_ns << '\t' << row.spread << '\n';
    }
    if (failed) {
        std::fprintf(stderr,
                     "mp2l2dec_bench: a decoder delivered an unexpected sample count, or this library "
                     "allocated while decoding or disagreed with itself (see the table)\n");
        if (o.check) return 1;
    }
    return 0;
}
