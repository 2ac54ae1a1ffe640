// Test-only writer of MSB-first bit fields, for building frames whose every field a test chooses.
#pragma once

#include <cstdint>
#include <vector>

namespace mp2l2_test {

class BitWriter {
public:
    // Appends the low n bits of value, most significant first; for n above 32 the bits above the
    // value's 32 are zeros (a run of zero fields in one call).
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bit_count_ % 8 == 0) bytes_.push_back(0);
            if (i < 32 && ((value >> i) & 1u)) bytes_.back() |= uint8_t(0x80u >> (bit_count_ % 8));
            ++bit_count_;
        }
    }
    // Pads with zero bits up to a whole number of bytes, then to at least `size` bytes.
    std::vector<uint8_t> finish(std::size_t size = 0) const {
        std::vector<uint8_t> out = bytes_;
        if (out.size() < size) out.resize(size, 0);
        return out;
    }
    std::size_t bits() const { return bit_count_; }

private:
    std::vector<uint8_t> bytes_;
    std::size_t bit_count_ = 0;
};

}  // namespace mp2l2_test
