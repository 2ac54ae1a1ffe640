// A C++ host of the installed decoder through its C++ header, mp2l2dec.hpp (C++17 and later): an
// owning mp2l2dec::Decoder, frame reports to a lambda, the PCM appended to a vector, the end of
// the stream and the statuses. Decodes four silent MPEG-1 Layer II frames (48 kHz, two channels,
// 64 kbit/s, every allocation 0) and checks what comes back. Exits 0 on success.
//
// Built with MP2L2DEC_EXPECTED_VERSION="x.y.z" (the CMake package's or pkg-config's version), it
// also requires the installed header to give that version.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <mp2l2dec.hpp>

namespace {

constexpr int FRAMES = 4;
constexpr std::size_t FRAME_BYTES = 64000 * 144 / 48000;  // 192

}  // namespace

int main() {
    std::printf("mp2l2dec %s (interface %s), C++ host\n", mp2l2dec::version_string, mp2l2dec::interface_version());
#ifdef MP2L2DEC_EXPECTED_VERSION
    if (std::strcmp(mp2l2dec::version_string, MP2L2DEC_EXPECTED_VERSION) != 0) {
        std::fprintf(stderr, "header version %s, package version %s\n", mp2l2dec::version_string,
                     MP2L2DEC_EXPECTED_VERSION);
        return 1;
    }
#endif
    // Header 0xFFFD4400: sync, MPEG-1, Layer II, no CRC, 64 kbit/s, 48 kHz, stereo.
    std::vector<std::uint8_t> stream(FRAME_BYTES * FRAMES, 0);
    for (int f = 0; f < FRAMES; ++f) {
        const std::uint8_t header[4] = {0xFF, 0xFD, 0x44, 0x00};
        std::memcpy(&stream[std::size_t(f) * FRAME_BYTES], header, sizeof header);
    }

    mp2l2dec::Decoder dec;
    if (!dec) {
        std::fprintf(stderr, "no decoder: %s\n", mp2l2dec::describe(dec.status()));
        return 1;
    }
    int reported = 0;
    bool reports_ok = true;
    dec.set_frame_callback([&](const mp2l2dec::Frame &f) {
        reports_ok = reports_ok && f.report.position == std::uint64_t(reported) * FRAME_BYTES &&
                     f.report.channels == 2 && f.report.pcm_bytes == 4608 &&
                     f.pcm_index == std::size_t(reported) * 2304;
        ++reported;
    });

    std::vector<std::int16_t> pcm;
    const mp2l2dec::Decoded d = dec.decode(stream.data(), stream.size(), pcm);
    const mp2l2dec::Decoded end = dec.finish(pcm);
    const mp2l2dec::Decoded empty = dec.decode(stream.data(), 0, pcm);
    std::printf("%s: %zu frames, %zu samples, %d Hz, %d channel(s); finish: %zu frames; empty chunk: %s\n",
                mp2l2dec::describe(d.status), d.frames, d.samples, int(d.sample_rate), int(d.channels), end.frames,
                mp2l2dec::describe(empty.status));

    bool ok = d && d.frames == FRAMES && d.samples == pcm.size() && pcm.size() == std::size_t(2304) * FRAMES &&
              d.sample_rate == 48000 && d.channels == 2 && end && end.frames == 0 &&
              empty.status == mp2l2dec::Status::bad_length && reported == FRAMES && reports_ok && dec.stream_state() &&
              dec.stream_state()->bytes_consumed == stream.size();
    for (const std::int16_t s : pcm) ok = ok && s == 0;
    std::puts(ok ? "consumer (C++): ok" : "consumer (C++): unexpected result");
    return ok ? 0 : 1;
}
