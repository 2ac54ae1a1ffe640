// Stream assembly: finds frames in the host's byte stream, gathers each in the instance's
// assembly area and decodes it as soon as it is complete. The host may cut the stream anywhere;
// the decoded samples do not depend on where.
//
// The assembly state lives in frame_size: 0 while a header is sought, -1 while a free-format
// frame's length is measured (up to the next header that agrees with it under HEADER_MATCH_MASK),
// above 0 while a frame of known length is filled. A rejected header word costs one byte.
//
// Input comes from two places: bytes held for re-examination after a given-up free-format
// measurement (the replay queue in the instance) and, once those are used up, the host's chunk.
// A pass takes its bytes from one of them only, so the chunk is read exactly as before whenever
// the queue is empty, which it is on every stream without a given-up measurement.
#include <cstring>

#include "api/decode_frame.h"
#include "api/frame_report.h"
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
    const int16_t *buffer;  // the call's buffer, for the reports' offsets
};

// The bytes a pass may take: the replay queue while it holds any, else the chunk.
struct Input {
    const uint8_t *data;
    int32_t available;
};

inline uint32_t word_at(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline int32_t assembled(const MP2L2_dec_State *st) { return int32_t(st->fill_ptr - st->frame_start); }

inline bool replaying(const MP2L2_dec_State *st) { return st->replay_head < st->replay_end; }

inline Input input_of(const MP2L2_dec_State *st, const Feed &f) {
    if (replaying(st)) return {st->replay + st->replay_head, st->replay_end - st->replay_head};
    return {f.chunk, f.remaining};
}

// Stream position of the next input byte.
inline uint64_t input_pos(const MP2L2_dec_State *st) { return replaying(st) ? st->replay_pos : st->consumed; }

// Consumes n bytes (at most input_of(...).available) from where the pass took them.
inline void consume(MP2L2_dec_State *st, Feed &f, int32_t n) {
    if (replaying(st)) {
        st->replay_head += n;
        st->replay_pos += uint64_t(n);
    } else {
        f.chunk += n;
        f.remaining -= n;
        st->consumed += uint64_t(n);
    }
}

// Copies up to `want` input bytes behind fill_ptr and advances both.
inline void take(MP2L2_dec_State *st, Feed &f, int32_t want) {
    const Input in = input_of(st, f);
    const int32_t n = want < in.available ? want : in.available;
    if (n <= 0) return;
    if (assembled(st) == 0) st->area_pos = input_pos(st);
    std::memcpy(st->fill_ptr, in.data, size_t(n));
    st->fill_ptr += n;
    consume(st, f, n);
}

// Passes over the first assembled byte (a rejected header word's, or a given-up frame's).
inline void drop_first_byte(MP2L2_dec_State *st) {
    const int32_t b = assembled(st);
    if (b > 1) std::memmove(st->frame_start, st->frame_start + 1, size_t(b - 1));
    if (b > 0) {
        --st->fill_ptr;
        ++st->area_pos;
        ++st->skipped;
    }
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
        st->area_pos = st->pending_pos;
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
    if (header_parse(st, header) == 1) {
        st->frame_size = -1;
    } else {
        st->announced_size = st->frame_size;
    }
}

// No agreeing header within MAX_FRAME_BYTES: the frame is given up and its first byte passed
// over. The other bytes held were consumed from the host and are real stream data, so they are
// fed again, ahead of the rest of the input, exactly as if they arrived anew.
//
// The queue is empty at this point: the area fills from the queue before the chunk, and since the
// queue was last filled (with at most 1791 bytes) too few bytes have come from it to hold 1792
// (a free-format successor's header taken from it counts too). So the held bytes fit.
void give_up_measurement(MP2L2_dec_State *st) {
    st->frame_size = 0;
    drop_first_byte(st);
    const int32_t held = assembled(st);
    std::memcpy(st->replay, st->frame_start, size_t(held));
    st->replay_head = 0;
    st->replay_end = held;
    st->replay_pos = st->area_pos;
    st->fill_ptr = st->frame_start;
}

void measure_step(MP2L2_dec_State *st, Feed &f) {
    const int32_t room = MAX_FRAME_BYTES - assembled(st);
    const Input in = input_of(st, f);
    const int32_t n = room < in.available ? room : in.available;
    if (n <= 0) {
        give_up_measurement(st);
        return;
    }
    uint8_t *const old = st->fill_ptr;
    uint8_t *const end = old + n;
    std::memcpy(old, in.data, size_t(n));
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
        // A padded Layer I frame whose agreeing word lies 1, 3 or 4 bytes after its start would
        // measure 0 or less. Taking it would leave the assembly in no state (a negative frame
        // length), cut the frame inside its own header, or (at 4 bytes, a length of 0, which means
        // "not measured") keep measuring with the word's 4 bytes taken out of the frame, so that
        // the frame and every position behind it come out 4 bytes short. So it is no successor:
        // the search goes on and its bytes stay in the frame.
        if (measured <= 0) continue;
        consume(st, f, int32_t(p - old) + 4);  // up to and including the successor's header
        st->fill_ptr = p;
        st->pending_header = w;
        st->pending_pos = st->area_pos + uint64_t(p - st->frame_start);
        st->free_frame_size = measured;
        // With the length set, the frame completes in this same pass.
        (void)header_parse(st, first);
        st->announced_size = st->frame_size;
        return;
    }
    st->fill_ptr = end;
    consume(st, f, n);
}

