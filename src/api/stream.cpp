// The decoding calls: MP2L2_dec, MP2L2_dec_Frame, MP2L2_dec_Finish, and the stream state and
// callback calls of the extension. The assembly is stream/assembler.h's, the decoding of each
// frame the frame driver's (frame/driver.h).
//
// The room of MP2L2_dec, MP2L2DEC_ROOM_BYTES(n) for a chunk of n bytes, is what the assembly can
// complete from the chunk itself: at most n / 4 + 2 frames. The bytes behind a given-up
// measurement can complete far more in one call (up to 447 four-byte free-format frames); those
// beyond the room wait, the complete frame in the area and the rest in the queue.
#include <cstring>

#include "frame/driver.h"
#include "instance.h"
#include "mp2l2dec.h"
#include "stream/assembler.h"

namespace mp2l2 {

namespace {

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

}  // namespace mp2l2

extern "C" {

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                         MP2L2_dec_Output *out) {
    if (handle == nullptr || chunk == nullptr || out == nullptr) return MP2L2DEC_ERR_NULL;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    if (length <= 0) return MP2L2DEC_ERR_LENGTH;
    mp2l2::DecodingEnvironment env;
    mp2l2::Feed f{{chunk, length}, out->buffer, out->buffer, &env};
    // The room the call may fill; only frames completed by bytes held from earlier calls can
    // reach it (streams without a given-up free-format measurement never do).
    int64_t room = MP2L2DEC_ROOM_BYTES(length);
    out->total_bytes = 0;
    do {
        const int32_t rc = mp2l2::run_pass(handle, f, room);
        if (rc == mp2l2::NO_ROOM) {
            mp2l2::keep_rest_of_chunk(handle->assembly, f.in);
            break;
        }
        if (rc > 0) {
            mp2l2::describe_frame(handle, out, rc);
            room -= rc;
        }
    } while (f.in.remaining > 0 || mp2l2::queued(handle->assembly));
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
    mp2l2::Feed f{{chunk, length}, out->buffer, out->buffer, &env};
    out->total_bytes = 0;
    while (budget >= mp2l2::MAX_FRAME_PCM_BYTES) {
        const int32_t rc = mp2l2::run_pass(handle, f, mp2l2::UNBOUNDED);
        if (rc > 0) {
            mp2l2::describe_frame(handle, out, rc);
            mp2l2::count_frame(out, rc);
            budget -= rc;
        }
        if (f.in.remaining <= 0 && !mp2l2::queued(handle->assembly)) break;
    }
    out->bytes_left = f.in.remaining;
    return MP2L2DEC_OK;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_Finish(MP2L2_dec_State *handle, MP2L2_dec_FrameOutput *out) {
    if (handle == nullptr || out == nullptr) return MP2L2DEC_ERR_NULL;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    mp2l2::DecodingEnvironment env;
    mp2l2::Feed f{{nullptr, 0}, out->buffer, out->buffer, &env};
    int32_t budget = handle->out_capacity;
    out->total_bytes = 0;
    out->total_samples = 0;
    out->frame_count = 0;
    out->bytes_left = 0;
    // In stream order: a frame that waits complete, the bytes waiting in the queue, then a
    // measurement that the end of the stream completes.
    while (budget >= mp2l2::MAX_FRAME_PCM_BYTES) {
        int32_t rc;
        if (mp2l2::frame_ready(handle->assembly) || mp2l2::queued(handle->assembly)) {
            rc = mp2l2::run_pass(handle, f, mp2l2::UNBOUNDED);
        } else if (mp2l2::can_complete_measurement_at_end(handle->assembly, handle->header)) {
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
    const mp2l2::Assembler &a = handle->assembly;
    const bool seeking = a.frame_size == 0;
    s.assembly = seeking ? MP2L2DEC_SEEKING : a.frame_size == -1 ? MP2L2DEC_MEASURING : MP2L2DEC_FILLING;
    s.bytes_consumed = a.consumed;
    s.frames_decoded = a.frames_decoded;
    s.skipped_bytes = a.skipped;
    s.held_bytes = uint64_t(mp2l2::held_bytes(a));
    if (!seeking) {
        s.frame_position = a.area_pos;
        s.header = handle->header.word;
        s.announced_bytes = a.frame_size > 0 ? a.announced_size : 0;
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
