/*
 * mp2l2dec.hpp: the C++ interface of mp2l2dec, header-only over the C interface of mp2l2dec.h
 * (which it includes; link the same library). C++17 or later; under C++20 the calls also take
 * std::span. Nothing here throws on its own: results carry a Status. (std::vector's growth may
 * throw std::bad_alloc as always, and an exception thrown by a host's frame callable is handed
 * back to the host, see Decoder::set_frame_callback.)
 *
 *     mp2l2dec::Decoder dec;                     // MP2L2_dec_init; MP2L2_dec_deInit at its end
 *     if (!dec) return fail(describe(dec.status()));
 *     dec.set_frame_policy(MP2L2DEC_POLICY_SKIP_FOREIGN);    // Layer I and III frames left out
 *     dec.set_frame_callback([&](const mp2l2dec::Frame &f) {
 *         if (f.report.crc == MP2L2DEC_CRC_MISMATCH) ++crc_errors;
 *     });
 *     std::vector<std::int16_t> pcm;
 *     while ((n = read(fd, chunk, sizeof chunk)) > 0) {
 *         const mp2l2dec::Decoded d = dec.decode(chunk, n, pcm);   // appends the chunk's PCM
 *         if (!d) return fail(describe(d.status));
 *         play(pcm), pcm.clear();
 *     }
 *     dec.finish(pcm);                           // the end of the stream
 *
 * Three ways to decode a chunk:
 *   - decode(chunk, vector): all the PCM the chunk completes, appended to a std::vector: what
 *     MP2L2_dec writes for it (on every stream without a given-up free-format measurement, exactly
 *     what one MP2L2_dec call over the chunk writes). The everyday call.
 *   - decode(chunk, buffer): the same into the host's buffer, which must have room_samples(size)
 *     samples, the most MP2L2_dec can write on hostile input; no copy.
 *   - decode_some(chunk, buffer): MP2L2_dec_Frame into a buffer of any size from
 *     min_buffer_samples up, its budget set from the buffer's size; decodes what fits and says how
 *     much of the chunk it consumed (pass the rest again).
 *
 * Threads as for the C interface: one Decoder is used by one thread at a time.
 */
#ifndef MP2L2DEC_HPP
#define MP2L2DEC_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if defined(__cpp_lib_span)
#include <span>
#endif

#include "mp2l2dec.h"

