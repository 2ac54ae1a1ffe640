// Helpers shared by the unit tests: an owned decoder instance and the replayable random seed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "api/state.h"
#include "mp2l2dec.h"

namespace mp2l2_test {

// An instance from MP2L2_dec_init, released at scope end. Creating one also guarantees that the
// shared tables are built, which the dequantisers and the synthesis need.
struct Instance {
    MP2L2_dec_State *st = nullptr;
    Instance() { EXPECT_EQ(MP2L2_dec_init(&st), 0); }
    ~Instance() { MP2L2_dec_deInit(st); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    MP2L2_dec_State *operator->() const { return st; }
};

// Seed of a random test: the fixed default unless the environment variable overrides it. Printed
// so that a failure can be replayed with VAR=seed.
inline uint32_t test_seed(const char *var, uint32_t fixed) {
    uint32_t seed = fixed;
    if (const char *s = std::getenv(var); s != nullptr && *s != '\0') seed = uint32_t(std::strtoul(s, nullptr, 0));
    std::printf("[ seed     ] %s=%u\n", var, seed);
    return seed;
}

}  // namespace mp2l2_test
