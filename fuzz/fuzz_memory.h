// What the fuzz targets have AddressSanitizer watch: the parts of the assembly area that no frame
// may occupy, the heap allocations of the library's calls (none while decoding), and output
// buffers exactly as large as a call may write. Without the sanitizer the guards are patterns
// checked after each call, and the allocation count stays 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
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

}  // namespace mp2l2_fuzz