namespace mp2l2dec {

// The package version, as the MP2L2DEC_VERSION_* macros give it.
inline constexpr int version_major = MP2L2DEC_VERSION_MAJOR;
inline constexpr int version_minor = MP2L2DEC_VERSION_MINOR;
inline constexpr int version_patch = MP2L2DEC_VERSION_PATCH;
inline constexpr const char *version_string = MP2L2DEC_VERSION_STRING;

// The decoding interface's version text, "726362" (MP2L2_dec_GetVersion).
inline const char *interface_version() noexcept { return MP2L2_dec_GetVersion(); }

// Samples (16-bit, all channels) of one decoded frame: 1152 per channel.
inline constexpr std::size_t mono_frame_samples = 1152;
inline constexpr std::size_t stereo_frame_samples = 2304;
// The most bytes an instance holds between calls (StreamState::held_bytes).
inline constexpr std::size_t max_held_bytes = MP2L2DEC_MAX_HELD_BYTES;
// The smallest buffer, in samples, that decode_some and finish take: MP2L2_dec_GetSize's smallest
// budget, 13824 bytes (six single-channel or three two-channel frames).
inline constexpr std::size_t min_buffer_samples = 6912;

// What a call returns: the C interface's status values, and one of this header's own.
enum class Status : int {
    ok = MP2L2DEC_OK,
    null_argument = MP2L2DEC_ERR_NULL,     // no instance (its creation failed, or it was moved from) or a null pointer
    no_memory = MP2L2DEC_ERR_ALLOC,        // an allocation failed
    bad_length = MP2L2DEC_ERR_LENGTH,      // an empty chunk
    bad_argument = MP2L2DEC_ERR_ARGUMENT,  // set_arithmetic, set_frame_policy: a value that names none
    too_late = MP2L2DEC_ERR_TOO_LATE,      // set_arithmetic: the instance has taken stream bytes
    reentered = MP2L2DEC_ERR_REENTRY,      // a call on the C handle from inside its own frame callback
    buffer_too_small = -100                // this header's: the buffer has less room than the call may
                                           // need (see each call); nothing was decoded
};

// The arithmetic of a Decoder's output (MP2L2DEC_ARITHMETIC_*, see mp2l2dec.h): the legacy output,
// the default, or the accurate one, within rounding of a high-precision decoder.
enum class Arithmetic : std::int32_t {
    legacy = MP2L2DEC_ARITHMETIC_LEGACY,
    accurate = MP2L2DEC_ARITHMETIC_ACCURATE
};

// A short English text for a status.
constexpr const char *describe(Status status) noexcept {
    switch (status) {
        case Status::ok: return "success";
        case Status::null_argument: return "no decoder instance, or a null pointer";
        case Status::no_memory: return "out of memory";
        case Status::bad_length: return "empty chunk";
        case Status::bad_argument: return "an argument outside its allowed values";
        case Status::reentered: return "called from inside the decoder's own frame callback";
        case Status::too_late: return "too late: the decoder has taken stream bytes";
        case Status::buffer_too_small: return "output buffer too small";
    }
    return "unknown status";
}

// The figures of one decoding call.
struct Decoded {
    Status status = Status::ok;
    std::size_t consumed = 0;      // bytes of the chunk consumed: all of them but after decode_some
                                   // with a full buffer; 0 for finish
    std::size_t samples = 0;       // 16-bit samples written, all channels (bytes: twice as many)
    std::size_t frames = 0;        // frames decoded
    std::int32_t sample_rate = 0;  // Hz, of the last frame the call decoded; 0 if it decoded none
    std::int32_t channels = 0;     // 1 or 2, of that frame; 0 if none
    explicit operator bool() const noexcept { return status == Status::ok; }
};

// The C interface's records, as they are (mp2l2dec.h documents every field).
using FrameReport = MP2L2_dec_FrameReport;
using StreamState = MP2L2_dec_StreamState;

// One decoded frame, as the frame callable receives it (valid during the call only).
struct Frame {
    // The library's report, with pcm_offset counted from the first sample this Decoder call
    // writes (what one MP2L2_dec call over the whole chunk would say; it wraps like the C field
    // when one call writes 2 GiB or more).
    FrameReport report;
    // The frame's samples, report.pcm_bytes / 2 of them: readable and writable (to mute the frame,
    // say); what is left there is what the call outputs. Null for a frame decoded by a C call made
    // on handle() directly.
    std::int16_t *pcm;
    // Where that first sample is in the call's output: the index in the host's buffer, or in the
    // vector (counting what it held before) once the call returns.
    std::size_t pcm_index;
};

using FrameCallback = std::function<void(const Frame &)>;

// The most samples MP2L2_dec can write for a chunk of chunk_bytes, whatever the instance holds:
// MP2L2DEC_ROOM_BYTES / 2, 2304 x (chunk_bytes / 4 + 2), since a frame header alone can complete
// a frame (free format measures frames as short as 3 bytes). Saturates at SIZE_MAX.
constexpr std::size_t room_samples(std::size_t chunk_bytes) noexcept {
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    const std::size_t frames = chunk_bytes / 4 + 2;
    return frames > most / stereo_frame_samples ? most : frames * stereo_frame_samples;
}

// Before version 1.1 the room depended on the bytes the instance held; it no longer does.
[[deprecated("the room no longer depends on held bytes: use room_samples(chunk_bytes)")]] constexpr std::size_t
room_samples(std::size_t chunk_bytes, std::size_t /*held_bytes*/) noexcept {
    return room_samples(chunk_bytes);
}

// An owning decoder instance: created by the constructor, released by the destructor; movable,
// not copyable. A Decoder whose creation failed, or that was moved from, holds no instance: it is
// false, and its calls return Status::null_argument.
class Decoder {
public:
    // MP2L2_dec_init. Check the result with operator bool or status().
    Decoder() noexcept {
        const int rc = MP2L2_dec_init(&handle_);
        status_ = Status(rc);
        if (rc != MP2L2DEC_OK) handle_ = nullptr;
    }
    ~Decoder() { release(); }

