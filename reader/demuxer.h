// Containers (MPEG-TS, MPEG-PS/VOB, Matroska, MP4, AVI, ...), demuxed with FFmpeg's libavformat
// when the reader is built with it: only the elementary stream of one audio track goes on. Built
// without libavformat, a container is refused with a message that says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mp2l2dec_reader.hpp"

namespace mp2l2dec::reading {

// "an MPEG-TS file", "a Matroska file", ... for messages.
inline std::string container_file(const std::string &format) {
    const bool a = format == "Matroska" || format == "FLAC";
    return (a ? "a " : "an ") + format + " file";
}

// Samples the decoding of a packet leaves out, as the container says: payload bytes [from, to) are
// the packet's; `front` samples per channel from its first frame on, `back` at its end, or all.
struct Trim {
    uint64_t from, to;
    uint32_t front, back;
    bool all;
};

class Demuxer {
public:
    Demuxer();
    ~Demuxer();
    Demuxer(const Demuxer &) = delete;
    Demuxer &operator=(const Demuxer &) = delete;

    // Opens the container: `buffered` are the bytes read already, which come before the source's
    // current position; `d.container` is the format recognised. Then picks `track` (0: the first
    // MP2 track, else the first MPEG audio track). Fills d's tracks and streams, also when it
    // fails (false, with a message).
    // `buffered_at`: the input offset of the first buffered byte.
    bool open(ByteSource &src, std::vector<uint8_t> buffered, uint64_t buffered_at, int track, InputDescription &d,
              std::string &err);

    // Copies up to cap bytes of the chosen track's elementary stream. Returns the count, 0 at the
    // end, -1 with a message on a read error.
    long read(uint8_t *buf, size_t cap, std::string &err);

    uint64_t consumed() const;  // container bytes read so far, for progress
    // Losses the container showed since the last call (MPEG-TS; at the end, all that remain).
    std::vector<ContainerLoss> take_losses();
    // Packets read since the last call whose decoding the container trims.
    std::vector<Trim> take_trims();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mp2l2dec::reading
