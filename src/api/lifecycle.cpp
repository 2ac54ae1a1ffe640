// Instance lifecycle: the six exports that create, reset, size and release a decoder.
#include "api/lifecycle.h"

#include <cstdlib>
#include <cstring>

#include "instance.h"
#include "mp2l2dec.h"
#include "simd/dispatch.h"
#include "tables/shared_tables.h"
#include "test_hooks.h"

namespace mp2l2 {

namespace {
// Null selects std::malloc. Since MP2L2_dec_deInit releases with std::free, a replacement must
// return memory that std::free accepts.
AllocFn state_allocator = nullptr;
constexpr char VERSION_TEXT[] = "726362";
}  // namespace

void set_state_allocator(AllocFn alloc) { state_allocator = alloc; }

void resolve_kernels(MP2L2_dec_State *st) {
    st->kernels = frame_kernels(Arch(st->settings.arch), Arithmetic(st->settings.arithmetic));
}

void state_reset(MP2L2_dec_State *st) {
    const MP2L2_dec_State::Settings kept = st->settings;
    const FrameKernels kernels = st->kernels;
    std::memset(st, 0, sizeof *st);
    st->settings = kept;
    st->kernels = kernels;
    assembler_start(st->assembly);
}

}  // namespace mp2l2

extern "C" {

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_init(MP2L2_dec_State **handle) {
    if (handle == nullptr) return -1;
    void *mem =
        mp2l2::state_allocator ? mp2l2::state_allocator(sizeof(MP2L2_dec_State)) : std::malloc(sizeof(MP2L2_dec_State));
    auto *st = static_cast<MP2L2_dec_State *>(mem);
    *handle = st;
    if (st == nullptr) return -2;
    std::memset(st, 0, sizeof *st);
    mp2l2::ensure_shared_tables();
    mp2l2::assembler_start(st->assembly);
    st->settings.arch = int32_t(mp2l2::arch_for_new_instance());
    mp2l2::resolve_kernels(st);
    return 0;
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_reset(MP2L2_dec_State *handle) {
    if (handle == nullptr) return -1;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    mp2l2::state_reset(handle);
    return 0;
}

// Held bytes are dropped without being decoded, so MP2L2_dec_Finish must come first if a last
// free-format frame is wanted.
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_flush(MP2L2_dec_State *handle) {
    if (handle == nullptr) return -1;
    return MP2L2_dec_reset(handle);
}

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_deInit(MP2L2_dec_State *handle) {
    if (handle == nullptr) return -1;
    // From inside the instance's own callback the running call still needs the instance.
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    std::free(handle);
    return 0;
}

MP2L2DEC_API const char *MP2L2DEC_CALL MP2L2_dec_GetVersion(void) { return mp2l2::VERSION_TEXT; }

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_GetSize(MP2L2_dec_State **handle, uint32_t input_size, int32_t *result) {
    if (handle == nullptr) return -1;
    if (input_size == 0) return -2;
    if (*handle == nullptr || result == nullptr) return -1;
    // A budget changed under a running MP2L2_dec_Frame would break its bound.
    if ((*handle)->in_callback) return MP2L2DEC_ERR_REENTRY;
    // (size / 200 + 6) x 2304 overflows int32 from 186412400 bytes on; such sizes get the largest
    // multiple of 4608 that fits, so the budget still covers whole two-channel frames.
    const uint64_t figure = (uint64_t(input_size / 200u) + 6u) * 2304u;
    constexpr uint64_t LARGEST = (uint64_t(INT32_MAX) / 4608u) * 4608u;
    const int32_t capacity = int32_t(figure > uint64_t(INT32_MAX) ? LARGEST : figure);
    (*handle)->out_capacity = capacity;
    *result = capacity;
    return 0;
}

}  // extern "C"
