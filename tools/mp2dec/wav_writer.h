// Output of mp2dec: WAV or raw PCM into a file or standard output. A file is written under a
// temporary name in its folder and renamed only when decoding succeeded, so a failed run leaves no
// half file and an existing file is replaced only on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp2dec {

enum class Format {
    wav,
    raw
};

// The WAV header for 16-bit PCM. A file's header reserves room (a JUNK chunk) for the ds64 chunk of
// RF64 (EBU Tech 3306), which replaces it when the data grows past what 32-bit sizes can hold; a
// stream that cannot be rewound gets the plain 44-byte header with both sizes 0xFFFFFFFF (unknown).
std::vector<uint8_t> wav_header(int32_t channels, int32_t sample_rate, uint64_t data_bytes, bool streaming);

// Removes the temporary files still registered; async-signal-safe (for SIGINT and SIGTERM).
void remove_temporary_files_now();

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // an uncommitted temporary file is removed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates a temporary file beside `path`. On failure returns false with a message.
    bool open_file(const std::string &path, bool replace, std::string &err);
    void open_stdout();
    // An existing device or FIFO (/dev/null, a named pipe) is written in place, as a stream.
    bool open_stream(const std::string &path, std::string &err);

    bool write(const void *data, size_t n, std::string &err);
    // Hands what is buffered on at once when the output is a pipe or a device (a live stream's
    // reader waits for it); a file keeps buffering.
    bool push(std::string &err);
    // Rewrites the first bytes (the header) when the output is a regular file.
    bool can_rewind() const { return seekable_; }
    bool write_at_start(const std::vector<uint8_t> &bytes, std::string &err);
    // Flushes, closes and gives the file its name. False with a message when any of it failed.
    bool commit(std::string &err);
    void discard();

    bool broken_pipe() const { return broken_pipe_; }
    const std::string &path() const { return path_; }

private:
    bool flush(std::string &err);

    int fd_ = -1;
    bool is_stdout_ = false;
    bool seekable_ = false;
    bool replace_ = false;
    bool broken_pipe_ = false;
    std::string path_, temp_;
    int slot_ = -1;
    std::vector<uint8_t> buf_;
};

// 16-bit PCM in either format; the header is written with the first samples.
class PcmWriter {
public:
    PcmWriter(OutputFile &sink, Format format) : sink_(sink), format_(format) {}
    bool start(int32_t channels, int32_t sample_rate, std::string &err);
    bool write(const int16_t *samples, size_t count, std::string &err);
    bool finish(std::string &err);  // exact sizes in the header where the output can be rewound

private:
    OutputFile &sink_;
    Format format_;
    bool started_ = false;
    int32_t channels_ = 0, sample_rate_ = 0;
    uint64_t data_bytes_ = 0;
    std::vector<uint8_t> le_;  // little-endian copy on big-endian hosts
};

}  // namespace mp2dec
