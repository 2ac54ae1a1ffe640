#include "payload_input.h"

#include "frame_header.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace mp2l2dec::reading {

namespace {

inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le64(const uint8_t *p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr size_t READ_SIZE = 64 * 1024;
constexpr uint64_t ID3V1_BYTES = 128;
constexpr size_t APE_BLOCK = 32;  // an APE tag's header and footer

// The first n bytes (up to 32) of an APE tag header or footer: "APETAGEX", version 1000 or 2000,
// the size of items and footer (32 up to the largest tag recognised), item count, flags (bit 29:
// this is the header; bit 31: the tag has a header), 8 reserved zero bytes. A prefix that may still
// become one passes.
bool ape_block(const uint8_t *b, size_t n, bool header) {
    static constexpr char ID[] = "APETAGEX";
    for (size_t i = 0; i < n && i < 8; ++i)
        if (b[i] != uint8_t(ID[i])) return false;
    if (n < APE_BLOCK) return true;
    const uint32_t version = le32(b + 8), size = le32(b + 12), flags = le32(b + 20);
    if (version != 1000 && version != 2000) return false;
    if (size < APE_BLOCK || size > MAX_APE_TAG_BYTES - APE_BLOCK) return false;
    if (((flags >> 29) & 1) != (header ? 1u : 0u) || (flags >> 31) == 0) return false;
    for (size_t i = 24; i < 32; ++i)
        if (b[i] != 0) return false;
    return true;
}

// A prefix of "TAG", the start of an ID3v1 tag.
bool id3v1_start(const uint8_t *b, size_t n) {
    static constexpr char ID[] = "TAG";
    for (size_t i = 0; i < n && i < 3; ++i)
        if (b[i] != uint8_t(ID[i])) return false;
    return true;
}

bool tag_is(const uint8_t *b, const char *id) { return std::memcmp(b, id, 4) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tags and signatures

uint64_t id3v2_tag_bytes(const uint8_t *b, size_t n) {
    if (n < 10 || std::memcmp(b, "ID3", 3) != 0) return 0;
    // Version and revision are never 0xFF, and the size is four 7-bit bytes (ID3v2 3.1).
    if (b[3] == 0xFF || b[4] == 0xFF) return 0;
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;
    const uint64_t size = (uint64_t(b[6]) << 21) | (uint64_t(b[7]) << 14) | (uint64_t(b[8]) << 7) | b[9];
    const bool footer = b[3] >= 4 && (b[5] & 0x10);
    return 10 + size + (footer ? 10 : 0);
}

uint64_t find_trailing_tags(uint64_t lo, uint64_t hi, const std::function<bool(uint64_t, uint8_t *, size_t)> &read_at,
                            InputDescription &c) {
    uint64_t end = hi;
    uint8_t b[APE_BLOCK];
    if (end - lo >= ID3V1_BYTES && read_at(end - ID3V1_BYTES, b, 3) && id3v1_start(b, 3)) {
        c.id3v1 = true;
        end -= ID3V1_BYTES;
    }
    if (end - lo >= 2 * APE_BLOCK && read_at(end - APE_BLOCK, b, APE_BLOCK) && ape_block(b, APE_BLOCK, false)) {
        const uint64_t total = le32(b + 12) + APE_BLOCK;
        uint8_t h[APE_BLOCK];
        if (total <= end - lo && read_at(end - total, h, APE_BLOCK) && ape_block(h, APE_BLOCK, true) &&
            le32(h + 12) == le32(b + 12)) {
            c.ape_bytes = total;
            end -= total;
        }
    }
    return end;
}

namespace {

// Transport stream packets: the sync byte 0x47 every 188 bytes, every 192 (M2TS, with a 4-byte
// time code before each packet) or every 204 (with 16 bytes of Reed-Solomon parity). A recording
// cut anywhere begins inside a packet: the first sync byte lies within one packet of the start.
constexpr size_t TS_PACKET_SIZES[] = {188, 192, 204};
// Sync bytes in a row that make a transport stream: 8 (a chance of 2^-56 in other bytes).
constexpr size_t TS_SYNCS = 8;

// The first offset below one packet at which `TS_SYNCS` sync bytes follow each other at the
// packet size (fewer where the input ends: all that fit, at least 3), or nothing. Offsets and sizes
// are tried in order, and the first that the bytes so far cannot decide sets `more` (unless at the
// end): so the answer does not depend on how many bytes a pipe has handed over.
std::optional<uint64_t> ts_offset(const uint8_t *b, size_t n, bool at_end, bool &more, size_t &packet) {
    for (size_t size : TS_PACKET_SIZES) {
        for (size_t o = 0; o < size; ++o) {
            if (o >= n) {
                more = !at_end;
                return std::nullopt;
            }
            if (b[o] != 0x47) continue;
            size_t k = 1;
            while (k < TS_SYNCS && o + k * size < n && b[o + k * size] == 0x47) ++k;
            if (k == TS_SYNCS || (at_end && k >= 3 && o + k * size >= n)) {
                packet = size;
                return o;
            }
            if (o + k * size >= n && !at_end) {  // ran out of bytes while every sync byte was there
                more = true;
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// An MPEG program stream pack header at b (ISO/IEC 13818-1 2.5.3.3, and the MPEG-1 system stream's
// of ISO/IEC 11172-1), followed by another start code: its length, or 0. `need` is set to the
// bytes that deciding takes when there are fewer.
size_t pack_header(const uint8_t *b, size_t n, size_t &need) {
    need = 14;
    if (n < 5) return 0;
    if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA) return 0;
    size_t len = 0;
    if ((b[4] & 0xC0) == 0x40) {  // MPEG-2: marker bits, then 3 bits of stuffing length
        if (n < 14) return 0;
        if ((b[4] & 0x04) == 0 || (b[6] & 0x04) == 0 || (b[8] & 0x04) == 0 || (b[9] & 0x01) == 0 ||
            (b[12] & 0x03) != 0x03)
            return 0;
        len = 14 + (b[13] & 0x07);
    } else if ((b[4] & 0xF0) == 0x20) {  // MPEG-1
        if (n < 12) return 0;
        if ((b[4] & 0x01) == 0 || (b[6] & 0x01) == 0 || (b[8] & 0x01) == 0 || (b[9] & 0x80) == 0 || (b[11] & 0x01) == 0)
            return 0;
        len = 12;
    } else {
        return 0;
    }
    need = len + 4;
    if (n < len + 4) return 0;
    const uint8_t *next = b + len;
    return next[0] == 0 && next[1] == 0 && next[2] == 1 && next[3] >= 0xB9 ? len : 0;
}

// How far into a program stream the first pack header may lie: a DVD's packs are 2048 bytes, a
// VCD's 2324; a little more for the system header and padding of other multiplexers.
constexpr size_t PS_SEARCH_BYTES = 4096;

// MPEG audio frames linked from the first byte on over at least this many bytes (more than a
// transport stream packet, whose header would break the chain): raw MPEG audio, decided without
// waiting for the bytes that recognising a cut container at another offset needs.
constexpr size_t RAW_AUDIO_CHAIN_BYTES = 256;

// Whether b begins with such a chain: 1 yes, 0 no, -1 when the bytes end before it is decided.
int begins_with_mpeg_audio(const uint8_t *b, size_t n) {
    size_t at = 0;
    for (;;) {
        if (at + 4 > n) return -1;
        const uint32_t h = word_at(b + at);
        if (!header_valid(h) || (at > 0 && !same_stream(h, word_at(b)))) return 0;
        if (at >= RAW_AUDIO_CHAIN_BYTES) return 1;
        const HeaderFields f = header_fields(h);
        if (f.bitrate_index == 0) return 0;
        at += size_t(frame_length(f, 0));
    }
}

}  // namespace

Sniffed sniff_container(const uint8_t *b, size_t n, bool at_end) {
    Sniffed s;
    // Undecided until the bytes reach `k` (or the input ends).
    auto undecided = [&](size_t k) { return n < k && !at_end; };
    if (undecided(8)) {
        s.more = true;
        return s;
    }
    if (n >= 4) {
        if (b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3)
            s.container = "Matroska";
        else if (tag_is(b, "OggS"))
            s.container = "Ogg";
        else if (tag_is(b, "fLaC"))
            s.container = "FLAC";
        else if (b[0] == 0x30 && b[1] == 0x26 && b[2] == 0xB2 && b[3] == 0x75)
            s.container = "ASF";
        else if (n >= 8 && (tag_is(b + 4, "ftyp") || tag_is(b + 4, "moov") || tag_is(b + 4, "mdat") ||
                            tag_is(b + 4, "wide") || tag_is(b + 4, "free") || tag_is(b + 4, "skip")))
            s.container = "MP4";
        if (!s.container.empty()) return s;
    }
    const int raw = begins_with_mpeg_audio(b, n);
    if (raw == 1) return s;
    if (raw == -1 && !at_end) {
        s.more = true;
        return s;
    }
    bool more = false;
    if (const std::optional<uint64_t> o = ts_offset(b, n, at_end, more, s.packet_bytes)) {
        s.container = "MPEG-TS";
        s.offset = *o;
        return s;
    }
    if (more) {
        s.more = true;
        return s;
    }
    for (size_t o = 0; o < PS_SEARCH_BYTES; ++o) {
        if (o + 4 > n) {  // a pack header may still begin here
            s.more = !at_end;
            return s;
        }
        const void *z = std::memchr(b + o, 0, std::min(n, PS_SEARCH_BYTES) - o);
        if (z == nullptr) {
            o = std::min(n, PS_SEARCH_BYTES) - 1;
            continue;
        }
        o = size_t(static_cast<const uint8_t *>(z) - b);
        size_t want = 0;
        if (pack_header(b + o, n - o, want) > 0) {
            s.container = "MPEG-PS";
            s.offset = o;
            return s;
        }
        if (o + want > n && !at_end) {
            s.more = true;
            return s;
        }
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Input

bool PayloadInput::fill_some(std::string &err) {
    if (eof_) return true;
    if (head_ > 0 && (head_ == tail_ || head_ > buf_.size() / 2)) {
        std::memmove(buf_.data(), buf_.data() + head_, tail_ - head_);
        tail_ -= head_;
        head_ = 0;
    }
    if (buf_.size() < tail_ + READ_SIZE) buf_.resize(std::max(buf_.size() * 2, tail_ + READ_SIZE));
    const long n = src_.read(buf_.data() + tail_, buf_.size() - tail_, err);
    if (n < 0) {
        read_failed_ = true;
        return false;
    }
    if (n == 0) eof_ = true;
    tail_ += size_t(n);
    raw_pos_ += uint64_t(n);
    return true;
}

bool PayloadInput::fill(size_t want, std::string &err) {
    while (buffered() < want && !eof_)
        if (!fill_some(err)) return false;
    return true;
}

bool PayloadInput::skip(uint64_t n, std::string &err) {
    const uint64_t from_buf = std::min<uint64_t>(n, buffered());
    head_ += size_t(from_buf);
    buf_offset_ += from_buf;
    n -= from_buf;
    if (n == 0) return true;
    if (seekable_) {
        const uint64_t size = uint64_t(src_.seekable_size());
        const uint64_t target = std::min<uint64_t>(raw_pos_ + n, size);
        if (!src_.seek(target, err)) {
            read_failed_ = true;
            return false;
        }
        buf_offset_ += target - raw_pos_;
        raw_pos_ = target;
        if (target == size) eof_ = true;
        return true;
    }
    while (n > 0 && !eof_) {
        if (!fill_some(err)) return false;
        const uint64_t k = std::min<uint64_t>(n, buffered());
        head_ += size_t(k);
        buf_offset_ += k;
        n -= k;
    }
    return true;
}

bool PayloadInput::open_riff(bool rf64, std::string &err) {
    c_.wrapper = rf64 ? Wrapper::rf64 : Wrapper::riff;
    const char *what = rf64 ? "RF64 file" : "RIFF/WAVE file";
    if (!skip(12, err)) return false;
    bool have_fmt = false;
    uint64_t ds64_data = 0;  // RF64: the data chunk's 64-bit size
    for (;;) {
        if (!fill(8, err)) return false;
        if (buffered() < 8) {
            err = std::string(what) + " without a data chunk";
            return false;
        }
        const uint8_t *h = head();
        const uint64_t size = le32(h + 4);
        if (tag_is(h, "ds64")) {
            if (!fill(8 + 16, err)) return false;
            if (buffered() < 8 + 16) {
                err = std::string(what) + " with a truncated ds64 chunk";
                return false;
            }
            ds64_data = le64(head() + 8 + 8);
        } else if (tag_is(h, "fmt ")) {
            if (!fill(8 + 2, err)) return false;
            if (buffered() < 10 || size < 2) {
                err = std::string(what) + " with a truncated fmt chunk";
                return false;
            }
            const uint16_t format = uint16_t(head()[8] | (head()[9] << 8));
            char text[128];
            if (format == WAVE_FORMAT_MPEGLAYER3) {
                std::snprintf(text, sizeof text, "a %s of MPEG Layer III (MP3) audio: only Layer II is decoded", what);
                err = text;
                return false;
            }
            if (format != WAVE_FORMAT_MPEG) {
                std::snprintf(text, sizeof text, "a %s of %s (format 0x%04X), not MPEG audio", what,
                              format == WAVE_FORMAT_PCM ? "PCM" : "another format", format);
                err = text;
                return false;
            }
            have_fmt = true;
        } else if (tag_is(h, "data")) {
            if (!have_fmt) {
                err = std::string(what) + " whose data chunk comes before its fmt chunk";
                return false;
            }
            if (!skip(8, err)) return false;
            c_.payload_offset = buf_offset_;
            uint64_t declared = size;
            if (rf64 && size == 0xFFFFFFFFu) declared = ds64_data;
            // Streaming writers leave the size 0 or all ones: then the audio goes to the end.
            if (declared == 0xFFFFFFFFu) declared = 0;
            c_.riff_data_bytes = declared;
            payload_left_ = declared == 0 ? UINT64_MAX : declared;
            if (seekable_) {
                const uint64_t size_left = uint64_t(src_.seekable_size()) -
                                           std::min<uint64_t>(c_.payload_offset, uint64_t(src_.seekable_size()));
                payload_left_ = std::min(payload_left_, size_left);
            }
            return true;
        }
        if (!skip(8 + size + (size & 1), err)) return false;
    }
}

bool PayloadInput::open(std::string &err) {
    seekable_ = src_.seekable_size() >= 0;
    if (!fill(12, err)) return false;
    if (buffered() == 0) {
        c_.empty = true;
        payload_left_ = 0;
        return true;
    }
    if (buffered() >= 12) {
        const uint8_t *b = head();
        if (tag_is(b + 8, "WAVE") && tag_is(b, "RIFF")) return open_riff(false, err);
        if (tag_is(b + 8, "WAVE") && (tag_is(b, "RF64") || tag_is(b, "BW64"))) return open_riff(true, err);
        if (tag_is(b, "RIFF") && tag_is(b + 8, "AVI ")) {
            c_.wrapper = Wrapper::container;
            c_.container = "AVI";
            return true;
        }
    }
    for (;;) {
        if (!fill(10, err)) return false;
        const uint64_t tag = id3v2_tag_bytes(head(), buffered());
        if (tag == 0) break;
        if (c_.id3v2_count++ == 0) c_.id3v2_version = head()[3];
        c_.id3v2_bytes += tag;
        if (!skip(tag, err)) return false;
    }
    for (;;) {
        const Sniffed s = sniff_container(head(), buffered(), eof_);
        if (!s.more) {
            if (!s.container.empty()) {
                c_.wrapper = Wrapper::container;
                c_.container = s.container;
                c_.container_offset = buf_offset_ + s.offset;
                c_.container_packet_bytes = s.packet_bytes;
                return true;
            }
            break;
        }
        if (!fill_some(err)) return false;
    }
    c_.payload_offset = buf_offset_;
    if (seekable_) {
        const uint64_t size = std::max(uint64_t(src_.seekable_size()), c_.payload_offset);
        const uint64_t end = find_trailing_tags(
            c_.payload_offset, size, [this](uint64_t at, uint8_t *dst, size_t n) { return src_.read_at(at, dst, n); },
            c_);
        payload_left_ = end - c_.payload_offset;
    } else {
        watch_tail_ = true;
    }
    return true;
}

// A byte at offset p can still belong to the trailing tags only if an ID3v1 tag may begin at or
// before it (a "TAG" among the last 128 bytes received: if the input ended 128 bytes after it, it
// would be one) or an APE tag header lies at or before it whose tag could still end where the
// input ends (or 128 bytes before). Everything before the first such candidate is passed on.
uint64_t PayloadInput::tail_hold() {
    const uint64_t lo = buf_offset_, hi = buf_offset_ + buffered();
    const uint8_t *b = head();
    auto at = [&](uint64_t p) { return b + (p - lo); };
    if (ape_at_ != NONE) {
        const size_t have = size_t(std::min<uint64_t>(APE_BLOCK, hi - ape_at_));
        const bool still = ape_block(at(ape_at_), have, true) &&
                           (have < APE_BLOCK || ape_at_ + APE_BLOCK + le32(at(ape_at_) + 12) + ID3V1_BYTES >= hi);
        if (!still) {
            ape_searched_to_ = ape_at_ + 1;
            ape_at_ = NONE;
        }
    }
    if (ape_at_ == NONE) {
        for (uint64_t p = std::max(ape_searched_to_, lo); p < hi;) {
            const void *a = std::memchr(at(p), 'A', size_t(hi - p));
            if (a == nullptr) break;
            p = lo + uint64_t(static_cast<const uint8_t *>(a) - b);
            const size_t have = size_t(std::min<uint64_t>(APE_BLOCK, hi - p));
            if (ape_block(at(p), have, true) &&
                (have < APE_BLOCK || p + APE_BLOCK + le32(at(p) + 12) + ID3V1_BYTES >= hi)) {
                ape_at_ = p;
                break;
            }
            ++p;
        }
        if (ape_at_ == NONE) ape_searched_to_ = hi;
    }
    uint64_t hold = std::min(ape_at_, hi);
    for (uint64_t q = std::max(lo, hi >= ID3V1_BYTES ? hi - ID3V1_BYTES : 0); q < hold; ++q)
        if (id3v1_start(at(q), size_t(hi - q))) {
            hold = q;
            break;
        }
    return hold;
}

long PayloadInput::read(uint8_t *out, size_t cap, std::string &err) {
    if (payload_left_ == 0 || cap == 0) return 0;
    for (;;) {
        uint64_t avail = buffered();
        if (watch_tail_) {
            avail = tail_hold() - buf_offset_;
            if (avail == 0 && eof_) {
                // The end is in the buffer: the tags there are stepped over.
                const uint64_t lo = buf_offset_;
                const uint64_t end = find_trailing_tags(
                    lo, lo + buffered(),
                    [this, lo](uint64_t at, uint8_t *dst, size_t n) {
                        std::memcpy(dst, head() + (at - lo), n);
                        return true;
                    },
                    c_);
                watch_tail_ = false;
                payload_left_ = end - lo;
                avail = payload_left_;
            }
        }
        avail = std::min<uint64_t>(avail, payload_left_);
        if (avail > 0 || eof_) {
            const size_t n = size_t(std::min<uint64_t>(cap, avail));
            std::memcpy(out, head(), n);
            head_ += n;
            buf_offset_ += n;
            if (payload_left_ != UINT64_MAX) payload_left_ -= n;
            return long(n);
        }
        if (!fill_some(err)) return -1;
    }
}

std::vector<uint8_t> PayloadInput::take_buffered() {
    std::vector<uint8_t> b(head(), head() + buffered());
    head_ = tail_ = 0;
    return b;
}

}  // namespace mp2l2dec::reading
