// The library's calls as the fuzz targets make them: new and released instances with guarded
// areas, MP2L2_dec, MP2L2_dec_Frame and MP2L2_dec_Finish on exact copies into exactly sized
// buffers, each followed by the checks every call must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/driver.h"
#include "fuzz_checks.h"
#include "fuzz_input.h"
#include "fuzz_ledger.h"
#include "fuzz_memory.h"
#include "mp2l2dec.h"
#include "test_hooks.h"

namespace mp2l2_fuzz {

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
