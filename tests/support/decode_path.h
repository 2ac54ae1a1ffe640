// Test-only choice of the decoding path (plain, SSE2, AVX2, AVX-512) for the decoding done in a
// scope: the one place where stream tests select a path. The library chooses the path per instance
// at MP2L2_dec_init, reading MP2L2DEC_CPU; the scope sets that variable, so every instance made
// while it lives takes the path.
#pragma once

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "test_hooks.h"

namespace mp2l2 {
using DecodePath = Arch;
inline const char *decode_path_name(DecodePath p) { return arch_name(p); }
// Names the path in test output.
inline void PrintTo(DecodePath p, std::ostream *os) { *os << arch_name(p); }
}  // namespace mp2l2

namespace mp2l2_test {

using mp2l2::DecodePath;

// Every path of the registry (simd/paths.h), whether this build and CPU offer it or not.
inline constexpr auto &ALL_DECODE_PATHS = mp2l2::ALL_PATHS;

// Sets MP2L2DEC_CPU (nullopt: removes it).
inline void set_cpu_variable(const std::optional<std::string> &value) {
#if defined(_WIN32)
    _putenv_s("MP2L2DEC_CPU", value ? value->c_str() : "");
#else
    if (value)
        setenv("MP2L2DEC_CPU", value->c_str(), 1);
    else
        unsetenv("MP2L2DEC_CPU");
#endif
}

inline std::optional<std::string> cpu_variable() {
    const char *v = std::getenv("MP2L2DEC_CPU");
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// While it lives, every new instance decodes on `path`, if this build and CPU offer it (see ok());
// MP2L2DEC_CPU is restored at the end.
class DecodePathScope {
public:
    explicit DecodePathScope(DecodePath path) : ok_(mp2l2::arch_supported(path)) {
        set_cpu_variable(std::string(mp2l2::arch_name(path)));
    }
    ~DecodePathScope() { set_cpu_variable(was_); }
    DecodePathScope(const DecodePathScope &) = delete;
    DecodePathScope &operator=(const DecodePathScope &) = delete;
    bool ok() const { return ok_; }

private:
    std::optional<std::string> was_ = cpu_variable();
    bool ok_;
};

}  // namespace mp2l2_test