    Decoder(Decoder &&other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)),
          status_(std::exchange(other.status_, Status::null_argument)),
          reporting_(std::move(other.reporting_)),
          scratch_(std::move(other.scratch_)) {}
    Decoder &operator=(Decoder &&other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, nullptr);
            status_ = std::exchange(other.status_, Status::null_argument);
            reporting_ = std::move(other.reporting_);
            scratch_ = std::move(other.scratch_);
        }
        return *this;
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Status::ok while the Decoder holds an instance; else why not (no_memory from the creation,
    // null_argument once moved from).
    Status status() const noexcept { return status_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

    // The instance, for C calls this class does not make. The decoding calls here set the budget
    // of MP2L2_dec_Frame themselves; one made on the handle needs MP2L2_dec_GetSize first.
    MP2L2_dec_State *handle() const noexcept { return handle_; }

    // MP2L2_dec_reset and MP2L2_dec_flush: back to the fresh state, a partial frame discarded.
    // The frame callable stays registered.
    Status reset() noexcept { return Status(MP2L2_dec_reset(handle_)); }
    Status flush() noexcept { return Status(MP2L2_dec_flush(handle_)); }

    // ---- Settings of the instance

    // Calls `callback` for every frame decoded from now on, in stream order, right after its PCM
    // is written (MP2L2_dec_SetFrameCallback); an empty one removes it. The callable must not use
    // this Decoder. If it throws, the call that decoded the frame still completes, as if the frame
    // were the last one reported (the frames after it are decoded, not reported), then rethrows
    // the exception: its PCM is in the output, and stream_state() says how far the stream went.
    // The registration moves with the Decoder and survives reset and flush.
    Status set_frame_callback(FrameCallback callback) {
        if (handle_ == nullptr) return Status::null_argument;
        if (!callback) {
            const Status s = Status(MP2L2_dec_SetFrameCallback(handle_, nullptr, nullptr));
            reporting_.reset();
            return s;
        }
        if (!reporting_) {
            reporting_.reset(new (std::nothrow) Reporting);
            if (!reporting_) return Status::no_memory;
        }
        reporting_->callable = std::move(callback);
        return Status(MP2L2_dec_SetFrameCallback(handle_, &Decoder::on_report, reporting_.get()));
    }

    // The arithmetic of every frame decoded (MP2L2_dec_SetArithmetic): only before the first byte
    // since the creation, reset or flush (Status::too_late after it, the arithmetic unchanged).
    // The choice moves with the Decoder and survives reset and flush.
    Status set_arithmetic(Arithmetic arithmetic) noexcept {
        return Status(MP2L2_dec_SetArithmetic(handle_, std::int32_t(arithmetic)));
    }

    // What becomes of frames that are not Layer II and of frames whose audio data overruns them
    // (MP2L2_dec_SetFramePolicy: MP2L2DEC_POLICY_* flags combined with |), from the next frame
    // on; Status::bad_argument for an unknown flag, the policy unchanged. The policy moves with
    // the Decoder and survives reset and flush.
    Status set_frame_policy(std::uint32_t policy) noexcept { return Status(MP2L2_dec_SetFramePolicy(handle_, policy)); }

    // ---- Decoding

    // The most samples decode(chunk, buffer) may write for a chunk of chunk_bytes
    // (mp2l2dec::room_samples); 0 without an instance.
    std::size_t room_samples(std::size_t chunk_bytes) const noexcept {
        return handle_ != nullptr ? mp2l2dec::room_samples(chunk_bytes) : 0;
    }

    // Decodes the whole chunk and appends its PCM to pcm, with no buffer to size. Internally the
    // chunk goes to MP2L2_dec in pieces of 1024 bytes through a buffer of room_samples(1024)
    // samples, allocated on first use. On every stream without a given-up free-format measurement
    // that is exactly what one MP2L2_dec call over the chunk writes; after one, frames that the
    // bytes held complete beyond a piece's room come a piece or a call later (or from finish), in
    // stream order, as with MP2L2_dec calls of that size. Status::bad_length for an empty chunk,
    // Status::null_argument for a null one, Status::no_memory when that buffer cannot be had; then
    // pcm is unchanged.
    Decoded decode(const std::uint8_t *chunk, std::size_t size, std::vector<std::int16_t> &pcm) {
        const Status s = check(chunk, size);
        if (s != Status::ok) return result(s);
        if (!scratch_ready()) return result(Status::no_memory);
        Call call(reporting_.get(), pcm.size());
        const Decoded d = feed(
            chunk, size, scratch_piece_bytes, call, [&](std::size_t) { return scratch_.get(); },
            [&](std::size_t written) { pcm.insert(pcm.end(), scratch_.get(), scratch_.get() + written); });
        call.rethrow();
        return d;
    }

    // Decodes the whole chunk into pcm (MP2L2_dec), which must hold room_samples(size) samples;
    // with less, Status::buffer_too_small and nothing is decoded or written. bad_length and
    // null_argument as above.
    Decoded decode(const std::uint8_t *chunk, std::size_t size, std::int16_t *pcm, std::size_t capacity) {
        const Status s = check(chunk, size);
        if (s != Status::ok) return result(s);
        if (capacity < room_samples(size)) return result(Status::buffer_too_small);
        if (pcm == nullptr) return result(Status::null_argument);
        Call call(reporting_.get(), 0);
        const Decoded d = feed(
            chunk, size, c_length_max, call, [&](std::size_t written) { return pcm + written; }, [](std::size_t) {});
        call.rethrow();
        return d;
    }

    // Decodes what fits of the chunk into pcm with one MP2L2_dec_Frame call whose budget is set
    // from capacity (in samples, from min_buffer_samples up, else Status::buffer_too_small): never
    // writes beyond it, whatever the input, and needs no room computed. When the buffer is full,
    // consumed is below size: take the PCM out and pass the rest, chunk + consumed, again (nothing
    // more would fit: a call that fills its budget leaves less room than min_buffer_samples). As
    // with MP2L2_dec_Frame, frames completed by bytes held for examination again may wait for the
    // next call or for finish.
    Decoded decode_some(const std::uint8_t *chunk, std::size_t size, std::int16_t *pcm, std::size_t capacity) {
        const Status s = check(chunk, size);
        if (s != Status::ok) return result(s);
        if (capacity < min_buffer_samples) return result(Status::buffer_too_small);
        if (pcm == nullptr) return result(Status::null_argument);
        Call call(reporting_.get(), 0);
        const std::size_t n = std::min(size, c_length_max);
        MP2L2_dec_FrameOutput out{};
        out.buffer = pcm;
        call.at(pcm, 0);
        set_budget(capacity);
        Decoded d = figures(MP2L2_dec_Frame(handle_, chunk, std::int32_t(n), &out), out);
        d.consumed = n - std::size_t(out.bytes_left);
        call.rethrow();
        return d;
    }

    // The end of the stream (MP2L2_dec_Finish): appends the frames that the bytes already passed
    // still complete (the last frame of a free-format stream, frames kept back for room).
    // The Decoder stays usable: bytes decoded afterwards continue the stream.
    Decoded finish(std::vector<std::int16_t> &pcm) {
        if (handle_ == nullptr) return result(Status::null_argument);
        if (!scratch_ready()) return result(Status::no_memory);
        Call call(reporting_.get(), pcm.size());
        Decoded d;
        MP2L2_dec_FrameOutput out{};
        do {
            set_budget(scratch_samples);
            out.buffer = scratch_.get();
            call.at(out.buffer, d.samples);
            d.status = Status(MP2L2_dec_Finish(handle_, &out));
            if (d.status != Status::ok) break;
            pcm.insert(pcm.end(), out.buffer, out.buffer + out.total_samples);
            add(d, out);
        } while (out.frame_count > 0);
        call.rethrow();
        return d;
    }

    // The same into pcm with one MP2L2_dec_Finish call, never beyond capacity samples (from
    // min_buffer_samples up, else Status::buffer_too_small). Call again while the result's frames
    // is above 0.
    Decoded finish(std::int16_t *pcm, std::size_t capacity) {
        if (handle_ == nullptr) return result(Status::null_argument);
        if (capacity < min_buffer_samples) return result(Status::buffer_too_small);
        if (pcm == nullptr) return result(Status::null_argument);
        Call call(reporting_.get(), 0);
        MP2L2_dec_FrameOutput out{};
        out.buffer = pcm;
        call.at(pcm, 0);
        set_budget(capacity);
        const Decoded d = figures(MP2L2_dec_Finish(handle_, &out), out);
        call.rethrow();
        return d;
    }

#if defined(__cpp_lib_span)
    // The same calls with spans. A std::vector<std::int16_t> itself given to decode or finish
    // chooses the vector call, which appends; give std::span(vector) to write into it instead.
    Decoded decode(std::span<const std::uint8_t> chunk, std::vector<std::int16_t> &pcm) {
        return decode(chunk.data(), chunk.size(), pcm);
    }
    Decoded decode(std::span<const std::uint8_t> chunk, std::span<std::int16_t> pcm) {
        return decode(chunk.data(), chunk.size(), pcm.data(), pcm.size());
    }
    Decoded decode_some(std::span<const std::uint8_t> chunk, std::span<std::int16_t> pcm) {
        return decode_some(chunk.data(), chunk.size(), pcm.data(), pcm.size());
    }
    Decoded finish(std::span<std::int16_t> pcm) { return finish(pcm.data(), pcm.size()); }
#endif

    // ---- State

    // What the instance holds between calls (MP2L2_dec_GetStreamState); empty without an instance.
    std::optional<StreamState> stream_state() const noexcept {
        StreamState s{};
        s.struct_size = sizeof s;
        if (MP2L2_dec_GetStreamState(handle_, &s) != MP2L2DEC_OK) return std::nullopt;
        return s;
    }

private:
    // The frame callable and where the running C call writes, for the reports' places in the
    // output. On the heap, so that its address, registered with the library, survives moves.
    struct Reporting {
        FrameCallback callable;
        std::int16_t *buffer = nullptr;  // the running C call's output; null outside this class's calls
        std::size_t before = 0;          // samples this Decoder call wrote before that buffer
        std::size_t first = 0;           // index in the host's output of this Decoder call's first sample
        bool failed = false;             // the callable threw during this Decoder call
        std::exception_ptr error;        // what it threw
    };

    // One Decoder call's hold on the reporting: places the reports, hands back an exception.
    class Call {
    public:
        Call(Reporting *r, std::size_t first) noexcept : r_(r) {
            if (r_ == nullptr) return;
            r_->first = first;
            r_->failed = false;
            r_->error = nullptr;
        }
        ~Call() {
            if (r_ != nullptr) r_->buffer = nullptr;
        }
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;
        void at(std::int16_t *buffer, std::size_t before) noexcept {
            if (r_ == nullptr) return;
            r_->buffer = buffer;
            r_->before = before;
        }
        void rethrow() {
            if (r_ == nullptr || !r_->error) return;
            std::exception_ptr e = std::exchange(r_->error, nullptr);
            r_->buffer = nullptr;
            std::rethrow_exception(e);
        }

    private:
        Reporting *r_;
    };

    // The C length argument is an int32_t: longer chunks go in pieces.
    static constexpr std::size_t c_length_max = std::size_t(std::numeric_limits<std::int32_t>::max());
    // decode(chunk, vector) feeds MP2L2_dec pieces of this many bytes through the scratch buffer,
    // which has room for the most one piece can complete.
    static constexpr std::size_t scratch_piece_bytes = 1024;
    static constexpr std::size_t scratch_samples = mp2l2dec::room_samples(scratch_piece_bytes);

    static void MP2L2DEC_CALL on_report(void *user, const MP2L2_dec_FrameReport *report) noexcept {
        Reporting &r = *static_cast<Reporting *>(user);
        if (r.failed) return;
        const std::size_t at = std::size_t(report->pcm_offset) / 2;
        Frame frame{*report, nullptr, r.first + r.before + at};
        if (r.buffer != nullptr) {
            frame.pcm = r.buffer + at;
            frame.report.pcm_offset = std::int32_t(std::uint32_t(report->pcm_offset) + std::uint32_t(2 * r.before));
        } else {
            frame.pcm_index = at;
        }
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
        try {
            r.callable(frame);
        } catch (...) {
            r.failed = true;
            r.error = std::current_exception();
        }
#else
        r.callable(frame);
#endif
    }

    void release() noexcept {
        if (handle_ != nullptr) MP2L2_dec_deInit(handle_);
        handle_ = nullptr;
    }

    bool scratch_ready() noexcept {
        if (!scratch_) scratch_.reset(new (std::nothrow) std::int16_t[scratch_samples]);
        return scratch_ != nullptr;
    }

    // The checks the C calls make, in their order: instance and chunk, then length.
    Status check(const std::uint8_t *chunk, std::size_t size) const noexcept {
        if (handle_ == nullptr || chunk == nullptr) return Status::null_argument;
        if (size == 0) return Status::bad_length;
        return Status::ok;
    }

    // A result with nothing decoded.
    static Decoded result(Status s) noexcept {
        Decoded d;
        d.status = s;
        return d;
    }

    static void add(Decoded &d, const MP2L2_dec_FrameOutput &out) noexcept {
        d.samples += std::size_t(std::uint32_t(out.total_samples));
        d.frames += std::size_t(out.frame_count);
        if (out.frame_count > 0) {
            d.sample_rate = out.sample_rate_hz;
            d.channels = out.num_channels;
        }
    }

    // The figures of one MP2L2_dec_Frame or MP2L2_dec_Finish call.
    static Decoded figures(int rc, const MP2L2_dec_FrameOutput &out) noexcept {
        Decoded d = result(Status(rc));
        if (rc == MP2L2DEC_OK) add(d, out);
        return d;
    }

    // Sets the budget of MP2L2_dec_Frame and MP2L2_dec_Finish to the largest that MP2L2_dec_GetSize
    // grants within `samples` (at least min_buffer_samples): its figure (input / 200 + 6) x 2304
    // bytes, capped at the largest multiple of 4608 below 2^31.
    void set_budget(std::size_t samples) noexcept {
        const std::uint64_t wide = samples;           // twice a 32-bit size_t still fits
        const std::uint64_t steps = wide * 2 / 2304;  // 6 or more
        const std::uint64_t input = (steps - 6) * 200 + 199;
        const std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
        std::int32_t budget = 0;
        (void)MP2L2_dec_GetSize(&handle_, std::uint32_t(input < most ? input : most), &budget);
    }

    // Passes the chunk to MP2L2_dec in pieces of at most `piece` bytes: buffer(written) gives
    // where a piece's PCM goes (written: the samples of the pieces before), taken(samples) is told
    // what it wrote.
    template <class Buffer, class Taken>
    Decoded feed(const std::uint8_t *chunk, std::size_t size, std::size_t piece, Call &call, Buffer buffer,
                 Taken taken) {
        const std::uint64_t frames_before = stream_state()->frames_decoded;
        Decoded d;
        MP2L2_dec_Output out{};
        while (d.consumed < size) {
            const std::size_t n = std::min(size - d.consumed, piece);
            out.buffer = buffer(d.samples);
            call.at(out.buffer, d.samples);
            d.status = Status(MP2L2_dec(handle_, chunk + d.consumed, std::int32_t(n), &out));
            if (d.status != Status::ok) break;
            const std::size_t written = std::size_t(std::uint32_t(out.total_bytes)) / 2;
            taken(written);
            d.samples += written;
            d.consumed += n;
        }
        d.frames = std::size_t(stream_state()->frames_decoded - frames_before);
        d.sample_rate = out.sample_rate_hz;
        d.channels = out.num_channels;
        return d;
    }

    MP2L2_dec_State *handle_ = nullptr;
    Status status_ = Status::null_argument;
    std::unique_ptr<Reporting> reporting_;
    std::unique_ptr<std::int16_t[]> scratch_;
};

}  // namespace mp2l2dec

#endif /* MP2L2DEC_HPP */
