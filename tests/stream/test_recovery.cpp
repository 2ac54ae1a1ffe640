// Recovery after damage, measured against libmpg123 (the mpg123 program, a black box) as a peer.
// Encoder streams (twolame, ffmpeg) get one kind of damage each around one frame: bit flips in the
// header and in the audio data, bytes inserted and deleted, false and free-format headers, junk,
// splices to a stream of another rate. A frame counts as recovered when this decoder reports a
// frame at its header's position (the frame reports); mpg123's count comes from the PCM it writes
// (forced to stereo, 4608 bytes per frame), less what it decodes of the clean stream. Lost frames
// are the clean frames whose headers the damage left in place, less those decoded.
//
// This decoder resynchronises by the header test alone, one byte at a time, and decodes every frame
// it finds: it takes a header's length on trust and never checks that a header follows. So it can
// lose less than mpg123 (a false free-format header before a free-format stream costs mpg123 most
// of the stream), and it decodes false frames inside junk, which mpg123 passes over. Each row's
// bound is mpg123's loss plus one frame, except where the legacy framing defines more (the row
// says why). The figures are printed per stream and row.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "frame_walker.h"
#include "host_loops.h"
#include "programs.h"
#include "stream_corpus.h"
#include "test_files.h"

namespace mp2l2_test {
namespace {

// The clean stream's frames, as the encoder wrote them.
struct Source {
    std::string name;
    Bytes bytes;
    std::vector<WalkedFrame> frames;
};

// A damaged stream and where the clean frames whose headers survived begin in it.
struct Damaged {
    Bytes stream;
    std::vector<uint64_t> frames;
};

// Replaces `removed` bytes at `at` by `inserted`. A clean frame keeps its header's place (moved by
// the change of length when it lies behind the edit) unless its first byte was removed.
Damaged edit(const Source &s, size_t at, size_t removed, const Bytes &inserted) {
    Damaged d;
    d.stream = slice(s.bytes, 0, at);
    append(d.stream, inserted);
    append(d.stream, slice(s.bytes, at + removed, s.bytes.size() - at - removed));
    for (const WalkedFrame &f : s.frames) {
        if (f.offset < at || (f.offset < at + removed && f.offset - at < inserted.size()))
            d.frames.push_back(f.offset);
        else if (f.offset >= at + removed)
            d.frames.push_back(f.offset + inserted.size() - removed);
    }
    return d;
}

// The first `cut` bytes of one stream, then another from byte `from`: the frames of both that lie
// there.
Damaged splice(const Source &a, size_t cut, const Source &b, size_t from) {
    Damaged d;
    d.stream = slice(a.bytes, 0, cut);
    append(d.stream, slice(b.bytes, from, b.bytes.size() - from));
    for (const WalkedFrame &f : a.frames)
        if (f.offset < cut) d.frames.push_back(f.offset);
    for (const WalkedFrame &f : b.frames)
        if (f.offset >= from) d.frames.push_back(cut + f.offset - from);
    return d;
}

constexpr size_t K = 10;  // the damaged frame

uint8_t header_byte(const Source &s, int i) { return s.bytes[s.frames[K].offset + size_t(i)]; }

// Frame K's header byte i with `mask` bits set to `bits`.
Damaged set_header_bits(const Source &s, int i, uint8_t mask, uint8_t bits) {
    return edit(s, s.frames[K].offset + size_t(i), 1, {uint8_t((header_byte(s, i) & ~mask) | (bits & mask))});
}

Damaged flip(const Source &s, size_t at, uint8_t mask) { return edit(s, at, 1, {uint8_t(s.bytes[at] ^ mask)}); }

Bytes junk(size_t n, uint64_t seed, bool with_headers) {
    Rng rng(seed);
    Bytes b;
    while (b.size() < n) {
        const int64_t kind = rng.range(0, 15);
        if (with_headers && kind == 0) {
            // A header word that passes the header test: any version, layer, rate and mode.
            uint32_t h = 0xFFE00000u | uint32_t(rng.next() & 0x001FFFFFu);
            if (((h >> 17) & 3) == 0) h |= 0x00020000u;
            if (((h >> 12) & 15) == 15) h &= ~0x00008000u;
            if (((h >> 10) & 3) == 3) h &= ~0x00000800u;
            for (int k = 0; k < 4; ++k) b.push_back(uint8_t(h >> (24 - 8 * k)));
        } else if (kind == 1) {
            b.push_back(0xFF);
        } else {
            b.push_back(uint8_t(rng.next()));
        }
    }
    b.resize(n);
    return b;
}

// A free-format Layer II header with the stream's version and sampling index (so that the stream's
// own headers agree with it), or with another sampling index.
Bytes free_format_header(const Source &s, bool same_rate) {
    const uint8_t b1 = uint8_t((header_byte(s, 1) & 0xF8) | 0x05);  // Layer II, no CRC
    uint8_t sr = uint8_t((header_byte(s, 2) >> 2) & 3);
    if (!same_rate) sr = uint8_t((sr + 1) % 3);
    return {0xFF, b1, uint8_t(sr << 2), 0x00};
}

struct Row {
    const char *what;
    std::function<Damaged(const Source &, const Source &)> make;  // the stream and a splice partner
    // Where the legacy framing defines a greater loss than mpg123's plus one: that loss.
    std::function<int64_t(const Source &, const Damaged &)> legacy_bound = [](const Source &, const Damaged &) {
        return int64_t(0);
    };
};

// A header found in junk is taken at its announced length (at most 1792 bytes assembled) with no
// look for a header behind it, as the legacy framing does: a false frame that begins in `n` bytes
// of junk inserted before frame K may cover every clean frame whose header lies in the 1792 bytes
// behind the junk.
int64_t frames_covered_behind_junk(const Source &s, const Damaged &d, size_t n) {
    const uint64_t end = s.frames[K].offset + n;
    return std::count_if(d.frames.begin(), d.frames.end(), [end](uint64_t f) { return f >= end && f < end + 1792; });
}

const std::vector<Row> &rows() {
    static const std::vector<Row> r = {
        // Header fields
        {"sync bit in byte 0", [](const Source &s, const Source &) { return flip(s, s.frames[K].offset, 0x80); }},
        {"sync bit in byte 1", [](const Source &s, const Source &) { return flip(s, s.frames[K].offset + 1, 0x20); }},
        {"version bit (MPEG-1 and MPEG-2 swapped)",
         [](const Source &s, const Source &) { return flip(s, s.frames[K].offset + 1, 0x08); }},
        {"layer to Layer I", [](const Source &s, const Source &) { return set_header_bits(s, 1, 0x06, 0x06); }},
        {"layer to Layer III", [](const Source &s, const Source &) { return set_header_bits(s, 1, 0x06, 0x02); }},
        {"layer to the reserved code", [](const Source &s, const Source &) { return set_header_bits(s, 1, 0x06, 0); }},
        {"protection bit", [](const Source &s, const Source &) { return flip(s, s.frames[K].offset + 1, 0x01); }},
        {"bit-rate index raised to 14",
         [](const Source &s, const Source &) { return set_header_bits(s, 2, 0xF0, 0xE0); }},
        {"bit-rate index lowered to 1",
         [](const Source &s, const Source &) { return set_header_bits(s, 2, 0xF0, 0x10); }},
        {"bit-rate index 15 (invalid)",
         [](const Source &s, const Source &) { return set_header_bits(s, 2, 0xF0, 0xF0); }},
        {"bit-rate index 0 (free format)",
         [](const Source &s, const Source &) { return set_header_bits(s, 2, 0xF0, 0); }},
        {"sampling index changed",
         [](const Source &s, const Source &) {
             const uint8_t sr = uint8_t((header_byte(s, 2) >> 2) & 3);
             return set_header_bits(s, 2, 0x0C, uint8_t(((sr + 1) % 3) << 2));
         }},
        {"sampling index 3 (reserved)",
         [](const Source &s, const Source &) { return set_header_bits(s, 2, 0x0C, 0x0C); }},
        {"header byte 2 set to 0 (free format, another rate)",
         [](const Source &s, const Source &) { return edit(s, s.frames[K].offset + 2, 1, {0x00}); }},
        {"padding bit", [](const Source &s, const Source &) { return flip(s, s.frames[K].offset + 2, 0x02); }},
        {"mode changed (mono and stereo swapped)",
         [](const Source &s, const Source &) {
             return set_header_bits(s, 3, 0xC0, (header_byte(s, 3) & 0xC0) == 0xC0 ? 0x00 : 0xC0);
         }},
        // Audio data
        {"bit allocation", [](const Source &s, const Source &) { return flip(s, s.frames[K].offset + 6, 0x80); }},
        {"a third into the audio data",
         [](const Source &s, const Source &) {
             return flip(s, s.frames[K].offset + size_t(s.frames[K].length) / 3, 0x10);
         }},
        {"16 bytes of noise in the audio data",
         [](const Source &s, const Source &) {
             const size_t at = s.frames[K].offset + size_t(s.frames[K].length) / 2;
             return edit(s, at, 16, junk(16, 5, false));
         }},
        // Inserted bytes
        {"one byte inserted in the audio data",
         [](const Source &s, const Source &) {
             return edit(s, s.frames[K].offset + size_t(s.frames[K].length) / 2, 0, {0x5A});
         }},
        {"0xFF inserted in the audio data",
         [](const Source &s, const Source &) {
             return edit(s, s.frames[K].offset + size_t(s.frames[K].length) / 2, 0, {0xFF});
         }},
        {"one byte inserted before a header",
         [](const Source &s, const Source &) { return edit(s, s.frames[K].offset, 0, {0x00}); }},
        {"100 bytes of junk between frames",
         [](const Source &s, const Source &) { return edit(s, s.frames[K].offset, 0, junk(100, 7, false)); }},
        {"1000 bytes of junk with header words between frames",
         [](const Source &s, const Source &) { return edit(s, s.frames[K].offset, 0, junk(1000, 11, true)); },
         [](const Source &s, const Damaged &d) { return frames_covered_behind_junk(s, d, 1000); }},
        {"a frame repeated",
         [](const Source &s, const Source &) {
             return edit(s, s.frames[K].offset, 0, slice(s.bytes, s.frames[K].offset, size_t(s.frames[K].length)));
         }},
        // Deleted bytes
        {"one byte deleted from the audio data",
         [](const Source &s, const Source &) {
             return edit(s, s.frames[K].offset + size_t(s.frames[K].length) / 2, 1, {});
         }},
        {"header byte 2 deleted",
         [](const Source &s, const Source &) { return edit(s, s.frames[K].offset + 2, 1, {}); }},
        {"200 bytes deleted across a header",
         [](const Source &s, const Source &) { return edit(s, s.frames[K].offset - 100, 200, {}); }},
        {"a frame deleted",
         [](const Source &s, const Source &) { return edit(s, s.frames[K].offset, size_t(s.frames[K].length), {}); }},
        {"the second half of a frame deleted",
         [](const Source &s, const Source &) {
             const size_t half = size_t(s.frames[K].length) / 2;
             return edit(s, s.frames[K].offset + half, size_t(s.frames[K].length) - half, {});
         }},
        // False free-format headers
        {"false free-format header before the stream (agreeing rate)",
         [](const Source &s, const Source &) {
             Bytes b = free_format_header(s, true);
             b.push_back(0x00);
             return edit(s, 0, 0, b);
         }},
        {"false free-format header before the stream (another rate)",
         [](const Source &s, const Source &) {
             Bytes b = free_format_header(s, false);
             b.push_back(0x00);
             return edit(s, 0, 0, b);
         }},
        {"false free-format header between frames (agreeing rate)",
         [](const Source &s, const Source &) { return edit(s, s.frames[K].offset, 0, free_format_header(s, true)); }},
        {"false free-format header between frames (another rate)",
         [](const Source &s, const Source &) { return edit(s, s.frames[K].offset, 0, free_format_header(s, false)); }},
        // Splices
        {"spliced to another rate at a frame boundary",
         [](const Source &s, const Source &o) { return splice(s, s.frames[K].offset, o, 0); }},
        {"spliced to another rate inside a frame",
         [](const Source &s, const Source &o) {
             return splice(s, s.frames[K].offset + size_t(s.frames[K].length) / 2, o, 0);
         }},
        {"spliced inside a frame to the middle of a frame of another rate",
         [](const Source &s, const Source &o) {
             return splice(s, s.frames[K].offset + size_t(s.frames[K].length) / 2, o,
                           o.frames[3].offset + size_t(o.frames[3].length) / 2);
         }},
    };
    return r;
}

// Where this decoder reports frames, the stream fed in chunks of 4096 bytes.
std::vector<uint64_t> decoded_positions(const Bytes &stream) {
    MP2L2_dec_State *dec = nullptr;
    EXPECT_EQ(MP2L2_dec_init(&dec), 0);
    std::vector<uint64_t> at;
    auto on_frame = [](void *user, const MP2L2_dec_FrameReport *r) {
        static_cast<std::vector<uint64_t> *>(user)->push_back(r->position);
    };
    EXPECT_EQ(MP2L2_dec_SetFrameCallback(dec, on_frame, &at), 0);
    // Junk can hold frames a few bytes long: room for a frame per 4 bytes.
    decode_with_dec(dec, stream, fixed_chunks(4096), 4);
    MP2L2_dec_deInit(dec);
    return at;
}

// Frames mpg123 decodes, searching the whole stream for sync as this decoder does; -1 if it fails.
// A Layer I or Layer III frame gives less PCM than a Layer II one, so a part counts as a frame. The
// PCM goes through a pipe: mpg123 rewinds a regular output file at a change of format and writes
// over the frames before it.
int64_t mpg123_frames(const Bytes &stream, const std::string &stem) {
    const std::filesystem::path in = temp_dir() / (stem + ".mp2");
    write_file(in, stream);
    const int64_t bytes = program_output_bytes({"mpg123", "-q", "-s", "--stereo", "--resync-limit", "-1", in.string()});
    return bytes < 0 ? -1 : (bytes + 4607) / 4608;
}

struct Streams {
    std::vector<Source> sources;
    std::string missing;
};

// Encoder streams at four rates (one MPEG-2), stereo, joint stereo and mono, with and without CRC.
const Streams &streams() {
    static const Streams s = [] {
        Streams r;
        for (const char *tool : {"twolame", "ffmpeg", "mpg123"})
            if (!have_program(tool)) {
                r.missing = tool;
                return r;
            }
        const EncodeRecipe recipes[] = {
            {"twolame", 48000, 2, 'j', 128, false, false, false, 1.5, 3},
            {"twolame", 44100, 2, 's', 192, true, true, false, 1.5, 4},
            {"ffmpeg", 32000, 2, 's', 160, false, false, false, 1.5, 5},
            {"ffmpeg", 22050, 1, 'm', 64, false, false, false, 1.5, 6},
            {"twolame", 48000, 2, 'j', 160, false, false, true, 1.5, 7},
        };
        for (const EncodeRecipe &e : recipes) {
            Source src;
            src.name = recipe_name(e);
            const std::optional<Bytes> b = encode(e);
            if (!b) {
                r.missing = "a working " + e.encoder;
                return r;
            }
            src.bytes = *b;
            src.frames = e.free_format ? walk_free_format(src.bytes) : walk_frames(src.bytes);
            r.sources.push_back(std::move(src));
        }
        return r;
    }();
    return s;
}

TEST(StreamRecovery, LosesNoMoreThanLibmpg123PlusOneFrame) {
    const Streams &all = streams();
    if (!all.missing.empty()) MP2L2_SKIP_OR_FAIL(all.missing + " is not installed");
    for (size_t i = 0; i < all.sources.size(); ++i) {
        const Source &s = all.sources[i];
        const Source &partner = all.sources[(i + 1) % all.sources.size()];
        ASSERT_GT(s.frames.size(), K + 8) << s.name;
        // mpg123's loss is counted from what it decodes of the clean stream (all frames but the last
        // of a free-format stream, whose end it does not know).
        const int64_t peer_clean = mpg123_frames(s.bytes, "clean");
        ASSERT_GE(peer_clean, int64_t(s.frames.size()) - 1) << s.name << ": mpg123 on the clean stream";
        int row_index = 0;
        for (const Row &row : rows()) {
            const Damaged d = row.make(s, partner);
            const std::string what = s.name + ", " + row.what;
            const std::vector<uint64_t> got = decoded_positions(d.stream);
            const std::set<uint64_t> at(got.begin(), got.end());
            int64_t lost = 0;
            for (uint64_t f : d.frames) lost += at.count(f) == 0;
            const int64_t false_frames = int64_t(got.size()) - (int64_t(d.frames.size()) - lost);
            const int64_t peer = mpg123_frames(d.stream, "row" + std::to_string(row_index++));
            ASSERT_GE(peer, 0) << what << ": mpg123 failed";
            const int64_t peer_lost =
                std::max<int64_t>(0, int64_t(d.frames.size()) - peer - (int64_t(s.frames.size()) - peer_clean));
            std::printf("[ figures  ] %-26s %-62s lost %2lld (mpg123 %2lld), false frames %lld\n", s.name.c_str(),
                        row.what, (long long)lost, (long long)peer_lost, (long long)false_frames);
            EXPECT_LE(lost, std::max(peer_lost + 1, row.legacy_bound(s, d))) << what;
        }
    }
}

}  // namespace
}  // namespace mp2l2_test
