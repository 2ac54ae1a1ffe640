// Test-only Layer II frame writer: a header of the test's choosing, then the audio data syntax of
// ISO/IEC 11172-3 (bit allocation, scale-factor selection, scale factors, sample codes) with the
// allocation tables of ISO/IEC 11172-3 Annex B and ISO/IEC 13818-3. It lets tests build streams that
// no common encoder writes (MPEG 2.5, frames longer than the decoder holds, odd free-format lengths).
// The tables are written out here on their own, from the standards, not taken from the library.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bit_writer.h"
#include "frame_walker.h"
#include "rng.h"
#include "test_files.h"

namespace mp2l2_test {

struct HeaderFields {
    int32_t version = 1;         // 1 MPEG-1, 2 MPEG-2, 25 MPEG 2.5
    int32_t layer = 2;           // 1..3
    int32_t bitrate_index = 10;  // 0 free format .. 14; 15 is invalid
    int32_t sr_index = 0;        // 0 44.1/22.05/11.025 kHz, 1 48/24/12 kHz, 2 32/16/8 kHz
    bool crc = false;
    int32_t padding = 0;
    int32_t mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t mode_ext = 0;
    int32_t copy_bits = 0;  // copyright and original bits (bits 3-2)
};

inline uint32_t header_word(const HeaderFields &f) {
    const uint32_t version_bits = f.version == 1 ? 3u : f.version == 2 ? 2u : 0u;
    return 0xFFE00000u | version_bits << 19 | uint32_t(4 - f.layer) << 17 | uint32_t(f.crc ? 0 : 1) << 16 |
           uint32_t(f.bitrate_index) << 12 | uint32_t(f.sr_index) << 10 | uint32_t(f.padding) << 9 |
           uint32_t(f.mode) << 6 | uint32_t(f.mode_ext) << 4 | uint32_t(f.copy_bits) << 2;
}

inline void put_header(Bytes &out, size_t at, uint32_t h) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(h >> (24 - 8 * i));
}

