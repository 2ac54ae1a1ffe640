// Uses the library's internals (header parser, allocation tables, instance record): links mp2l2dec_parse.
#include "stream_scan.h"

#include <cstdio>
#include <cstring>

#include "api/state.h"
#include "bitstream/header.h"
#include "layer2/alloc_tables.h"

namespace mp2dec {

namespace {

// Room in front of the area's first byte: the successor search may look up to 3 bytes before the
// newly copied ones, and the decoder's area holds zeros there.
constexpr int32_t LEAD = 3;

// Puts the bytes together big-endian whatever the host's order: FF FD 90 00 gives 0xFFFD9000. Four
// bytes must be readable at `p`.
inline uint32_t word_at(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Bit 0 is the top bit of byte 0, so bit 10 is byte 1 shifted right by 5.
inline int32_t bit_at(const uint8_t *data, int32_t length, int32_t bit) {
    const int32_t byte = bit >> 3;
    if (byte >= length) return 0;
    return (data[byte] >> (7 - (bit & 7))) & 1;
}

// Reads n bits most significant first from a frame, bits past its end as 0.
struct Bits {
    const uint8_t *data;
    int32_t length;
    // Moves on past the frame's end too, so the bit count stays right for a damaged frame.
    int32_t pos;
    uint32_t read(int32_t n) {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i) v = (v << 1) | uint32_t(bit_at(data, length, pos++));
        return v;
    }
};

// The zeroed record serves for header fields only; its frame_size of 0 is also the seeking state
// in which a StreamScanner starts.
std::unique_ptr<MP2L2_dec_State> new_fields() {
    auto st = std::make_unique<MP2L2_dec_State>();
    std::memset(st.get(), 0, sizeof(MP2L2_dec_State));
    return st;
}

// Number of bits of bit allocation and scale-factor selection in a Layer II frame whose header
// fields `st` holds (ISO/IEC 11172-3 2.4.1.6: the bits the CRC protects after the header).
int32_t protected_side_bits(const MP2L2_dec_State *st, const uint8_t *frame, int32_t length) {
    const int32_t table = mp2l2::select_alloc_table(st);
    const uint8_t *rec = mp2l2::ALLOC_TABLES[table];
    const int32_t sblimit = mp2l2::SBLIMIT_BY_TABLE[table];
    const int32_t channels = st->channels;
    int32_t bound = sblimit;
    // In joint stereo the subbands from `bound` on share one allocation. The two extension bits
    // give 4, 8, 12 or 16, capped at the table's limit: extension 2 gives 12, but 8 when sblimit
    // is 8.
    if (st->mode == 1) bound = st->mode_ext * 4 + 4 < sblimit ? st->mode_ext * 4 + 4 : sblimit;
    const int32_t audio_start = st->crc_present ? 48 : 32;
    Bits bits{frame, length, audio_start};
    uint8_t alloc[2][32] = {};
    for (int32_t sb = 0; sb < sblimit; ++sb) {
        const int32_t nbal = rec[0];
        if (sb < bound) {
            for (int32_t ch = 0; ch < channels; ++ch) alloc[ch][sb] = uint8_t(bits.read(nbal));
        } else {
            // One value is read but stored for both channels, because the selection bits counted
            // below are still sent per channel.
            alloc[0][sb] = alloc[1][sb] = uint8_t(bits.read(nbal));
        }
        // A row starts with its field width and is 2^nbal bytes long, so a width of 4 moves on by
        // 16 bytes.
        rec += 1 << nbal;
    }
    // Each channel and subband with a nonzero allocation has 2 selection bits. Only their number
    // matters here, so they are passed over unread.
    for (int32_t sb = 0; sb < sblimit; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            if (alloc[ch][sb] != 0) bits.pos += 2;
    return bits.pos - audio_start;
}

const char *const MODE_NAMES[4] = {"stereo", "joint stereo", "dual channel", "single channel"};

// Bit rates of MPEG-1 Layer II that ISO/IEC 11172-3 allows only in single channel mode, and those
// it allows in the other modes only (kbit/s).
bool mpeg1_layer2_rate_allowed(int32_t kbps, int32_t mode) {
    // Rates outside both lists suit every mode: 192 passes with any, while 256 fails for single
    // channel and 48 passes for it alone.
    const bool mono = mode == 3;
    if (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80) return mono;
    if (kbps >= 224) return !mono;
    return true;
}

}  // namespace

// Takes bits most significant first with polynomial 0x8005. The result can be passed in again as
// `crc` to continue over another range. There is no bounds check: the caller keeps the whole range
// inside `data`.
uint16_t crc16_bits(uint16_t crc, const uint8_t *data, int32_t first_bit, int32_t bits) {
    for (int32_t i = 0; i < bits; ++i) {
        const int32_t bit = first_bit + i;
        const uint32_t in = (data[bit >> 3] >> (7 - (bit & 7))) & 1u;
        const uint32_t top = ((crc >> 15) & 1u) ^ in;
        crc = uint16_t(crc << 1);
        if (top) crc ^= 0x8005;
    }
    return crc;
}

// Gives -1 when there is no Layer II CRC to compute (under 4 bytes, a header that fails the check,
// another layer), otherwise a value from 0 to 0xFFFF. The field record is kept per thread and
// reused between calls.
int32_t layer2_frame_crc(const uint8_t *frame, int32_t length) {
    if (length < 4) return -1;
    const uint32_t header = word_at(frame);
    if (mp2l2::header_check(header) != 0) return -1;
    thread_local std::unique_ptr<MP2L2_dec_State> st = new_fields();
    // The free-format length is kept without its padding byte, as in pass(): a padded frame of 418
    // bytes stores 417.
    st->free_frame_size = length - int32_t((header >> 9) & 1);  // for free format: its measured length
    if (st->free_frame_size <= 0) st->free_frame_size = 1;
    mp2l2::header_parse(st.get(), header);
    if (st->layer != 2) return -1;
    const int32_t side = protected_side_bits(st.get(), frame, length);
    // Coverage starts at the header's second half, bits 16 to 31. The side bits follow from
    // `start`, which steps over the CRC field itself.
    uint16_t crc = crc16_bits(0xFFFF, frame, 16, 16);
    // The protected bits may run past a damaged frame's end; those count as 0, as the decoder reads them.
    const int32_t start = st->crc_present ? 48 : 32;
    // Negative when the frame ends inside the CRC field: 5 bytes with a CRC give 40 - 48 = -8, and
    // then no bit is read from the frame.
    const int32_t inside = length * 8 - start;
    const int32_t direct = side < inside ? side : (inside > 0 ? inside : 0);
    crc = crc16_bits(crc, frame, start, direct);
    static const uint8_t zero = 0;
    for (int32_t i = direct; i < side; ++i) crc = crc16_bits(crc, &zero, 0, 1);
    return crc;
}

// Both offsets start at `base_offset`, so every position recorded later includes it.
StreamScanner::StreamScanner(uint64_t base_offset, bool check)
    : st_(new_fields()),
      probe_(new_fields()),
      area_(size_t(LEAD + mp2l2::MAX_FRAME_BYTES + 4), 0),
      area_offset_(base_offset),
      next_offset_(base_offset),
      check_(check) {}

StreamScanner::~StreamScanner() = default;

// Callers report without testing `check_`; close_skip_run() counts its bytes whether or not the
// text is kept.
void StreamScanner::problem(uint64_t offset, uint64_t frame, std::string text) {
    if (check_) problems_.push_back({offset, frame, std::move(text)});
}

// Moves the search on by a single byte and keeps the rest, since a header may start there: FF FF
// FD 90 becomes FF FD 90 and waits for one more byte. `area_offset_` moves along, so it stays the
// input position of the area's first byte.
void StreamScanner::drop_first_byte() {
    if (run_bytes_ == 0) run_start_ = area_offset_;
    ++run_bytes_;
    uint8_t *fs = area_.data() + LEAD;
    if (held_ > 1) std::memmove(fs, fs + 1, size_t(held_ - 1));
    if (held_ > 0) --held_;
    ++area_offset_;
}

// Must run before `sum_.frames` is incremented for the frame that ends the run: a count of 0 is
// what marks the bytes as leading, and the count is also the index of the frame that follows.
void StreamScanner::close_skip_run() {
    if (run_bytes_ == 0) return;
    if (sum_.frames == 0) {
        sum_.leading_skip += run_bytes_;
        problem(run_start_, 0, std::to_string(run_bytes_) + " bytes before the first frame");
    } else {
        ++sum_.resync_count;
        sum_.resync_bytes += run_bytes_;
        problem(run_start_, sum_.frames,
                "resynchronised: " + std::to_string(run_bytes_) + " bytes skipped before the next header");
    }
    runs_.push_back({run_start_, run_bytes_, sum_.frames});
    run_bytes_ = 0;
}

void StreamScanner::feed(const uint8_t *p, size_t left) {
    while (left > 0) pass(p, left);
}

// One pass of the decoder's assembly: seek, measure or fill, then the completion test.
void StreamScanner::pass(const uint8_t *&p, size_t &left) {
    // `fs` holds `held_` bytes of the current candidate. `area_offset_` is the input position of
    // its first byte, `next_offset_` that of the next byte to be taken from `p`.
    uint8_t *const fs = area_.data() + LEAD;
    // Copies up to `want` bytes; none when the area already holds them (after a given-up
    // free-format measurement the seeking state works through up to 1791 held bytes).
    auto take = [&](int32_t want) {
        if (want <= 0) return;
        const int32_t n = size_t(want) < left ? want : int32_t(left);
        std::memcpy(fs + held_, p, size_t(n));
        held_ += n;
        p += n;
        left -= size_t(n);
        next_offset_ += uint64_t(n);
    };
    MP2L2_dec_State *st = st_.get();
    // frame_size doubles as the state: 0 seeks a header, -1 measures a free-format frame, and a
    // positive value is the length to fill.
    if (st->frame_size == 0) {
        // The measurement already took this header from the input, so it is rebuilt from the saved
        // word, and its position is 4 bytes before `next_offset_`.
        if (st->pending_header != 0) {
            const uint32_t h = st->pending_header;
            fs[0] = uint8_t(h >> 24), fs[1] = uint8_t(h >> 16), fs[2] = uint8_t(h >> 8), fs[3] = uint8_t(h);
            st->pending_header = 0;
            held_ = 4;
            area_offset_ = next_offset_ - 4;
        } else {
            // Bytes left over from an earlier candidate keep their position; only an empty area
            // takes a new one.
            if (held_ == 0) area_offset_ = next_offset_;
            take(4 - held_);
            if (held_ < 4) return;
        }
        const uint32_t header = word_at(fs);
        if (mp2l2::header_check(header) != 0) {
            drop_first_byte();
            // After a loss of sync the measured length no longer counts, as it belonged to the
            // stream before the gap.
            st->free_frame_size = 0;
            return;
        }
        // A return of 1 means that the header alone gives no length, so the following passes look
        // for its successor.
        if (mp2l2::header_parse(st, header) == 1) st->frame_size = -1;
    } else if (st->frame_size == -1) {
        const int32_t room = mp2l2::MAX_FRAME_BYTES - held_;
        const int32_t n = size_t(room) < left ? room : int32_t(left);
        // The area is full and no successor was found. Giving up drops just the first byte, and
        // the seeking state then searches the others.
        if (n <= 0) {
            st->frame_size = 0;
            drop_first_byte();
            return;
        }
        std::memcpy(fs + held_, p, size_t(n));
        const int32_t old = held_, end = held_ + n;
        const uint32_t first = word_at(fs);
        const uint32_t key = first & mp2l2::HEADER_MATCH_MASK;
        bool found = false;
        // Starting 3 bytes back finds a header split between two feeds. At least 4 bytes are held
        // in this state, so `q` is 1 or more and the frame cannot match its own header.
        for (int32_t q = old - 3; q + 4 <= end; ++q) {
            const uint32_t w = word_at(fs + q);
            if ((w & mp2l2::HEADER_MATCH_MASK) != key) continue;
            // Only the input up to the end of the successor's header is consumed: a header
            // starting 3 bytes back needs 1 new byte. What follows stays in `p` for the next pass.
            const int32_t used = q - old + 4;
            p += used;
            left -= size_t(used);
            next_offset_ += uint64_t(used);
            // The frame ends where its successor begins. The bytes beyond are not kept in the
            // area, hence the saved header word.
            held_ = q;
            st->pending_header = w;
            const int32_t padding = int32_t((first >> 9) & 1) * (st->layer == 1 ? 4 : 1);
            const int32_t measured = q - padding;
            // Set before the first header is parsed again, which can then yield a length, so the
            // test at the end of this pass can complete the frame.
            st->free_frame_size = measured > 0 ? measured : 0;
            (void)mp2l2::header_parse(st, first);
            found = true;
            break;
        }
        if (!found) {
            held_ = end;
            p += n;
            left -= size_t(n);
            next_offset_ += uint64_t(n);
        }
    } else if (held_ < st->frame_size) {
        // A longer frame would overrun the area. It is cut at the limit, and its remaining bytes
        // go through the header search like any others.
        if (st->frame_size > mp2l2::MAX_FRAME_BYTES) st->frame_size = mp2l2::MAX_FRAME_BYTES;
        take(st->frame_size - held_);
    }
    // Reached from all three states, so a frame can complete in the pass that measured or filled
    // it.
    if (st->frame_size > 0 && held_ >= st->frame_size) complete();
}

void StreamScanner::complete() {
    MP2L2_dec_State *st = st_.get();
    uint8_t *const fs = area_.data() + LEAD;
    // Comes first, while `sum_.frames` is still this frame's index.
    close_skip_run();
    FrameRecord r;
    r.offset = area_offset_;
    r.index = sum_.frames;
    r.header = word_at(fs);
    r.length = st->frame_size;
    r.free_format = ((r.header >> 12) & 15) == 0;
    // The header's own length: a cut frame had frame_size lowered to the decoder's limit.
    probe_->free_frame_size = st->free_frame_size;
    mp2l2::header_parse(probe_.get(), r.header);
    r.declared = r.free_format ? r.length : probe_->frame_size;
    r.channels = st->channels;
    r.sample_rate = st->sample_rate;
    r.bit_rate = st->bit_rate;
    r.layer = st->layer;
    r.lsf = st->lsf;
    r.mode = st->mode;
    r.mpeg25 = (r.header & (1u << 20)) == 0;
    r.crc_present = st->crc_present != 0;

    const uint64_t n = sum_.frames;
    if (n == 0) {
        sum_.first = r;
        sum_.min_bit_rate = sum_.max_bit_rate = r.bit_rate;
    } else {
        // Comparison is with the first frame, not the previous one, so a stream that changes and
        // changes back still counts as varying.
        const FrameRecord &f = sum_.first;
        if (r.bit_rate != f.bit_rate) sum_.bit_rate_varies = true;
        if (r.bit_rate < sum_.min_bit_rate) sum_.min_bit_rate = r.bit_rate;
        if (r.bit_rate > sum_.max_bit_rate) sum_.max_bit_rate = r.bit_rate;
        if (r.channels != f.channels) sum_.channels_vary = true;
        if (r.mode != f.mode) sum_.mode_varies = true;
        if (r.sample_rate != f.sample_rate) {
            // Reported at the first change only: 44100, 48000, 44100, 48000 Hz gives one problem
            // line.
            if (!sum_.sample_rate_varies)
                problem(r.offset, n, "sample rate changes from " + std::to_string(f.sample_rate) + " to " +
                                         std::to_string(r.sample_rate) + " Hz");
            sum_.sample_rate_varies = true;
        }
    }
    sum_.bit_rate_sum_kbps += uint64_t(r.bit_rate / 1000);
    // Every frame counts as 1152 samples whatever its layer, since the data is decoded as Layer
    // II: 0.024 s at 48000 Hz.
    sum_.duration_s += 1152.0 / double(r.sample_rate);
    if (r.crc_present) ++sum_.crc_frames;
    if (r.declared > r.length) {
        ++sum_.cut_frames;
        problem(r.offset, n, "frame of " + std::to_string(r.declared) + " bytes is longer than the " +
                                 std::to_string(mp2l2::MAX_FRAME_BYTES) + " the decoder holds; cut");
    }
    if (check_) {
        if (r.layer != 2) {
            problem(r.offset, n, "Layer " + std::string(r.layer == 1 ? "I" : "III") +
                                     " header; the data is decoded as Layer II");
        } else {
            // The rate limits are those of MPEG-1, so free format and the lower sampling rates are
            // left out.
            if (!r.free_format && r.lsf == 0 && !r.mpeg25 && !mpeg1_layer2_rate_allowed(r.bit_rate / 1000, r.mode))
                problem(r.offset, n, std::to_string(r.bit_rate / 1000) + " kbit/s is not allowed with " +
                                         MODE_NAMES[r.mode] + " in Layer II");
            if (r.crc_present) {
                const int32_t want = layer2_frame_crc(fs, r.length);
                // The CRC sits in bytes 4 and 5. A frame of 4 or 5 bytes lacks room for it and
                // gets -1, which no computed CRC equals.
                const int32_t have = r.length >= 6 ? (fs[4] << 8) | fs[5] : -1;
                if (want != have) {
                    ++sum_.crc_errors;
                    char text[96];
                    std::snprintf(text, sizeof text, "CRC mismatch: frame carries 0x%04X, data gives 0x%04X",
                                  unsigned(have & 0xFFFF), unsigned(want & 0xFFFF));
                    problem(r.offset, n, text);
                }
            }
        }
        if ((r.header & 3u) == 2u) problem(r.offset, n, "reserved emphasis value 2");
    }
    ++sum_.frames;
    if (keep_frames) frames_.push_back(r);
    // Back to seeking with an empty area. A pending header is left alone, as it opens the next
    // frame.
    st->frame_size = 0;
    held_ = 0;
    area_offset_ = next_offset_;
}

// Call it after the last feed(); repeated calls do nothing, so the trailing bytes are counted
// once.
void StreamScanner::finish() {
    if (finished_) return;
    finished_ = true;
    uint8_t tail[4];
    // The last free-format frame has no successor to end it, so a copy of its own header stands in
    // as one.
    if (free_format_tail(tail)) {
        // The decoding side appends the same header; it is no byte of the input.
        feed(tail, 4);
        // The copy was taken in as a pending header and moved the offset by 4; both are undone, or
        // it would count as trailing input.
        st_->pending_header = 0;
        next_offset_ -= 4;
    }
    // A pending header was consumed from the input but is not in the area, so its 4 bytes are
    // added.
    const uint64_t held = uint64_t(held_) + (st_->pending_header != 0 ? 4 : 0);
    if (run_bytes_ > 0 && held == 0) {
        // Bytes skipped at the very end: garbage after the last frame.
        sum_.trailing_bytes += run_bytes_;
        problem(run_start_, sum_.frames, std::to_string(run_bytes_) + " bytes after the last frame hold no frame");
        run_bytes_ = 0;
    } else {
        // Here either no run is open or bytes are still held behind it, so it is closed as an
        // ordinary skip.
        close_skip_run();
    }
    if (held > 0) {
        sum_.trailing_bytes += held;
        const uint64_t at = st_->pending_header != 0 ? next_offset_ - 4 : area_offset_;
        // A positive frame_size means that the header gave a length, so the text can say how much
        // of the frame arrived.
        std::string what = st_->frame_size > 0
                               ? "last frame truncated: " + std::to_string(held_) + " of " +
                                     std::to_string(st_->frame_size) + " bytes"
                               : std::to_string(held) + " bytes at the end complete no frame";
        problem(at, sum_.frames, what);
    }
}

// True only while a free-format frame is being measured; otherwise `out` is left untouched.
bool StreamScanner::free_format_tail(uint8_t out[4]) const {
    if (st_->frame_size != -1 || held_ < 4) return false;
    std::memcpy(out, area_.data() + LEAD, 4);
    return true;
}

// The mask keeps the index inside the four names: 5 gives the name of mode 1.
const char *mode_name(int32_t mode) { return MODE_NAMES[mode & 3]; }

}  // namespace mp2dec
