// The reader's work and memory on hostile input: for each pattern, the rate at which the reader
// (mp2l2dec_reader.hpp, as mp2dec and the Python module run it) gets through it, the PCM it hands
// on per input byte and the most payload bytes it holds between reads. Files named on the command
// line are measured too (a clean stream, say).
//
//   build/bench/mp2l2dec_reader_rates [FILE...]     (MP2L2DEC_BENCH_MB: pattern size, default 8)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame_selector.h"
#include "mp2l2dec_reader.hpp"
#include "payload_input.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeat(const Bytes &unit, size_t size) {
    Bytes b;
    b.reserve(size + unit.size());
    while (b.size() < size) b.insert(b.end(), unit.begin(), unit.end());
    b.resize(size);
    return b;
}

uint64_t next(uint64_t &x) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
}

struct Pattern {
    std::string name;
    Bytes bytes;
};

std::vector<Pattern> patterns(size_t size) {
    std::vector<Pattern> p;
    // Two 4-byte Layer I headers of different rates, each frame ending on the other's header.
    p.push_back({"alternating Layer I headers (FF FF 12 C0, FF FF 1A C0)",
                 repeat({0xFF, 0xFF, 0x12, 0xC0, 0xFF, 0xFF, 0x1A, 0xC0}, size)});
    // The same with Layer II headers (44.1 and 32 kHz, 32 kbit/s, mono): frames that never confirm.
    p.push_back({"alternating Layer II headers (FF FD 12 C0, FF FD 1A C0)",
                 repeat({0xFF, 0xFD, 0x12, 0xC0, 0xFF, 0xFD, 0x1A, 0xC0}, size)});
    // A valid Layer II header every 3 bytes, each announcing a frame that ends on no header.
    p.push_back({"a Layer II header every 3 bytes", repeat({0xFF, 0xFD, 0x14}, size)});
    // 4-byte free-format frames, confirming each other.
    p.push_back({"4-byte free-format frames (FF FD 02 C0)", repeat({0xFF, 0xFD, 0x02, 0xC0}, size)});
    // Pairs of linked 48-byte MPEG-2 frames (8 kbit/s, 24 kHz) with a byte of junk between pairs.
    Bytes pair = {0xFF, 0xF5, 0x14, 0xC0};
    pair.resize(48, 0);
    const Bytes one = pair;
    pair.insert(pair.end(), one.begin(), one.end());
    pair.push_back(0);
    p.push_back({"pairs of linked 48-byte Layer II frames, mono", repeat(pair, size)});
    for (size_t k : {size_t(3), size_t(51)}) pair[k] = 0x00;  // both frames stereo
    p.push_back({"pairs of linked 48-byte Layer II frames, stereo", repeat(pair, size)});
    // The stream a run of such frames makes: every one decoded, 48 bytes each.
    p.push_back({"48-byte Layer II frames, stereo (a stream)", repeat(Bytes(pair.begin(), pair.begin() + 48), size)});
    // A stream's 8 frames (so that nothing is refused), then 4-byte free-format frames.
    Bytes tiny(8 * 48, 0);
    for (size_t k = 0; k < 8; ++k) {
        const uint8_t h[4] = {0xFF, 0xF5, 0x14, 0xC0};
        std::copy(h, h + 4, tiny.begin() + long(k * 48));
    }
    const Bytes tail = repeat({0xFF, 0xF5, 0x04, 0xC0}, size);
    tiny.insert(tiny.end(), tail.begin(), tail.end());
    p.push_back({"8 frames, then 4-byte free-format frames", tiny});
    Bytes random(size);
    uint64_t x = 88172645463325252ull;
    for (uint8_t &b : random) b = uint8_t(next(x));
    p.push_back({"random bytes", random});
    Bytes sync_rich(size);
    for (uint8_t &b : sync_rich) b = (next(x) & 3) ? 0xFF : uint8_t(next(x));
    p.push_back({"random bytes, three quarters 0xFF", sync_rich});
    return p;
}

class Count : public mp2l2dec::FrameHandler {
public:
    uint64_t pcm_bytes = 0, frames = 0;
    bool audio(const mp2l2dec::InputFrame &f, const int16_t *) override {
        pcm_bytes += uint64_t(f.report.pcm_bytes);
        ++frames;
        return true;
    }
};

// The reader on bytes in memory, in 64 KiB reads; seconds, and the most payload bytes held.
void measure(const std::string &name, const Bytes &bytes) {
    mp2l2dec::Decoder dec;
    dec.set_frame_policy(MP2L2DEC_POLICY_SKIP_FOREIGN);
    mp2l2dec::reading::FrameSelector sel(dec, false);
    Count count;
    size_t most_held = 0;
    const auto t0 = std::chrono::steady_clock::now();
    constexpr size_t READ = 64 * 1024;
    for (size_t at = 0; at < bytes.size(); at += READ) {
        const size_t n = std::min(READ, bytes.size() - at);
        if (!sel.push(bytes.data() + at, n, count)) break;
        most_held = std::max(most_held, sel.held_bytes());
    }
    sel.finish(count);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double mb = double(bytes.size()) / 1e6;
    std::printf("%-58s %8.1f MB/s  %6.2f PCM bytes/input byte  %8zu bytes held at most  %s\n", name.c_str(), mb / s,
                double(count.pcm_bytes) / double(bytes.size()), most_held,
                sel.refusal() ? ("refused: " + mp2l2dec::refusal_text(*sel.refusal())).c_str() : "");
}

}  // namespace

int main(int argc, char **argv) {
    const char *mb = std::getenv("MP2L2DEC_BENCH_MB");
    const size_t size = size_t(mb ? std::atof(mb) * 1e6 : 8e6);
    std::printf("reader rates over %.1f MB of each pattern (one thread)\n", double(size) / 1e6);
    for (const Pattern &p : patterns(size)) measure(p.name, p.bytes);
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        const Bytes b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        measure(argv[i], b);
    }
    return 0;
}
