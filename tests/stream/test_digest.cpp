// The defined output, pinned: SHA-256 digests of the PCM of small committed fixture streams
// (tests/fixtures/*.mp2), decoded through the public calls on every decoding path the build
// offers, whole and in odd chunkings, must equal the committed table: tests/fixtures/digests.txt
// for the legacy arithmetic, tests/fixtures/digests_accurate.txt for the accurate one.
// The other stream tests compare paths with each other and output with references within a
// tolerance; a change that moves samples by one LSB on every path shows only here.
//
// The fixtures are made by the recipes below (the test frame writer with fixed seeds, and twolame);
// a test checks that the committed files are what the recipes make. To update on purpose:
//   bash scripts/print-digests.sh [--write-fixtures] > tests/fixtures/digests.txt
//   bash scripts/print-digests.sh --accurate > tests/fixtures/digests_accurate.txt
// (the script sets MP2L2DEC_WRITE_FIXTURES and MP2L2DEC_DIGESTS_OUT for this file's tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "decode_path.h"
#include "encoders.h"
#include "frame_walker.h"
#include "host_loops.h"
#include "layer2_writer.h"
#include "programs.h"
#include "sha256.h"
#include "stream_corpus.h"
#include "test_files.h"

namespace mp2l2_test {
namespace {

const std::filesystem::path FIXTURE_DIR = std::filesystem::path(MP2L2DEC_SOURCE_DIR) / "tests" / "fixtures";
std::filesystem::path digest_table(int32_t arithmetic) {
    return FIXTURE_DIR / (arithmetic == MP2L2DEC_ARITHMETIC_ACCURATE ? "digests_accurate.txt" : "digests.txt");
}

// ---------------------------------------------------------------------------------------------
// Fixture recipes

// A writer frame whose audio data ends in its last byte (the padding slot of a padded frame), so
// that a frame length one slot short changes the PCM instead of dropping unused zeros. Random
// content grows by allocation steps (counted with three scale factors each) a little beyond the
// frame, then the scale-factor selection (6 bits per scale factor) brings it to the frame's end.
// Frames longer than the decoder holds get plain random content, which cannot fill them.
Bytes full_frame(const HeaderFields &h, int32_t length, int32_t kbps, Rng &rng) {
    if (length > 1792) return random_frame(h, length, kbps, rng);
    const ReferenceHeader parsed = reference_header(header_word(h));
    const int32_t table = iso_table(h.version, kbps, parsed.channels, parsed.sample_rate);
    const AllocTable &t = alloc_table(table);
    const int32_t room = (length - 4 - (h.crc ? 2 : 0)) * 8;
    // Applies step to every coded subband and channel, again and again, while the bits stay
    // within limit.
    auto grow = [&](AudioContent &a, int32_t limit, auto step) {
        for (bool grew = true; grew;) {
            grew = false;
            for (int32_t sb = 0; sb < t.sblimit; ++sb)
                for (int32_t ch = 0; ch < a.channels; ++ch) {
                    const AudioContent before = a;
                    if (step(a, sb, ch) && audio_bits(a) <= limit)
                        grew = true;
                    else
                        a = before;
                }
        }
    };
    auto more_scale_factors = [](AudioContent &c, int32_t sb, int32_t ch) {
        uint8_t &scfsi = c.scfsi[ch][sb];
        if (c.allocation[ch][sb] == 0 || scfsi == 0) return false;
        scfsi = scfsi == 2 ? 1 : 0;
        return true;
    };
    for (int32_t tries = 0; tries < 1000; ++tries) {
        AudioContent a = random_content(table, parsed.channels, bound_for(h, table), room, rng);
        std::memset(a.scfsi, 0, sizeof a.scfsi);
        grow(a, room + 48, [&](AudioContent &c, int32_t sb, int32_t ch) {
            if ((sb >= c.bound && ch == 1) || c.allocation[ch][sb] + 1 >= 1 << t.run(sb).nbal) return false;
            ++c.allocation[ch][sb];
            if (sb >= c.bound && c.channels == 2) c.allocation[1][sb] = c.allocation[0][sb];
            return true;
        });
        randomise_codes(a, rng);  // a random scale-factor selection: fewer scale factors
        grow(a, room, more_scale_factors);
        if (audio_bits(a) > room || audio_bits(a) <= room - 8) continue;
        Bytes f = write_frame(h, a, length);
        if (free_of_syncs(f) && f.back() != 0) return f;
    }
    ADD_FAILURE() << "no content fills a " << length << "-byte frame";
    return {};
}

// n such frames of header h, frame i with the padding bit pads[i mod size]. With free_length the
// frames are free format, free_length bytes plus their padding.
Bytes full_stream(HeaderFields h, int32_t n, uint64_t seed, const std::vector<int32_t> &pads = {0},
                  int32_t free_length = 0) {
    Rng rng(seed);
    Bytes out;
    if (free_length) h.bitrate_index = 0;
    for (int32_t i = 0; i < n; ++i) {
        h.padding = pads[size_t(i) % pads.size()];
        const ReferenceHeader f = reference_header(header_word(h));
        const int32_t length = free_length ? free_length + h.padding * (h.layer == 1 ? 4 : 1) : f.length;
        const int32_t kbps = free_length ? int32_t(int64_t(length) * f.sample_rate / 144000) : f.bitrate_kbps;
        append(out, full_frame(h, length, kbps, rng));
    }
    return out;
}

// Runs of `run` frames, the header changed before each run by vary(h, run index): joint-stereo
// bounds or channel modes that change within one stream.
using HeaderChange = std::function<void(HeaderFields &, int32_t)>;

Bytes runs(HeaderFields h, int32_t count, int32_t run, uint64_t seed, const HeaderChange &vary,
           const std::vector<int32_t> &pads = {0}) {
    Bytes b;
    for (int32_t i = 0; i * run < count; ++i) {
        vary(h, i);
        append(b, full_stream(h, std::min(run, count - i * run), seed + uint64_t(i), pads));
    }
    return b;
}

Bytes random_bytes(size_t n, uint64_t seed) {
    Rng rng(seed);
    Bytes b(n);
    for (uint8_t &v : b) v = uint8_t(rng.next() >> 56);
    return b;
}

// 0.3 s of the test signal, 44.1 kHz joint stereo at 128 kbit/s with CRC and padding.
std::optional<Bytes> twolame_joint() {
    if (!have_program("twolame")) return std::nullopt;
    return encode({"twolame", 44100, 2, 'j', 128, true, true, false, 0.3, 21});
}

// The one fixture in which a free-format measurement is given up (a free-format header with no
// agreeing successor within the 1792 bytes the decoder holds): that handling may change on
// purpose, and then this digest alone moves.
constexpr const char *GIVEN_UP_FIXTURE = "free_format_given_up";

struct Fixture {
    const char *name;
    std::function<std::optional<Bytes>()> make;  // nullopt when the encoder it needs is missing
};

// Frames at 44.1 kHz and its halvings are padded here and there, as those rates need.
const std::vector<Fixture> &fixtures() {
    static const HeaderChange every_bound = [](HeaderFields &h, int32_t run) { h.mode_ext = run; };
    static const std::vector<int32_t> some_padded = {0, 1, 1, 0, 1};
    static const std::vector<Fixture> table = {
        // MPEG-1, each channel mode; table 1 at 44.1 kHz, 0 at 48 kHz, 3 at 32 kHz.
        {"mono_44k", [] { return full_stream(mono44(), 8, 101, some_padded); }},
        {"stereo_44k",
         [] {
             return full_stream({1, 2, 11, 0, false, 0, 0, 0}, 5, 102, some_padded);
         }},
        {"joint_48k_crc",  // every joint-stereo bound, two frames each
         [] { return runs(joint48(), 8, 2, 103, every_bound); }},
        {"joint_bound_over_sblimit",  // tables 3 and 2 (sblimit 12 and 8), bounds 4 to 16
         [] {
             Bytes b = runs({1, 2, 4, 2, false, 0, 1, 0}, 4, 1, 104, every_bound);
             append(b, runs({1, 2, 4, 1, false, 0, 1, 0}, 4, 1, 108, every_bound));
             return b;
         }},
        {"dual_32k",
         [] {
             return full_stream({1, 2, 4, 2, false, 0, 2, 0}, 10, 112);
         }},
        {"free_format_joint_44k",  // the first frame padded; a rejected byte, then another length
         [] {
             Bytes b = full_stream({1, 2, 0, 0, false, 0, 1, 2}, 5, 113, {1, 0, 1}, 420);
             b.push_back(0);
             append(b, full_stream({1, 2, 0, 0, false, 0, 1, 1}, 4, 114, {0, 1}, 380));
             return b;
         }},
        {"lsf_22k_joint_crc",  // MPEG-2: table 4, every bound
         [] {
             return runs({2, 2, 8, 0, true, 0, 1, 0}, 8, 2, 115, every_bound, some_padded);
         }},
        {"mpeg25_12k_stereo",
         [] {
             return full_stream({25, 2, 8, 1, false, 0, 0, 0}, 4, 119);
         }},
        {"mpeg25_8k_long_frames",  // 2880-byte frames, cut at 1792 bytes, then 576-byte ones
         [] {
             const HeaderFields short_frame = {25, 2, 4, 2, false, 0, 3, 0};
             Bytes b = full_stream({25, 2, 14, 2, false, 0, 0, 0}, 2, 120);
             // Headers in the unused rest of the audio data, where the cut shows: one that begins
             // in the 1792nd byte is part of the cut frame, one behind it is found and decodes.
             put_header(b, 1791, header_word(short_frame));
             put_header(b, 2880 + 1792, header_word(short_frame));
             append(b, full_stream(short_frame, 3, 121));
             return b;
         }},
        {"layer1_layer3_headers",  // framed by their own layer's length, decoded as Layer II
         [] {
             Bytes b = full_stream({1, 1, 4, 0, false, 0, 0, 0}, 3, 122, {1, 0});
             append(b, full_stream({2, 3, 8, 0, false, 0, 1, 1}, 3, 123, {0, 1}));
             append(b, full_stream({1, 2, 8, 1, false, 0, 0, 0}, 2, 124));
             return b;
         }},
        {"mixed_mono_stereo",  // 48 kHz 64 kbit/s: table 0 for one channel, table 2 for two
         [] {
             return runs({1, 2, 4, 1, false, 0, 3, 0}, 9, 1, 125,
                         [](HeaderFields &h, int32_t i) { h.mode = "MSSMMMSMS"[i] == 'M' ? 3 : 0; });
         }},
        {"damaged",
         [] {
             const Bytes clean = full_stream(joint48(), 14, 134);
             auto frame = [&](size_t i, size_t n = 384) { return slice(clean, 384 * i, n); };
             Bytes b = random_bytes(300, 135);  // junk before the first frame
             for (size_t i = 0; i < 3; ++i) append(b, frame(i));
             append(b, with_bit_flipped(frame(3), 1, 6));  // a flipped sync bit: rejected
             append(b, frame(4));
             append(b, with_bit_flipped(frame(5), 2, 4));  // bit-rate index 8 -> 9: misframed
             append(b, frame(6));
             append(b, frame(7, 200));  // a frame cut short, the next one follows
             for (size_t i = 8; i < 11; ++i) append(b, frame(i));
             append(b, random_bytes(97, 136));  // junk between frames
             for (size_t i = 11; i < 14; ++i) append(b, frame(i));
             b.erase(b.end() - 150, b.end());  // the stream ends inside a frame
             return b;
         }},
        {GIVEN_UP_FIXTURE,  // a lone free-format header, then a 44.1 kHz stream within the bytes held
         [] {
             Bytes b = {0xFF, 0xFD, 0x04, 0x00};
             b.resize(700, 0);
             append(b, full_stream(mono44(), 8, 137, some_padded));
             return b;
         }},
        {"twolame_joint_44k_crc", twolame_joint},
    };
    return table;
}

// Offsets of the free-format headers whose measurement the decoder gives up: no word agreeing
// with the header (sync, version, layer, sampling frequency) lies in the 1792 bytes from it, and
// the stream goes on behind them. Tested at every byte, so a header inside junk counts too.
std::vector<size_t> given_up_free_formats(const Bytes &b) {
    constexpr uint32_t AGREE_MASK = 0xFFFE0C00u;
    constexpr size_t HELD = 1792;
    std::vector<size_t> found;
    for (size_t i = 0; i + HELD < b.size(); ++i) {
        const uint32_t h = word_at(b, i);
        const ReferenceHeader f = reference_header(h);
        if (!f.valid || f.bitrate_kbps != 0) continue;
        // An agreeing word closer than the padding measures no frame; the search goes on past it.
        const size_t padding = size_t(f.padding) * (f.layer == 1 ? 4 : 1);
        bool agrees = false;
        for (size_t j = padding + 1; j + 4 <= HELD && !agrees; ++j)
            agrees = (word_at(b, i + j) & AGREE_MASK) == (h & AGREE_MASK);
        if (!agrees) found.push_back(i);
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Digest table: one line per fixture, "name frames pcm_bytes sha256"; '#' starts a comment.

struct DigestRow {
    std::string name;
    int64_t frames = 0;
    int64_t pcm_bytes = 0;
    std::string sha256;
};

std::string format_row(const DigestRow &r) {
    char line[160];
    std::snprintf(line, sizeof line, "%-24s %4lld %8lld  %s", r.name.c_str(), static_cast<long long>(r.frames),
                  static_cast<long long>(r.pcm_bytes), r.sha256.c_str());
    return line;
}

std::string format_table(const std::vector<DigestRow> &rows, int32_t arithmetic) {
    std::string out =
        "# SHA-256 of the PCM that each fixture decodes to (interleaved little-endian 16-bit samples),\n"
        "# the frames that MP2L2_dec_Frame counts and the PCM bytes. Made and checked by\n"
        "# tests/stream/test_digest.cpp; update with scripts/print-digests.sh. A changed line is a\n"
        "# change of the library's output: say why in the commit.\n";
    if (arithmetic == MP2L2DEC_ARITHMETIC_ACCURATE)
        out += "# The accurate arithmetic's output (MP2L2_dec_SetArithmetic); print-digests.sh --accurate.\n";
    out += "# name                   frames pcm_bytes sha256\n";
    for (const DigestRow &r : rows) out += format_row(r) + "\n";
    return out;
}

std::vector<DigestRow> read_table(const std::filesystem::path &p) {
    std::vector<DigestRow> rows;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        DigestRow r;
        if (fields >> r.name >> r.frames >> r.pcm_bytes >> r.sha256)
            rows.push_back(r);
        else
            ADD_FAILURE() << p << ": unreadable line: " << line;
    }
    return rows;
}

std::string sha256_of(const Pcm &pcm) {
    Sha256 h;
    for (int16_t s : pcm) {
        const uint8_t le[2] = {uint8_t(uint16_t(s)), uint8_t(uint16_t(s) >> 8)};
        h.update(le, 2);
    }
    return h.hex();
}

std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// ---------------------------------------------------------------------------------------------
// Tests

TEST(StreamDigestSha256, KnownVectors) {
    auto of = [](const std::string &s) {
        Sha256 h;
        h.update(s.data(), s.size());
        return h.hex();
    };
    EXPECT_EQ(of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits in the first block.
    EXPECT_EQ(of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    Sha256 million;  // many blocks, fed in odd pieces
    const std::string a(1000, 'a');
    for (int i = 0; i < 1001; ++i) million.update(a.data(), i < 1000 ? 999 : 1000);
    EXPECT_EQ(million.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The committed fixtures are what their recipes make, byte for byte, and only the one named for
// it holds a free-format measurement that is given up. With MP2L2DEC_WRITE_FIXTURES=DIR the
// recipes write the fixtures there instead.
TEST(StreamDigestFixtures, FilesAreWhatTheirRecipesMake) {
    const std::string write_to = env("MP2L2DEC_WRITE_FIXTURES");
    for (const Fixture &f : fixtures()) {
        SCOPED_TRACE(f.name);
        const std::optional<Bytes> made = f.make();
        if (!write_to.empty()) {
            ASSERT_TRUE(made) << "the fixture's encoder is missing";
            write_file(std::filesystem::path(write_to) / (std::string(f.name) + ".mp2"), *made);
            continue;
        }
        const Bytes committed = read_file(FIXTURE_DIR / (std::string(f.name) + ".mp2"));
        ASSERT_FALSE(committed.empty()) << "fixture file missing";
        EXPECT_EQ(given_up_free_formats(committed).size(), f.name == std::string(GIVEN_UP_FIXTURE) ? 1u : 0u)
            << "free-format measurements given up";
        if (!made) MP2L2_SKIP_OR_FAIL("twolame is not installed");
        EXPECT_TRUE(*made == committed) << "the recipe makes other bytes than the committed file (" << made->size()
                                        << " against " << committed.size() << " bytes)";
    }
}

struct DigestCase {
    DecodePath path;
    int32_t arithmetic;
};

class StreamDigest : public testing::TestWithParam<DigestCase> {};

// Every fixture decodes to the same PCM and frame count through MP2L2_dec and MP2L2_dec_Frame,
// whole and in chunks of 1, 7, 333 and random sizes, with budgets that make the host pass
// bytes_left again; the digest of that PCM is the committed one. With MP2L2DEC_DIGESTS_OUT=FILE
// the table is written there instead of compared.
TEST_P(StreamDigest, EveryChunkingGivesTheCommittedDigest) {
    DecodePathScope path(GetParam().path);
    if (!path.ok()) GTEST_SKIP() << mp2l2::decode_path_name(GetParam().path) << " is not offered by this build or CPU";
    ArithmeticScope arithmetic(GetParam().arithmetic);
    const std::filesystem::path DIGEST_TABLE = digest_table(GetParam().arithmetic);
    const std::string print_to = env("MP2L2DEC_DIGESTS_OUT");
    const std::vector<DigestRow> committed = print_to.empty() ? read_table(DIGEST_TABLE) : std::vector<DigestRow>{};
    std::vector<DigestRow> rows;
    for (const Fixture &f : fixtures()) {
        SCOPED_TRACE(f.name);
        const Bytes b = read_file(FIXTURE_DIR / (std::string(f.name) + ".mp2"));
        ASSERT_FALSE(b.empty()) << "fixture file missing";
        // Damaged and free-format streams may hold frames as short as 4 bytes.
        const Decoded ref = decode_with_frame(b, uint32_t(b.size()), fixed_chunks(b.size()));
        ASSERT_GT(ref.frame_count, 0);
        auto same = [&](const Decoded &d, const std::string &how) {
            EXPECT_EQ(d.pcm.size(), ref.pcm.size()) << how;
            EXPECT_TRUE(d.pcm == ref.pcm) << how << ": PCM differs";
        };
        for (size_t n : {b.size(), size_t(1), size_t(7), size_t(333)})
            same(decode_with_dec(b, fixed_chunks(n), 4), "MP2L2_dec, chunks of " + std::to_string(n));
        same(decode_with_dec(b, random_chunks(17, 1, 1500), 4), "MP2L2_dec, random chunks");
        for (size_t n : {size_t(1), size_t(7), size_t(333), b.size()}) {
            // GetSize(1) leaves room for three two-channel frames: the whole stream is passed
            // again many times.
            for (uint32_t getsize : {uint32_t(n), 1u}) {
                const std::string how =
                    "MP2L2_dec_Frame, GetSize(" + std::to_string(getsize) + "), chunks of " + std::to_string(n);
                const Decoded d = decode_with_frame(b, getsize, fixed_chunks(n));
                same(d, how);
                EXPECT_EQ(d.frame_count, ref.frame_count) << how;
            }
        }
        rows.push_back({f.name, ref.frame_count, int64_t(ref.pcm.size() * 2), sha256_of(ref.pcm)});
    }
    if (!print_to.empty()) {
        std::ofstream(print_to) << format_table(rows, GetParam().arithmetic);
        return;
    }
    ASSERT_FALSE(committed.empty()) << DIGEST_TABLE << " missing or empty";
    auto named = [](const std::vector<DigestRow> &in, const std::string &name) {
        return std::find_if(in.begin(), in.end(), [&](const DigestRow &r) { return r.name == name; });
    };
    for (const DigestRow &want : committed) {
        const auto got = named(rows, want.name);
        if (got == rows.end()) {
            ADD_FAILURE() << DIGEST_TABLE << " lists " << want.name << ", which is no fixture";
            continue;
        }
        EXPECT_EQ(format_row(*got), format_row(want))
            << "decoded (first line) against the committed table (second): if the change of output is meant, "
               "update the table with scripts/print-digests.sh and say why in the commit";
    }
    for (const DigestRow &r : rows)
        EXPECT_TRUE(named(committed, r.name) != committed.end()) << r.name << " has no line in " << DIGEST_TABLE;
}

std::vector<DigestCase> digest_cases() {
    std::vector<DigestCase> cases;
    for (int32_t arithmetic : {MP2L2DEC_ARITHMETIC_LEGACY, MP2L2DEC_ARITHMETIC_ACCURATE})
        for (DecodePath p : ALL_DECODE_PATHS) cases.push_back({p, arithmetic});
    return cases;
}

// Named by the path, with _accurate for the accurate arithmetic.
INSTANTIATE_TEST_SUITE_P(Paths, StreamDigest, testing::ValuesIn(digest_cases()),
                         [](const testing::TestParamInfo<DigestCase> &i) {
                             return std::string(mp2l2::decode_path_name(i.param.path)) +
                                    (i.param.arithmetic == MP2L2DEC_ARITHMETIC_ACCURATE ? "_accurate" : "");
                         });

}  // namespace
}  // namespace mp2l2_test
