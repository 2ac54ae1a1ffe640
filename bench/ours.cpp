// This library, through the C++ header (mp2l2dec.hpp) a host would use: decode() into a buffer of
// the room it documents (MP2L2_dec per chunk) and decode_some() into a budget (MP2L2_dec_Frame),
// fed in chunks of CHUNK_BYTES.
#include <cstring>

#include "alloc_hook.h"
#include "decoders.h"
#include "mp2l2dec.hpp"
#include "test_hooks.h"

namespace bench {

namespace {

// One Decoder on the given path (-1: the one it takes when created) and in the given arithmetic,
// with a buffer of `samples`. feed decodes the whole stream and returns an error text or nullptr;
// its allocations are counted.
template <class Feed>
DecodeResult with_decoder(Feed feed, size_t samples, int path = -1, int32_t arithmetic = MP2L2DEC_ARITHMETIC_LEGACY) {
    DecodeResult r;
    mp2l2dec::Decoder dec;
    if (!dec) {
        r.error = "the decoder's creation failed";
        return r;
    }
    if (dec.set_arithmetic(mp2l2dec::Arithmetic(arithmetic)) != mp2l2dec::Status::ok) {
        r.error = "set_arithmetic failed";
        return r;
    }
    if (path >= 0 && !mp2l2::set_instance_arch(dec.handle(), mp2l2::Arch(path))) {
        r.error = "path not available";
        return r;
    }
    std::vector<int16_t> pcm(samples);
    const char *error = nullptr;
    {
        AllocScope scope;
        error = feed(dec, pcm);
        r.allocs = scope.count();
    }
    if (error) r.error = error;
    r.ok = r.error.empty();
    return r;
}

}  // namespace

DecodeResult decode_mp2l2dec_on_path(int path, const StreamData &s, Sink &sink, int32_t arithmetic) {
    return with_decoder(
        [&](mp2l2dec::Decoder &dec, std::vector<int16_t> &pcm) -> const char * {
            for (size_t at = 0; at < s.size; at += CHUNK_BYTES) {
                const size_t n = s.size - at < CHUNK_BYTES ? s.size - at : CHUNK_BYTES;
                const mp2l2dec::Decoded d = dec.decode(s.data + at, n, pcm.data(), pcm.size());
                if (!d) return "decode failed";
                sink.put(pcm.data(), d.samples);
            }
            return nullptr;
        },
        mp2l2dec::room_samples(CHUNK_BYTES), path, arithmetic);
}

DecodeResult decode_mp2l2dec(const StreamData &s, Sink &sink) {
    return decode_mp2l2dec_on_path(-1, s, sink, MP2L2DEC_ARITHMETIC_LEGACY);
}

DecodeResult decode_mp2l2dec_frame(const StreamData &s, Sink &sink) {
    // The budget MP2L2_dec_GetSize grants a chunk: (CHUNK_BYTES / 200 + 6) x 2304 bytes.
    return with_decoder(
        [&](mp2l2dec::Decoder &dec, std::vector<int16_t> &pcm) -> const char * {
            size_t at = 0;
            while (at < s.size) {
                const size_t n = s.size - at < CHUNK_BYTES ? s.size - at : CHUNK_BYTES;
                const mp2l2dec::Decoded d = dec.decode_some(s.data + at, n, pcm.data(), pcm.size());
                if (!d) return "decode_some failed";
                sink.put(pcm.data(), d.samples);
                if (d.consumed == 0 && d.frames == 0) return "decode_some made no progress";
                at += d.consumed;
            }
            return nullptr;
        },
        (CHUNK_BYTES / 200 + 6) * 1152);
}

size_t mp2l2dec_instance_bytes() { return mp2l2::instance_bytes(); }

}  // namespace bench

namespace bench {

std::vector<PathInfo> mp2l2dec_other_paths() {
    const mp2l2::Arch taken = mp2l2::arch_for_new_instance();
    std::vector<PathInfo> paths;
    for (int a = mp2l2::ARCH_COUNT - 1; a >= 0; --a)
        if (mp2l2::Arch(a) != taken && mp2l2::arch_supported(mp2l2::Arch(a)))
            paths.push_back({a, mp2l2::arch_name(mp2l2::Arch(a))});
    return paths;
}

std::string mp2l2dec_path_name() { return mp2l2::arch_name(mp2l2::arch_for_new_instance()); }

}  // namespace bench
