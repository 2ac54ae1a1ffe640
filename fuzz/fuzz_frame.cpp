// MP2L2_dec_Frame with fuzzer-chosen budgets (MP2L2_dec_GetSize with fuzzer-chosen sizes, also
// changed between chunks) into buffers with room for exactly out_capacity bytes. Whatever the budget leaves
// unconsumed is fed again, as a host does; the PCM must equal MP2L2_dec's on the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace mp2l2_fuzz;

// Sizes up to 65536 give budgets of 13824 to 774144 bytes: from three two-channel frames per call
// to far more than any chunk here completes.
int32_t set_budget(MP2L2_dec_State *st, uint32_t size) {
    int32_t capacity = -1;
    const int rc = MP2L2_dec_GetSize(&st, size, &capacity);
    require(rc == 0, "MP2L2_dec_GetSize result", rc, 0);
    require(capacity == int32_t((size / 200 + 6) * 2304), "GetSize figure", capacity, size);
    require(st->out_capacity == capacity, "out_capacity holds the figure", st->out_capacity, capacity);
    return capacity;
}

// Feeds one chunk to MP2L2_dec_Frame until it is consumed, appending the PCM.
void frame_chunk(MP2L2_dec_State *st, const uint8_t *chunk, size_t length, std::vector<int16_t> &pcm) {
    const auto copy = exact_copy(chunk, length);
    const uint8_t *p = copy.get();
    int32_t n = int32_t(length);
    while (n > 0) {
        const int32_t capacity = st->out_capacity;
        MP2L2_dec_FrameOutput out;
        clear_description(out, arena().take(size_t(capacity)));
        out.reserved = UNTOUCHED;
        const int rc = without_allocation("MP2L2_dec_Frame allocates nothing",
                                          [&] { return MP2L2_dec_Frame(st, p, n, &out); });
        require(rc == 0, "MP2L2_dec_Frame result", rc, 0);
        check_assembly(st);
        check_description(out);
        require(out.reserved == UNTOUCHED, "reserved untouched");
        require(out.total_bytes <= capacity, "never more than out_capacity", out.total_bytes, capacity);
        require(out.total_samples * 2 == out.total_bytes, "total_samples = total_bytes / 2", out.total_samples,
                out.total_bytes);
        require(out.total_bytes >= 2304 * out.frame_count && out.total_bytes <= 4608 * out.frame_count,
                "total_bytes fits frame_count", out.total_bytes, out.frame_count);
        require(out.bytes_left >= 0 && out.bytes_left <= n, "bytes_left within the chunk", out.bytes_left, n);
        // The loop stops early only for lack of budget, right after a frame.
        if (out.bytes_left > 0)
            require(out.frame_count > 0 && capacity - out.total_bytes < mp2l2::MAX_FRAME_PCM_BYTES,
                    "bytes left only when the budget ran out", out.bytes_left, capacity - out.total_bytes);
        require(st->out_capacity == capacity, "MP2L2_dec_Frame keeps out_capacity", st->out_capacity, capacity);
        arena().give_back(size_t(out.total_bytes), &pcm);
        p += n - out.bytes_left;
        n = out.bytes_left;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > LONGEST_INPUT) return 0;
    Input in{data, 0, size};
    MP2L2_dec_State *framed = new_instance();
    MP2L2_dec_State *plain = new_instance();
    set_budget(framed, in.control16() + 1);
    std::vector<int16_t> by_frame, by_dec;
    while (in.stream_left() > 0) {
        const uint8_t c = in.control();
        if (c >= 0xC0 && c != 0xFF) set_budget(framed, in.control16() + 1);
        const size_t n = in.chunk_length();
        if (n == 0) break;
        frame_chunk(framed, data + in.pos, n, by_frame);
        decode_chunk(plain, data + in.pos, n, by_dec);
        in.pos += n;
    }
    free_instance(framed);
    free_instance(plain);
    require_same_pcm(by_frame, by_dec, "MP2L2_dec_Frame PCM equals MP2L2_dec PCM");
    return 0;
}
