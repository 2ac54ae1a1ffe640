// The tests' random generator and their seeds. The generator is xorshift64*, small, fast and
// identical on every platform, so a seed replays the same case on Linux and under Wine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace mp2l2_test {

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) { return lo + int64_t(next() % uint64_t(hi - lo + 1)); }
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// The seed of a random test: its fixed default, unless MP2L2DEC_TEST_SEED gives another. Printed,
// so that a failure can be replayed with MP2L2DEC_TEST_SEED=<seed> and the test's filter.
inline uint64_t test_seed(uint64_t fixed) {
    uint64_t seed = fixed;
    const char *replay = std::getenv("MP2L2DEC_TEST_SEED");
    if (replay != nullptr && *replay != '\0') seed = std::strtoull(replay, nullptr, 0);
    std::printf("[ seed     ] %llu (set MP2L2DEC_TEST_SEED to replay)\n", static_cast<unsigned long long>(seed));
    return seed;
}

}  // namespace mp2l2_test
