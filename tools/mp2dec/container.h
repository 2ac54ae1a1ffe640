// Containers (MPEG-TS, MPEG-PS/VOB, Matroska, MP4, AVI, ...), demuxed with FFmpeg's libavformat
// when mp2dec is built with it: only the elementary stream of one MPEG audio Layer II track goes to
// the decoder. Built without libavformat, a container is refused with a message that says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input.h"

namespace mp2dec {

// "libavformat 59.27.100", or "none (built without libavformat)".
std::string container_support();

// "an MPEG-TS file", "a Matroska file", ... for messages.
inline std::string container_file(const std::string &format) {
    const bool a = format == "Matroska" || format == "FLAC";
    return (a ? "a " : "an ") + format + " file";
}

// Once per process, before any container is opened: keeps libavformat quiet on standard error.
void init_container_support();

struct Track {
    int number = 0;        // 1, 2, ... over the audio tracks, as --track counts them
    std::string codec;     // libavformat's codec name: "mp2", "mp3", "aac", ...
    std::string language;  // as the container tags it, or empty
    int pid = -1;          // MPEG-TS: the packet identifier
    int sample_rate = 0;   // as the container or its probing tells, 0 if unknown
    int channels = 0;
    bool mp2 = false;         // labelled MPEG audio Layer II
    bool mpeg_audio = false;  // labelled MPEG audio of any layer
};

struct ContainerInfo {
    std::string format;               // "MPEG-TS", ... as recognised by its signature
    std::vector<Track> tracks;        // audio tracks
    std::vector<std::string> others;  // other streams: "h264 video", "dvb_subtitle subtitle", ...
    int chosen = 0;                   // the track decoded, 0 when none
};

class ContainerReader {
public:
    ContainerReader();
    ~ContainerReader();
    ContainerReader(const ContainerReader &) = delete;
    ContainerReader &operator=(const ContainerReader &) = delete;

    // Opens the container: `buffered` are the bytes Input read already, which come before the
    // source's current position; `format` is the name Input recognised. Then picks `track`
    // (0: the first MP2 track). False with a message; info() tells what was found even then.
    bool open(ByteSource &src, std::vector<uint8_t> buffered, const std::string &format, int track, std::string &err);

    // Copies up to cap bytes of the chosen track's elementary stream. Returns the count, 0 at the
    // end, -1 with a message on a read error.
    long read(uint8_t *buf, size_t cap, std::string &err);

    const ContainerInfo &info() const { return info_; }
    uint64_t consumed() const;  // container bytes read so far, for progress

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    ContainerInfo info_;
};

}  // namespace mp2dec
