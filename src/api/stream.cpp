// Stream assembly: finds frames in the host's byte stream, gathers each in the instance's
// assembly area and decodes it as soon as it is complete. The host may cut the stream anywhere;
// the decoded samples do not depend on where.
//
// The assembly state lives in frame_size: 0 while a header is sought, -1 while a free-format
// frame's length is measured (up to the next header that agrees with it: headers_agree),
// above 0 while a frame of known length is filled. A rejected header word costs one byte.
//
// Input comes from two places: the queue in the instance and, once it is empty, the host's chunk.
// The queue holds the bytes behind a given-up free-format measurement, to be examined again, and
// behind them the rest of a chunk that MP2L2_dec could not decode within its room. A pass takes
// its bytes from one of them only, so the chunk is read exactly as before whenever the queue is
// empty, which it is on every stream without a given-up measurement.
//
// The room of MP2L2_dec, MP2L2DEC_ROOM_BYTES(n) for a chunk of n bytes, is what the assembly can
// complete from the chunk itself: at most n / 4 + 2 frames. The bytes behind a given-up
// measurement can complete far more in one call (up to 447 four-byte free-format frames); those
// beyond the room wait, the complete frame in the area and the rest in the queue.
#include <cstring>

#include "api/decode_frame.h"
#include "api/frame_report.h"
#include "api/state.h"
#include "arch/rounding.h"
#include "bitstream/header.h"
#include "layer2/audio_bits.h"
#include "mp2l2dec.h"

