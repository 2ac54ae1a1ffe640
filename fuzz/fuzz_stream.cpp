// MP2L2_dec over the fuzzer's bytes, cut into chunks of fuzzer-chosen lengths, with frame reports
// registered and checked, under a fuzzer-chosen frame policy. Every chunk is an exact heap copy and
// every output buffer has room for exactly what the call may write (MP2L2DEC_ROOM_BYTES, see
// dec_output_bound), so a read past a chunk or a write past the room is caught. The same bytes
// given as one chunk to a fresh instance without reports must decode to the same PCM, both
// finished.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace mp2l2_fuzz;
    if (size == 0 || size > LONGEST_INPUT) return 0;
    Input in{data, 0, size};
    const uint32_t policy = in.control() & 3u;  // MP2L2DEC_POLICY_* flags
    MP2L2_dec_State *st = new_instance();
    StreamLedger ledger(st, data, size, true, policy);
    std::vector<int16_t> chunked;
    while (in.stream_left() > 0) {
        const size_t n = in.chunk_length();
        if (n == 0) break;
        decode_chunk(st, data + in.pos, n, chunked, &ledger);
        in.pos += n;
    }
    // Frames that held bytes complete beyond a call's room come out later, at the latest here.
    set_budget(st, 1);
    finish_stream(st, chunked, &ledger);
    free_instance(st);

    // Where the host cuts the stream must not change the samples.
    MP2L2_dec_State *whole = new_instance();
    require(MP2L2_dec_SetFramePolicy(whole, policy) == 0, "policy set");
    std::vector<int16_t> once;
    if (in.end > 0) decode_chunk(whole, data, in.end, once);
    set_budget(whole, 1);
    finish_stream(whole, once);
    free_instance(whole);
    require_same_pcm(chunked, once, "chunked PCM equals single-chunk PCM");
    return 0;
}
