// Input of mp2dec: reads a file or standard input and hands on only the MPEG audio bytes. A leading
// ID3v2 tag and trailing ID3v1 and APE tags are stepped over, and a RIFF/WAVE file whose format tag
// is MPEG audio (0x0050) is unwrapped to its data chunk, so that no false sync inside a tag or a
// chunk header reaches the decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mp2dec {

// What surrounded the MPEG audio bytes.
struct Container {
    int id3v2_count = 0;        // leading ID3v2 tags (usually 0 or 1)
    int id3v2_version = 0;      // major version of the first, 2..4
    uint64_t id3v2_bytes = 0;   // all leading tag bytes, headers included
    bool id3v1 = false;         // 128-byte ID3v1 tag at the end
    uint64_t ape_bytes = 0;     // APE tag at the end, header and footer included
    bool ape_kept = false;      // an APE tag longer than what a pipe lets us hold back went through
    bool riff = false;          // RIFF/WAVE wrapper
    uint64_t riff_data_bytes = 0;  // size of its data chunk (as read, or as far as the file goes)
    uint64_t payload_offset = 0;   // input offset of the first MPEG audio byte
};

// Finds the trailing tags of a stream whose bytes from `lo` to `hi` can be read with `read_at`.
// Returns the offset where the tags begin (hi when there are none) and notes them in `c`.
uint64_t strip_trailing_tags(uint64_t lo, uint64_t hi,
                             const std::function<bool(uint64_t, uint8_t *, size_t)> &read_at, Container &c);

// Size of the ID3v2 tag at the start of `b` (10-byte header and its footer included), or 0 if `b`
// does not begin with one. Needs 10 bytes.
uint64_t id3v2_tag_bytes(const uint8_t *b, size_t n);

class Input {
public:
    Input() = default;
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // "-" is standard input. On failure returns false with a message (without the file name).
    bool open(const std::string &path, std::string &err);

    // Copies up to `cap` MPEG audio bytes to `buf`. Returns the count, 0 at the end of the audio,
    // -1 with a message on a read error.
    long read(uint8_t *buf, size_t cap, std::string &err);

    const Container &container() const { return c_; }
    int64_t size() const { return size_; }              // file size, -1 for a pipe
    uint64_t consumed() const { return raw_pos_; }       // input bytes taken so far, for progress
    bool is_stdin() const { return fd_ == 0; }
    int fd() const { return fd_; }

    // How many bytes a pipe holds back so that trailing tags can be recognised at its end.
    static constexpr size_t PIPE_HOLD_BACK = 256 * 1024;

private:
    bool fill(size_t want, std::string &err);   // buffer at least `want` bytes unless at the end
    bool skip(uint64_t n, std::string &err);
    bool open_riff(std::string &err);

    int fd_ = -1;
    bool seekable_ = false;
    bool eof_ = false;
    int64_t size_ = -1;
    std::vector<uint8_t> buf_;
    size_t head_ = 0, tail_ = 0;   // buffered bytes are buf_[head_ .. tail_)
    uint64_t buf_offset_ = 0;      // input offset of buf_[head_]
    uint64_t raw_pos_ = 0;         // input offset of the next byte read from the descriptor
    uint64_t audio_left_ = UINT64_MAX;  // MPEG audio bytes still to hand on; MAX: up to the end
    bool hold_back_ = false;       // pipe without a known end: keep the last bytes for the tail test
    Container c_;
};

}  // namespace mp2dec
