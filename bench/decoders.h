// The decoders under comparison, behind one calling form: decode a whole in-memory stream, fed in
// chunks as a host would feed it, into 16-bit interleaved PCM handed to a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "mp2l2dec.h"

namespace bench {

inline constexpr size_t CHUNK_BYTES = 4096;  // input chunk of every decoder that is fed in chunks
inline constexpr size_t STREAM_GUARD = 8;    // zero bytes kept readable after every stream (libmad)

struct StreamData {
    const uint8_t *data;  // followed by STREAM_GUARD zero bytes
    size_t size;
    int32_t rate;  // Hz
    int32_t channels;
    size_t samples = 0;  // 16-bit samples of the whole stream as this library decodes it (0: not known yet)
};

// Receives the PCM of every call: counts it, and keeps it when asked to (for the comparisons).
struct Sink {
    std::vector<int16_t> *keep = nullptr;
    int64_t samples = 0;  // 16-bit samples, all channels
    void put(const int16_t *p, size_t n) {
        samples += int64_t(n);
        if (keep) {
            // Keeping the PCM is the benchmark's own work: its allocations are not counted.
            const bool counting = alloc_counting;
            alloc_counting = false;
            keep->insert(keep->end(), p, p + n);
            alloc_counting = counting;
        }
    }
};

struct DecodeResult {
    bool ok = false;
    std::string error;
    long long allocs = 0;  // heap allocations during the decoding loop (setup and teardown excluded)
};

using DecodeFn = std::function<DecodeResult(const StreamData &, Sink &)>;

struct Decoder {
    std::string name;
    DecodeFn decode;
    bool ours;              // this library (the ratios are formed against the first of these)
    bool accurate = false;  // in its accurate arithmetic (compared with the first such row)
};

// This library: MP2L2_dec and MP2L2_dec_Frame on the path that a new instance takes (the best one
// that the CPU runs, or MP2L2DEC_CPU's), and MP2L2_dec on each other path that the CPU runs, the
// plain reference path among them (path: an index of mp2l2dec_paths(); -1: a new instance's), in
// the legacy or the accurate arithmetic (MP2L2DEC_ARITHMETIC_...).
DecodeResult decode_mp2l2dec(const StreamData &s, Sink &sink);
DecodeResult decode_mp2l2dec_frame(const StreamData &s, Sink &sink);
DecodeResult decode_mp2l2dec_on_path(int path, const StreamData &s, Sink &sink, int32_t arithmetic);
struct PathInfo {
    int path;
    std::string name;
};
std::vector<PathInfo> mp2l2dec_other_paths();  // fastest first
std::string mp2l2dec_path_name();              // of a new instance
size_t mp2l2dec_instance_bytes();

// Peers: libmpg123 (its default decoder), libavcodec's mp2 and mp2float, libmad.
DecodeResult decode_mpg123(const StreamData &s, Sink &sink);
DecodeResult decode_avcodec_mp2(const StreamData &s, Sink &sink);
DecodeResult decode_avcodec_mp2float(const StreamData &s, Sink &sink);
DecodeResult decode_mad(const StreamData &s, Sink &sink);
std::string mpg123_decoder_name();

// How a host feeds a decoder (host_patterns.cpp): chunks of `chunk` bytes, or one frame per call
// (frames: the offsets of the frames and of the stream's end), its output into one reused buffer
// or each call's into a new place of one buffer of the whole stream's PCM (expected_samples).
struct FeedPattern {
    size_t chunk = CHUNK_BYTES;
    const std::vector<size_t> *frames = nullptr;
    bool fresh_output = false;
    size_t expected_samples = 0;
};
DecodeResult decode_mp2l2dec_fed(const StreamData &s, Sink &sink, const FeedPattern &feed);
DecodeResult decode_mpg123_fed(const StreamData &s, Sink &sink, const FeedPattern &feed);

}  // namespace bench
