// Test-only access to the external encoders (twolame, ffmpeg) and to ffmpeg as an independent
// reference decoder. Every program runs with fixed arguments and no shell; files live in the test
// process's temporary folder.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "frame_walker.h"
#include "programs.h"
#include "signals.h"
#include "test_files.h"

namespace mp2l2_test {

struct EncodeRecipe {
    std::string encoder = "twolame";  // "twolame" or "ffmpeg"
    int32_t rate = 44100;
    int32_t channels = 2;  // of the input signal
    char mode = 's';       // twolame: s(tereo), j(oint), d(ual), m(ono)
    int32_t kbps = 192;
    bool crc = false;
    bool padding = false;
    bool free_format = false;
    double seconds = 2.0;
    uint64_t seed = 1;
};

inline std::string recipe_name(const EncodeRecipe &s) {
    std::string n = s.encoder + "_" + std::to_string(s.rate) + "_" + s.mode + std::to_string(s.channels) + "_" +
                    std::to_string(s.kbps);
    if (s.crc) n += "_crc";
    if (s.padding) n += "_pad";
    if (s.free_format) n += "_free";
    return n;
}

// Lets GoogleTest name a parameter by its stream rather than by its bytes.
inline void PrintTo(const EncodeRecipe &s, std::ostream *os) { *os << recipe_name(s); }

// Encodes the WAV file by the recipe's encoder settings (its signal fields aside) into a stream
// named stem; empty when the encoder fails or refuses the combination.
inline std::optional<Bytes> encode_wav(const EncodeRecipe &s, const std::string &wav, const std::string &stem) {
    const std::string mp2 = (temp_dir() / (stem + ".mp2")).string();
    int rc;
    if (s.encoder == "twolame") {
        std::vector<std::string> args = {
            "twolame", "--quiet", "-b", std::to_string(s.kbps), "-m", std::string(1, s.mode)};
        if (s.crc) args.push_back("-p");
        if (s.padding) args.push_back("-d");
        if (s.free_format) args.push_back("--freeformat");
        args.push_back(wav);
        args.push_back(mp2);
        rc = run_program(args);
    } else {
        rc = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", "mp2", "-b:a",
                          std::to_string(s.kbps) + "k", "-f", "mp2", mp2});
    }
    if (rc != 0) return std::nullopt;
    Bytes b = read_file(mp2);
    if (b.empty()) return std::nullopt;
    return b;
}

// Encodes the test signal; empty when the encoder fails or refuses the combination.
inline std::optional<Bytes> encode(const EncodeRecipe &s) {
    const std::string stem = recipe_name(s);
    const std::string wav = (temp_dir() / (stem + ".wav")).string();
    write_wav(wav, make_signal(s.rate, s.channels, s.seconds, s.seed), s.rate, s.channels);
    return encode_wav(s, wav, stem);
}

// seconds of an audio file from `start` on, as a WAV file at the rate and channel count (ffmpeg);
// empty when ffmpeg cannot read it.
inline std::optional<std::string> excerpt_wav(const std::string &source, double start, double seconds, int32_t rate,
                                              int32_t channels, const std::string &stem) {
    const std::string wav = (temp_dir() / (stem + ".wav")).string();
    const int rc = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", std::to_string(start), "-t",
                                std::to_string(seconds), "-i", source, "-ar", std::to_string(rate), "-ac",
                                std::to_string(channels), "-c:a", "pcm_s16le", wav});
    if (rc != 0) return std::nullopt;
    return wav;
}

// Decodes a stream with libmpg123 (the mpg123 program) into interleaved 16-bit PCM in host order.
inline std::optional<Pcm> mpg123_decode(const Bytes &stream, const std::string &stem) {
    const std::filesystem::path dir = temp_dir();
    const std::string in = (dir / (stem + ".mpg123.mp2")).string();
    const std::string out = (dir / (stem + ".mpg123.wav")).string();
    write_file(in, stream);
    // A WAV file, whose samples are little-endian on every host: mpg123's raw output (-s) is in
    // the byte order of the host mpg123 runs on, which under an emulator is not this program's.
    if (run_program({"mpg123", "-q", "-w", out, in}) != 0) return std::nullopt;
    const Bytes wav = read_file(out);
    auto u32 = [&](size_t at) {
        return uint32_t(wav[at]) | uint32_t(wav[at + 1]) << 8 | uint32_t(wav[at + 2]) << 16 |
               uint32_t(wav[at + 3]) << 24;
    };
    // The chunks after the 12-byte RIFF header: an 8-byte header each, the content padded to even size.
    for (size_t at = 12; at + 8 <= wav.size();) {
        const size_t size = std::min<size_t>(u32(at + 4), wav.size() - at - 8);
        if (std::memcmp(wav.data() + at, "data", 4) == 0)
            return pcm_from_bytes(
                Bytes(wav.begin() + std::ptrdiff_t(at + 8), wav.begin() + std::ptrdiff_t(at + 8 + size)));
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Decodes a stream with FFmpeg's Layer II decoder into interleaved 16-bit PCM.
inline std::optional<Pcm> ffmpeg_decode(const Bytes &stream, const std::string &stem) {
    const std::filesystem::path dir = temp_dir();
    const std::string in = (dir / (stem + ".ref.mp2")).string();
    const std::string out = (dir / (stem + ".ref.raw")).string();
    write_file(in, stream);
    const int rc = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-c:a", "mp2float", "-f", "mp3", "-i", in,
                                "-f", "s16le", "-c:a", "pcm_s16le", out});
    if (rc != 0) return std::nullopt;
    return pcm_from_bytes(read_file(out));
}

// Rewrites the header word h of every listed frame as (h AND and_mask) OR or_bits.
inline Bytes rehead(Bytes b, const std::vector<WalkedFrame> &frames, uint32_t and_mask, uint32_t or_bits) {
    for (const WalkedFrame &f : frames) {
        const uint32_t h = (word_at(b, f.offset) & and_mask) | or_bits;
        for (int i = 0; i < 4; ++i) b[f.offset + size_t(i)] = uint8_t(h >> (24 - 8 * i));
    }
    return b;
}

}  // namespace mp2l2_test
