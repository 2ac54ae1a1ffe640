// The fuzzer's bytes, cut into fuzzer-chosen chunks, decoded on every decoding path that this build
// and CPU support (plain, SSE2, AVX2, AVX-512) in both arithmetics, each by an instance set to that
// path and arithmetic: every path must give the plain path's PCM of the arithmetic bit for bit and
// leave the instance in the same state, on damaged input as on clean. Each path runs with the same
// exact-size chunks and output bounds as the stream target.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_calls.h"
#include "test_hooks.h"

namespace {

using namespace mp2l2_fuzz;
using mp2l2::Arch;

struct Outcome {
    std::vector<int16_t> pcm;
    std::vector<int32_t> report;  // per call: total_bytes, sample_rate_hz, num_channels
    std::vector<uint8_t> state;   // the instance's synthesis state at the end
};

Outcome decode_on(Arch path, int32_t arithmetic, const uint8_t *data, size_t size) {
    Input in{data, 0, size};
    MP2L2_dec_State *st = new_instance();
    require(mp2l2::set_instance_arch(st, path), "path available", int(path), 0);
    require(MP2L2_dec_SetArithmetic(st, arithmetic) == 0, "arithmetic chosen", arithmetic, 0);
    Outcome o;
    while (in.stream_left() > 0) {
        const size_t n = in.chunk_length();
        if (n == 0) break;
        const MP2L2_dec_Output out = decode_chunk(st, data + in.pos, n, o.pcm);
        o.report.insert(o.report.end(), {out.total_bytes, out.sample_rate_hz, out.num_channels});
        in.pos += n;
    }
    auto keep = [&o](const void *p, size_t bytes) {
        const auto *b = static_cast<const uint8_t *>(p);
        o.state.insert(o.state.end(), b, b + bytes);
    };
    const mp2l2::SynthState &synth = mp2l2::synthesis_of(st);
    keep(synth.ring, sizeof synth.ring);
    keep(synth.pos, sizeof synth.pos);
    keep(&synth.round_carry, sizeof synth.round_carry);
    keep(synth.accurate_ring, sizeof synth.accurate_ring);
    free_instance(st);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > LONGEST_INPUT) return 0;
    for (int32_t arithmetic : {MP2L2DEC_ARITHMETIC_LEGACY, MP2L2DEC_ARITHMETIC_ACCURATE}) {
        const Outcome plain = decode_on(Arch::plain, arithmetic, data, size);
        for (Arch p : mp2l2::ALL_PATHS) {
            if (p == Arch::plain || !mp2l2::arch_supported(p)) continue;
            const Outcome fast = decode_on(p, arithmetic, data, size);
            require_same_pcm(fast.pcm, plain.pcm, "a fast path decodes the plain path's PCM");
            require(fast.report == plain.report, "a fast path reports as the plain path", int(p), arithmetic);
            require(fast.state == plain.state, "a fast path leaves the plain path's synthesis state", int(p),
                    arithmetic);
        }
    }
    return 0;
}
