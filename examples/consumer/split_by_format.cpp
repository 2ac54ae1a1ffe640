// Decodes an MPEG audio Layer II file to raw PCM, one file per format: a stream whose sampling
// frequency or channel count changes (a recording across a programme change, a mono news insert
// in a stereo programme) gives OUT.48000-2.raw, OUT.48000-1.raw, ... in the order the formats
// first appear. The frame reports of the C++ interface (mp2l2dec.hpp) say which PCM is which;
// frames that are not Layer II are muted in place, since their PCM would be noise.
//
//     split_by_format INPUT OUT
//
// Raw PCM: signed 16-bit, host byte order, channels interleaved. Prints one line per output file
// and exits 0; 1 when the input cannot be read or an output not written, 2 for wrong arguments.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <mp2l2dec.hpp>

namespace {

// One output file: the frames of one sampling frequency and channel count.
struct Part {
    std::int32_t sample_rate;
    std::int32_t channels;
    std::string name;
    std::FILE *file;
    std::uint64_t frames;
    std::uint64_t muted;
};

// Where a decoded frame's PCM lies in the output vector of a call, and its format.
struct Placed {
    std::size_t index;
    std::size_t samples;
    std::int32_t sample_rate;
    std::int32_t channels;
    bool muted;
};

class Splitter {
public:
    explicit Splitter(std::string out) : out_(std::move(out)) {}
    ~Splitter() {
        for (Part &p : parts_)
            if (p.file != nullptr) std::fclose(p.file);
    }
    Splitter(const Splitter &) = delete;
    Splitter &operator=(const Splitter &) = delete;

    // The frame callable: mutes what is not Layer II and notes where the frame went.
    void on_frame(const mp2l2dec::Frame &f) {
        const bool mute = f.report.layer != 2;
        if (mute) std::fill_n(f.pcm, f.report.pcm_bytes / 2, std::int16_t(0));
        placed_.push_back(
            {f.pcm_index, std::size_t(f.report.pcm_bytes) / 2, f.report.sample_rate, f.report.channels, mute});
    }

    // Writes the PCM of the frames noted since the last call to their files; empties pcm.
    bool write(std::vector<std::int16_t> &pcm) {
        for (const Placed &p : placed_) {
            Part *part = part_for(p.sample_rate, p.channels);
            if (part == nullptr) return false;
            if (std::fwrite(pcm.data() + p.index, sizeof(std::int16_t), p.samples, part->file) != p.samples) {
                std::fprintf(stderr, "split_by_format: writing %s: %s\n", part->name.c_str(), std::strerror(errno));
                return false;
            }
            ++part->frames;
            part->muted += p.muted ? 1 : 0;
        }
        placed_.clear();
        pcm.clear();
        return true;
    }

    // Closes the files and prints a line for each; `decoded`: whether the decoding went through.
    bool close_and_report(bool decoded) {
        bool ok = true;
        for (Part &p : parts_) {
            if (std::fclose(p.file) != 0) {
                std::fprintf(stderr, "split_by_format: closing %s: %s\n", p.name.c_str(), std::strerror(errno));
                ok = false;
            }
            p.file = nullptr;
            std::printf("%s: %llu frames (%llu muted), %d Hz, %d channel%s\n", p.name.c_str(),
                        static_cast<unsigned long long>(p.frames), static_cast<unsigned long long>(p.muted),
                        int(p.sample_rate), int(p.channels), p.channels == 1 ? "" : "s");
        }
        if (parts_.empty() && decoded) std::printf("no frames decoded\n");
        return ok;
    }

private:
    Part *part_for(std::int32_t sample_rate, std::int32_t channels) {
        for (Part &p : parts_)
            if (p.sample_rate == sample_rate && p.channels == channels) return &p;
        const std::string name = out_ + "." + std::to_string(sample_rate) + "-" + std::to_string(channels) + ".raw";
        std::FILE *file = std::fopen(name.c_str(), "wb");
        if (file == nullptr) {
            std::fprintf(stderr, "split_by_format: cannot write %s: %s\n", name.c_str(), std::strerror(errno));
            return nullptr;
        }
        parts_.push_back({sample_rate, channels, name, file, 0, 0});
        return &parts_.back();
    }

    std::string out_;
    std::vector<Part> parts_;
    std::vector<Placed> placed_;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: split_by_format INPUT OUT   (writes OUT.<rate>-<channels>.raw)\n");
        return 2;
    }
    std::FILE *in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "split_by_format: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    mp2l2dec::Decoder dec;
    if (!dec) {
        std::fprintf(stderr, "split_by_format: %s\n", mp2l2dec::describe(dec.status()));
        std::fclose(in);
        return 1;
    }
    Splitter splitter(argv[2]);
    dec.set_frame_callback([&splitter](const mp2l2dec::Frame &f) { splitter.on_frame(f); });

    std::vector<std::uint8_t> chunk(4096);
    std::vector<std::int16_t> pcm;
    bool ok = true;
    std::size_t n;
    while (ok && (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
        const mp2l2dec::Decoded d = dec.decode(chunk.data(), n, pcm);  // every frame the chunk completes
        if (!d) std::fprintf(stderr, "split_by_format: %s\n", mp2l2dec::describe(d.status));
        ok = d && splitter.write(pcm);
    }
    if (std::ferror(in)) {
        std::fprintf(stderr, "split_by_format: reading %s failed\n", argv[1]);
        ok = false;
    }
    std::fclose(in);
    if (ok) ok = dec.finish(pcm) && splitter.write(pcm);  // a free-format stream's last frame
    return splitter.close_and_report(ok) && ok ? 0 : 1;
}
