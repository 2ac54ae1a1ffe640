// Helpers shared by the unit tests: an owned decoder instance.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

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
};

}  // namespace mp2l2_test
