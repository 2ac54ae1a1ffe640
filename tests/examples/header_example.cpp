// The calling example of mp2l2dec.hpp, included as the header writes it, as the body of a host
// function, over every fixture stream in chunks of several sizes: it must end, and give the PCM
// of one MP2L2_dec call over the stream, finished, for Layer II streams (the example leaves other
// layers out).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp2l2dec.hpp"

namespace {

std::vector<std::uint8_t> input;
std::size_t input_at = 0, chunk_size = 0;
std::vector<std::int16_t> played;

long read(int, std::uint8_t *to, std::size_t most) {
    const std::size_t n = std::min({most, chunk_size, input.size() - input_at});
    std::memcpy(to, input.data() + input_at, n);
    input_at += n;
    return long(n);
}

void play(const std::vector<std::int16_t> &pcm) { played.insert(played.end(), pcm.begin(), pcm.end()); }

int fail(const char *why) {
    std::fprintf(stderr, "FAIL: %s\n", why);
    return 1;
}

int example() {
    int fd = 0;
    long n;
    std::uint8_t chunk[4096];
    long crc_errors = 0;
#include "cpp_example.inc"
    play(pcm);
    return crc_errors >= 0 ? 0 : 1;
}

std::vector<std::int16_t> reference(const std::vector<std::uint8_t> &b) {
    mp2l2dec::Decoder dec;
    dec.set_frame_policy(MP2L2DEC_POLICY_SKIP_FOREIGN);
    std::vector<std::int16_t> pcm;
    dec.decode(b.data(), b.size(), pcm);
    dec.finish(pcm);
    return pcm;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int failures = 0, streams = 0;
    for (const auto &e : std::filesystem::directory_iterator(argv[1])) {
        if (e.path().extension() != ".mp2") continue;
        std::ifstream f(e.path(), std::ios::binary);
        input.assign(std::istreambuf_iterator<char>(f), {});
        const std::vector<std::int16_t> want = reference(input);
        for (const std::size_t c : {std::size_t(1), std::size_t(333), std::size_t(4096)}) {
            input_at = 0;
            chunk_size = c;
            played.clear();
            if (example() != 0 || played != want) {
                std::fprintf(stderr, "FAIL: %s in chunks of %zu\n", e.path().filename().c_str(), c);
                ++failures;
            }
        }
        ++streams;
    }
    std::printf("the C++ header's example on %d fixtures: %d failure(s)\n", streams, failures);
    return failures != 0 || streams == 0;
}
