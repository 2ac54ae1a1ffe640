// Stream assembly: finds frames in the host's byte stream, gathers each in the instance's
// assembly area and decodes it as soon as it is complete. The host may cut the stream anywhere;
// the decoded samples do not depend on where.
//
// The assembly state lives in frame_size: 0 while a header is sought, -1 while a free-format
// frame's length is measured (up to the next header that agrees with it under HEADER_MATCH_MASK),
// above 0 while a frame of known length is filled. A rejected header word costs one byte.
#include <cstring>

#include "api/decode_frame.h"
#include "api/state.h"
#include "bitstream/header.h"
#include "mp2l2dec.h"

namespace mp2l2 {

namespace {

// The unconsumed rest of the host's chunk and where the next PCM goes.
struct Feed {
    const uint8_t *chunk;
    int32_t remaining;
    int16_t *out;
};

inline uint32_t word_at(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline int32_t assembled(const MP2L2_dec_State *st) { return int32_t(st->fill_ptr - st->frame_start); }

inline void consume(Feed &f, int32_t n) {
    f.chunk += n;
    f.remaining -= n;
}

// Copies up to `want` bytes of the chunk behind fill_ptr and advances both.
inline void take(MP2L2_dec_State *st, Feed &f, int32_t want) {
    const int32_t n = want < f.remaining ? want : f.remaining;
    if (n <= 0) return;
    std::memcpy(st->fill_ptr, f.chunk, size_t(n));
    st->fill_ptr += n;
    consume(f, n);
}

inline void drop_first_byte(MP2L2_dec_State *st) {
    const int32_t b = assembled(st);
    if (b > 1) std::memmove(st->frame_start, st->frame_start + 1, size_t(b - 1));
    if (b > 0) --st->fill_ptr;
}

void seek_step(MP2L2_dec_State *st, Feed &f) {
    if (st->pending_header != 0) {
        const uint32_t h = st->pending_header;
        st->frame_start[0] = uint8_t(h >> 24);
        st->frame_start[1] = uint8_t(h >> 16);
        st->frame_start[2] = uint8_t(h >> 8);
        st->frame_start[3] = uint8_t(h);
        st->pending_header = 0;
        st->fill_ptr = st->frame_start + 4;
    } else {
        take(st, f, 4 - assembled(st));
        if (assembled(st) < 4) return;
    }
    const uint32_t header = word_at(st->frame_start);
    if (header_check(header) != 0) {
        drop_first_byte(st);
        st->free_frame_size = 0;
        return;
    }
    if (header_parse(st, header) == 1) st->frame_size = -1;
}

void measure_step(MP2L2_dec_State *st, Feed &f) {
    const int32_t room = MAX_FRAME_BYTES - assembled(st);
    const int32_t n = room < f.remaining ? room : f.remaining;
    if (n <= 0) {
        // No agreeing header within MAX_FRAME_BYTES: give the frame up and search the bytes held.
        st->frame_size = 0;
        drop_first_byte(st);
        return;
    }
    uint8_t *const old = st->fill_ptr;
    uint8_t *const end = old + n;
    std::memcpy(old, f.chunk, size_t(n));
    const uint32_t first = word_at(st->frame_start);
    const uint32_t key = first & HEADER_MATCH_MASK;
    const int32_t padding = int32_t((first >> 9) & 1) * (st->layer == 1 ? 4 : 1);
    // Start 3 bytes before the new bytes, so a successor split across chunks is found and no
    // position is tested twice, but never at or before the frame's own header.
    uint8_t *const first_pos = old - 3 > st->frame_start ? old - 3 : st->frame_start + 1;
    for (uint8_t *p = first_pos; p + 4 <= end; ++p) {
        const uint32_t w = word_at(p);
        if ((w & HEADER_MATCH_MASK) != key) continue;
        const int32_t measured = int32_t(p - st->frame_start) - padding;
        // A padded Layer I frame whose agreeing word lies 1 or 3 bytes after its start would
        // measure negative. Taking it would leave the assembly in no state (a negative frame
        // length) or cut the frame inside its own header, so it is no successor; the search goes on.
        if (measured < 0) continue;
        consume(f, int32_t(p - old) + 4);  // up to and including the successor's header
        st->fill_ptr = p;
        st->pending_header = w;
        st->free_frame_size = measured;
        // With the length set, the frame completes in this same pass; a length of 0 (a padded
        // Layer I frame 4 bytes long) leaves it measuring and a later successor takes over.
        (void)header_parse(st, first);
        return;
    }
    st->fill_ptr = end;
    consume(f, n);
}

void fill_step(MP2L2_dec_State *st, Feed &f) {
    if (assembled(st) >= st->frame_size) return;
    if (st->frame_size > MAX_FRAME_BYTES) st->frame_size = MAX_FRAME_BYTES;
    take(st, f, st->frame_size - assembled(st));
}

// One step of the assembly, then the completion test. Returns the PCM bytes of a frame decoded in
// this pass, or 0.
int32_t run_pass(MP2L2_dec_State *st, Feed &f) {
    if (st->frame_size == 0) {
        seek_step(st, f);
    } else if (st->frame_size == -1) {
        measure_step(st, f);
    } else {
        fill_step(st, f);
    }
    if (st->frame_size <= 0 || assembled(st) < st->frame_size) return 0;
    const int32_t rc = decode_frame(st, f.out);
    st->frame_size = 0;
    st->fill_ptr = st->frame_start;
    f.out += rc / 2;
    return rc;
}

template <typename Descriptor>
inline void describe_frame(const MP2L2_dec_State *st, Descriptor *d, int32_t rc) {
    d->total_bytes += rc;
    d->sample_rate_hz = st->sample_rate;
    d->num_channels = st->channels;
    d->bits_per_sample = 16;
    d->block_align = 2 * st->channels;
}

}  // namespace

}  // namespace mp2l2

extern "C" {

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                         MP2L2_dec_Output *out) {
    if (handle == nullptr || chunk == nullptr || out == nullptr) return -1;
    mp2l2::Feed f{chunk, length, out->buffer};
    if (length <= 0) return -10;
    out->total_bytes = 0;
    do {
        const int32_t rc = mp2l2::run_pass(handle, f);
        if (rc > 0) mp2l2::describe_frame(handle, out, rc);
    } while (f.remaining > 0);
    return 0;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_Frame(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                               MP2L2_dec_FrameOutput *out) {
    if (handle == nullptr || chunk == nullptr || out == nullptr) return -1;
    mp2l2::Feed f{chunk, length, out->buffer};
    int32_t budget = handle->out_capacity;
    out->total_samples = 0;
    out->frame_count = 0;
    out->bytes_left = length;
    if (length <= 0) return -10;
    out->total_bytes = 0;
    while (budget >= mp2l2::MAX_FRAME_PCM_BYTES) {
        const int32_t rc = mp2l2::run_pass(handle, f);
        if (rc > 0) {
            mp2l2::describe_frame(handle, out, rc);
            budget -= rc;
            out->total_samples += rc / 2;
            out->frame_count += 1;
        }
        if (f.remaining <= 0) break;
    }
    out->bytes_left = f.remaining;
    return 0;
}

}  // extern "C"
