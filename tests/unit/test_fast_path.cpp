// The fast decoding paths (SSE2, AVX2, AVX-512) against the plain one: the synthesis of random and
// extreme blocks from random states, the Layer II decoding of random frames, and whole streams,
// each required to match bit for bit. One test body runs per path and arithmetic (legacy, and
// accurate: names ending in _accurate), through the path's kernels or an instance set to it; a
// path that this CPU or build lacks is a visible skip. Also the choice of path at init and
// MP2L2DEC_CPU.
//
// The file also builds for 32-bit Windows (.ci/stages/30-windows.sh runs it under Wine):
// there the streams are the files of the folder named by MP2L2DEC_FAST_STREAMS, since the
// encoder-driven corpus needs POSIX process control.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bitstream/bitreader.h"
#include "decode_path.h"
#include "rng.h"
#include "synth/synthesis.h"
#include "synth/window.h"
#include "test_hooks.h"
#include "unit_support.h"

#if !defined(_WIN32)
#include "encoders.h"
#include "stream_corpus.h"
#endif

namespace {

using mp2l2::Arch;
using mp2l2::Arithmetic;
using mp2l2_test::Rng;

// A fast path and the arithmetic its kernels compute.
struct Variant {
    Arch path;
    Arithmetic arithmetic;
};

void PrintTo(const Variant &v, std::ostream *os) {
    *os << mp2l2::arch_name(v.path) << (v.arithmetic == Arithmetic::accurate ? ", accurate" : ", legacy");
}

class FastPath : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        if (!mp2l2::arch_supported(path()))
            GTEST_SKIP() << mp2l2::arch_name(path()) << " is not available on this CPU or build";
    }
    Arch path() const { return GetParam().path; }
    Arithmetic arithmetic() const { return GetParam().arithmetic; }
    bool accurate() const { return arithmetic() == Arithmetic::accurate; }
    mp2l2_test::Instance tables_;  // builds the shared tables
};

std::string path_label(const ::testing::TestParamInfo<Variant> &info) {
    return std::string(mp2l2::arch_name(info.param.path)) +
           (info.param.arithmetic == Arithmetic::accurate ? "_accurate" : "");
}

// ---------------------------------------------------------------------------------------------
// Synthesis

struct SynthState {
    std::array<std::array<int16_t, 1024>, 2> ring{};
    std::array<int32_t, 2> pos{};
    int32_t carry = 0;
    std::array<std::array<float, 1024>, 2> history{};  // the accurate arithmetic's
    // Bit for bit, so that a sign of zero or a rounding in the history shows too.
    bool same_history(const SynthState &o) const {
        return std::memcmp(history.data(), o.history.data(), sizeof history) == 0;
    }
};

// The synthesis of nblocks blocks per channel (channel c's at blocks + c x nblocks x 32) by the
// path's kernel of the arithmetic.
void synthesise(Arch path, Arithmetic arithmetic, SynthState &st, int32_t *blocks, int32_t nblocks, int32_t channels,
                int16_t *pcm) {
    auto *ring = reinterpret_cast<int16_t(*)[1024]>(st.ring[0].data());
    auto *history = reinterpret_cast<float(*)[1024]>(st.history[0].data());
    mp2l2::frame_kernels(path, arithmetic)
        .synthesis(mp2l2::SynthJob{ring, st.pos.data(), &st.carry, reinterpret_cast<int32_t(*)[32]>(blocks), nblocks,
                                   channels, pcm, history});
}

// A state that decoding could have reached: both copies of the history equal, positions multiples
// of 32, a remainder of 0 to 16383. Ring values include the saturated extremes; the accurate
// history holds transform outputs from silence to far beyond full scale (2^-13 LSB units).
SynthState random_state(Rng &rng) {
    SynthState s;
    for (auto &ring : s.ring) {
        for (int32_t m = 0; m < 512; ++m) {
            const int64_t pick = rng.range(0, 9);
            const int16_t v = pick == 0   ? int16_t(32767)
                              : pick == 1 ? int16_t(-32768)
                                          : int16_t(rng.range(-32768, 32767));
            ring[size_t(m)] = ring[size_t(m + 512)] = v;
        }
    }
    for (auto &history : s.history) {
        const int32_t bits = int32_t(rng.range(0, 36));
        for (int32_t m = 0; m < 512; ++m)
            history[size_t(m)] = history[size_t(m + 512)] = float(rng.unit() * 2 - 1) * float(int64_t(1) << bits);
    }
    for (auto &p : s.pos) p = int32_t(32 * rng.range(0, 15));
    s.carry = int32_t(rng.range(0, 16383));
    return s;
}

