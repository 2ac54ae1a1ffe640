// One instance kept across all inputs. Each input first decodes a fuzzer-chosen prefix on it, from
// whatever state earlier inputs left; then MP2L2_dec_reset or MP2L2_dec_flush must make it equal,
// field by field, to a new instance, and it must decode the rest exactly as a new instance does.
//
// The prefix decode depends on earlier inputs, so a crash there may need the inputs before it to
// replay; everything after the reset depends on this input alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_calls.h"

namespace {

using namespace mp2l2_fuzz;

MP2L2_dec_State *reused = nullptr;

// The record's bytes but for its pointers into itself (and the path, the same for both), so that
// two instances compare.
std::vector<uint8_t> normalised(MP2L2_dec_State *st) {
    unguard_area(st);
    std::vector<uint8_t> bytes = mp2l2::instance_image(st);
    guard_area(st);
    return bytes;
}

// Feeds one chunk by MP2L2_dec or by MP2L2_dec_Frame (re-feeding what the budget leaves).
void feed(MP2L2_dec_State *st, const uint8_t *chunk, size_t n, bool by_frame, std::vector<int16_t> &pcm,
          std::vector<int32_t> &report) {
    if (!by_frame) {
        const MP2L2_dec_Output out = decode_chunk(st, chunk, n, pcm);
        report.insert(report.end(), {out.sample_rate_hz, out.total_bytes, out.num_channels});
        return;
    }
    frame_chunk(st, chunk, n, pcm, nullptr, &report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > LONGEST_INPUT) return 0;
    if (reused == nullptr) reused = new_instance();
    Input in{data, 0, size};
    const uint8_t how = in.control();
    const bool by_frame = (how & 1) != 0;
    const bool flush = (how & 2) != 0;
    const uint32_t budget_size = in.control16() + 1;
    const size_t prefix = in.control16() % (in.stream_left() + 1);

    // Dirty the instance further: a prefix fed in chunks, with or without a budget of its own.
    std::vector<int16_t> scratch;
    std::vector<int32_t> scratch_report;
    if ((how & 4) != 0) {
        int32_t capacity;
        require(MP2L2_dec_GetSize(&reused, budget_size, &capacity) == 0, "MP2L2_dec_GetSize");
    }
    const size_t stop = in.pos + prefix;
    while (in.pos < stop) {
        size_t n = in.chunk_length();
        if (n > stop - in.pos) n = stop - in.pos;
        if (n == 0) break;
        feed(reused, data + in.pos, n, by_frame && mp2l2::settings_of(reused).out_capacity > 0, scratch,
             scratch_report);
        in.pos += n;
    }

    unguard_area(reused);
    const int rc = without_allocation("reset and flush allocate nothing",
                                      [&] { return flush ? MP2L2_dec_flush(reused) : MP2L2_dec_reset(reused); });
    require(rc == 0, "reset/flush result", rc, 0);
    guard_area(reused);
    MP2L2_dec_State *fresh = new_instance();
    require(normalised(reused) == normalised(fresh), "a reset instance equals a new one");

    // No budget after a reset: MP2L2_dec_Frame consumes nothing and changes nothing.
    if (in.stream_left() > 0) {
        MP2L2_dec_FrameOutput out;
        clear_description(out, arena().take(0));
        const int32_t n = int32_t(in.stream_left());
        require(MP2L2_dec_Frame(reused, data + in.pos, n, &out) == 0, "MP2L2_dec_Frame result");
        require(out.frame_count == 0 && out.total_samples == 0 && out.total_bytes == 0 && out.bytes_left == n,
                "no budget, no decoding", out.bytes_left, n);
        arena().give_back(0, nullptr);
        require(normalised(reused) == normalised(fresh), "a call without budget leaves the instance as it was");
    }

    if (by_frame) {
        int32_t a, b;
        require(MP2L2_dec_GetSize(&reused, budget_size, &a) == 0 && MP2L2_dec_GetSize(&fresh, budget_size, &b) == 0,
                "MP2L2_dec_GetSize");
    }
    std::vector<int16_t> pcm_reused, pcm_fresh;
    std::vector<int32_t> report_reused, report_fresh;
    while (in.stream_left() > 0) {
        const size_t n = in.chunk_length();
        if (n == 0) break;
        feed(reused, data + in.pos, n, by_frame, pcm_reused, report_reused);
        feed(fresh, data + in.pos, n, by_frame, pcm_fresh, report_fresh);
        in.pos += n;
    }
    free_instance(fresh);
    require_same_pcm(pcm_reused, pcm_fresh, "a reset instance decodes like a new one");
    require(report_reused == report_fresh, "a reset instance reports like a new one");
    return 0;
}
