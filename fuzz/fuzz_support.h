// Shared pieces of the fuzz targets: reading the fuzzer's control bytes, exact-size copies, the
// output bound of MP2L2_dec, checks that abort, and guard zones in the instance's assembly area.
//
// The targets are plain C++ with an LLVMFuzzerTestOneInput entry, so the same sources build into
// libFuzzer programs (clang) and into the replay programs of the normal test suite (any compiler).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/driver.h"
#include "mp2l2dec.h"
#include "test_hooks.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MP2L2_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MP2L2_FUZZ_ASAN)
#define MP2L2_FUZZ_ASAN 1
#endif
#ifdef MP2L2_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
// From the sanitizers' allocator interface (gcc ships the function in libasan, not the header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

namespace mp2l2_fuzz {

// Inputs above this are skipped: they add nothing that a shorter input cannot reach, and the
// output bound of a single-chunk decode grows with 1152 bytes per input byte. Longer streams are
// the long target's, which expands a short input.
inline constexpr size_t LONGEST_INPUT = 65536;

[[noreturn]] inline void fail(const char *what, long long a, long long b) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld vs %lld)\n", what, a, b);
    std::abort();
}

inline void require(bool ok, const char *what, long long a = 0, long long b = 0) {
    if (!ok) fail(what, a, b);
}

// The fuzzer's input, read as stream bytes from the front and control bytes from the back, so that
// an unchanged MPEG stream used as a seed keeps all of its frames but the last.
struct Input {
    const uint8_t *data;
    size_t pos;  // next stream byte
    size_t end;  // one past the last byte not yet taken as control

    size_t stream_left() const { return end - pos; }

    // A control byte; 0xFF once the input is exhausted.
    uint8_t control() {
        if (end == pos) return 0xFF;
        return data[--end];
    }

    uint32_t control16() {
        const uint32_t lo = control();
        return lo | (uint32_t(control()) << 8);
    }

    // Length of the next chunk, from one control byte: 1 to 96 bytes (headers and frames cut
    // anywhere), 16 to 2048 bytes in steps of 16, or all that is left; 0 when taking the control
    // byte used up the stream.
    size_t chunk_length() {
        const uint32_t c = control();
        size_t n = c < 96 ? c + 1 : c < 224 ? (c - 95) * 16 : stream_left();
        if (n > stream_left()) n = stream_left();
        return n;
    }
};

// A heap copy of exactly n bytes, so that the sanitizer sees a read past the chunk's end.
inline std::unique_ptr<uint8_t[]> exact_copy(const uint8_t *p, size_t n) {
    std::unique_ptr<uint8_t[]> c(new uint8_t[n]);
    if (n > 0) std::memcpy(c.get(), p, n);
    return c;
}

// Most PCM bytes that one MP2L2_dec call over `length` bytes can write, as the public header
// documents it (MP2L2DEC_ROOM_BYTES), whatever the instance holds: every MP2L2_dec buffer is sized
// to exactly this.
//
// Frame headers lie at least 4 bytes apart, except that a free-format frame measured from its own
// header to an agreeing word can be 3 bytes long (an agreeing word at +1 would need bit-rate index
// 14 or 15 in the first header, which is free format, and one at +2 index 15, which the header test
// rejects); such a measurement needs a measured length of 0, which only the stream's start or a
// rejected word (one byte passed over) restores, so the 3-byte frames never come closer than one
// per 4 bytes over a run plus one. A frame whose header alone completes it takes those 4 bytes.
// Frames that bytes held from earlier calls complete beyond that (after a given-up measurement)
// wait for later calls.
inline size_t dec_output_bound(size_t length) { return size_t(MP2L2DEC_ROOM_BYTES(length)); }

// Poisons the parts of the assembly area that no frame occupies: the 512 bytes before frame_start
// and everything after frame_start + MAX_FRAME_BYTES. Assembly, bit reader and decoding must never
// touch them, so any read or write there is reported. Reset, flush and deInit write the whole
// record: unguard before them.
inline void guard_area(MP2L2_dec_State *st) {
#ifdef MP2L2_FUZZ_ASAN
    const uint8_t *area = mp2l2::assembly_of(st).input_area;
    __asan_poison_memory_region(area, mp2l2::FRAME_START_OFFSET);
    const uint8_t *tail = area + mp2l2::FRAME_START_OFFSET + mp2l2::MAX_FRAME_BYTES;
    __asan_poison_memory_region(tail, size_t(area + mp2l2::INPUT_AREA_BYTES - tail));
#else
    (void)st;
#endif
}

