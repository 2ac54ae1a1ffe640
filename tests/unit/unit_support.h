// Helpers shared by the unit tests: an owned decoder instance.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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

// D[0] .. D[511] of ISO/IEC 11172-3, Table 3-B.3, from the data file (not from the library); a
// failure and an empty vector when the file cannot be read.
inline std::vector<double> read_standard_window() {
    const std::string path = std::string(MP2L2DEC_DATA_DIR) + "/synthesis_window_D.txt";
    std::ifstream in(path);
    std::vector<double> d;
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return d;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        d.push_back(std::stod(line));
    }
    return d;
}

}  // namespace mp2l2_test
