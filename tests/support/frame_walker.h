// A frame walker independent of the library, the stream tests' reference for where frames lie:
// frame lengths by the rules of ISO/IEC 11172-3 and ISO/IEC 13818-3 (and MPEG 2.5 by the same
// formulas at the halved frequencies), written apart from the library's header parser on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "test_files.h"

namespace mp2l2_test {

struct ReferenceHeader {
    bool valid = false;
    int32_t version = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG 2.5
    int32_t layer = 0;
    int32_t bitrate_kbps = 0;  // 0: free format
    int32_t sample_rate = 0;
    int32_t padding = 0;
    int32_t channels = 0;
    int32_t length = 0;  // 0 for free format
};

inline ReferenceHeader reference_header(uint32_t h) {
    static constexpr int32_t KBPS[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                                {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                                {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                               {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr int32_t RATES[3] = {44100, 48000, 32000};
    ReferenceHeader f;
    if ((h & 0xFFE00000u) != 0xFFE00000u) return f;
    const uint32_t layer_code = (h >> 17) & 3, br = (h >> 12) & 15, sr = (h >> 10) & 3;
    if (layer_code == 0 || br == 15 || sr == 3) return f;
    f.valid = true;
    f.version = (h >> 20) & 1 ? (((h >> 19) & 1) ? 1 : 2) : 25;
    const int lsf = f.version == 1 ? 0 : 1;
    f.layer = 4 - int32_t(layer_code);
    f.sample_rate = RATES[sr] >> (f.version == 1 ? 0 : f.version == 2 ? 1 : 2);
    f.padding = (h >> 9) & 1;
    f.channels = ((h >> 6) & 3) == 3 ? 1 : 2;
    f.bitrate_kbps = KBPS[lsf][f.layer - 1][br];
    if (br != 0) {
        if (f.layer == 1)
            f.length = (f.bitrate_kbps * 12000 / f.sample_rate + f.padding) * 4;
        else if (f.layer == 2)
            f.length = f.bitrate_kbps * 144000 / f.sample_rate + f.padding;
        else
            f.length = f.bitrate_kbps * 144000 / (f.sample_rate << lsf) + f.padding;
    }
    return f;
}

inline uint32_t word_at(const Bytes &b, size_t i) {
    return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3];
}

struct WalkedFrame {
    size_t offset;
    int32_t length;
    ReferenceHeader header;
};

// The complete fixed-rate frames of a clean stream, back to back from its first byte; stops at the
// first position that does not hold a header or at a frame that the stream cuts short.
inline std::vector<WalkedFrame> walk_frames(const Bytes &b) {
    std::vector<WalkedFrame> frames;
    size_t pos = 0;
    while (pos + 4 <= b.size()) {
        ReferenceHeader f = reference_header(word_at(b, pos));
        if (!f.valid || f.length == 0 || pos + size_t(f.length) > b.size()) break;
        frames.push_back({pos, f.length, f});
        pos += size_t(f.length);
    }
    return frames;
}

// The frames of a free-format stream as ISO/IEC 11172-3 frames it: the first frame ends where the
// next word agrees with its header in the sync, version, layer and sampling-frequency bits; that
// length less the first frame's padding is the length of every later frame, plus its own padding.
// Stops at a frame that the stream cuts short or that does not begin with an agreeing header.
inline std::vector<WalkedFrame> walk_free_format(const Bytes &b) {
    std::vector<WalkedFrame> frames;
    constexpr uint32_t MASK = 0xFFFE0C00u;
    if (b.size() < 8) return frames;
    const uint32_t first = word_at(b, 0);
    size_t next = 4;
    while (next + 4 <= b.size() && (word_at(b, next) & MASK) != (first & MASK)) ++next;
    if (next + 4 > b.size()) return frames;
    const ReferenceHeader h0 = reference_header(first);
    const int32_t unit = h0.layer == 1 ? 4 : 1;
    const int32_t base = int32_t(next) - unit * h0.padding;
    size_t pos = 0;
    while (pos + 4 <= b.size() && (word_at(b, pos) & MASK) == (first & MASK)) {
        const ReferenceHeader h = reference_header(word_at(b, pos));
        const int32_t length = base + unit * h.padding;
        if (!h.valid || h.bitrate_kbps != 0 || pos + size_t(length) > b.size()) break;
        frames.push_back({pos, length, h});
        pos += size_t(length);
    }
    return frames;
}

}  // namespace mp2l2_test
