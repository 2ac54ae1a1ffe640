// The accurate arithmetic against libmpg123 (the mpg123 program), an independent decoder in single
// precision: on real music (excerpts of Debian's wesnoth-1.16-music, encoded by twolame and
// FFmpeg at test time) and on a 1 kHz sine at -60 dBFS. Both arithmetics are measured and the
// figures printed; the bounds apply to the accurate one. With MP2L2DEC_MUSIC_ALL=1 every track of
// the package is encoded by every recipe, its first minute (a run by hand, some minutes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "encoders.h"
#include "host_loops.h"
#include "programs.h"
#include "signals.h"
#include "test_files.h"

namespace mp2l2_test {
namespace {

const std::filesystem::path MUSIC_DIR = "/usr/share/games/wesnoth/1.16/data/core/music";

// Against libmpg123 where neither output clips: SNR of the difference (our output as the signal),
// largest difference, mean difference; and the level of our output.
struct Agreement {
    double snr_db = 0;
    int32_t max_abs = 0;
    double mean = 0;
    double level_dbfs = 0;  // RMS against full scale
};

Agreement agreement(const Pcm &ours, const Pcm &peer) {
    Agreement a;
    double sig = 0, err = 0, sum = 0;
    const size_t n = std::min(ours.size(), peer.size());
    for (size_t i = 0; i < n; ++i) {
        const double d = double(ours[i]) - double(peer[i]);
        sig += double(ours[i]) * double(ours[i]);
        err += d * d;
        sum += d;
        auto rail = [](int16_t v) { return v == 32767 || v == -32768; };
        if (!rail(ours[i]) && !rail(peer[i])) a.max_abs = std::max(a.max_abs, int32_t(std::fabs(d)));
    }
    a.snr_db = err > 0 ? 10 * std::log10(sig / err) : 999;
    a.mean = n ? sum / double(n) : 0;
    a.level_dbfs = sig > 0 ? 10 * std::log10(sig / double(n) / (32768.0 * 32768.0)) : -999;
    return a;
}

Pcm decode_in(int32_t arithmetic, const Bytes &b) {
    ArithmeticScope scope(arithmetic);
    return decode_whole(b).pcm;
}

struct MusicRecipe {
    EncodeRecipe encoder;  // the encoder settings; the signal fields are not used
    const char *track;     // the track the short run encodes
};

// MPEG-1 and MPEG-2 rates, every channel mode the encoders offer, low and high bit rates.
const MusicRecipe RECIPES[] = {
    {{"twolame", 44100, 2, 's', 192}, "battle-epic"},   {{"twolame", 48000, 2, 'j', 128}, "elvish-theme"},
    {{"twolame", 32000, 1, 'm', 64}, "knolls"},         {{"twolame", 44100, 2, 'd', 256}, "loyalists"},
    {{"twolame", 24000, 2, 'j', 64}, "northerners"},    {{"twolame", 16000, 1, 'm', 32}, "frantic"},
    {{"ffmpeg", 44100, 2, 's', 224}, "the_city_falls"}, {{"ffmpeg", 22050, 2, 's', 96}, "traveling_minstrels"},
};

TEST(StreamPeers, RealMusicAgreesWithLibmpg123) {
    for (const char *tool : {"ffmpeg", "twolame", "mpg123"})
        if (!have_program(tool)) MP2L2_SKIP_OR_FAIL(std::string(tool) + " not installed");
    std::error_code ec;
    if (!std::filesystem::is_directory(MUSIC_DIR, ec))
        MP2L2_SKIP_OR_FAIL("no music at " + MUSIC_DIR.string() + " (Debian package wesnoth-1.16-music)");
    const bool all = std::getenv("MP2L2DEC_MUSIC_ALL") != nullptr;
    std::vector<std::string> tracks;
    for (const auto &e : std::filesystem::directory_iterator(MUSIC_DIR, ec))
        if (e.path().extension() == ".ogg") tracks.push_back(e.path().stem().string());
    std::sort(tracks.begin(), tracks.end());

    std::printf(
        "| stream | level (dBFS) | accurate: SNR (dB) | max | mean | legacy: SNR (dB) | max | mean |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|\n");
    double worst_snr = 999;
    int32_t worst_max = 0;
    for (const MusicRecipe &r : RECIPES) {
        for (const std::string &track : all ? tracks : std::vector<std::string>{r.track}) {
            const std::string stem = track + "_" + recipe_name(r.encoder);
            SCOPED_TRACE(stem);
            const std::optional<std::string> wav = excerpt_wav((MUSIC_DIR / (track + ".ogg")).string(), all ? 0 : 20,
                                                               all ? 60 : 12, r.encoder.rate, r.encoder.channels, stem);
            ASSERT_TRUE(wav) << "ffmpeg could not read the track";
            const std::optional<Bytes> stream = encode_wav(r.encoder, *wav, stem);
            ASSERT_TRUE(stream) << "encoding failed";
            const std::optional<Pcm> peer = mpg123_decode(*stream, stem);
            ASSERT_TRUE(peer) << "mpg123 failed";
            const Pcm accurate = decode_in(MP2L2DEC_ARITHMETIC_ACCURATE, *stream);
            const Pcm legacy = decode_in(MP2L2DEC_ARITHMETIC_LEGACY, *stream);
            ASSERT_EQ(accurate.size(), peer->size());
            const Agreement a = agreement(accurate, *peer), l = agreement(legacy, *peer);
            std::printf("| %s | %.1f | %.1f | %d | %+.4f | %.1f | %d | %+.2f |\n", stem.c_str(), a.level_dbfs, a.snr_db,
                        a.max_abs, a.mean, l.snr_db, l.max_abs, l.mean);
            // Near silence (the package has a silent track) a single difference of 1 LSB weighs more
            // than the signal: there the bound on the largest difference says it all.
            const bool music = a.level_dbfs > -50;
            if (music) {
                EXPECT_GE(a.snr_db, 90.0);
            }
            EXPECT_LE(a.max_abs, 2);
            EXPECT_LE(std::fabs(a.mean), 0.05);
            if (music) worst_snr = std::min(worst_snr, a.snr_db);
            worst_max = std::max(worst_max, a.max_abs);
        }
    }
    std::printf(
        "[ music    ] accurate against libmpg123: SNR %.1f dB or more (above -50 dBFS), largest difference %d LSB\n",
        worst_snr, worst_max);
}

// A 1 kHz sine at -60 dBFS (amplitude 32.768 LSB, rounded to integers) in both channels at 48 kHz,
// encoded by twolame at 256 kbit/s: its decoded form against the source, aligned to the
// encoder's delay, over seconds 1 to 4.
struct SineScore {
    double snr_db;     // of the source over the difference
    double third_dbc;  // level of the third harmonic against the fundamental
    int32_t lo, hi;    // range of the output
};

double tone_power(const Pcm &x, size_t from, size_t n, int32_t step, double freq, int32_t rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));  // Hann
        const double ph = 2 * std::numbers::pi * freq * double(i) / rate;
        re += w * x[(from + i) * size_t(step)] * std::cos(ph);
        im += w * x[(from + i) * size_t(step)] * std::sin(ph);
    }
    return re * re + im * im;
}

