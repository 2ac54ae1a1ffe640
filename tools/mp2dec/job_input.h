// The input of a job, opened: a file or standard input, read by the reader (mp2l2dec_reader.hpp),
// which recognises what it is, selects the frames and decodes them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "job.h"
#include "mp2l2dec_reader.hpp"

namespace mp2dec {

// The reader's settings for the options of a run.
inline mp2l2dec::ReaderSettings reader_settings(const Options &o) {
    mp2l2dec::ReaderSettings s;
    s.track = o.track;
    s.arithmetic = o.accurate ? mp2l2dec::Arithmetic::accurate : mp2l2dec::Arithmetic::legacy;
    s.every_frame = o.all_frames;
    s.frame_reports = o.info || o.check;  // the CRC status and the audio data's bits: only they use them
    return s;
}

class JobInput {
public:
    JobInput() = default;
    ~JobInput();
    JobInput(const JobInput &) = delete;
    JobInput &operator=(const JobInput &) = delete;

    // Opens "-" (standard input) or a path and reads its start. False with a message (without the
    // file name); description() tells what was found even then.
    bool open(const std::string &path, const mp2l2dec::ReaderSettings &settings, std::string &err);

    // Reads and decodes the whole input into handler, after_chunk() after every piece (false stops
    // it). False when reading failed, was refused or stopped (err set unless the handler or
    // after_chunk stopped it).
    template <typename AfterChunk>
    bool decode(mp2l2dec::FrameHandler &handler, Progress &progress, AfterChunk &&after_chunk, std::string &err);

    const mp2l2dec::InputDescription &description() const;
    const mp2l2dec::Reader &reader() const { return *reader_; }
    bool opened_container() const { return reader_ && description().wrapper == mp2l2dec::Wrapper::container; }
    // Where payload position 0 lies in the input (a container's track: 0, its own positions).
    uint64_t payload_offset() const { return opened_container() ? 0 : description().payload_offset; }

private:
    int fd_ = -1;
    bool own_fd_ = false;
    std::unique_ptr<mp2l2dec::FileSource> src_;
    std::unique_ptr<mp2l2dec::Reader> reader_;
};

template <typename AfterChunk>
bool JobInput::decode(mp2l2dec::FrameHandler &handler, Progress &progress, AfterChunk &&after_chunk, std::string &err) {
    uint64_t before = reader_->input_bytes_read();
    for (;;) {
        const mp2l2dec::ReadStatus s = reader_->read(handler);
        const uint64_t now = reader_->input_bytes_read();
        progress.input_bytes += now - before;
        before = now;
        if (s == mp2l2dec::ReadStatus::stopped) return false;
        if (s == mp2l2dec::ReadStatus::failed || s == mp2l2dec::ReadStatus::refused) {
            err = reader_->error();
            return false;
        }
        if (!after_chunk()) return false;
        if (s == mp2l2dec::ReadStatus::end) return true;
    }
}

}  // namespace mp2dec
