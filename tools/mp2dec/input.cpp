/*
 * Reads the MPEG audio out of a plain file, a RIFF/WAVE file or a pipe, leaving out the chunks and
 * tags around it. open() must succeed first: it tells the kinds of input apart, steps to the first
 * audio byte and sets how much audio is left, after which repeated read() calls hand it out. Bytes
 * enter through fill(), which loads a sliding buffer, and leave through skip() or read(). Between
 * calls buf_offset_ is the input offset of the byte at head_ and raw_pos_ that of the byte at
 * tail_, so code that moves an index must move its offset too.
 */
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mp2dec {

namespace {

inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;

}  // namespace

uint64_t id3v2_tag_bytes(const uint8_t *b, size_t n) {
    if (n < 10 || std::memcmp(b, "ID3", 3) != 0) return 0;
    // Version and revision are never 0xFF, and the size is four 7-bit bytes (ID3v2 3.1).
    if (b[3] == 0xFF || b[4] == 0xFF) return 0;
    // A set top bit means this is no 7-bit size, so the bytes are left in as audio.
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;
    // Each byte adds 7 bits: 00 00 02 01 gives 2 * 128 + 1 = 257, hence a tag of 267 bytes, or 277
    // with a footer.
    const uint64_t size = (uint64_t(b[6]) << 21) | (uint64_t(b[7]) << 14) | (uint64_t(b[8]) << 7) | b[9];
    const bool footer = b[3] >= 4 && (b[5] & 0x10);
    return 10 + size + (footer ? 10 : 0);
}

// Returns the new end of the audio in [lo, hi). ID3v1 is tested first because it sits behind an
// APE tag, whose footer then ends at the lowered end. A failed read_at leaves the bytes in place.
// hi must not be below lo, as the differences are unsigned.
uint64_t strip_trailing_tags(uint64_t lo, uint64_t hi,
                             const std::function<bool(uint64_t, uint8_t *, size_t)> &read_at, Container &c) {
    uint64_t end = hi;
    uint8_t b[32];
    // ID3v1: the last 128 bytes begin with "TAG".
    if (end - lo >= 128 && read_at(end - 128, b, 3) && std::memcmp(b, "TAG", 3) == 0) {
        c.id3v1 = true;
        end -= 128;
    }
    // APE tag v1/v2: a 32-byte footer "APETAGEX"; its size counts the items and the footer, and
    // flag bit 31 says whether a 32-byte header precedes them.
    if (end - lo >= 32 && read_at(end - 32, b, 32) && std::memcmp(b, "APETAGEX", 8) == 0) {
        const uint64_t size = le32(b + 12);
        const bool has_header = (le32(b + 20) & 0x80000000u) != 0;
        const uint64_t total = size + (has_header ? 32 : 0);
        // A size of 100 with the header flag removes 132 bytes. A tag reaching back before lo is
        // kept whole and noted in ape_kept.
        if (size >= 32 && total <= end - lo) {
            c.ape_bytes = total;
            end -= total;
        } else if (size >= 32) {
            c.ape_kept = true;
        }
    }
    return end;
}

Input::~Input() {
    // Descriptor 0 is standard input, which open() did not open itself, so it stays open.
    if (fd_ > 0) ::close(fd_);
}

// Buffers at least want bytes unless the input ends first. That still returns true, so callers
// must compare tail_ - head_ themselves. The bytes may move, which invalidates earlier pointers
// into buf_.
bool Input::fill(size_t want, std::string &err) {
    while (tail_ - head_ < want && !eof_) {
        if (head_ > 0 && (head_ == tail_ || head_ > buf_.size() / 2)) {
            std::memmove(buf_.data(), buf_.data() + head_, tail_ - head_);
            tail_ -= head_;
            head_ = 0;
        }
        // There must be free room behind tail_: a read() of zero bytes returns 0, which would pass
        // for the end of input.
        if (buf_.size() < tail_ + 65536 || buf_.size() < head_ + want)
            buf_.resize(std::max({buf_.size() * 2, head_ + want + 65536, size_t(1) << 17}));
        const ssize_t n = ::read(fd_, buf_.data() + tail_, buf_.size() - tail_);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = std::string("read error: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            eof_ = true;
            break;
        }
        tail_ += size_t(n);
        raw_pos_ += uint64_t(n);
    }
    return true;
}

// Steps over n bytes, buffered ones first, then by seeking or, on a pipe, by reading and
// discarding. Running into the end is no error; the next fill() comes up short instead.
bool Input::skip(uint64_t n, std::string &err) {
    const uint64_t from_buf = std::min<uint64_t>(n, tail_ - head_);
    head_ += size_t(from_buf);
    buf_offset_ += from_buf;
    n -= from_buf;
    if (n == 0) return true;
    if (seekable_) {
        const uint64_t target = std::min<uint64_t>(raw_pos_ + n, uint64_t(size_));
        if (::lseek(fd_, off_t(target), SEEK_SET) < 0) {
            err = std::string("seek error: ") + std::strerror(errno);
            return false;
        }
        // The buffer is empty here, so buf_offset_ equals raw_pos_ and both arrive at target.
        buf_offset_ += target - raw_pos_;
        raw_pos_ = target;
        if (target == uint64_t(size_)) eof_ = true;
        return true;
    }
    while (n > 0) {
        if (!fill(1, err)) return false;
        if (tail_ == head_) return true;  // the end came first
        const uint64_t k = std::min<uint64_t>(n, tail_ - head_);
        head_ += size_t(k);
        buf_offset_ += k;
        n -= k;
    }
    return true;
}

bool Input::open_riff(std::string &err) {
    c_.riff = true;
    if (!skip(12, err)) return false;
    bool have_fmt = false;
    for (;;) {
        if (!fill(8, err)) return false;
        if (tail_ - head_ < 8) {
            err = "RIFF/WAVE file without a data chunk";
            return false;
        }
        const uint8_t *h = buf_.data() + head_;
        char id[5] = {char(h[0]), char(h[1]), char(h[2]), char(h[3]), 0};
        const uint64_t size = le32(h + 4);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (!fill(8 + 2, err)) return false;
            if (tail_ - head_ < 10 || size < 2) {
                err = "RIFF/WAVE file with a truncated fmt chunk";
                return false;
            }
            // Indexed through buf_ again, since the fill() above may have moved the bytes h
            // pointed to.
            const uint16_t tag = uint16_t(buf_[head_ + 8] | (buf_[head_ + 9] << 8));
            if (tag != WAVE_FORMAT_MPEG) {
                char text[96];
                std::snprintf(text, sizeof text, "RIFF/WAVE file of format 0x%04X holds no MPEG audio", tag);
                err = text;
                return false;
            }
            have_fmt = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!have_fmt) {
                err = "RIFF/WAVE file whose data chunk comes before its fmt chunk";
                return false;
            }
            if (!skip(8, err)) return false;
            c_.payload_offset = buf_offset_;
            // Streaming writers leave the size 0 or all ones: then the audio goes to the end.
            audio_left_ = (size == 0 || size == 0xFFFFFFFFu) ? UINT64_MAX : size;
            // A data chunk claiming 1000 bytes with 400 left in the file is cut to 400; an
            // open-ended one gets the file's real remainder.
            if (seekable_) audio_left_ = std::min<uint64_t>(audio_left_, uint64_t(size_) - c_.payload_offset);
            c_.riff_data_bytes = audio_left_ == UINT64_MAX ? 0 : audio_left_;
            return true;
        }
        // Chunks are padded to even length: size 5 skips 8 + 5 + 1 = 14 bytes. The 64-bit size
        // keeps the sum from wrapping.
        if (!skip(8 + size + (size & 1), err)) return false;
    }
}