SineScore score_sine(const Pcm &out, const Pcm &source, int32_t rate) {
    // Channel 0 of both; the lag that fits best within 2000 samples.
    std::vector<int16_t> o, s;
    for (size_t i = 0; i < out.size(); i += 2) o.push_back(out[i]);
    for (size_t i = 0; i < source.size(); i += 2) s.push_back(source[i]);
    const size_t from = size_t(rate), n = size_t(rate) * 3;  // seconds 1 to 4
    long best_lag = 0;
    double best = 1e300;
    for (long lag = 0; lag < 2000; ++lag) {
        double e = 0;
        for (size_t i = from; i < from + n; ++i) {
            const double d = double(o[i + size_t(lag)]) - double(s[i]);
            e += d * d;
        }
        if (e < best) best = e, best_lag = lag;
    }
    double sig = 0;
    for (size_t i = from; i < from + n; ++i) sig += double(s[i]) * double(s[i]);
    SineScore sc{best > 0 ? 10 * std::log10(sig / best) : 999, 0, 32767, -32768};
    const Pcm one(o.begin() + long(best_lag), o.end());
    sc.third_dbc = 10 * std::log10(tone_power(one, from, n, 1, 3000, rate) / tone_power(one, from, n, 1, 1000, rate));
    for (size_t i = from; i < from + n; ++i) {
        sc.lo = std::min<int32_t>(sc.lo, one[i]);
        sc.hi = std::max<int32_t>(sc.hi, one[i]);
    }
    return sc;
}

// The two decoders differ in a few samples by 1 LSB: "at least as clean" within 0.1 dB. The legacy
// arithmetic's output is lopsided (-47 .. 32) and its third harmonic some 25 dB stronger.
TEST(StreamPeers, QuietSineIsAtLeastAsCleanAsLibmpg123) {
    for (const char *tool : {"twolame", "mpg123"})
        if (!have_program(tool)) MP2L2_SKIP_OR_FAIL(std::string(tool) + " not installed");
    constexpr int32_t RATE = 48000;
    Pcm source(size_t(RATE) * 5 * 2);
    for (size_t i = 0; i < source.size() / 2; ++i)
        source[2 * i] = source[2 * i + 1] =
            int16_t(std::lround(32768.0 / 1000.0 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / RATE)));
    const std::string wav = (temp_dir() / "sine_-60dBFS.wav").string();
    write_wav(wav, source, RATE, 2);
    const std::optional<Bytes> stream = encode_wav({"twolame", RATE, 2, 's', 256}, wav, "sine_-60dBFS");
    ASSERT_TRUE(stream);
    const std::optional<Pcm> peer = mpg123_decode(*stream, "sine_-60dBFS");
    ASSERT_TRUE(peer);
    const SineScore p = score_sine(*peer, source, RATE);
    const SineScore a = score_sine(decode_in(MP2L2DEC_ARITHMETIC_ACCURATE, *stream), source, RATE);
    const SineScore l = score_sine(decode_in(MP2L2DEC_ARITHMETIC_LEGACY, *stream), source, RATE);
    for (const auto &[name, s] : {std::pair{"libmpg123", p}, std::pair{"accurate", a}, std::pair{"legacy", l}})
        std::printf("[ sine     ] %-9s SNR %.2f dB, third harmonic %.1f dBc, output %d .. %d\n", name, s.snr_db,
                    s.third_dbc, s.lo, s.hi);
    EXPECT_GE(a.snr_db, p.snr_db - 0.1);
    EXPECT_LE(a.third_dbc, p.third_dbc + 0.1);
    EXPECT_LE(std::abs(a.hi + a.lo), 1) << "output not symmetric";
    EXPECT_LE(std::abs(a.hi - p.hi) + std::abs(a.lo - p.lo), 1);
}

}  // namespace
}  // namespace mp2l2_test