using BlockFill = int32_t (*)(Rng &, int32_t n, int32_t sb);

// Subband values: the range of valid streams, the full 32-bit range (the DCT's sums wrap), values
// that saturate the ring and the output, the extremes themselves, and sparse impulses.
constexpr struct {
    const char *name;
    BlockFill fill;
} FILLS[] = {
    {"stream range", [](Rng &r, int32_t, int32_t) { return int32_t(r.range(-131072, 131072)); }},
    {"full 32 bits", [](Rng &r, int32_t, int32_t) { return int32_t(uint32_t(r.next())); }},
    {"saturating", [](Rng &r, int32_t,
                      int32_t) { return int32_t(r.range(0, 1) ? 1 << 22 : -(1 << 22)) + int32_t(r.range(-999, 999)); }},
    {"extremes",
     [](Rng &r, int32_t, int32_t) {
         constexpr int32_t V[] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0, -1, 1};
         return V[r.range(0, 4)];
     }},
    {"one subband at full scale", [](Rng &, int32_t n, int32_t sb) { return sb == n % 32 ? 32767 * 4 : 0; }},
    {"impulses", [](Rng &r, int32_t, int32_t) { return r.range(0, 40) == 0 ? int32_t(r.range(-65536, 65536)) : 0; }},
};

TEST_P(FastPath, SynthesisMatchesPlainOnRandomAndExtremeBlocks) {
    Rng rng(mp2l2_test::test_seed(20261222));
    // 36 blocks is a frame; the other counts reach the remainders of the lane-parallel transform
    // and more than one frame's worth in one call.
    constexpr int32_t COUNTS[] = {36, 1, 3, 4, 7, 12, 37, 80};
    for (const auto &fill : FILLS) {
        for (int32_t nblocks : COUNTS) {
            for (int32_t channels = 1; channels <= 2; ++channels) {
                SCOPED_TRACE(std::string(fill.name) + ", " + std::to_string(nblocks) + " blocks, " +
                             std::to_string(channels) + " channel(s)");
                const SynthState start = rng.range(0, 3) == 0 ? SynthState{} : random_state(rng);
                std::vector<int32_t> blocks(size_t(2 * nblocks * 32));
                for (int32_t c = 0; c < 2; ++c)
                    for (int32_t n = 0; n < nblocks; ++n)
                        for (int32_t sb = 0; sb < 32; ++sb)
                            blocks[size_t((c * nblocks + n) * 32 + sb)] = fill.fill(rng, n, sb);
                // PCM buffers prefilled alike, with a guard zone on both sides: every sample that
                // a path must not write keeps its value.
                const size_t guard = 64, frame = size_t(nblocks * 32 * channels);
                std::vector<int16_t> prefill(frame + 2 * guard);
                for (auto &v : prefill) v = int16_t(rng.next());

                auto run = [&](Arch p, SynthState &st, std::vector<int16_t> &pcm) {
                    std::vector<int32_t> b = blocks;
                    pcm = prefill;
                    synthesise(p, arithmetic(), st, b.data(), nblocks, channels, pcm.data() + guard);
                };
                SynthState plain = start, fast = start;
                std::vector<int16_t> pcm_plain, pcm_fast;
                run(Arch::plain, plain, pcm_plain);
                run(path(), fast, pcm_fast);
                ASSERT_EQ(pcm_fast, pcm_plain);
                ASSERT_EQ(fast.ring, plain.ring);
                ASSERT_TRUE(fast.same_history(plain));
                ASSERT_EQ(fast.pos, plain.pos);
                ASSERT_EQ(fast.carry, plain.carry);
            }
        }
    }
}