inline void unguard_area(MP2L2_dec_State *st) {
#ifdef MP2L2_FUZZ_ASAN
    __asan_unpoison_memory_region(mp2l2::assembly_of(st).input_area, mp2l2::INPUT_AREA_BYTES);
#else
    (void)st;
#endif
}

// Heap allocations made on this thread, counted under AddressSanitizer (always 0 elsewhere). The
// library allocates only the instance: decoding, reset and flush must allocate nothing.
inline thread_local long long allocations_here = 0;

#ifdef MP2L2_FUZZ_ASAN
inline void count_allocation(const volatile void *, size_t) { ++allocations_here; }
inline void ignore_free(const volatile void *) {}
#endif

inline void count_allocations() {
#ifdef MP2L2_FUZZ_ASAN
    // The runtime takes the hooks only as a pair.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&count_allocation, &ignore_free) != 0;
    require(installed, "allocation hooks installed");
#endif
}

// Runs one call of the library and checks that it allocated nothing.
template <typename Call>
inline int without_allocation(const char *what, Call call) {
    const long long before = allocations_here;
    const int rc = call();
    require(allocations_here == before, what, allocations_here - before, 0);
    return rc;
}

inline MP2L2_dec_State *new_instance() {
    count_allocations();
    MP2L2_dec_State *st = nullptr;
    require(MP2L2_dec_init(&st) == 0 && st != nullptr, "MP2L2_dec_init");
    guard_area(st);
    return st;
}

inline void free_instance(MP2L2_dec_State *st) {
    unguard_area(st);
    require(MP2L2_dec_deInit(st) == 0, "MP2L2_dec_deInit");
}

// The assembly invariants that hold between calls: the assembled bytes lie from frame_start to
// frame_start + MAX_FRAME_BYTES, and the state is seeking, measuring or filling.
inline void check_assembly(const MP2L2_dec_State *st) {
    const mp2l2::Assembler &a = mp2l2::assembly_of(st);
    const long long b = a.fill_ptr - a.frame_start;
    require(a.frame_start == a.input_area + mp2l2::FRAME_START_OFFSET, "frame_start fixed");
    require(b >= 0 && b <= mp2l2::MAX_FRAME_BYTES, "assembled bytes within the frame's room", b,
            mp2l2::MAX_FRAME_BYTES);
    require(a.frame_size >= -1, "assembly state", a.frame_size, 0);
    require(a.free_frame_size >= 0, "measured free-format length", a.free_frame_size, 0);
    require(a.queue_head >= 0 && a.queue_head < mp2l2::HELD_QUEUE_BYTES && a.queue_len >= 0 &&
                a.queue_len <= mp2l2::HELD_QUEUE_BYTES,
            "the queue within its ring", a.queue_head, a.queue_len);
    require(mp2l2::held_bytes(a) <= MP2L2DEC_MAX_HELD_BYTES, "held bytes at most MP2L2DEC_MAX_HELD_BYTES",
            mp2l2::held_bytes(a), MP2L2DEC_MAX_HELD_BYTES);
    // Only the bytes behind a given-up measurement can complete frames beyond a call's room.
    if (a.measurements_given_up == 0)
        require(a.queue_len == 0 && !(a.frame_size > 0 && a.fill_ptr - a.frame_start >= a.frame_size),
                "nothing waits for room without a given-up measurement", a.queue_len, 0);
    require(a.consumed >= uint64_t(mp2l2::held_bytes(a)) + a.skipped,
            "consumed bytes account for the held and skipped ones");
}

// Values the host leaves in the descriptor; a call that decodes no frame must keep them.
inline constexpr int32_t UNTOUCHED = -12345;