void fill_step(MP2L2_dec_State *st, Feed &f) {
    if (assembled(st) >= st->frame_size) return;
    if (st->frame_size > MAX_FRAME_BYTES) st->frame_size = MAX_FRAME_BYTES;
    take(st, f, st->frame_size - assembled(st));
}

// Decodes the frame in the area, reports it when asked and empties the area. All assembled bytes
// go with it, also any behind frame_size (only the 4 header bytes of a free-format successor can
// lie there, when the measured length is below 4).
int32_t complete_frame(MP2L2_dec_State *st, Feed &f) {
    const int32_t rc = decode_frame(st, f.out);
    if (st->settings.frame_callback != nullptr)
        report_frame(st, word_at(st->frame_start), assembled(st), int32_t(f.out - f.buffer) * 2, rc);
    ++st->frames_decoded;
    st->skipped = 0;
    st->frame_size = 0;
    st->fill_ptr = st->frame_start;
    f.out += rc / 2;
    return rc;
}

// One step of the assembly, then the completion test. Returns the PCM bytes of a frame decoded in
// this pass, or 0. There is at least one input byte (queue or chunk).
int32_t run_pass(MP2L2_dec_State *st, Feed &f) {
    if (st->frame_size == 0) {
        seek_step(st, f);
    } else if (st->frame_size == -1) {
        measure_step(st, f);
    } else {
        fill_step(st, f);
    }
    if (st->frame_size <= 0 || assembled(st) < st->frame_size) return 0;
    return complete_frame(st, f);
}

// At the end of the stream, a free-format frame still being measured ends at the last byte
// received, as if its successor's header followed. Returns its PCM bytes, or 0.
int32_t complete_measurement_at_end(MP2L2_dec_State *st, Feed &f) {
    const int32_t b = assembled(st);
    if (st->frame_size != -1 || b <= 4) return 0;
    const uint32_t first = word_at(st->frame_start);
    const int32_t padding = int32_t((first >> 9) & 1) * (st->layer == 1 ? 4 : 1);
    if (b - padding <= 0) return 0;
    st->free_frame_size = b - padding;
    (void)header_parse(st, first);  // frame_size = b
    st->announced_size = st->frame_size;
    return complete_frame(st, f);
}

