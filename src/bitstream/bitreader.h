// Most-significant-bit-first reader over one frame, ISO/IEC 11172-3 bit order.
//
// A 32-bit cache is refilled two bytes at a time, so every read of 1 to 16 bits costs one test.
// The refill is bounded by the end of the data given to bitreader_init: a load never touches a
// byte at or after `end`, and every bit from there on reads as 0. A damaged frame therefore
// decodes to the same samples whatever lies behind it, and nothing outside the frame is read.
#pragma once

#include <cstdint>

namespace mp2l2 {

struct BitReader {
    const uint8_t *next;  // next byte to load; advances by 2 at each refill, never beyond `end`
    uint32_t cache;       // undelivered bits, left-aligned; the bits below them are 0
    int32_t bit_pos;      // 16 minus the number of undelivered bits; refill when >= 0
    const uint8_t *end;   // one past the last byte of the data; loads stop here
};

// Byte at p, or 0 at or after end.
inline uint32_t bounded_byte(const uint8_t *p, const uint8_t *end) { return p < end ? p[0] : 0u; }

inline void bitreader_init(BitReader *br, const uint8_t *data, int32_t bit_length) {
    if (bit_length < 0 || bit_length > 2147483640) {
        // Empty reader: no data, nothing is ever loaded; every read delivers zeros.
        br->next = data;
        br->end = data;
        br->cache = 0;
        br->bit_pos = -16;
        return;
    }
    const uint8_t *end = data + (bit_length + 7) / 8;
    br->end = end;
    if (end - data >= 4) {
        br->cache =
            (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | uint32_t(data[3]);
    } else {
        br->cache =
            (bounded_byte(data, end) << 24) | (bounded_byte(data + 1, end) << 16) | (bounded_byte(data + 2, end) << 8);
    }
    br->next = end - data >= 4 ? data + 4 : end;
    br->bit_pos = -16;
}

// Next n bits (1 to 16), first bit most significant.
inline uint32_t read_bits(BitReader *br, int32_t n) {
    if (br->bit_pos >= 0) {
        const uint8_t *p = br->next;
        uint32_t pair;
        if (br->end - p >= 2) {
            pair = (uint32_t(p[0]) << 8) | p[1];
            br->next = p + 2;
        } else {
            // At the end of the data: the missing bytes read as 0 and `next` stays at `end`.
            pair = bounded_byte(p, br->end) << 8;
            br->next = br->end;
        }
        br->cache += pair << br->bit_pos;
        br->bit_pos -= 16;
    }
    br->bit_pos += n;
    const uint32_t value = br->cache >> (32 - n);
    br->cache <<= n;
    return value;
}

// Where the reader stands, for a reader of its own that takes over (the SIMD Layer II decoders
// read the frame from a copy and hand the rest back): the next undelivered bit is bit `bit` (0 the
// most significant) of `byte`, and the data ends at `end`. `known` is false once a refill has
// reached the end of the data: the reader then delivers zeros and keeps no byte position.
struct BitPosition {
    const uint8_t *byte;
    int32_t bit;  // 0..7
    const uint8_t *end;
    bool known;
};

inline BitPosition bitreader_position(const BitReader &br) {
    // A short load leaves `next` at `end`; while every load has been whole, the 16 - bit_pos
    // undelivered bits (at most 32) are the last ones of the 4 bytes before `next`.
    if (br.next >= br.end) return BitPosition{br.end, 0, br.end, false};
    const int32_t into = 16 + br.bit_pos;  // bits delivered of those 4 bytes, 0..32
    return BitPosition{br.next - 4 + into / 8, into & 7, br.end, true};
}

// Continues at `at` (a byte up to `end`, and a bit in it): the reader delivers the same bits as one
// that had read every bit before it, zeros from `end` on.
inline void bitreader_resume(BitReader *br, const uint8_t *byte, int32_t bit, const uint8_t *end) {
    if (byte >= end) {
        bitreader_init(br, end, 0);  // past the end: zeros from here on
        return;
    }
    bitreader_init(br, byte, int32_t(end - byte) * 8);
    if (bit != 0) (void)read_bits(br, bit);
}

}  // namespace mp2l2