// Checks the descriptor fields that describe the last decoded frame, or that no frame left them
// changed, and that the byte count fits the frames it stands for.
template <typename Descriptor>
inline void check_description(const Descriptor &d) {
    require(d.total_bytes >= 0 && d.total_bytes % 2304 == 0, "total_bytes a multiple of 2304", d.total_bytes, 0);
    if (d.total_bytes == 0) {
        require(d.sample_rate_hz == UNTOUCHED && d.bits_per_sample == UNTOUCHED && d.block_align == UNTOUCHED &&
                    d.num_channels == UNTOUCHED,
                "a call without frames leaves the descriptor as it was");
        return;
    }
    require(d.num_channels == 1 || d.num_channels == 2, "num_channels", d.num_channels, 0);
    require(d.block_align == 2 * d.num_channels, "block_align = 2 x num_channels", d.block_align, d.num_channels);
    require(d.bits_per_sample == 16, "bits_per_sample", d.bits_per_sample, 16);
    // The last frame has num_channels channels: the count covers at least that frame.
    require(d.total_bytes >= 2304 * d.num_channels, "total_bytes covers the last frame", d.total_bytes, d.num_channels);
    static constexpr int32_t RATES[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    bool known = false;
    for (int32_t r : RATES) known = known || r == d.sample_rate_hz;
    require(known, "sample_rate_hz", d.sample_rate_hz, 0);
}

template <typename Descriptor>
inline void clear_description(Descriptor &d, int16_t *buffer) {
    d.buffer = buffer;
    d.sample_rate_hz = UNTOUCHED;
    d.total_bytes = UNTOUCHED;
    d.bits_per_sample = UNTOUCHED;
    d.block_align = UNTOUCHED;
    d.num_channels = UNTOUCHED;
}

// Output buffers. Decoding calls write a prefix of their buffer, and the bound of MP2L2_dec grows
// with the input far beyond what ordinary streams fill, so one arena serves all calls: it holds a
// pattern everywhere except where the last call wrote. For a call with room for `bytes` bytes
// everything behind them is poisoned (under AddressSanitizer), so the buffer is exactly that size,
// and a guard zone behind them must keep the pattern (for builds without the sanitizer). After the
// call the frame's worth of samples behind the reported output must also keep it. The cost follows
// the output and the change of room between calls, not the bound: long inputs make the arena
// hundreds of megabytes large.
class OutputArena {
public:
    static constexpr uint16_t CANARY = 0xA5A5;
    static constexpr size_t GUARD = 4608;  // samples

    // A buffer with room for exactly `bytes` bytes (a multiple of 8).
    int16_t *take(size_t bytes) {
        const size_t room = bytes / 2;
        if (mem_.size() < room + GUARD) {
            unpoison(room_, mem_.size());  // the allocator takes the old memory back clean
            mem_.assign(room + GUARD + (room + GUARD) / 4, int16_t(CANARY));
            room_ = mem_.size();
        }
        // [0, room_) is addressable, the rest poisoned: move the boundary only.
        if (room < room_)
            poison(room, room_);
        else
            unpoison(room_, room);
        room_ = room;
        return mem_.data();
    }

    // Checks the pattern behind the `written` bytes of the last call, appends them to `pcm` and
    // puts the pattern back.
    void give_back(size_t written, std::vector<int16_t> *pcm) {
        const size_t used = written / 2;
        require(used <= room_, "output within the buffer", (long long)used, (long long)room_);
        const size_t behind_end = used + 2304 < room_ ? used + 2304 : room_;
        for (size_t i = used; i < behind_end; ++i)
            require(uint16_t(mem_[i]) == CANARY, "no write behind the reported output", (long long)i, (long long)used);
        unpoison(room_, room_ + GUARD);
        for (size_t i = room_; i < room_ + GUARD; ++i)
            require(uint16_t(mem_[i]) == CANARY, "no write behind the buffer", (long long)i, (long long)room_);
        poison(room_, room_ + GUARD);
        if (pcm != nullptr) pcm->insert(pcm->end(), mem_.data(), mem_.data() + used);
        std::fill(mem_.begin(), mem_.begin() + std::ptrdiff_t(used), int16_t(CANARY));
    }

private:
    // Samples [from, to) poisoned, or made addressable again.
    void poison(size_t from, size_t to) {
#ifdef MP2L2_FUZZ_ASAN
        __asan_poison_memory_region(mem_.data() + from, (to - from) * 2);
#else
        (void)from;
        (void)to;
#endif
    }

    void unpoison(size_t from, size_t to) {
#ifdef MP2L2_FUZZ_ASAN
        __asan_unpoison_memory_region(mem_.data() + from, (to - from) * 2);
#else
        (void)from;
        (void)to;
#endif
    }

    std::vector<int16_t> mem_;
    size_t room_ = 0;  // samples addressable from the start
};

inline OutputArena &arena() {
    static OutputArena a;
    return a;
}

// What one instance has decoded, checked after every call against the stream it is fed (the whole
// stream, in order, so that stream positions index it):
//   - the whole-stream resource figure: however the stream is cut, N consumed bytes complete at most
//     (N + 1) / 4 + 1 frames (the single-call bound of MP2L2_dec over the stream), so the PCM stays
//     within 4608 bytes per 4 input bytes plus one frame;
//   - with reports registered, every report against the bytes it describes: its header is the word
//     at its position, its fields are that header's, every consumed byte lies in a decoded frame,
//     is passed over before the next one or is still held, and the PCM of a call's frames lies back
//     to back and adds up to the call's total_bytes.
class StreamLedger {
public:
    StreamLedger(MP2L2_dec_State *st, const uint8_t *stream, size_t size, bool reports, uint32_t policy = 0)
        : st_(st),
          stream_(stream),
          size_(size),
          reports_(reports),
          policy_(policy) {
        if (reports) require(MP2L2_dec_SetFrameCallback(st, &StreamLedger::on_frame, this) == 0, "callback set");
        require(MP2L2_dec_SetFramePolicy(st, policy) == 0, "policy set");
    }

    void before_call() { call_bytes_ = 0; }

    void after_call(int32_t total_bytes) {
        MP2L2_dec_StreamState s{};
        s.struct_size = sizeof s;
        require(MP2L2_dec_GetStreamState(st_, &s) == 0 && s.struct_size == sizeof s, "MP2L2_dec_GetStreamState");
        require(s.bytes_consumed <= size_, "consumed within the stream", (long long)s.bytes_consumed, (long long)size_);
        require(s.held_bytes == uint64_t(mp2l2::held_bytes(mp2l2::assembly_of(st_))) &&
                    s.held_bytes <= MP2L2DEC_MAX_HELD_BYTES,
                "held bytes", (long long)s.held_bytes, 0);
        pcm_bytes_ += uint64_t(total_bytes);
        const uint64_t most_frames = (s.bytes_consumed + 1) / 4 + 1;
        require(s.frames_decoded <= most_frames, "frames per input byte within the documented figure",
                (long long)s.frames_decoded, (long long)s.bytes_consumed);
        // Skipped frames count in frames_decoded but write nothing.
        require(pcm_bytes_ <= s.frames_decoded * uint64_t(mp2l2::MAX_FRAME_PCM_BYTES) &&
                    (pcm_bytes_ >= s.frames_decoded * 2304 || (policy_ & MP2L2DEC_POLICY_SKIP_FOREIGN) != 0),
                "PCM bytes fit the frames decoded", (long long)pcm_bytes_, (long long)s.frames_decoded);
        if (!reports_) return;
        require(call_bytes_ == total_bytes, "reported PCM adds up to total_bytes", call_bytes_, total_bytes);
        require(s.frames_decoded == frames_, "frames_decoded counts the reports", (long long)s.frames_decoded,
                (long long)frames_);
        require(s.bytes_consumed == next_at_ + s.skipped_bytes + s.held_bytes,
                "every consumed byte decoded, passed over or held", (long long)s.bytes_consumed,
                (long long)(next_at_ + s.skipped_bytes + s.held_bytes));
    }

    uint64_t pcm_bytes() const { return pcm_bytes_; }

private:
    static void MP2L2DEC_CALL on_frame(void *user, const MP2L2_dec_FrameReport *r) {
        static_cast<StreamLedger *>(user)->check(*r);
    }

    void check(const MP2L2_dec_FrameReport &r) {
        require(r.struct_size == sizeof r, "report struct_size", r.struct_size, sizeof r);
        require(r.frame_index == frames_, "frame_index", (long long)r.frame_index, (long long)frames_);
        require(r.position == next_at_ + r.skipped_bytes, "position follows the last frame and the skipped bytes",
                (long long)r.position, (long long)(next_at_ + r.skipped_bytes));
        require(r.position + 4 <= size_, "header within the stream", (long long)r.position, (long long)size_);
        const uint8_t *p = stream_ + r.position;
        const uint32_t h = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        require(r.header == h, "report header is the word at its position", r.header, h);
        require((h & 0xFFE00000u) == 0xFFE00000u, "header sync");
        static constexpr int32_t VERSIONS[4] = {25, 0, 2, 1};
        require(r.version == VERSIONS[(h >> 19) & 3], "version", r.version, (h >> 19) & 3);
        require(r.layer == int32_t(4 - ((h >> 17) & 3)) && r.layer <= 3, "layer", r.layer, 0);
        require(r.bitrate_index == int32_t((h >> 12) & 15) && r.bitrate_index <= 14, "bitrate_index", r.bitrate_index,
                0);
        // Free format: from the measured length, in whole kbit/s (0 for frames of a few bytes).
        require(r.bitrate_index != 0 ? r.bit_rate > 0 : r.bit_rate >= 0 && r.bit_rate % 1000 == 0, "bit_rate",
                r.bit_rate, r.bitrate_index);
        static constexpr int32_t BASE_RATES[3] = {44100, 48000, 32000};
        const uint32_t sr = (h >> 10) & 3;
        require(sr < 3, "sampling index");
        const int32_t shift = r.version == 1 ? 0 : r.version == 2 ? 1 : 2;
        require(r.sample_rate == BASE_RATES[sr] >> shift, "sample_rate", r.sample_rate, 0);
        require(r.mode == int32_t((h >> 6) & 3) && r.mode_extension == int32_t((h >> 4) & 3), "mode fields");
        require(r.channels == (r.mode == 3 ? 1 : 2), "channels", r.channels, r.mode);
        require(r.crc_present == int32_t(((h >> 16) & 1) ^ 1) && r.padding == int32_t((h >> 9) & 1) &&
                    r.private_bit == int32_t((h >> 8) & 1) && r.copyright == int32_t((h >> 3) & 1) &&
                    r.original == int32_t((h >> 2) & 1) && r.emphasis == int32_t(h & 3),
                "header flags");
        if (r.crc_present)
            require(r.crc == (r.crc_stored == r.crc_computed ? MP2L2DEC_CRC_OK : MP2L2DEC_CRC_MISMATCH), "crc status",
                    r.crc, 0);
        else
            require(r.crc == MP2L2DEC_CRC_NONE && r.crc_stored == 0 && r.crc_computed == 0, "no crc", r.crc, 0);
        require(r.announced_bytes >= 1, "announced_bytes", r.announced_bytes, 0);
        require(r.assembled_bytes >= 1 && r.assembled_bytes <= mp2l2::MAX_FRAME_BYTES &&
                    r.assembled_bytes >= std::min(r.announced_bytes, mp2l2::MAX_FRAME_BYTES) &&
                    r.assembled_bytes <= std::max(r.announced_bytes, 4),
                "assembled_bytes: the announced length cut at 1792, at least the header", r.assembled_bytes,
                r.announced_bytes);
        // What the policy made of the frame, and the bits of its audio data.
        const bool foreign = r.layer != 2 || r.version == 0;
        const bool skip = (policy_ & MP2L2DEC_POLICY_SKIP_FOREIGN) != 0 && foreign;
        const int32_t audio_bits = std::max(r.assembled_bytes * 8 - 32 - 16 * r.crc_present, 0);
        require(r.audio_bits == audio_bits, "audio_bits", r.audio_bits, audio_bits);
        require(skip ? r.side_info_bits == 0 && r.sample_bits == 0 : r.side_info_bits > 0 && r.sample_bits >= 0,
                "side_info_bits and sample_bits", r.side_info_bits, r.sample_bits);
        const bool overrun = r.side_info_bits + r.sample_bits > r.audio_bits;
        const int32_t disposition = skip                                                       ? MP2L2DEC_FRAME_SKIPPED
                                    : (policy_ & MP2L2DEC_POLICY_MUTE_OVERRUN) != 0 && overrun ? MP2L2DEC_FRAME_MUTED
                                                                                               : MP2L2DEC_FRAME_DECODED;
        require(r.disposition == disposition, "disposition", r.disposition, disposition);
        require(r.pcm_bytes == (skip ? 0 : 2304 * r.channels), "pcm_bytes", r.pcm_bytes, r.channels);
        require(r.pcm_offset == call_bytes_, "PCM of a call's frames back to back", r.pcm_offset, call_bytes_);
        ++frames_;
        next_at_ = r.position + uint64_t(r.assembled_bytes);
        call_bytes_ += r.pcm_bytes;
    }

    MP2L2_dec_State *st_;
    const uint8_t *stream_;
    size_t size_;
    bool reports_;
    uint32_t policy_;         // the instance's MP2L2DEC_POLICY_* flags
    uint64_t frames_ = 0;     // frames reported
    uint64_t next_at_ = 0;    // position behind the last reported frame
    int32_t call_bytes_ = 0;  // PCM reported in the current call
    uint64_t pcm_bytes_ = 0;  // PCM written over all calls
};

// One MP2L2_dec call on an exact copy of the chunk into a buffer sized exactly to its bound, with
// the checks every call must pass; the PCM is appended to `pcm`. Returns the descriptor.
inline MP2L2_dec_Output decode_chunk(MP2L2_dec_State *st, const uint8_t *chunk, size_t length,
                                     std::vector<int16_t> &pcm, StreamLedger *ledger = nullptr) {
    const auto copy = exact_copy(chunk, length);
    const size_t bound = dec_output_bound(length);
    MP2L2_dec_Output out;
    clear_description(out, arena().take(bound));
    if (ledger != nullptr) ledger->before_call();
    const int rc = without_allocation("MP2L2_dec allocates nothing",
                                      [&] { return MP2L2_dec(st, copy.get(), int32_t(length), &out); });
    require(rc == 0, "MP2L2_dec result", rc, 0);
    check_assembly(st);
    check_description(out);
    require(size_t(out.total_bytes) <= bound, "total_bytes within the bound", out.total_bytes, (long long)bound);
    if (ledger != nullptr) ledger->after_call(out.total_bytes);
    arena().give_back(size_t(out.total_bytes), &pcm);
    return out;
}

// Sets the budget of MP2L2_dec_Frame from MP2L2_dec_GetSize(size) and checks the figure. Sizes up
// to 65536 give budgets of 13824 to 774144 bytes: from three two-channel frames per call to far more
// than a chunk of 4 KB completes.
inline int32_t set_budget(MP2L2_dec_State *st, uint32_t size) {
    int32_t capacity = -1;
    const int rc = MP2L2_dec_GetSize(&st, size, &capacity);
    require(rc == 0, "MP2L2_dec_GetSize result", rc, 0);
    require(capacity == int32_t((size / 200 + 6) * 2304), "GetSize figure", capacity, size);
    require(mp2l2::settings_of(st).out_capacity == capacity, "out_capacity holds the figure",
            mp2l2::settings_of(st).out_capacity, capacity);
    return capacity;
}

// The checks of one MP2L2_dec_Frame or MP2L2_dec_Finish call into a buffer of exactly out_capacity
// bytes, `offered` bytes given to it.
inline void check_frame_call(const MP2L2_dec_State *st, const MP2L2_dec_FrameOutput &out, int32_t capacity,
                             int32_t offered) {
    check_assembly(st);
    check_description(out);
    require(out.reserved == UNTOUCHED, "reserved untouched");
    require(out.total_bytes <= capacity, "never more than out_capacity", out.total_bytes, capacity);
    require(out.total_samples * 2 == out.total_bytes, "total_samples = total_bytes / 2", out.total_samples,
            out.total_bytes);
    require(out.total_bytes >= 2304 * out.frame_count && out.total_bytes <= 4608 * out.frame_count,
            "total_bytes fits frame_count", out.total_bytes, out.frame_count);
    require(out.bytes_left >= 0 && out.bytes_left <= offered, "bytes_left within the chunk", out.bytes_left, offered);
    // The loop stops early only for lack of budget, right after a frame.
    if (out.bytes_left > 0)
        require(out.frame_count > 0 && capacity - out.total_bytes < mp2l2::MAX_FRAME_PCM_BYTES,
                "bytes left only when the budget ran out", out.bytes_left, capacity - out.total_bytes);
    require(mp2l2::settings_of(st).out_capacity == capacity, "MP2L2_dec_Frame keeps out_capacity",
            mp2l2::settings_of(st).out_capacity, capacity);
}

// Feeds one chunk to MP2L2_dec_Frame until it is consumed, as a host does (bytes_left passed again),
// appending the PCM; `calls` (when given) gets each call's descriptor fields.
inline void frame_chunk(MP2L2_dec_State *st, const uint8_t *chunk, size_t length, std::vector<int16_t> &pcm,
                        StreamLedger *ledger = nullptr, std::vector<int32_t> *calls = nullptr) {
    const auto copy = exact_copy(chunk, length);
    const uint8_t *p = copy.get();
    int32_t n = int32_t(length);
    while (n > 0) {
        const int32_t capacity = mp2l2::settings_of(st).out_capacity;
        MP2L2_dec_FrameOutput out;
        clear_description(out, arena().take(size_t(capacity)));
        out.reserved = UNTOUCHED;
        if (ledger != nullptr) ledger->before_call();
        const int rc =
            without_allocation("MP2L2_dec_Frame allocates nothing", [&] { return MP2L2_dec_Frame(st, p, n, &out); });
        require(rc == 0, "MP2L2_dec_Frame result", rc, 0);
        check_frame_call(st, out, capacity, n);
        if (ledger != nullptr) ledger->after_call(out.total_bytes);
        arena().give_back(size_t(out.total_bytes), &pcm);
        if (calls != nullptr)
            calls->insert(calls->end(),
                          {out.sample_rate_hz, out.total_bytes, out.num_channels, out.frame_count, out.bytes_left});
        p += n - out.bytes_left;
        n = out.bytes_left;
    }
}

// The end of the stream: MP2L2_dec_Finish until it decodes nothing more, each call into a buffer
// of exactly out_capacity bytes. Afterwards no frame that the bytes passed could complete is left:
// no bytes held for re-examination, and no measurement holding more than its header.
inline void finish_stream(MP2L2_dec_State *st, std::vector<int16_t> &pcm, StreamLedger *ledger = nullptr) {
    for (;;) {
        const int32_t capacity = mp2l2::settings_of(st).out_capacity;
        MP2L2_dec_FrameOutput out;
        clear_description(out, arena().take(size_t(capacity)));
        out.reserved = UNTOUCHED;
        out.bytes_left = UNTOUCHED;
        if (ledger != nullptr) ledger->before_call();
        const int rc =
            without_allocation("MP2L2_dec_Finish allocates nothing", [&] { return MP2L2_dec_Finish(st, &out); });
        require(rc == 0, "MP2L2_dec_Finish result", rc, 0);
        check_frame_call(st, out, capacity, 0);
        if (ledger != nullptr) ledger->after_call(out.total_bytes);
        arena().give_back(size_t(out.total_bytes), &pcm);
        if (out.frame_count == 0) break;
    }
    const mp2l2::Assembler &a = mp2l2::assembly_of(st);
    require(a.queue_len == 0, "nothing left waiting in the queue after the end", a.queue_len, 0);
    require(!(a.frame_size > 0 && a.fill_ptr - a.frame_start >= a.frame_size),
            "no complete frame left waiting after the end");
    require(a.frame_size != -1 || a.fill_ptr - a.frame_start <= 4, "no measurement left to complete",
            a.fill_ptr - a.frame_start, 4);
}

inline void require_same_pcm(const std::vector<int16_t> &a, const std::vector<int16_t> &b, const char *what) {
    require(a.size() == b.size(), what, (long long)a.size(), (long long)b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) fail(what, (long long)i, (long long)a[i] - b[i]);
}

}  // namespace mp2l2_fuzz
