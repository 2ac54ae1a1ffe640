// Long streams, 64 KiB to 96 KiB: the fuzzer's bytes are a pattern and a recipe for filling the
// stream with it, so that a short input reaches stream positions, runs of passed-over bytes, chunks
// and outputs beyond 64 KiB (the other targets stop at 64 KiB of input). The recipe (control bytes):
//   - the stream's length, 65537 to 98304 bytes (longer ones add nothing but time: the 4-byte
//     frames of a hostile stream take seconds per execution under the sanitizers);
//   - how the pattern fills it: repeated with a gap of a fill byte between repetitions, or a run of
//     the fill byte before it (a long run of junk before a stream), or the pattern at both ends
//     with the fill between;
//   - a seed for the chunk lengths: 1 to 96 bytes, up to 4 KiB, up to 96 KiB, or all that is left;
//   - the budget of MP2L2_dec_Frame.
// The stream goes to MP2L2_dec in those chunks (reports registered and checked, each output buffer
// exactly its bound) and to MP2L2_dec_Frame in other chunks; both are finished with
// MP2L2_dec_Finish and must give the same PCM (compared by a running digest, as the PCM of a long
// hostile stream runs to hundreds of megabytes), within the whole-stream figure of PCM per input byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_calls.h"

namespace {

using namespace mp2l2_fuzz;

constexpr size_t SHORTEST = 65537;

// splitmix64: chunk lengths from a seed, so that the few control bytes cut a long stream anywhere.
struct ChunkLengths {
    uint64_t state;

    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    size_t length(size_t left) {
        const uint64_t r = next();
        const uint64_t kind = r % 16;
        const uint64_t v = r >> 8;
        const size_t n = kind < 7 ? 1 + v % 96 : kind < 12 ? 1 + v % 4096 : kind < 15 ? 1 + v % 98304 : left;
        return n < left ? n : left;
    }
};

std::vector<uint8_t> expand(const uint8_t *pattern, size_t pattern_size, size_t length, uint8_t mode, size_t gap,
                            uint8_t fill) {
    std::vector<uint8_t> s;
    s.reserve(length);
    const std::vector<uint8_t> p =
        pattern_size > 0 ? std::vector<uint8_t>(pattern, pattern + pattern_size) : std::vector<uint8_t>{fill};
    auto put = [&](const std::vector<uint8_t> &b) {
        for (size_t i = 0; i < b.size() && s.size() < length; ++i) s.push_back(b[i]);
    };
    switch (mode % 3) {
        case 0:  // the pattern again and again, `gap` fill bytes between
            while (s.size() < length) {
                put(p);
                for (size_t i = 0; i < gap && s.size() < length; ++i) s.push_back(fill);
            }
            break;
        case 1:  // a long run of the fill byte, then the pattern
            s.assign(length > p.size() ? length - p.size() : 0, fill);
            put(p);
            break;
        default:  // the pattern, the fill, the pattern
            put(p);
            while (s.size() + p.size() < length) s.push_back(fill);
            put(p);
            while (s.size() < length) s.push_back(fill);
            break;
    }
    return s;
}

// FNV-1a over the samples, with their count.
struct Digest {
    uint64_t hash = 0xCBF29CE484222325ull;
    uint64_t samples = 0;

    void add(std::vector<int16_t> &pcm) {
        for (int16_t v : pcm) {
            hash = (hash ^ uint16_t(v)) * 0x100000001B3ull;
        }
        samples += pcm.size();
        pcm.clear();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > LONGEST_INPUT) return 0;
    Input in{data, 0, size};
    const size_t length = SHORTEST + in.control16() % 32768;
    const uint8_t mode = in.control();
    const size_t gap = in.control16() % 4096;
    const uint8_t fill = in.control();
    const uint64_t seed = in.control16();
    const uint32_t budget = in.control16() + 1;
    const uint32_t policy = in.control() & 3u;  // MP2L2DEC_POLICY_* flags
    const std::vector<uint8_t> stream = expand(data + in.pos, in.stream_left(), length, mode, gap, fill);

    MP2L2_dec_State *plain = new_instance();
    StreamLedger plain_ledger(plain, stream.data(), stream.size(), true, policy);
    std::vector<int16_t> pcm;
    Digest by_dec;
    ChunkLengths cuts{seed};
    for (size_t pos = 0; pos < stream.size();) {
        const size_t n = cuts.length(stream.size() - pos);
        decode_chunk(plain, stream.data() + pos, n, pcm, &plain_ledger);
        by_dec.add(pcm);
        pos += n;
    }
    set_budget(plain, budget);
    finish_stream(plain, pcm, &plain_ledger);
    by_dec.add(pcm);
    free_instance(plain);

    MP2L2_dec_State *framed = new_instance();
    set_budget(framed, budget);
    StreamLedger framed_ledger(framed, stream.data(), stream.size(), false, policy);
    Digest by_frame;
    ChunkLengths other_cuts{seed ^ 0x5A5A5A5Aull};
    for (size_t pos = 0; pos < stream.size();) {
        const size_t n = other_cuts.length(stream.size() - pos);
        frame_chunk(framed, stream.data() + pos, n, pcm, &framed_ledger);
        by_frame.add(pcm);
        pos += n;
    }
    finish_stream(framed, pcm, &framed_ledger);
    by_frame.add(pcm);
    free_instance(framed);

    require(by_frame.samples == by_dec.samples, "MP2L2_dec_Frame gives as many samples as MP2L2_dec",
            (long long)by_frame.samples, (long long)by_dec.samples);
    require(by_frame.hash == by_dec.hash, "MP2L2_dec_Frame PCM equals MP2L2_dec PCM");
    return 0;
}