// Windowed sums at their largest: the ring filled with the sign pattern of the window, so that
// every product of sample 0 (the largest total of window magnitudes) adds up, from the largest
// remainder. The prefix totals wrap far past 2^31 and the samples clamp (the accurate history
// holds the largest transform outputs of valid streams, 64 times full scale).
TEST_P(FastPath, SynthesisMatchesPlainAtTheLargestSums) {
    for (int32_t sign = -1; sign <= 1; sign += 2) {
        SynthState start;
        for (int32_t m = 0; m < 512; ++m) {
            const int16_t w = mp2l2::SYNTH_WINDOW[m];
            const int16_t v = int16_t((w >= 0) == (sign > 0) ? 32767 : -32768);
            start.ring[0][size_t(m)] = start.ring[0][size_t(m + 512)] = v;
            start.history[0][size_t(m)] = start.history[0][size_t(m + 512)] = float(v) * 0x1p19f;
        }
        start.carry = 16383;
        // DCT outputs clamp in the ring too; for the accurate arithmetic, twice full scale in every subband.
        std::vector<int32_t> blocks(36 * 32, accurate() ? sign * (1 << 29) : sign * 32767 * 32);
        SynthState plain = start, fast = start;
        std::vector<int16_t> pcm_plain(36 * 32), pcm_fast(36 * 32);
        std::vector<int32_t> b1 = blocks, b2 = blocks;
        synthesise(Arch::plain, arithmetic(), plain, b1.data(), 36, 1, pcm_plain.data());
        synthesise(path(), arithmetic(), fast, b2.data(), 36, 1, pcm_fast.data());
        EXPECT_EQ(pcm_fast, pcm_plain) << "sign " << sign;
        EXPECT_EQ(fast.ring, plain.ring);
        EXPECT_TRUE(fast.same_history(plain));
        EXPECT_EQ(fast.carry, plain.carry);
    }
}

// ---------------------------------------------------------------------------------------------
// Layer II audio data

struct FrameSetup {
    const char *name;
    int32_t lsf, sample_rate, bit_rate, channels, mode, mode_ext;
};

// Every allocation table, each channel mode, and joint stereo bounds below and above sblimit.
constexpr FrameSetup SETUPS[] = {
    {"table 0, 48 kHz stereo 384", 0, 48000, 384000, 2, 0, 0},
    {"table 1, 44.1 kHz stereo 192", 0, 44100, 192000, 2, 0, 0},
    {"table 1, 44.1 kHz joint, bound 4", 0, 44100, 192000, 2, 1, 0},
    {"table 0, 48 kHz joint, bound 16", 0, 48000, 128000, 2, 1, 3},
    {"table 2, 48 kHz joint, bound 16 over sblimit 8", 0, 48000, 64000, 2, 1, 3},
    {"table 3, 32 kHz dual", 0, 32000, 64000, 2, 2, 0},
    {"table 1, 44.1 kHz mono 96", 0, 44100, 96000, 1, 3, 0},
    {"table 4, 24 kHz joint, bound 8", 1, 24000, 64000, 2, 1, 1},
    {"table 4, 16 kHz mono", 1, 16000, 32000, 1, 3, 0},
};

