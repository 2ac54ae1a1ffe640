// The fuzz targets' input: stream bytes from the front, control bytes (chunk sizes, budgets) from
// the back, exact-size copies, and the checks that abort with what failed.
//
// The targets are plain C++ with an LLVMFuzzerTestOneInput entry, so the same sources build into
// libFuzzer programs (clang) and into the replay programs of the normal test suite (any compiler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mp2l2_fuzz {

// Inputs above this are skipped: they add nothing that a shorter input cannot reach, and the
// output bound of a single-chunk decode grows with 1152 bytes per input byte. Longer streams are
// the long target's, which expands a short input.
inline constexpr size_t LONGEST_INPUT = 65536;

[[noreturn]] inline void fail(const char *what, long long a, long long b) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld vs %lld)\n", what, a, b);
    std::abort();
}

inline void require(bool ok, const char *what, long long a = 0, long long b = 0) {
    if (!ok) fail(what, a, b);
}

// The fuzzer's input, read as stream bytes from the front and control bytes from the back, so that
// an unchanged MPEG stream used as a seed keeps all of its frames but the last.
struct Input {
    const uint8_t *data;
    size_t pos;  // next stream byte
    size_t end;  // one past the last byte not yet taken as control

    size_t stream_left() const { return end - pos; }

    // A control byte; 0xFF once the input is exhausted.
    uint8_t control() {
        if (end == pos) return 0xFF;
        return data[--end];
    }

    uint32_t control16() {
        const uint32_t lo = control();
        return lo | (uint32_t(control()) << 8);
    }

    // Length of the next chunk, from one control byte: 1 to 96 bytes (headers and frames cut
    // anywhere), 16 to 2048 bytes in steps of 16, or all that is left; 0 when taking the control
    // byte used up the stream.
    size_t chunk_length() {
        const uint32_t c = control();
        size_t n = c < 96 ? c + 1 : c < 224 ? (c - 95) * 16 : stream_left();
        if (n > stream_left()) n = stream_left();
        return n;
    }
};

// A heap copy of exactly n bytes, so that the sanitizer sees a read past the chunk's end.
inline std::unique_ptr<uint8_t[]> exact_copy(const uint8_t *p, size_t n) {
    std::unique_ptr<uint8_t[]> c(new uint8_t[n]);
    if (n > 0) std::memcpy(c.get(), p, n);
    return c;
}

}  // namespace mp2l2_fuzz
