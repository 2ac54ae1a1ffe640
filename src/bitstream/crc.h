// CRC-16 of MPEG audio frames (ISO/IEC 11172-3 2.4.3.1): generator x^16 + x^15 + x^2 + 1 (0x8005),
// preset all ones, over bits taken most significant first, with no final inversion.
#pragma once

#include <array>
#include <cstdint>

namespace mp2l2 {

inline constexpr uint16_t CRC16_POLY = 0x8005;
inline constexpr uint16_t CRC16_INIT = 0xFFFF;

// CRC16_BYTE[v]: the register after shifting in the 8 bits of v from a register of v << 8.
inline constexpr std::array<uint16_t, 256> CRC16_BYTE = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t r = v << 8;
        for (int32_t i = 0; i < 8; ++i) r = (r & 0x8000u) ? (r << 1) ^ CRC16_POLY : r << 1;
        t[v] = uint16_t(r);
    }
    return t;
}();

// Continues crc over nbits bits of data, starting at bit first_bit (0 = the first byte's most
// significant bit). Bytes at index `size` and beyond count as zero, so a frame cut short reads
// no byte outside its own.
inline uint16_t crc16_bits(uint16_t crc, const uint8_t *data, int32_t size, int32_t first_bit, int32_t nbits) {
    auto byte_at = [&](int32_t i) -> uint32_t { return i < size ? data[i] : 0u; };
    int32_t bit = first_bit;
    const int32_t end = first_bit + nbits;
    while (bit < end && (bit & 7) != 0) {  // leading bits up to a byte boundary
        const uint32_t in = (byte_at(bit >> 3) >> (7 - (bit & 7))) & 1u;
        crc = uint16_t(((crc >> 15) ^ in) ? (crc << 1) ^ CRC16_POLY : crc << 1);
        ++bit;
    }
    for (; bit + 8 <= end; bit += 8) crc = uint16_t((crc << 8) ^ CRC16_BYTE[((crc >> 8) ^ byte_at(bit >> 3)) & 0xFFu]);
    for (; bit < end; ++bit) {
        const uint32_t in = (byte_at(bit >> 3) >> (7 - (bit & 7))) & 1u;
        crc = uint16_t(((crc >> 15) ^ in) ? (crc << 1) ^ CRC16_POLY : crc << 1);
    }
    return crc;
}

}  // namespace mp2l2
