// A C++ host of the installed decoder: the C interface from C++17, an instance owned by a
// std::unique_ptr, and the whole-chunk call MP2L2_dec with an output vector sized for the frames
// the chunk holds. Decodes four silent MPEG-1 Layer II frames (48 kHz, two channels, 64 kbit/s,
// every allocation 0) and checks the result and the named status values. Exits 0 on success.
//
// Built with MP2L2DEC_EXPECTED_VERSION="x.y.z" (the CMake package's or pkg-config's version), it
// also requires the installed header to give that version.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <mp2l2dec.h>

namespace {

struct Release {
    void operator()(MP2L2_dec_State *dec) const { MP2L2_dec_deInit(dec); }
};
using Decoder = std::unique_ptr<MP2L2_dec_State, Release>;

constexpr int FRAMES = 4;
constexpr int CHANNELS = 2;
constexpr int FRAME_BYTES = 64000 * 144 / 48000;  // 192
constexpr int SAMPLES_PER_FRAME = 1152;

}  // namespace

int main() {
    std::printf("mp2l2dec %s (interface %s), C++ host\n", MP2L2DEC_VERSION_STRING, MP2L2_dec_GetVersion());
#ifdef MP2L2DEC_EXPECTED_VERSION
    if (std::strcmp(MP2L2DEC_VERSION_STRING, MP2L2DEC_EXPECTED_VERSION) != 0) {
        std::fprintf(stderr, "header version %s, package version %s\n", MP2L2DEC_VERSION_STRING,
                     MP2L2DEC_EXPECTED_VERSION);
        return 1;
    }
#endif
    // Header 0xFFFD4400: sync, MPEG-1, Layer II, no CRC, 64 kbit/s, 48 kHz, stereo.
    std::vector<uint8_t> stream(size_t(FRAME_BYTES) * FRAMES, 0);
    for (int f = 0; f < FRAMES; ++f) {
        const uint8_t header[4] = {0xFF, 0xFD, 0x44, 0x00};
        std::memcpy(&stream[size_t(f) * FRAME_BYTES], header, sizeof header);
    }

    MP2L2_dec_State *handle = nullptr;
    if (MP2L2_dec_init(&handle) != MP2L2DEC_OK) {
        std::fprintf(stderr, "MP2L2_dec_init failed\n");
        return 1;
    }
    const Decoder dec(handle);

    // MP2L2_dec writes every frame the chunk completes: room for all of them, filled with a
    // pattern so that silence must be written, not merely left behind.
    std::vector<int16_t> pcm(size_t(FRAMES) * SAMPLES_PER_FRAME * CHANNELS, 0x5555);
    MP2L2_dec_Output out{};
    out.buffer = pcm.data();
    const int rc = MP2L2_dec(dec.get(), stream.data(), int32_t(stream.size()), &out);
    const int empty = MP2L2_dec(dec.get(), stream.data(), 0, &out);
    std::printf("rc %d, %d bytes, %d Hz, %d channel(s); empty chunk: %d\n", rc, int(out.total_bytes),
                int(out.sample_rate_hz), int(out.num_channels), empty);

    bool ok = rc == MP2L2DEC_OK && empty == MP2L2DEC_ERR_LENGTH && out.num_channels == CHANNELS &&
              out.sample_rate_hz == 48000 && out.total_bytes == int32_t(pcm.size() * sizeof(int16_t));
    for (const int16_t s : pcm) ok = ok && s == 0;
    std::puts(ok ? "consumer (C++): ok" : "consumer (C++): unexpected result");
    return ok ? 0 : 1;
}
