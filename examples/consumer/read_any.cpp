// read_any INPUT OUT.raw: reads INPUT as mp2dec reads it (raw, tagged or WAVE-wrapped MPEG
// audio, or the MP2 track of a container, cut anywhere) and writes its PCM to OUT.raw.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mp2l2dec_reader.hpp>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const int fd = open(argv[1], O_RDONLY);
    std::FILE *out = std::fopen(argv[2], "wb");
    if (fd < 0 || out == nullptr) return 1;
    mp2l2dec::FileSource in(fd);
    mp2l2dec::Reader reader;
    if (!reader.open(in)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], reader.error().c_str());
        return 1;
    }
    struct Writer : mp2l2dec::FrameHandler {
        std::FILE *out;
        bool audio(const mp2l2dec::InputFrame &f, const std::int16_t *pcm) override {
            const std::size_t n = std::size_t(f.report.pcm_bytes) / 2;
            return std::fwrite(pcm, sizeof *pcm, n, out) == n;
        }
    } writer;
    writer.out = out;
    const mp2l2dec::ReadStatus s = reader.read_all(writer);
    if (s != mp2l2dec::ReadStatus::end) std::fprintf(stderr, "%s: %s\n", argv[1], reader.error().c_str());
    std::printf("%s: %llu frames\n", argv[1], static_cast<unsigned long long>(reader.frames_decoded()));
    return std::fclose(out) == 0 && s == mp2l2dec::ReadStatus::end ? 0 : 1;
}
