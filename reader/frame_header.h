// MPEG audio frame headers as the decoder reads them (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3 for
// the lower sampling frequencies, and MPEG 2.5): the reader frames and confirms frames before the
// decoder sees them, so its test of a header word and its frame lengths are the decoder's own, rule
// for rule (the fuzz target over the reader checks that the decoder reports every frame fed to it
// at the position and length the reader expects).
#pragma once

#include <cstdint>

#include "bitstream/header.h"

namespace mp2l2dec::reading {

// The decoder's own header value (src/bitstream/header.h, which decodes the word for the library
// and nowhere else): every field and the announced length.
using HeaderFields = mp2l2::FrameHeader;
using mp2l2::header_valid;

// The most bytes the decoder takes as one frame; longer frames are decoded from their start.
inline constexpr int32_t MAX_ASSEMBLED_BYTES = 1792;

inline uint32_t word_at(const uint8_t *p) { return mp2l2::header_word_at(p); }

// Whether two valid headers belong to one stream: the same MPEG version, layer and sampling
// frequency (the bit rate, padding and channel mode may change from frame to frame), which is
// what a free-format frame's successor shares with it.
inline bool same_stream(uint32_t a, uint32_t b) { return mp2l2::headers_agree(a, b); }

// The fields of a header word; a word that fails header_valid gives none (all 0).
inline HeaderFields header_fields(uint32_t h) { return header_valid(h) ? mp2l2::parse_header(h) : HeaderFields{}; }

inline int32_t kbps(const HeaderFields &f) { return f.bit_rate / 1000; }

// The length the header announces, header included: for free format (bit-rate index 0) from the
// measured size `free_size` (the frame's length without its padding), which must be above 0.
inline int32_t frame_length(const HeaderFields &f, int32_t free_size) {
    return mp2l2::free_format(f) ? free_size + f.padding_bytes : f.frame_bytes;
}

// The bit rate in bit/s, for free format from the frame's length as the decoder computes it.
inline int32_t bit_rate(const HeaderFields &f, int32_t length) {
    if (!mp2l2::free_format(f)) return f.bit_rate;
    HeaderFields measured = f;
    mp2l2::set_free_format_length(measured, length - f.padding_bytes);
    return measured.bit_rate;
}

// Where the decoder ends the measurement of a free-format frame whose header is at b[0]: the
// offset of the first word behind it that agrees with it (mp2l2::headers_agree) and leaves a length above
// 0 without the padding, searched as far as the decoder holds (words that begin within 1792 bytes
// of the header, ending by then). 0 when there is none among the n bytes given; the caller knows
// whether more bytes could still hold it.
inline int32_t free_format_successor(const uint8_t *b, int32_t n, const HeaderFields &f) {
    const uint32_t first = word_at(b);
    const int32_t limit = n < MAX_ASSEMBLED_BYTES ? n : MAX_ASSEMBLED_BYTES;
    for (int32_t p = 1; p + 4 <= limit; ++p) {
        if (b[p] != 0xFF) continue;
        if (!mp2l2::headers_agree(word_at(b + p), first)) continue;
        if (p - f.padding_bytes <= 0) continue;
        return p;
    }
    return 0;
}

}  // namespace mp2l2dec::reading
