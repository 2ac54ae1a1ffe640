// MP2L2_dec_Frame with fuzzer-chosen budgets (MP2L2_dec_GetSize with fuzzer-chosen sizes, also
// changed between chunks) into buffers with room for exactly out_capacity bytes, with frame reports
// registered and checked, under a fuzzer-chosen frame policy. Whatever the budget leaves unconsumed
// is fed again, as a host does; at
// the end MP2L2_dec_Finish completes what the bytes passed can still complete. The PCM must equal
// MP2L2_dec's on the same bytes (an instance without reports, finished the same way), and neither
// may exceed the whole-stream figure of PCM per input byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace mp2l2_fuzz;
    if (size == 0 || size > LONGEST_INPUT) return 0;
    Input in{data, 0, size};
    MP2L2_dec_State *framed = new_instance();
    MP2L2_dec_State *plain = new_instance();
    const uint32_t first_budget = in.control16() + 1;
    const uint32_t policy = in.control() & 3u;  // MP2L2DEC_POLICY_* flags
    set_budget(framed, first_budget);
    // Stream bytes are taken from the front only: positions in the reports index `data`.
    StreamLedger framed_ledger(framed, data, size, true, policy);
    StreamLedger plain_ledger(plain, data, size, false, policy);
    std::vector<int16_t> by_frame, by_dec;
    while (in.stream_left() > 0) {
        const uint8_t c = in.control();
        if (c >= 0xC0 && c != 0xFF) set_budget(framed, in.control16() + 1);
        const size_t n = in.chunk_length();
        if (n == 0) break;
        frame_chunk(framed, data + in.pos, n, by_frame, &framed_ledger);
        decode_chunk(plain, data + in.pos, n, by_dec, &plain_ledger);
        in.pos += n;
    }
    // The plain instance needs a budget for MP2L2_dec_Finish; MP2L2_dec never reads it.
    set_budget(plain, first_budget);
    finish_stream(framed, by_frame, &framed_ledger);
    finish_stream(plain, by_dec, &plain_ledger);
    free_instance(framed);
    free_instance(plain);
    require_same_pcm(by_frame, by_dec, "MP2L2_dec_Frame PCM equals MP2L2_dec PCM");
    return 0;
}
