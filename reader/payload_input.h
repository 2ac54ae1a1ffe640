// The reader's input layer: reads a file, a pipe or memory and hands on only the MPEG audio bytes
// (the payload).
// Leading ID3v2 tags and trailing APE and ID3v1 tags are stepped over, and a RIFF/WAVE or RF64 file
// whose format tag is MPEG audio (0x0050) is unwrapped to its data chunk, so that no false sync
// inside a tag or a chunk header reaches the decoder. Other containers are recognised by their
// signature and left to the demuxer (demuxer.h).
//
// A file and a pipe with the same bytes give the same payload: a pipe cannot look at its end first,
// so it holds back only the bytes that may still turn out to be a trailing tag (from a "TAG" among
// the last 128 bytes, or from an APE tag header on), and passes everything else on at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mp2l2dec_reader.hpp"

namespace mp2l2dec::reading {

// Largest APE tag recognised: a pipe holds at most this much back for one.
inline constexpr uint64_t MAX_APE_TAG_BYTES = 16u << 20;

// Size of the ID3v2 tag at the start of `b` (10-byte header and its footer included), or 0 if `b`
// does not begin with one. Needs 10 bytes.
uint64_t id3v2_tag_bytes(const uint8_t *b, size_t n);

// Finds the trailing tags of bytes [lo, hi) read with read_at(offset, buf, n): an ID3v1 tag in the
// last 128 bytes, then an APE tag (with header and footer, at most MAX_APE_TAG_BYTES) before it.
// Returns where the tags begin (hi when there are none) and notes them in c.
uint64_t find_trailing_tags(uint64_t lo, uint64_t hi, const std::function<bool(uint64_t, uint8_t *, size_t)> &read_at,
                            InputDescription &c);

// The container a stream's first bytes announce (ID3v2 and RIFF being handled by the caller), or
// nothing yet: `more` is set when the bytes seen cannot decide and more may come (at_end false).
// MPEG-TS and MPEG-PS are recognised at any offset within the first packet or pack (a recording
// cut anywhere): `offset` is where the first packet or pack begins.
struct Sniffed {
    bool more = false;
    std::string container;  // empty: raw MPEG audio
    uint64_t offset = 0;
    size_t packet_bytes = 0;  // MPEG-TS
};
Sniffed sniff_container(const uint8_t *b, size_t n, bool at_end);

class PayloadInput {
public:
    explicit PayloadInput(ByteSource &src) : src_(src) {}

    // Reads the start: tags, RIFF/RF64 chunks, the container signature. On failure returns false
    // with a message (without the file name).
    bool open(std::string &err);

    // Copies up to `cap` payload bytes to buf. Returns the count (as soon as some are there: a pipe
    // does not wait for more), 0 at the end of the payload, -1 with a message on a read error.
    // Not for Wrapper::container.
    long read(uint8_t *buf, size_t cap, std::string &err);

    const InputDescription &description() const { return c_; }
    uint64_t consumed() const { return raw_pos_; }     // input bytes taken so far, for progress
    bool read_failed() const { return read_failed_; }  // open() failed reading, not on what it read

    // Wrapper::container: the bytes already read from the source, which the container reader
    // takes first (then the source's, from its current position).
    std::vector<uint8_t> take_buffered();
    // The input offset of the first of those bytes.
    uint64_t buffered_offset() const { return buf_offset_; }

private:
    bool fill(size_t want, std::string &err);  // buffer at least `want` bytes unless at the end
    bool fill_some(std::string &err);          // one read of what the source has
    bool skip(uint64_t n, std::string &err);
    bool open_riff(bool rf64, std::string &err);
    size_t buffered() const { return tail_ - head_; }
    const uint8_t *head() const { return buf_.data() + head_; }
    uint64_t tail_hold();  // input offset from which a pipe holds its bytes back

    ByteSource &src_;
    bool seekable_ = false;
    bool eof_ = false;
    bool read_failed_ = false;
    std::vector<uint8_t> buf_;
    size_t head_ = 0, tail_ = 0;          // buffered bytes are buf_[head_ .. tail_)
    uint64_t buf_offset_ = 0;             // input offset of buf_[head_]
    uint64_t raw_pos_ = 0;                // input offset of the next byte read from the source
    uint64_t payload_left_ = UINT64_MAX;  // payload bytes still to hand on; MAX: up to the end
    bool watch_tail_ = false;             // a pipe's raw payload: trailing tags recognised at its end
    // Where a possible APE tag header lies (input offset; NONE: none), and from where the bytes
    // have not been searched for one.
    static constexpr uint64_t NONE = UINT64_MAX;
    uint64_t ape_at_ = NONE;
    uint64_t ape_searched_to_ = 0;
    InputDescription c_;
};

}  // namespace mp2l2dec::reading
