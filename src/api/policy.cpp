// The frame policy of an instance: what becomes of frames that are not Layer II, and of frames
// whose audio data overruns them.
#include "instance.h"
#include "mp2l2dec.h"

extern "C" {

MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_SetFramePolicy(MP2L2_dec_State *handle, uint32_t policy) {
    if (handle == nullptr) return MP2L2DEC_ERR_NULL;
    if (handle->in_callback) return MP2L2DEC_ERR_REENTRY;
    constexpr uint32_t KNOWN = MP2L2DEC_POLICY_SKIP_FOREIGN | MP2L2DEC_POLICY_MUTE_OVERRUN;
    if ((policy & ~KNOWN) != 0) return MP2L2DEC_ERR_ARGUMENT;
    handle->settings.policy = policy;
    return MP2L2DEC_OK;
}

}  // extern "C"
