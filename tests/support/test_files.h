// Files and folders of the stream-level tests: byte and sample buffers, reading and writing files,
// one temporary folder per test process, and the rule for missing tools and data (a visible skip
// on a developer machine, a failure in CI).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace mp2l2_test {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

inline bool in_ci() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// A missing tool or data folder is a visible skip on a developer machine and a failure in CI.
#define MP2L2_SKIP_OR_FAIL(why)                                     \
    do {                                                            \
        if (::mp2l2_test::in_ci()) FAIL() << (why) << " (CI=true)"; \
        GTEST_SKIP() << (why);                                      \
    } while (0)

inline Bytes read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path &p, const Bytes &b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

inline Pcm pcm_from_bytes(const Bytes &b) {
    Pcm pcm(b.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(uint16_t(b[2 * i] | (b[2 * i + 1] << 8)));
    return pcm;
}

// One temporary folder per test process, removed when the process ends.
inline const std::filesystem::path &temp_dir() {
    struct Dir {
        std::filesystem::path path;
        Dir() {
            std::string tmpl = (std::filesystem::temp_directory_path() / "mp2l2dec-stream-XXXXXX").string();
            if (mkdtemp(tmpl.data()) == nullptr) std::abort();
            path = tmpl;
        }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

}  // namespace mp2l2_test