TEST_P(FastPath, LayerIIDecodingMatchesPlainOnRandomFrames) {
    Rng rng(mp2l2_test::test_seed(20261223));
    // Random bytes call for every class (grouped codes with digits >= steps among them), scale
    // indices up to 63, and often more bits than the frame holds; all-ones asks for the widest
    // codes everywhere; short lengths run the reader past the data's end.
    std::vector<uint8_t> data(4600);
    for (const FrameSetup &s : SETUPS) {
        for (int32_t round = 0; round < 60; ++round) {
            SCOPED_TRACE(std::string(s.name) + ", frame " + std::to_string(round));
            const int32_t kind = round % 6;
            for (auto &b : data) b = kind == 0 ? 0xFF : kind == 1 ? uint8_t(rng.next() | 0x88) : uint8_t(rng.next());
            const int32_t bits = kind == 2 ? int32_t(rng.range(0, 400)) : int32_t(8 * rng.range(200, 1792));

            mp2l2::FrameHeader header{};
            header.lsf = s.lsf;
            header.sample_rate = s.sample_rate;
            header.bit_rate = s.bit_rate;
            header.channels = s.channels;
            header.mode = s.mode;
            header.mode_ext = s.mode_ext;
            struct Decoding {
                mp2l2::BitReader reader;
                mp2l2::SubbandBlocks blocks;
            };
            auto prepare = [&](Decoding &d) {
                // The same stale samples in both: what a path leaves alone stays visible.
                Rng fill(uint64_t(round) + 1);
                for (auto &ch : d.blocks)
                    for (auto &block : ch)
                        for (auto &v : block) v = int32_t(uint32_t(fill.next()));
                mp2l2::bitreader_init(&d.reader, data.data(), bits);
                if (round % 4 == 3) (void)mp2l2::read_bits(&d.reader, 16);  // a CRC word stepped over
            };
            auto plain = std::make_unique<Decoding>(), fast = std::make_unique<Decoding>();
            prepare(*plain);
            prepare(*fast);
            ASSERT_EQ(mp2l2::frame_kernels(Arch::plain, arithmetic()).audio_data(&plain->reader, header, plain->blocks),
                      36);
            ASSERT_EQ(mp2l2::frame_kernels(path(), arithmetic()).audio_data(&fast->reader, header, fast->blocks), 36);
            ASSERT_EQ(0, std::memcmp(fast->blocks, plain->blocks, sizeof plain->blocks));
            // Both readers stand at the same bit and deliver the same bits from there on.
            for (int32_t i = 0; i < 40; ++i)
                ASSERT_EQ(mp2l2::read_bits(&fast->reader, 13), mp2l2::read_bits(&plain->reader, 13)) << "read " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Whole streams

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

// The whole stream through MP2L2_dec on the given path and arithmetic in chunks of 4096 bytes,
// with room for frames as short as 4 bytes (damaged and free-format streams have them).
Pcm decode_stream(const Bytes &stream, Arch path, Arithmetic arithmetic) {
    constexpr size_t CHUNK = 4096;
    MP2L2_dec_State *dec = nullptr;
    EXPECT_EQ(MP2L2_dec_init(&dec), 0);
    EXPECT_TRUE(mp2l2::set_instance_arch(dec, path));
    EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, int32_t(arithmetic)), 0);
    Pcm pcm, out((CHUNK / 4 + 2) * 2304);
    for (size_t at = 0; at < stream.size(); at += CHUNK) {
        const size_t n = std::min(CHUNK, stream.size() - at);
        MP2L2_dec_Output o{};
        o.buffer = out.data();
        EXPECT_EQ(MP2L2_dec(dec, stream.data() + at, int32_t(n), &o), 0);
        pcm.insert(pcm.end(), out.begin(), out.begin() + o.total_bytes / 2);
    }
    MP2L2_dec_deInit(dec);
    return pcm;
}

Bytes read_bytes(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void add_folder(std::vector<std::pair<std::string, Bytes>> &streams, const std::filesystem::path &dir) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".bit" || ext == ".mp2" || ext == ".mpa")
            streams.emplace_back(e.path().filename().string(), read_bytes(e.path()));
    }
}

TEST_P(FastPath, StreamsDecodeAsOnThePlainPath) {
    std::vector<std::pair<std::string, Bytes>> streams;
#if !defined(_WIN32)
    for (const std::string &name : mp2l2_test::corpus_names())
        if (auto s = mp2l2_test::corpus_stream(name)) streams.emplace_back(name, s->bytes);
    // Encoder-made streams of a test signal: each channel mode, MPEG-1 and MPEG-2 rates.
    const mp2l2_test::EncodeRecipe ENCODINGS[] = {
        {"twolame", 44100, 2, 's', 192, false, true, false, 3.0, 1},
        {"twolame", 48000, 2, 'j', 128, true, false, false, 3.0, 2},
        {"twolame", 48000, 1, 'm', 64, false, false, false, 3.0, 3},
        {"twolame", 32000, 2, 'd', 384, false, false, false, 3.0, 4},
        {"twolame", 24000, 2, 'j', 64, false, false, false, 3.0, 5},
        {"ffmpeg", 22050, 2, 's', 96, false, false, false, 3.0, 6},
    };
    for (const auto &enc : ENCODINGS) {
        if (!mp2l2_test::have_program(enc.encoder)) MP2L2_SKIP_OR_FAIL(enc.encoder + " not installed");
        auto b = mp2l2_test::encode(enc);
        ASSERT_TRUE(b.has_value()) << mp2l2_test::recipe_name(enc);
        streams.emplace_back(mp2l2_test::recipe_name(enc), *b);
    }
    // The compliance streams, where the folder is at hand (their own test requires it in CI).
    add_folder(streams, MP2L2DEC_VECTORS_DIR);
#endif
    if (const char *dir = std::getenv("MP2L2DEC_FAST_STREAMS"); dir != nullptr && *dir != '\0') {
        const size_t before = streams.size();
        add_folder(streams, dir);
        EXPECT_GT(streams.size(), before) << "no .bit, .mp2 or .mpa files in MP2L2DEC_FAST_STREAMS=" << dir;
    }
    if (streams.empty()) GTEST_SKIP() << "no streams: set MP2L2DEC_FAST_STREAMS to a folder of them";
    for (const auto &entry : streams) {
        SCOPED_TRACE(entry.first);
        const Bytes &bytes = entry.second;
        const Pcm plain = decode_stream(bytes, Arch::plain, arithmetic());
        const Pcm fast = decode_stream(bytes, path(), arithmetic());
        ASSERT_FALSE(plain.empty());
        ASSERT_EQ(fast.size(), plain.size());
        EXPECT_TRUE(fast == plain) << "PCM differs";
    }
    std::printf("[ streams  ] %zu streams compared\n", streams.size());
}

