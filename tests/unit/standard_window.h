// The synthesis window D[0] .. D[511] of ISO/IEC 11172-3, Table 3-B.3, as the tests read it: from
// the data file, not from the library.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mp2l2_test {

// A failure and an empty vector when the file cannot be read.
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
