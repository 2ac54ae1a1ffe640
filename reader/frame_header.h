// MPEG audio frame headers as the decoder reads them (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3 for
// the lower sampling frequencies, and MPEG 2.5): the reader frames and confirms frames before the
// decoder sees them, so its test of a header word and its frame lengths are the decoder's own, rule
// for rule (the fuzz target over the reader checks that the decoder reports every frame fed to it
// at the position and length the reader expects).
#pragma once

#include <cstdint>

namespace mp2l2dec::reading {

// Bits that two frames of one stream share: MPEG version, layer and sampling frequency (the bit
// rate, padding and channel mode may change from frame to frame).
inline constexpr uint32_t SAME_STREAM_MASK = 0x001E0C00u;
inline bool same_stream(uint32_t a, uint32_t b) { return ((a ^ b) & SAME_STREAM_MASK) == 0; }

// Bits a free-format frame's successor shares with it: sync, version, layer and sampling
// frequency. The decoder measures a free-format frame up to the first word after it with these
// bits (whatever the rest of that word), within the 1792 bytes it holds.
inline constexpr uint32_t FREE_FORMAT_MATCH_MASK = 0xFFFE0C00u;
inline constexpr int32_t MAX_ASSEMBLED_BYTES = 1792;

inline uint32_t word_at(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A header word that passes the decoder's test: 11 sync bits, a layer code other than 0, a bit-rate
// index other than 15 and a sampling-frequency index other than 3.
inline bool header_valid(uint32_t h) {
    return (h & 0xFFE00000u) == 0xFFE00000u && (h & 0x00060000u) != 0 && (h & 0x0000F000u) != 0x0000F000u &&
           (h & 0x00000C00u) != 0x00000C00u;
}

struct HeaderFields {
    int32_t version;  // 1, 2, 25; 0 for the reserved bits 01 (decoded as MPEG 2.5)
    int32_t layer;    // 1, 2, 3
    int32_t lsf;      // 0 for MPEG-1, 1 below
    int32_t sample_rate;
    int32_t bitrate_index;
    int32_t padding;    // 0 or 1
    int32_t pad_bytes;  // the padding slot: 4 bytes in Layer I, 1 in the others
    int32_t mode;       // 0 stereo, 1 joint, 2 dual, 3 single channel
    int32_t channels;
};

inline HeaderFields header_fields(uint32_t h) {
    HeaderFields f{};
    int32_t ext_shift = 0;
    if (h & (1u << 20)) {
        f.lsf = 1 - int32_t((h >> 19) & 1);
        f.version = f.lsf ? 2 : 1;
    } else {
        f.lsf = 1;
        ext_shift = 1;
        f.version = ((h >> 19) & 1) ? 0 : 25;
    }
    static constexpr int32_t RATES[3] = {44100, 48000, 32000};
    f.layer = 4 - int32_t((h >> 17) & 3);
    f.sample_rate = RATES[(h >> 10) & 3] >> (f.lsf + ext_shift);
    f.bitrate_index = int32_t((h >> 12) & 15);
    f.padding = int32_t((h >> 9) & 1);
    f.pad_bytes = f.padding * (f.layer == 1 ? 4 : 1);
    f.mode = int32_t((h >> 6) & 3);
    f.channels = f.mode == 3 ? 1 : 2;
    return f;
}

// kbit/s, [lsf][layer - 1][bit-rate index].
inline constexpr uint16_t BITRATE_KBPS[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

inline int32_t kbps(const HeaderFields &f) { return BITRATE_KBPS[f.lsf][f.layer - 1][f.bitrate_index]; }

// The length the header announces, header included: for free format (bit-rate index 0) from the
// measured size `free_size` (the frame's length without its padding), which must be above 0.
inline int32_t frame_length(const HeaderFields &f, int32_t free_size) {
    if (f.bitrate_index == 0) return free_size + f.pad_bytes;
    const int32_t k = kbps(f);
    switch (f.layer) {
        case 1: return (k * 12000 / f.sample_rate + f.padding) * 4;
        case 2: return k * 144000 / f.sample_rate + f.padding;
        default: return k * 144000 / (f.sample_rate << f.lsf) + f.padding;
    }
}

// The bit rate in bit/s, for free format from the frame's length as the decoder computes it.
inline int32_t bit_rate(const HeaderFields &f, int32_t length) {
    if (f.bitrate_index != 0) return kbps(f) * 1000;
    switch (f.layer) {
        case 1: return length * f.sample_rate / 48000 * 1000;
        case 2: return length * f.sample_rate / 144000 * 1000;
        default: return length * (f.sample_rate << f.lsf) / 144000 * 1000;
    }
}

// Where the decoder ends the measurement of a free-format frame whose header is at b[0]: the
// offset of the first word behind it that shares FREE_FORMAT_MATCH_MASK and leaves a length above
// 0 without the padding, searched as far as the decoder holds (words that begin within 1792 bytes
// of the header, ending by then). 0 when there is none among the n bytes given; the caller knows
// whether more bytes could still hold it.
inline int32_t free_format_successor(const uint8_t *b, int32_t n, const HeaderFields &f) {
    const uint32_t key = word_at(b) & FREE_FORMAT_MATCH_MASK;
    const int32_t limit = n < MAX_ASSEMBLED_BYTES ? n : MAX_ASSEMBLED_BYTES;
    for (int32_t p = 1; p + 4 <= limit; ++p) {
        if (b[p] != 0xFF) continue;
        if ((word_at(b + p) & FREE_FORMAT_MATCH_MASK) != key) continue;
        if (p - f.pad_bytes <= 0) continue;
        return p;
    }
    return 0;
}

}  // namespace mp2l2dec::reading
