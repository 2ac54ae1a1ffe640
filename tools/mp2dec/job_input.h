// The input of a job, opened: a file or standard input, its payload read through Input (raw MPEG
// audio, tagged or in RIFF/RF64) or through the container reader (one track of a container).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "container.h"
#include "input.h"
#include "job.h"
#include "stream_decoder.h"

namespace mp2dec {

class JobInput {
public:
    JobInput() = default;
    ~JobInput();
    JobInput(const JobInput &) = delete;
    JobInput &operator=(const JobInput &) = delete;

    // Opens "-" (standard input) or a path and reads its start; `track` as --track. False with a
    // message (without the file name).
    bool open(const std::string &path, int track, std::string &err);

    // Decodes the whole payload: every chunk read goes to dec, then after_chunk() runs (false stops
    // the decoding); at the end dec.finish(). False when reading failed (err set) or decoding stopped.
    template <typename AfterChunk>
    bool decode(StreamDecoder &dec, Progress &progress, AfterChunk &&after_chunk, std::string &err);

    const Container &container() const { return input_->container(); }
    // The container's tracks, when the input is one (also after open failed on it).
    const ContainerInfo *container_info() const { return reader_ ? &reader_->info() : nullptr; }
    // Where payload position 0 lies in the input (a container's track: 0, its own positions).
    uint64_t payload_offset() const { return reader_ ? 0 : container().payload_offset; }

private:
    long read(uint8_t *buf, size_t cap, std::string &err);
    uint64_t consumed() const { return reader_ ? reader_->consumed() : input_->consumed(); }

    int fd_ = -1;
    bool own_fd_ = false;
    std::unique_ptr<FdSource> src_;
    std::unique_ptr<Input> input_;
    std::unique_ptr<ContainerReader> reader_;
};

template <typename AfterChunk>
bool JobInput::decode(StreamDecoder &dec, Progress &progress, AfterChunk &&after_chunk, std::string &err) {
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t before = consumed();
    for (;;) {
        const long n = read(buf.data(), buf.size(), err);
        if (n < 0) return false;
        progress.input_bytes += consumed() - before;
        before = consumed();
        if (n == 0) return dec.finish() && after_chunk();
        if (!dec.feed(buf.data(), size_t(n)) || !after_chunk()) return false;
    }
}

}  // namespace mp2dec