// Every path of the registry but the plain one, in each arithmetic.
std::vector<Variant> fast_variants() {
    std::vector<Variant> v;
    for (Arithmetic arithmetic : {Arithmetic::legacy, Arithmetic::accurate})
        for (Arch a : mp2l2::ALL_PATHS)
            if (a != Arch::plain) v.push_back({a, arithmetic});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Paths, FastPath, ::testing::ValuesIn(fast_variants()), path_label);

// ---------------------------------------------------------------------------------------------
// The choice of path

Arch new_instance_arch() {
    mp2l2_test::Instance inst;
    return mp2l2::instance_arch(inst.st);
}

TEST(PathChoice, NewInstancesTakeTheBestPathOrTheOneThatMp2l2decCpuNames) {
    const std::optional<std::string> was = mp2l2_test::cpu_variable();
    mp2l2_test::set_cpu_variable(std::nullopt);
    EXPECT_EQ(new_instance_arch(), mp2l2::best_arch());
#if defined(__x86_64__) || defined(__SSE2__)
    EXPECT_NE(mp2l2::best_arch(), Arch::plain);
#endif
    for (Arch a : mp2l2::ALL_PATHS) {
        mp2l2_test::set_cpu_variable(std::string(mp2l2::arch_name(a)));
        EXPECT_EQ(new_instance_arch(), mp2l2::arch_supported(a) ? a : mp2l2::best_arch()) << mp2l2::arch_name(a);
    }
    // Unknown names (the match is exact) fall back to the best path.
    for (const char *bad : {"", "AVX2", "avx", "neon", "plain "}) {
        mp2l2_test::set_cpu_variable(std::string(bad));
        EXPECT_EQ(new_instance_arch(), mp2l2::best_arch()) << "MP2L2DEC_CPU='" << bad << "'";
    }
    mp2l2_test::set_cpu_variable(was);
}

TEST(PathChoice, AnInstanceKeepsItsPathThroughResetAndFlush) {
    mp2l2_test::Instance inst;
    ASSERT_TRUE(mp2l2::set_instance_arch(inst.st, Arch::plain));
    EXPECT_EQ(MP2L2_dec_reset(inst.st), 0);
    EXPECT_EQ(mp2l2::instance_arch(inst.st), Arch::plain);
    EXPECT_EQ(MP2L2_dec_flush(inst.st), 0);
    EXPECT_EQ(mp2l2::instance_arch(inst.st), Arch::plain);
    // A path that the CPU or build lacks is refused and changes nothing.
    for (Arch a : mp2l2::ALL_PATHS) {
        if (a == Arch::plain) continue;
        EXPECT_EQ(mp2l2::set_instance_arch(inst.st, a), mp2l2::arch_supported(a));
        if (!mp2l2::arch_supported(a)) {
            EXPECT_EQ(mp2l2::instance_arch(inst.st), Arch::plain);
        }
        ASSERT_TRUE(mp2l2::set_instance_arch(inst.st, Arch::plain));
    }
}

}  // namespace
