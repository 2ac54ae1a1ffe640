// Shared pieces of the mp2dec tests: running the program, test folders, encoded streams, the
// library's own PCM for a stream, WAV files read back by libsndfile, PCM comparison.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "encoders.h"
#include "stream_util.h"
#include "tool_runner.h"

namespace mp2dec_test {

namespace fs = std::filesystem;
using namespace mp2l2_test;

inline const std::string MP2DEC = MP2DEC_PATH;

inline RunResult mp2dec(std::vector<std::string> args, RunSetup setup = {}) {
    setup.args = std::move(args);
    return mp2dec_test::run_tool(MP2DEC, setup);
}

// A fresh folder per test inside the process's temporary folder.
inline fs::path test_dir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    const fs::path d = temp_dir() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

inline std::set<std::string> listing(const fs::path &d) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(d)) names.insert(e.path().filename().string());
    return names;
}

// Encoded test streams, made once per process.
inline const Bytes &stream(const EncodeRecipe &s) {
    static std::map<std::string, Bytes> cache;
    const std::string key = recipe_name(s);
    auto it = cache.find(key);
    if (it == cache.end()) {
        std::optional<Bytes> b = encode(s);
        it = cache.emplace(key, b ? *b : Bytes{}).first;
    }
    return it->second;
}

inline EncodeRecipe stereo_crc() {
    EncodeRecipe s;
    s.crc = true;
    return s;
}
inline EncodeRecipe mono() {
    EncodeRecipe s;
    s.channels = 1;
    s.mode = 'm';
    s.kbps = 96;
    return s;
}
inline EncodeRecipe dual() {
    EncodeRecipe s;
    s.mode = 'd';
    s.kbps = 256;
    return s;
}

#define NEED_TWOLAME()                                                         \
    do {                                                                       \
        if (!have_program("twolame")) MP2L2_SKIP_OR_FAIL("twolame not found"); \
    } while (0)

// The library's PCM for a stream, whole (MP2L2_dec_Finish at the end), through other chunk sizes
// than the tool's.
inline Pcm library_pcm(const Bytes &b) { return decode_reporting(b, random_chunks(7, 1, 3000)).d.pcm; }

struct Wav {
    bool ok = false;
    int channels = 0, rate = 0, format = 0;
    Pcm pcm;
};

// Reads a WAV file with libsndfile, a reader independent of the tool.
inline Wav read_sndfile(const fs::path &p) {
    Wav w;
    SF_INFO info{};
    SNDFILE *f = sf_open(p.c_str(), SFM_READ, &info);
    if (f == nullptr) return w;
    w.channels = info.channels;
    w.rate = info.samplerate;
    w.format = info.format;
    w.pcm.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_short(f, w.pcm.data(), info.frames);
    sf_close(f);
    w.ok = got == info.frames;
    return w;
}

inline uint32_t le32_at(const std::string &s, size_t i) {
    return uint32_t(uint8_t(s[i])) | uint32_t(uint8_t(s[i + 1])) << 8 | uint32_t(uint8_t(s[i + 2])) << 16 |
           uint32_t(uint8_t(s[i + 3])) << 24;
}

inline Pcm pcm_of(const std::string &raw) { return pcm_from_bytes(Bytes(raw.begin(), raw.end())); }

// Equal PCM, or the sizes and the first difference.
inline ::testing::AssertionResult same_pcm(const Pcm &got, const Pcm &want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    auto r = ::testing::AssertionFailure()
             << got.size() << " samples against " << want.size() << ", first difference at " << i << " (frame "
             << i / 2304 << " of a two-channel stream)";
    if (i < got.size() && i < want.size()) r << ": " << got[i] << " against " << want[i];
    return r;
}

}  // namespace mp2dec_test