// Totals wrap rather than overflow: a call writing 2^31 bytes or more is outside the interface.
inline int32_t add_wrapping(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

template <typename Descriptor>
inline void describe_frame(const MP2L2_dec_State *st, Descriptor *d, int32_t rc) {
    d->total_bytes = add_wrapping(d->total_bytes, rc);
    d->sample_rate_hz = st->sample_rate;
    d->num_channels = st->channels;
    d->bits_per_sample = 16;
    d->block_align = 2 * st->channels;
}

inline void count_frame(MP2L2_dec_FrameOutput *d, int32_t rc) {
    d->total_samples = add_wrapping(d->total_samples, rc / 2);
    d->frame_count += 1;
}

}  // namespace

int32_t held_bytes(const MP2L2_dec_State *st) {
    return assembled(st) + (st->pending_header != 0 ? 4 : 0) + (st->replay_end - st->replay_head);
}

}  // namespace mp2l2

extern "C" {

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                         MP2L2_dec_Output *out) {
    if (handle == nullptr || chunk == nullptr || out == nullptr) return -1;
    mp2l2::Feed f{chunk, length, out->buffer, out->buffer};
    if (length <= 0) return -10;
    out->total_bytes = 0;
    do {
        const int32_t rc = mp2l2::run_pass(handle, f);
        if (rc > 0) mp2l2::describe_frame(handle, out, rc);
    } while (f.remaining > 0 || mp2l2::replaying(handle));
    return 0;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_Frame(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                               MP2L2_dec_FrameOutput *out) {
    if (handle == nullptr || chunk == nullptr || out == nullptr) return -1;
    mp2l2::Feed f{chunk, length, out->buffer, out->buffer};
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
            mp2l2::count_frame(out, rc);
            budget -= rc;
        }
        if (f.remaining <= 0 && !mp2l2::replaying(handle)) break;
    }
    out->bytes_left = f.remaining;
    return 0;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_Finish(MP2L2_dec_State *handle, MP2L2_dec_FrameOutput *out) {
    if (handle == nullptr || out == nullptr) return -1;
    mp2l2::Feed f{nullptr, 0, out->buffer, out->buffer};
    int32_t budget = handle->out_capacity;
    out->total_bytes = 0;
    out->total_samples = 0;
    out->frame_count = 0;
    out->bytes_left = 0;
    while (budget >= mp2l2::MAX_FRAME_PCM_BYTES) {
        int32_t rc;
        if (mp2l2::replaying(handle)) {
            rc = mp2l2::run_pass(handle, f);
        } else {
            rc = mp2l2::complete_measurement_at_end(handle, f);
            if (rc == 0) break;
        }
        if (rc > 0) {
            mp2l2::describe_frame(handle, out, rc);
            mp2l2::count_frame(out, rc);
            budget -= rc;
        }
    }
    return 0;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_GetStreamState(const MP2L2_dec_State *handle, MP2L2_dec_StreamState *state) {
    if (handle == nullptr || state == nullptr || state->struct_size < sizeof(MP2L2_dec_StreamState)) return -1;
    MP2L2_dec_StreamState s{};
    s.struct_size = uint32_t(sizeof s);
    const bool seeking = handle->frame_size == 0;
    s.assembly = seeking ? MP2L2DEC_SEEKING : handle->frame_size == -1 ? MP2L2DEC_MEASURING : MP2L2DEC_FILLING;
    s.bytes_consumed = handle->consumed;
    s.frames_decoded = handle->frames_decoded;
    s.skipped_bytes = handle->skipped;
    s.held_bytes = uint64_t(mp2l2::held_bytes(handle));
    if (!seeking) {
        const uint8_t *h = handle->frame_start;
        s.frame_position = handle->area_pos;
        s.header = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | uint32_t(h[3]);
        s.announced_bytes = handle->frame_size > 0 ? handle->announced_size : 0;
    }
    // A host that knows a longer record gets this version's fields and its own struct_size back.
    std::memcpy(state, &s, sizeof s);
    return 0;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_SetFrameCallback(MP2L2_dec_State *handle, MP2L2_dec_FrameCallback callback,
                                                          void *user) {
    if (handle == nullptr) return -1;
    handle->settings.frame_callback = callback;
    handle->settings.callback_user = user;
    return 0;
}

}  // extern "C"
