// Test-only corpus of small streams, clean and damaged, that several stream tests share: built by
// the test's frame writer with fixed seeds, or by twolame when it is installed.
#pragma once

#include <optional>
#include <string>

#include "encoders.h"
#include "layer2_writer.h"
#include "programs.h"
#include "test_files.h"

namespace mp2l2_test {

inline Bytes with_bit_flipped(Bytes b, size_t byte, int bit) {
    b[byte] ^= uint8_t(1u << bit);
    return b;
}

inline Bytes with_inserted(Bytes b, size_t at, const Bytes &what) {
    b.insert(b.begin() + long(at), what.begin(), what.end());
    return b;
}

inline Bytes with_deleted(Bytes b, size_t at, size_t n) {
    b.erase(b.begin() + long(at), b.begin() + long(at + n));
    return b;
}

// 48 kHz joint stereo, 128 kbit/s, CRC: 384-byte frames.
inline HeaderFields joint48() { return {1, 2, 8, 1, true, 0, 1, 2}; }

// 44.1 kHz single channel, 96 kbit/s, padded where the standard pads: 313 or 314 bytes.
inline HeaderFields mono44() { return {1, 2, 6, 0, false, 0, 3, 0}; }

inline Bytes writer_stream(const HeaderFields &h, int32_t frames, uint64_t seed) {
    Rng rng(seed);
    return random_stream(h, frames, rng);
}

struct CorpusStream {
    Bytes bytes;
    size_t min_frame_bytes = 24;  // the shortest frame it can hold, for MP2L2_dec's output room
};

// Named streams for the chunking checks; empty when the stream needs a tool that is missing.
inline std::optional<CorpusStream> corpus_stream(const std::string &name) {
    if (name == "joint48") return CorpusStream{writer_stream(joint48(), 30, 1)};
    if (name == "mono44") return CorpusStream{writer_stream(mono44(), 30, 2)};
    if (name == "mpeg25_cut") return CorpusStream{writer_stream({25, 2, 14, 2, false, 0, 0, 0}, 6, 3)};
    if (name == "lsf22") return CorpusStream{writer_stream({2, 2, 3, 0, true, 0, 3, 0}, 40, 4)};
    if (name == "free_writer") {
        Rng rng(5);
        return CorpusStream{free_stream({1, 2, 0, 0, false, 0, 0, 0}, 420, 20, rng, {0, 1, 1})};
    }
    if (name == "mixed") {  // channel count, sampling frequency and version change from frame to frame
        Bytes b = writer_stream(mono44(), 4, 6);
        append(b, writer_stream(joint48(), 4, 7));
        append(b, writer_stream({2, 2, 8, 1, false, 0, 0, 0}, 4, 8));
        append(b, writer_stream({25, 2, 4, 2, false, 0, 3, 0}, 4, 9));
        return CorpusStream{b};
    }
    if (name == "garbage_prefix") {
        Bytes b = {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFD, 0xF0, 0x00, 0xFF, 0xF9, 0x12};
        Rng rng(10);
        for (int i = 0; i < 3000; ++i) b.push_back(uint8_t(rng.next()));
        append(b, writer_stream(joint48(), 12, 11));
        return CorpusStream{b, 4};
    }
    if (name == "damaged") {  // flips in a header and in audio data, a byte inserted, bytes deleted
        Bytes b = writer_stream(joint48(), 24, 12);
        b = with_bit_flipped(b, 3 * 384 + 1, 3);  // frame 3: a version/layer bit
        b = with_bit_flipped(b, 6 * 384 + 100, 5);
        b = with_inserted(b, 10 * 384 + 200, {0xFF});
        b = with_deleted(b, 15 * 384 + 50, 7);
        b.resize(b.size() - 100);  // last frame truncated
        return CorpusStream{b, 4};
    }
    if (name == "free_gave_up") {  // lone free-format header, then a 44.1 kHz stream inside the bytes held
        Bytes b = {0xFF, 0xFD, 0x04, 0x00};
        b.resize(700, 0);
        append(b, writer_stream(mono44(), 12, 13));
        return CorpusStream{b, 4};
    }
    if (name == "free_br15") {
        Rng rng(14);
        Bytes b = free_stream({1, 2, 0, 1, false, 0, 0, 0}, 500, 12, rng, {0}, 3);
        b[5 * 500 + 2] |= 0xF0;
        return CorpusStream{b, 4};
    }
    if (name == "twolame_joint" || name == "twolame_free") {
        if (!have_program("twolame")) return std::nullopt;
        EncodeRecipe s;
        s.rate = 44100;
        s.mode = 'j';
        s.kbps = 128;
        s.crc = true;
        s.padding = true;
        s.seconds = 1.0;
        s.free_format = name == "twolame_free";
        std::optional<Bytes> b = encode(s);
        if (!b) return std::nullopt;
        return CorpusStream{*b, 4};
    }
    return std::nullopt;
}

inline const std::vector<std::string> &corpus_names() {
    static const std::vector<std::string> names = {"joint48",      "mono44",    "mpeg25_cut",     "lsf22",
                                                   "free_writer",  "mixed",     "garbage_prefix", "damaged",
                                                   "free_gave_up", "free_br15", "twolame_joint",  "twolame_free"};
    return names;
}

}  // namespace mp2l2_test
