// Deterministic test signals and WAV files of them, for the encoders that make test streams.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "rng.h"
#include "test_files.h"

namespace mp2l2_test {

// Tones plus a little noise, different in each channel so that a swapped or shifted channel shows.
// The tone frequencies are fractions of the sampling frequency, so every rate gets the same shape.
inline Pcm make_signal(int32_t rate, int32_t channels, double seconds, uint64_t seed) {
    static constexpr double FREQ[2][3] = {{0.0113, 0.0571, 0.1870}, {0.0167, 0.0893, 0.2410}};
    static constexpr double AMP[3] = {0.30, 0.15, 0.06};
    const size_t n = size_t(seconds * rate);
    Pcm out(n * size_t(channels));
    Rng rng(seed);
    for (size_t i = 0; i < n; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += AMP[k] * std::sin(2.0 * M_PI * FREQ[c][k] * double(i) + c);
            v += 0.02 * (rng.unit() - 0.5);
            out[i * size_t(channels) + size_t(c)] = int16_t(std::lround(v * 32767.0));
        }
    }
    return out;
}

inline void write_wav(const std::filesystem::path &p, const Pcm &pcm, int32_t rate, int32_t channels) {
    Bytes b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    auto u16 = [&](uint32_t v) {
        for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t data = uint32_t(pcm.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(uint32_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * 2));
    u16(uint32_t(channels * 2));
    u16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    u32(data);
    for (int16_t s : pcm) u16(uint16_t(s));
    write_file(p, b);
}

}  // namespace mp2l2_test