bool Input::open(const std::string &path, std::string &err) {
    if (path == "-") {
        fd_ = 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            err = std::strerror(errno);
            return false;
        }
    }
    struct stat sb {};
    if (fstat(fd_, &sb) != 0) {
        err = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(sb.st_mode)) {
        err = "is a directory";
        return false;
    }
    // Offsets count from the file's start, so a redirected file already partly read is handled
    // like a pipe.
    seekable_ = S_ISREG(sb.st_mode) && ::lseek(fd_, 0, SEEK_CUR) == 0;
    if (seekable_) size_ = int64_t(sb.st_size);

    if (!fill(12, err)) return false;
    const uint8_t *b = buf_.data() + head_;
    if (tail_ - head_ >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) {
        return open_riff(err);
    }
    // Several ID3v2 tags may follow one another; the version kept is the first one's.
    for (;;) {
        if (!fill(10, err)) return false;
        const uint64_t tag = id3v2_tag_bytes(buf_.data() + head_, tail_ - head_);
        if (tag == 0) break;
        if (c_.id3v2_count++ == 0) c_.id3v2_version = buf_[head_ + 3];
        c_.id3v2_bytes += tag;
        if (!skip(tag, err)) return false;
    }
    c_.payload_offset = buf_offset_;
    if (seekable_) {
        // pread leaves the file position alone, so raw_pos_ still holds for the next fill().
        const uint64_t end = strip_trailing_tags(
            c_.payload_offset, uint64_t(std::max<int64_t>(size_, int64_t(c_.payload_offset))),
            [this](uint64_t at, uint8_t *dst, size_t n) { return ::pread(fd_, dst, n, off_t(at)) == ssize_t(n); }, c_);
        audio_left_ = end - std::min(end, c_.payload_offset);
    } else {
        hold_back_ = true;
    }
    return true;
}

// May return fewer than cap bytes before the end; only 0 for a nonzero cap means the audio is
// over.
long Input::read(uint8_t *out, size_t cap, std::string &err) {
    if (audio_left_ == 0 || cap == 0) return 0;
    size_t avail;
    if (hold_back_) {
        // A pipe's end is not known in advance, so the last PIPE_HOLD_BACK bytes are withheld
        // until it shows, lest a trailing tag be handed out as audio. Without the end, fill() has
        // left at least cap bytes beyond those.
        if (!fill(PIPE_HOLD_BACK + cap, err)) return -1;
        avail = tail_ - head_;
        if (eof_) {
            // The end is in the buffer: step over the tags there, once.
            const uint64_t lo = buf_offset_, hi = buf_offset_ + avail;
            const uint64_t end = strip_trailing_tags(
                lo, hi,
                [this](uint64_t at, uint8_t *dst, size_t n) {
                    std::memcpy(dst, buf_.data() + head_ + (at - buf_offset_), n);
                    return true;
                },
                c_);
            audio_left_ = end - lo;
            hold_back_ = false;
            avail = std::min<uint64_t>(avail, audio_left_);
        } else {
            avail -= PIPE_HOLD_BACK;
        }
    } else {
        if (tail_ == head_ && !fill(std::min<uint64_t>(cap, audio_left_), err)) return -1;
        avail = tail_ - head_;
    }
    const size_t n = size_t(std::min<uint64_t>({cap, avail, audio_left_}));
    std::memcpy(out, buf_.data() + head_, n);
    head_ += n;
    buf_offset_ += n;
    // UINT64_MAX stands for an unknown length and must not be counted down.
    if (audio_left_ != UINT64_MAX) audio_left_ -= n;
    return long(n);
}

}  // namespace mp2dec
