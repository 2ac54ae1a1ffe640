// Test-only choice of the decoding path (plain, SSE2, AVX2) for the decoding done in a scope: the
// one place where stream tests select a path, so that a change in how the library selects it
// (today for the whole process) is made here alone.
#pragma once

#include <ostream>

#include "synth/synth_channel.h"

namespace mp2l2 {
// Names the path in test output.
inline void PrintTo(DecodePath p, std::ostream* os) { *os << decode_path_name(p); }
}  // namespace mp2l2

namespace mp2l2_test {

using mp2l2::DecodePath;

inline constexpr DecodePath ALL_DECODE_PATHS[] = {DecodePath::plain, DecodePath::sse2, DecodePath::avx2};

// While it lives, every instance decodes on `path`, if this build and CPU offer it (see ok());
// the path in force before is restored at the end.
class DecodePathScope {
public:
    explicit DecodePathScope(DecodePath path) : ok_(mp2l2::set_decode_path(path)) {}
    ~DecodePathScope() { mp2l2::set_decode_path(was_); }
    DecodePathScope(const DecodePathScope&) = delete;
    DecodePathScope& operator=(const DecodePathScope&) = delete;
    bool ok() const { return ok_; }

private:
    DecodePath was_ = mp2l2::decode_path();
    bool ok_;
};

}  // namespace mp2l2_test
