// Stream assembly (assembler.h): seeking, free-format measurement, filling, and the queue of held
// bytes.
#include "stream/assembler.h"

#include <cstring>

#include "mp2l2dec.h"

namespace mp2l2 {

namespace {

// The bytes a pass may take: the queue's next contiguous run while it holds any, else the chunk.
struct Input {
    const uint8_t *data;
    int32_t available;
};

constexpr int32_t QUEUE_MASK = HELD_QUEUE_BYTES - 1;
static_assert((HELD_QUEUE_BYTES & QUEUE_MASK) == 0, "the queue is a ring of a power of two bytes");
static_assert(MP2L2DEC_MAX_HELD_BYTES <= HELD_QUEUE_BYTES, "every held byte fits the queue");

inline Input input_of(const Assembler &a, const ChunkInput &f) {
    if (queued(a)) {
        const int32_t to_wrap = HELD_QUEUE_BYTES - a.queue_head;
        return {a.queue + a.queue_head, a.queue_len < to_wrap ? a.queue_len : to_wrap};
    }
    return {f.chunk, f.remaining};
}

// Stream position of the next input byte.
inline uint64_t input_pos(const Assembler &a) { return queued(a) ? a.queue_pos : a.consumed; }

// Consumes n bytes (at most input_of(...).available) from where the pass took them.
inline void consume(Assembler &a, ChunkInput &f, int32_t n) {
    if (queued(a)) {
        a.queue_head = (a.queue_head + n) & QUEUE_MASK;
        a.queue_len -= n;
        a.queue_pos += uint64_t(n);
    } else {
        f.chunk += n;
        f.remaining -= n;
        a.consumed += uint64_t(n);
    }
}

// Copies n bytes into the ring from index `at` on, wrapping at its end.
void ring_write(Assembler &a, int32_t at, const uint8_t *src, int32_t n) {
    const int32_t to_wrap = HELD_QUEUE_BYTES - at;
    const int32_t first = n < to_wrap ? n : to_wrap;
    std::memcpy(a.queue + at, src, size_t(first));
    if (n > first) std::memcpy(a.queue, src + first, size_t(n - first));
}

// Copies up to `want` input bytes behind fill_ptr and advances both.
inline void take(Assembler &a, ChunkInput &f, int32_t want) {
    const Input in = input_of(a, f);
    const int32_t n = want < in.available ? want : in.available;
    if (n <= 0) return;
    if (assembled(a) == 0) a.area_pos = input_pos(a);
    std::memcpy(a.fill_ptr, in.data, size_t(n));
    a.fill_ptr += n;
    consume(a, f, n);
}

// Passes over the first assembled byte (a rejected header word's, or a given-up frame's).
inline void drop_first_byte(Assembler &a) {
    const int32_t b = assembled(a);
    if (b > 1) std::memmove(a.frame_start, a.frame_start + 1, size_t(b - 1));
    if (b > 0) {
        --a.fill_ptr;
        ++a.area_pos;
        ++a.skipped;
    }
}

void seek_step(Assembler &a, FrameHeader &header, ChunkInput &f) {
    if (a.pending_header != 0) {
        const uint32_t h = a.pending_header;
        a.frame_start[0] = uint8_t(h >> 24);
        a.frame_start[1] = uint8_t(h >> 16);
        a.frame_start[2] = uint8_t(h >> 8);
        a.frame_start[3] = uint8_t(h);
        a.pending_header = 0;
        a.fill_ptr = a.frame_start + 4;
        a.area_pos = a.pending_pos;
    } else {
        take(a, f, 4 - assembled(a));
        if (assembled(a) < 4) return;
    }
    const uint32_t word = header_word_at(a.frame_start);
    if (!header_valid(word)) {
        drop_first_byte(a);
        a.free_frame_size = 0;
        return;
    }
    header = parse_header(word);
    if (free_format(header)) {
        if (a.free_frame_size == 0) {
            a.frame_size = -1;
            return;
        }
        set_free_format_length(header, a.free_frame_size);
    }
    a.frame_size = header.frame_bytes;
    a.announced_size = a.frame_size;
}

// No agreeing header within MAX_FRAME_BYTES: the frame is given up and its first byte passed
// over. The other bytes held were consumed from the host and are real stream data, so they are
// fed again, exactly as if they arrived anew: in front of whatever waits in the queue, which
// follows them in the stream. They fit: the area and the queue together never hold more than
// MP2L2DEC_MAX_HELD_BYTES (a measurement holds no successor's header).
void give_up_measurement(Assembler &a) {
    ++a.measurements_given_up;
    a.frame_size = 0;
    drop_first_byte(a);
    const int32_t held = assembled(a);
    a.queue_head = (a.queue_head - held) & QUEUE_MASK;
    ring_write(a, a.queue_head, a.frame_start, held);
    a.queue_len += held;
    a.queue_pos = a.area_pos;
    a.fill_ptr = a.frame_start;
}

void measure_step(Assembler &a, FrameHeader &header, ChunkInput &f) {
    const int32_t room = MAX_FRAME_BYTES - assembled(a);
    const Input in = input_of(a, f);
    const int32_t n = room < in.available ? room : in.available;
    if (n <= 0) {
        give_up_measurement(a);
        return;
    }
    uint8_t *const old = a.fill_ptr;
    uint8_t *const end = old + n;
    std::memcpy(old, in.data, size_t(n));
    const uint32_t first = header.word;
    const int32_t padding = header.padding_bytes;
    // Start 3 bytes before the new bytes, so a successor split across chunks is found and no
    // position is tested twice, but never at or before the frame's own header.
    uint8_t *const first_pos = old - 3 > a.frame_start ? old - 3 : a.frame_start + 1;
    for (uint8_t *p = first_pos; p + 4 <= end; ++p) {
        const uint32_t w = header_word_at(p);
        if (!headers_agree(w, first)) continue;
        const int32_t measured = int32_t(p - a.frame_start) - padding;
        // A padded Layer I frame whose agreeing word lies 1, 3 or 4 bytes after its start would
        // measure 0 or less. Taking it would leave the assembly in no state (a negative frame
        // length), cut the frame inside its own header, or (at 4 bytes, a length of 0, which means
        // "not measured") keep measuring with the word's 4 bytes taken out of the frame, so that
        // the frame and every position behind it come out 4 bytes short. So it is no successor:
        // the search goes on and its bytes stay in the frame.
        if (measured <= 0) continue;
        consume(a, f, int32_t(p - old) + 4);  // up to and including the successor's header
        a.fill_ptr = p;
        a.pending_header = w;
        a.pending_pos = a.area_pos + uint64_t(p - a.frame_start);
        a.free_frame_size = measured;
        // With the length set, the frame completes in this same pass.
        set_free_format_length(header, measured);
        a.frame_size = header.frame_bytes;
        a.announced_size = a.frame_size;
        return;
    }
    a.fill_ptr = end;
    consume(a, f, n);
}

void fill_step(Assembler &a, ChunkInput &f) {
    if (assembled(a) >= a.frame_size) return;
    if (a.frame_size > MAX_FRAME_BYTES) a.frame_size = MAX_FRAME_BYTES;
    take(a, f, a.frame_size - assembled(a));
}

}  // namespace

// MP2L2_dec's room is used up: the rest of the chunk is consumed into the queue, behind what
// waits there (which ends where the chunk begins: the chunk is read only while the queue is empty).
//
// Why MP2L2DEC_MAX_HELD_BYTES (2048) is enough. Only such a call leaves chunk bytes in the queue;
// a give-up moves bytes from the area into it, MP2L2_dec_Frame and MP2L2_dec_Finish only drain
// it. Take the K calls since the queue was last empty at a call's start, when at most 1792 + 4
// bytes were held. Each of them ran out of room, so it wrote more than 4608 x (n / 4 + 1) bytes,
// more than n / 4 + 1 frames for its n bytes. Those frames came from the bytes held at the start
// and the chunks, less the H bytes held now, and B bytes of a stream hold at most B / 4 + 2 frames
// (the room's own argument). So the sum of (n / 4 + 1) is below (1796 + sum of n - H) / 4 + 2:
// H < 1804 - 4 K. Bytes beyond the ceiling would be passed over, never stored; they cannot occur.
void keep_rest_of_chunk(Assembler &a, ChunkInput &f) {
    if (!queued(a)) {
        a.queue_head = 0;
        a.queue_pos = a.consumed;
    }
    const int32_t space = MP2L2DEC_MAX_HELD_BYTES - held_bytes(a);
    const int32_t kept = f.remaining < space ? f.remaining : space;
    ring_write(a, (a.queue_head + a.queue_len) & QUEUE_MASK, f.chunk, kept);
    a.queue_len += kept;
    a.skipped += uint64_t(f.remaining - kept);
    a.consumed += uint64_t(f.remaining);
    f.chunk += f.remaining;
    f.remaining = 0;
}

void assembly_step(Assembler &a, FrameHeader &header, ChunkInput &in) {
    if (a.frame_size == 0) {
        seek_step(a, header, in);
    } else if (a.frame_size == -1) {
        measure_step(a, header, in);
    } else {
        fill_step(a, in);
    }
}

bool can_complete_measurement_at_end(const Assembler &a, const FrameHeader &header) {
    const int32_t b = assembled(a);
    if (a.frame_size != -1 || b <= 4) return false;
    return b - header.padding_bytes > 0;
}

void complete_measurement_at_end(Assembler &a, FrameHeader &header) {
    a.free_frame_size = assembled(a) - header.padding_bytes;
    set_free_format_length(header, a.free_frame_size);
    a.frame_size = header.frame_bytes;  // all assembled bytes
    a.announced_size = a.frame_size;
}

}  // namespace mp2l2
