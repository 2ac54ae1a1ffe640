// The arithmetic of an instance's output: the extension call that chooses it.
#include "api/lifecycle.h"
#include "instance.h"
#include "mp2l2dec.h"
#include "simd/dispatch.h"

extern "C" {

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_SetArithmetic(MP2L2_dec_State *handle, int32_t arithmetic) {
    if (handle == nullptr) return MP2L2DEC_ERR_NULL;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    if (arithmetic != MP2L2DEC_ARITHMETIC_LEGACY && arithmetic != MP2L2DEC_ARITHMETIC_ACCURATE)
        return MP2L2DEC_ERR_ARGUMENT;
    // The synthesis history and the frame being assembled belong to the arithmetic in force.
    if (handle->assembly.consumed != 0) return MP2L2DEC_ERR_TOO_LATE;
    static_assert(int32_t(mp2l2::Arithmetic::legacy) == MP2L2DEC_ARITHMETIC_LEGACY &&
                  int32_t(mp2l2::Arithmetic::accurate) == MP2L2DEC_ARITHMETIC_ACCURATE);
    handle->settings.arithmetic = arithmetic;
    mp2l2::resolve_kernels(handle);
    return MP2L2DEC_OK;
}

}  // extern "C"