namespace mp2l2 {

namespace {

// The unconsumed rest of the host's chunk and where the next PCM goes.
struct Feed {
    const uint8_t *chunk;
    int32_t remaining;
    int16_t *out;
    const int16_t *buffer;     // the call's buffer, for the reports' offsets
    DecodingEnvironment *env;  // the call's floating-point environment, left for the host's callback
};

// The bytes a pass may take: the queue's next contiguous run while it holds any, else the chunk.
struct Input {
    const uint8_t *data;
    int32_t available;
};

constexpr int32_t QUEUE_MASK = HELD_QUEUE_BYTES - 1;
static_assert((HELD_QUEUE_BYTES & QUEUE_MASK) == 0, "the queue is a ring of a power of two bytes");
static_assert(MP2L2DEC_MAX_HELD_BYTES <= HELD_QUEUE_BYTES, "every held byte fits the queue");

// run_pass's result when a complete frame does not fit the room left: it stays in the area.
constexpr int32_t NO_ROOM = -1;
// The room of a call without a room of its own (MP2L2_dec_Frame and MP2L2_dec_Finish have their
// budget, tested before each pass).
constexpr int64_t UNBOUNDED = INT64_MAX;

inline int32_t assembled(const MP2L2_dec_State *st) { return int32_t(st->fill_ptr - st->frame_start); }

inline bool queued(const MP2L2_dec_State *st) { return st->queue_len > 0; }

// A frame is complete in the area and waits to be decoded: right after the pass that completed
// it, or since a call whose room it did not fit.
inline bool frame_ready(const MP2L2_dec_State *st) { return st->frame_size > 0 && assembled(st) >= st->frame_size; }

inline Input input_of(const MP2L2_dec_State *st, const Feed &f) {
    if (queued(st)) {
        const int32_t to_wrap = HELD_QUEUE_BYTES - st->queue_head;
        return {st->queue + st->queue_head, st->queue_len < to_wrap ? st->queue_len : to_wrap};
    }
    return {f.chunk, f.remaining};
}

// Stream position of the next input byte.
inline uint64_t input_pos(const MP2L2_dec_State *st) { return queued(st) ? st->queue_pos : st->consumed; }

// Consumes n bytes (at most input_of(...).available) from where the pass took them.
inline void consume(MP2L2_dec_State *st, Feed &f, int32_t n) {
    if (queued(st)) {
        st->queue_head = (st->queue_head + n) & QUEUE_MASK;
        st->queue_len -= n;
        st->queue_pos += uint64_t(n);
    } else {
        f.chunk += n;
        f.remaining -= n;
        st->consumed += uint64_t(n);
    }
}

// Copies n bytes into the ring from index `at` on, wrapping at its end.
void ring_write(MP2L2_dec_State *st, int32_t at, const uint8_t *src, int32_t n) {
    const int32_t to_wrap = HELD_QUEUE_BYTES - at;
    const int32_t first = n < to_wrap ? n : to_wrap;
    std::memcpy(st->queue + at, src, size_t(first));
    if (n > first) std::memcpy(st->queue, src + first, size_t(n - first));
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
    const uint32_t word = header_word_at(st->frame_start);
    if (!header_valid(word)) {
        drop_first_byte(st);
        st->free_frame_size = 0;
        return;
    }
    st->header = parse_header(word);
    if (free_format(st->header)) {
        if (st->free_frame_size == 0) {
            st->frame_size = -1;
            return;
        }
        set_free_format_length(st->header, st->free_frame_size);
    }
    st->frame_size = st->header.frame_bytes;
    st->announced_size = st->frame_size;
}

// No agreeing header within MAX_FRAME_BYTES: the frame is given up and its first byte passed
// over. The other bytes held were consumed from the host and are real stream data, so they are
// fed again, exactly as if they arrived anew: in front of whatever waits in the queue, which
// follows them in the stream. They fit: the area and the queue together never hold more than
// MP2L2DEC_MAX_HELD_BYTES (a measurement holds no successor's header).
void give_up_measurement(MP2L2_dec_State *st) {
    ++st->measurements_given_up;
    st->frame_size = 0;
    drop_first_byte(st);
    const int32_t held = assembled(st);
    st->queue_head = (st->queue_head - held) & QUEUE_MASK;
    ring_write(st, st->queue_head, st->frame_start, held);
    st->queue_len += held;
    st->queue_pos = st->area_pos;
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
    const uint32_t first = st->header.word;
    const int32_t padding = st->header.padding_bytes;
    // Start 3 bytes before the new bytes, so a successor split across chunks is found and no
    // position is tested twice, but never at or before the frame's own header.
    uint8_t *const first_pos = old - 3 > st->frame_start ? old - 3 : st->frame_start + 1;
    for (uint8_t *p = first_pos; p + 4 <= end; ++p) {
        const uint32_t w = header_word_at(p);
        if (!headers_agree(w, first)) continue;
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
        set_free_format_length(st->header, measured);
        st->frame_size = st->header.frame_bytes;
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

// Frames that the skip policy leaves out: Layer I, Layer III, and the reserved version bits 01.
inline bool skipped_by_policy(const MP2L2_dec_State *st) {
    return (st->settings.policy & MP2L2DEC_POLICY_SKIP_FOREIGN) != 0 &&
           (st->header.layer != 2 || st->header.version == 0);
}

// PCM bytes that the frame in the area writes when it is decoded.
inline int32_t pcm_bytes_of_ready_frame(const MP2L2_dec_State *st) {
    return skipped_by_policy(st) ? 0 : 2304 * st->header.channels;
}

// The frame callback, under the host's floating-point environment, with every export on this
// instance refused while it runs.
void call_back(MP2L2_dec_State *st, Feed &f, const MP2L2_dec_FrameReport &r) {
    f.env->as_host([&] {
        st->in_callback = 1;
        st->settings.frame_callback(st->settings.callback_user, &r);
        st->in_callback = 0;
    });
}

// Decodes (or, by the policy, skips) the frame in the area, reports it when asked and empties the
// area. All assembled bytes go with it, also any behind frame_size (only the 4 header bytes of a
// free-format successor can lie there, when the measured length is below 4). Returns the PCM bytes
// written: 0 for a skipped frame.
int32_t complete_frame(MP2L2_dec_State *st, Feed &f) {
    const FrameHeader &header = st->header;
    const bool reporting = st->settings.frame_callback != nullptr;
    const bool skip = skipped_by_policy(st);
    const bool mute_overrun = (st->settings.policy & MP2L2DEC_POLICY_MUTE_OVERRUN) != 0;
    const int32_t crc_bits = header.crc_present ? 16 : 0;
    const int32_t audio_bits = assembled(st) * 8 - 32 - crc_bits;
    AudioDataBits needed{0, 0};
    if (!skip && (reporting || mute_overrun))
        needed = layer2_audio_bits(header, st->frame_start + 4 + crc_bits / 8, audio_bits);
    const bool overrun = needed.side_info + needed.samples > (audio_bits > 0 ? audio_bits : 0);
    const bool mute = mute_overrun && overrun;
    const int32_t rc = skip ? 0 : decode_frame(st, f.out, mute);
    if (reporting) {
        MP2L2_dec_FrameReport r = frame_report(st, assembled(st), int32_t(f.out - f.buffer) * 2, rc);
        r.disposition = skip ? MP2L2DEC_FRAME_SKIPPED : mute ? MP2L2DEC_FRAME_MUTED : MP2L2DEC_FRAME_DECODED;
        r.audio_bits = audio_bits > 0 ? audio_bits : 0;
        r.side_info_bits = needed.side_info;
        r.sample_bits = needed.samples;
        call_back(st, f, r);
    }
    ++st->frames_decoded;
    st->skipped = 0;
    st->frame_size = 0;
    st->fill_ptr = st->frame_start;
    f.out += rc / 2;
    return rc;
}

// One step of the assembly, then the completion test. Returns the PCM bytes of a frame decoded in
// this pass, 0, or NO_ROOM when a frame is complete but its PCM would exceed `room` bytes (it then
// waits in the area). There is at least one input byte (queue or chunk), or a frame is ready.
int32_t run_pass(MP2L2_dec_State *st, Feed &f, int64_t room) {
    if (st->frame_size == 0) {
        seek_step(st, f);
    } else if (st->frame_size == -1) {
        measure_step(st, f);
    } else {
        fill_step(st, f);
    }
    if (!frame_ready(st)) return 0;
    if (pcm_bytes_of_ready_frame(st) > room) return NO_ROOM;
    return complete_frame(st, f);
}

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
void keep_rest_of_chunk(MP2L2_dec_State *st, Feed &f) {
    if (!queued(st)) {
        st->queue_head = 0;
        st->queue_pos = st->consumed;
    }
    const int32_t space = MP2L2DEC_MAX_HELD_BYTES - held_bytes(st);
    const int32_t kept = f.remaining < space ? f.remaining : space;
    ring_write(st, (st->queue_head + st->queue_len) & QUEUE_MASK, f.chunk, kept);
    st->queue_len += kept;
    st->skipped += uint64_t(f.remaining - kept);
    st->consumed += uint64_t(f.remaining);
    f.chunk += f.remaining;
    f.remaining = 0;
}

// At the end of the stream, a free-format frame still being measured ends at the last byte
// received, as if its successor's header followed; false when there is none that holds more than
// its header (and some audio data behind its padding).
bool can_complete_measurement_at_end(const MP2L2_dec_State *st) {
    const int32_t b = assembled(st);
    if (st->frame_size != -1 || b <= 4) return false;
    return b - st->header.padding_bytes > 0;
}

int32_t complete_measurement_at_end(MP2L2_dec_State *st, Feed &f) {
    st->free_frame_size = assembled(st) - st->header.padding_bytes;
    set_free_format_length(st->header, st->free_frame_size);
    st->frame_size = st->header.frame_bytes;  // all assembled bytes
    st->announced_size = st->frame_size;
    return complete_frame(st, f);
}

// Totals wrap rather than overflow: a call writing 2^31 bytes or more is outside the interface.
inline int32_t add_wrapping(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

template <typename Descriptor>
inline void describe_frame(const MP2L2_dec_State *st, Descriptor *d, int32_t rc) {
    d->total_bytes = add_wrapping(d->total_bytes, rc);
    d->sample_rate_hz = st->header.sample_rate;
    d->num_channels = st->header.channels;
    d->bits_per_sample = 16;
    d->block_align = 2 * st->header.channels;
}

inline void count_frame(MP2L2_dec_FrameOutput *d, int32_t rc) {
    d->total_samples = add_wrapping(d->total_samples, rc / 2);
    d->frame_count += 1;
}

}  // namespace

int32_t held_bytes(const MP2L2_dec_State *st) {
    return assembled(st) + (st->pending_header != 0 ? 4 : 0) + st->queue_len;
}

}  // namespace mp2l2

extern "C" {

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                         MP2L2_dec_Output *out) {
    if (handle == nullptr || chunk == nullptr || out == nullptr) return MP2L2DEC_ERR_NULL;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    if (length <= 0) return MP2L2DEC_ERR_LENGTH;
    mp2l2::DecodingEnvironment env;
    mp2l2::Feed f{chunk, length, out->buffer, out->buffer, &env};
    // The room the call may fill; only frames completed by bytes held from earlier calls can
    // reach it (streams without a given-up free-format measurement never do).
    int64_t room = MP2L2DEC_ROOM_BYTES(length);
    out->total_bytes = 0;
    do {
        const int32_t rc = mp2l2::run_pass(handle, f, room);
        if (rc == mp2l2::NO_ROOM) {
            mp2l2::keep_rest_of_chunk(handle, f);
            break;
        }
        if (rc > 0) {
            mp2l2::describe_frame(handle, out, rc);
            room -= rc;
        }
    } while (f.remaining > 0 || mp2l2::queued(handle));
    return MP2L2DEC_OK;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_Frame(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                               MP2L2_dec_FrameOutput *out) {
    if (handle == nullptr || chunk == nullptr || out == nullptr) return MP2L2DEC_ERR_NULL;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    int32_t budget = handle->out_capacity;
    out->total_samples = 0;
    out->frame_count = 0;
    out->bytes_left = length;
    if (length <= 0) return MP2L2DEC_ERR_LENGTH;
    mp2l2::DecodingEnvironment env;
    mp2l2::Feed f{chunk, length, out->buffer, out->buffer, &env};
    out->total_bytes = 0;
    while (budget >= mp2l2::MAX_FRAME_PCM_BYTES) {
        const int32_t rc = mp2l2::run_pass(handle, f, mp2l2::UNBOUNDED);
        if (rc > 0) {
            mp2l2::describe_frame(handle, out, rc);
            mp2l2::count_frame(out, rc);
            budget -= rc;
        }
        if (f.remaining <= 0 && !mp2l2::queued(handle)) break;
    }
    out->bytes_left = f.remaining;
    return MP2L2DEC_OK;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_Finish(MP2L2_dec_State *handle, MP2L2_dec_FrameOutput *out) {
    if (handle == nullptr || out == nullptr) return MP2L2DEC_ERR_NULL;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    mp2l2::DecodingEnvironment env;
    mp2l2::Feed f{nullptr, 0, out->buffer, out->buffer, &env};
    int32_t budget = handle->out_capacity;
    out->total_bytes = 0;
    out->total_samples = 0;
    out->frame_count = 0;
    out->bytes_left = 0;
    // In stream order: a frame that waits complete, the bytes waiting in the queue, then a
    // measurement that the end of the stream completes.
    while (budget >= mp2l2::MAX_FRAME_PCM_BYTES) {
        int32_t rc;
        if (mp2l2::frame_ready(handle) || mp2l2::queued(handle)) {
            rc = mp2l2::run_pass(handle, f, mp2l2::UNBOUNDED);
        } else if (mp2l2::can_complete_measurement_at_end(handle)) {
            rc = mp2l2::complete_measurement_at_end(handle, f);
        } else {
            break;
        }
        if (rc > 0) {
            mp2l2::describe_frame(handle, out, rc);
            mp2l2::count_frame(out, rc);
            budget -= rc;
        }
    }
    return MP2L2DEC_OK;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_GetStreamState(const MP2L2_dec_State *handle, MP2L2_dec_StreamState *state) {
    if (handle == nullptr || state == nullptr || state->struct_size < sizeof(MP2L2_dec_StreamState))
        return MP2L2DEC_ERR_NULL;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    MP2L2_dec_StreamState s{};
    s.struct_size = uint32_t(sizeof s);
    const bool seeking = handle->frame_size == 0;
    s.assembly = seeking ? MP2L2DEC_SEEKING : handle->frame_size == -1 ? MP2L2DEC_MEASURING : MP2L2DEC_FILLING;
    s.bytes_consumed = handle->consumed;
    s.frames_decoded = handle->frames_decoded;
    s.skipped_bytes = handle->skipped;
    s.held_bytes = uint64_t(mp2l2::held_bytes(handle));
    if (!seeking) {
        s.frame_position = handle->area_pos;
        s.header = handle->header.word;
        s.announced_bytes = handle->frame_size > 0 ? handle->announced_size : 0;
    }
    // A host that knows a longer record gets this version's fields and its own struct_size back.
    std::memcpy(state, &s, sizeof s);
    return 0;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_SetFrameCallback(MP2L2_dec_State *handle, MP2L2_dec_FrameCallback callback,
                                                          void *user) {
    if (handle == nullptr) return MP2L2DEC_ERR_NULL;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    handle->settings.frame_callback = callback;
    handle->settings.callback_user = user;
    return 0;
}

}  // extern "C"