// Quantisation classes by their number of steps: code width (negative: one grouped code for three
// samples) and steps.
inline constexpr int32_t CLASS_BITS[17] = {-5, -7, 3, -10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr int32_t CLASS_STEPS[17] = {3,   5,    7,    9,    15,   31,    63,    127,  255,
                                            511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};

struct AllocRun {
    int32_t first_sb, last_sb, nbal;
    std::array<uint8_t, 15> classes;  // class for allocation values 1 .. 2^nbal - 1
};

struct AllocTable {
    int32_t sblimit;
    std::vector<AllocRun> runs;
    const AllocRun &run(int32_t sb) const {
        for (const AllocRun &r : runs)
            if (sb >= r.first_sb && sb <= r.last_sb) return r;
        return runs.back();
    }
};

// ISO/IEC 11172-3 tables B.2a to B.2d (0 to 3) and the ISO/IEC 13818-3 table (4).
inline const AllocTable &alloc_table(int32_t t) {
    static const AllocRun A0 = {0, 2, 4, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    static const AllocRun A1 = {3, 10, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}};
    static const AllocRun A2 = {11, 22, 3, {0, 1, 2, 3, 4, 5, 16}};
    static const AllocRun A3 = {23, 26, 2, {0, 1, 16}};
    static const AllocRun C0 = {0, 1, 4, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    static const AllocTable TABLES[5] = {
        {27, {A0, A1, A2, A3}},
        {30, {A0, A1, A2, {23, 29, 2, {0, 1, 16}}}},
        {8, {C0, {2, 7, 3, {0, 1, 3, 4, 5, 6, 7}}}},
        {12, {C0, {2, 11, 3, {0, 1, 3, 4, 5, 6, 7}}}},
        {30,
         {{0, 3, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
          {4, 10, 3, {0, 1, 3, 4, 5, 6, 7}},
          {11, 29, 2, {0, 1, 3}}}},
    };
    return TABLES[t];
}

// The table that ISO/IEC 11172-3 prescribes for a bit rate and channel count (13818-3: always 4).
inline int32_t iso_table(int32_t version, int32_t bitrate_kbps, int32_t channels, int32_t sample_rate) {
    if (version != 1) return 4;
    const int32_t r = bitrate_kbps / channels;
    if ((sample_rate == 48000 && r >= 56) || (r >= 56 && r <= 80)) return 0;
    if (sample_rate != 48000 && r >= 96) return 1;
    if (sample_rate == 32000 || r > 48) return 3;
    return 2;
}

struct AudioContent {
    int32_t table = 0;
    int32_t channels = 2;
    int32_t bound = 32;  // first jointly coded subband (sblimit when none)
    uint8_t allocation[2][32] = {};
    uint8_t scfsi[2][32] = {};
    uint8_t scale[2][32][3] = {};
    // Per channel, group (0..11), subband: three ungrouped codes, or the grouped code in [0].
    uint32_t codes[2][12][32][3] = {};
};

inline int32_t scale_count(uint8_t scfsi) { return scfsi == 0 ? 3 : scfsi == 2 ? 1 : 2; }

// Bits of audio data that the content takes, without header and CRC word.
inline int32_t audio_bits(const AudioContent &a) {
    const AllocTable &t = alloc_table(a.table);
    int32_t bits = 0;
    for (int32_t sb = 0; sb < t.sblimit; ++sb) {
        const AllocRun &run = t.run(sb);
        bits += run.nbal * (sb < a.bound ? a.channels : 1);
        for (int32_t ch = 0; ch < a.channels; ++ch) {
            if (a.allocation[ch][sb] == 0) continue;
            bits += 2 + 6 * scale_count(a.scfsi[ch][sb]);
            if (sb < a.bound || ch == 0) {
                const int32_t w = CLASS_BITS[run.classes[a.allocation[ch][sb] - 1]];
                bits += 12 * (w < 0 ? -w : 3 * w);
            }
        }
    }
    return bits;
}

inline void randomise_codes(AudioContent &a, Rng &rng) {
    const AllocTable &t = alloc_table(a.table);
    for (int32_t ch = 0; ch < a.channels; ++ch)
        for (int32_t sb = 0; sb < t.sblimit; ++sb) {
            if (a.allocation[ch][sb] == 0) continue;
            a.scfsi[ch][sb] = uint8_t(rng.range(0, 3));
            for (int p = 0; p < 3; ++p) a.scale[ch][sb][p] = uint8_t(rng.range(8, 45));
            const int32_t c = t.run(sb).classes[a.allocation[ch][sb] - 1];
            for (int g = 0; g < 12; ++g) {
                if (CLASS_BITS[c] < 0) {
                    const int32_t s = CLASS_STEPS[c];
                    a.codes[ch][g][sb][0] =
                        uint32_t(rng.range(0, s - 1) + s * rng.range(0, s - 1) + s * s * rng.range(0, s - 1));
                } else {
                    // Valid ungrouped codes exclude the all-ones code.
                    for (int k = 0; k < 3; ++k)
                        a.codes[ch][g][sb][k] = uint32_t(rng.range(0, (int64_t(1) << CLASS_BITS[c]) - 2));
                }
            }
        }
}

// Random allocations, scale factors and codes whose audio data fits in max_bits. Above the bound
// the second channel shares channel 0's allocation, as the syntax requires.
inline AudioContent random_content(int32_t table, int32_t channels, int32_t bound, int32_t max_bits, Rng &rng,
                                   int32_t max_alloc = 15) {
    AudioContent a;
    a.table = table;
    a.channels = channels;
    const AllocTable &t = alloc_table(table);
    a.bound = std::min(bound, t.sblimit);
    for (int32_t sb = 0; sb < t.sblimit; ++sb) {
        const int32_t top = std::min<int32_t>((1 << t.run(sb).nbal) - 1, max_alloc);
        for (int32_t ch = 0; ch < channels; ++ch)
            a.allocation[ch][sb] = (sb >= a.bound && ch == 1) ? a.allocation[0][sb] : uint8_t(rng.range(0, top));
    }
    // Lower the largest allocations until the data fits.
    while (audio_bits(a) > max_bits) {
        int32_t best_sb = -1, best_ch = 0;
        for (int32_t sb = 0; sb < t.sblimit; ++sb)
            for (int32_t ch = 0; ch < channels; ++ch)
                if (best_sb < 0 || a.allocation[ch][sb] > a.allocation[best_ch][best_sb]) best_sb = sb, best_ch = ch;
        if (a.allocation[best_ch][best_sb] == 0) break;
        --a.allocation[best_ch][best_sb];
        if (best_sb >= a.bound) a.allocation[1 - best_ch][best_sb] = a.allocation[best_ch][best_sb];
    }
    randomise_codes(a, rng);
    return a;
}

// Writes the audio data in the order of ISO/IEC 11172-3 2.4.1.
inline void put_audio(BitWriter &w, const AudioContent &a) {
    const AllocTable &t = alloc_table(a.table);
    for (int32_t sb = 0; sb < t.sblimit; ++sb) {
        const int32_t nbal = t.run(sb).nbal;
        if (sb < a.bound)
            for (int32_t ch = 0; ch < a.channels; ++ch) w.put(a.allocation[ch][sb], nbal);
        else
            w.put(a.allocation[0][sb], nbal);
    }
    for (int32_t sb = 0; sb < t.sblimit; ++sb)
        for (int32_t ch = 0; ch < a.channels; ++ch)
            if (a.allocation[ch][sb]) w.put(a.scfsi[ch][sb], 2);
    for (int32_t sb = 0; sb < t.sblimit; ++sb)
        for (int32_t ch = 0; ch < a.channels; ++ch) {
            if (!a.allocation[ch][sb]) continue;
            const uint8_t *s = a.scale[ch][sb];
            switch (a.scfsi[ch][sb]) {
                case 0: w.put(s[0], 6), w.put(s[1], 6), w.put(s[2], 6); break;
                case 1: w.put(s[0], 6), w.put(s[2], 6); break;
                case 2: w.put(s[0], 6); break;
                default: w.put(s[0], 6), w.put(s[1], 6); break;
            }
        }
    for (int g = 0; g < 12; ++g)
        for (int32_t sb = 0; sb < t.sblimit; ++sb)
            for (int32_t ch = 0; ch < a.channels; ++ch) {
                if (sb >= a.bound && ch == 1) continue;  // shared codes, written once
                if (!a.allocation[ch][sb]) continue;
                const int32_t bits = CLASS_BITS[t.run(sb).classes[a.allocation[ch][sb] - 1]];
                if (bits < 0)
                    w.put(a.codes[ch][g][sb][0], -bits);
                else
                    for (int k = 0; k < 3; ++k) w.put(a.codes[ch][g][sb][k], bits);
            }
}

// One frame of exactly `length` bytes: header, CRC word (a fixed value: the decoder never checks
// it), audio data, zero bytes up to the length. The audio data must fit.
inline Bytes write_frame(const HeaderFields &h, const AudioContent &a, int32_t length) {
    BitWriter w;
    w.put(header_word(h), 32);
    if (h.crc) w.put(0xC5C5, 16);
    put_audio(w, a);
    Bytes out = w.finish(size_t(length));
    out.resize(size_t(length));
    return out;
}

inline int32_t bound_for(const HeaderFields &h, int32_t table) {
    const int32_t sblimit = alloc_table(table).sblimit;
    return h.mode == 1 ? std::min(4 * h.mode_ext + 4, sblimit) : sblimit;
}

// True when no byte pair after the frame's first byte looks like the start of a sync word, so that a
// decoder that searches through the frame byte by byte finds nothing in it.
inline bool free_of_syncs(const Bytes &f) {
    for (size_t i = 1; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && (f[i + 1] & 0xE0) == 0xE0) return false;
    return !f.empty() && f.back() != 0xFF;
}

// A frame of `length` bytes with random content that fits and holds no false sync, coded against
// the table that the standard prescribes for `table_kbps` (the header's rate, or for free format
// the rate that the frame's length stands for).
inline Bytes random_frame(const HeaderFields &h, int32_t length, int32_t table_kbps, Rng &rng, int32_t max_alloc = 15) {
    const ReferenceHeader parsed = reference_header(header_word(h));
    const int32_t table = iso_table(h.version, table_kbps, parsed.channels, parsed.sample_rate);
    const int32_t room = (std::min(length, 1792) - 4 - (h.crc ? 2 : 0)) * 8;
    for (;;) {
        const AudioContent a = random_content(table, parsed.channels, bound_for(h, table), room, rng, max_alloc);
        Bytes f = write_frame(h, a, length);
        if (free_of_syncs(f)) return f;
    }
}

// A fixed-rate stream of n frames with random content, the padding bit set as ISO/IEC 11172-3
// distributes it for 44.1 kHz family rates.
inline Bytes random_stream(HeaderFields h, int32_t n, Rng &rng, int32_t max_alloc = 15) {
    Bytes out;
    int64_t rest = 0;
    for (int32_t i = 0; i < n; ++i) {
        ReferenceHeader base = reference_header(header_word(h));
        const int64_t slots_num = int64_t(base.bitrate_kbps) * 144000;
        rest += slots_num % base.sample_rate;
        h.padding = 0;
        if (rest >= base.sample_rate) rest -= base.sample_rate, h.padding = 1;
        const int32_t length = reference_header(header_word(h)).length;
        Bytes f = random_frame(h, length, base.bitrate_kbps, rng, max_alloc);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

}  // namespace mp2l2_test

namespace mp2l2_test {

// A free-format stream: frame i is base + its padding bytes long (padding taken from `pads`, cycled).
inline Bytes free_stream(HeaderFields h, int32_t base, int32_t n, Rng &rng, const std::vector<int32_t> &pads = {0},
                         int32_t max_alloc = 15) {
    h.bitrate_index = 0;
    Bytes out;
    const int32_t sample_rate = reference_header(header_word(h)).sample_rate;
    for (int32_t i = 0; i < n; ++i) {
        h.padding = pads[size_t(i) % pads.size()];
        const int32_t length = base + h.padding;
        const int32_t kbps = int32_t(int64_t(length) * sample_rate / 144000);
        Bytes f = random_frame(h, length, kbps, rng, max_alloc);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

inline void append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

inline Bytes slice(const Bytes &b, size_t from, size_t n) {
    return Bytes(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + n)));
}

}  // namespace mp2l2_test
