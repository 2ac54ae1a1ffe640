// This library, through its two decoding calls, fed in chunks of CHUNK_BYTES like any host.
#include <cstring>

#include "alloc_hook.h"
#include "decoders.h"
#include "mp2l2dec.h"
#include "test_hooks.h"

namespace bench {

namespace {

// One instance with the GetSize figure for a chunk as its output room (MP2L2_dec writes without a
// bound of its own, and the figure covers one chunk; for MP2L2_dec_Frame it is the budget), on
// the given path (-1: the one it takes at init) and in the given arithmetic. feed decodes the
// whole stream and returns an error text or nullptr; its allocations are counted.
template <class Feed>
DecodeResult with_instance(Feed feed, int path = -1, int32_t arithmetic = MP2L2DEC_ARITHMETIC_LEGACY) {
    DecodeResult r;
    MP2L2_dec_State *dec = nullptr;
    if (MP2L2_dec_init(&dec) != 0) {
        r.error = "MP2L2_dec_init failed";
        return r;
    }
    if (MP2L2_dec_SetArithmetic(dec, arithmetic) != 0) {
        MP2L2_dec_deInit(dec);
        r.error = "MP2L2_dec_SetArithmetic failed";
        return r;
    }
    if (path >= 0 && !mp2l2::set_instance_arch(dec, mp2l2::Arch(path))) {
        MP2L2_dec_deInit(dec);
        r.error = "path not available";
        return r;
    }
    int32_t room = 0;
    MP2L2_dec_GetSize(&dec, uint32_t(CHUNK_BYTES), &room);
    std::vector<int16_t> pcm(size_t(room) / 2);
    const char *error = nullptr;
    {
        AllocScope scope;
        error = feed(dec, pcm.data());
        r.allocs = scope.count();
    }
    MP2L2_dec_deInit(dec);
    if (error) r.error = error;
    r.ok = r.error.empty();
    return r;
}

}  // namespace

DecodeResult decode_mp2l2dec_on_path(int path, const StreamData &s, Sink &sink, int32_t arithmetic) {
    return with_instance(
        [&](MP2L2_dec_State *dec, int16_t *pcm) -> const char * {
            for (size_t at = 0; at < s.size; at += CHUNK_BYTES) {
                const size_t n = s.size - at < CHUNK_BYTES ? s.size - at : CHUNK_BYTES;
                MP2L2_dec_Output out{};
                out.buffer = pcm;
                if (MP2L2_dec(dec, s.data + at, int32_t(n), &out) != 0) return "MP2L2_dec failed";
                sink.put(pcm, size_t(out.total_bytes) / 2);
            }
            return nullptr;
        },
        path, arithmetic);
}

DecodeResult decode_mp2l2dec(const StreamData &s, Sink &sink) {
    return decode_mp2l2dec_on_path(-1, s, sink, MP2L2DEC_ARITHMETIC_LEGACY);
}

DecodeResult decode_mp2l2dec_frame(const StreamData &s, Sink &sink) {
    return with_instance([&](MP2L2_dec_State *dec, int16_t *pcm) -> const char * {
        size_t at = 0;
        while (at < s.size) {
            const size_t n = s.size - at < CHUNK_BYTES ? s.size - at : CHUNK_BYTES;
            MP2L2_dec_FrameOutput out{};
            out.buffer = pcm;
            if (MP2L2_dec_Frame(dec, s.data + at, int32_t(n), &out) != 0) return "MP2L2_dec_Frame failed";
            sink.put(pcm, size_t(out.total_samples));
            const size_t used = n - size_t(out.bytes_left);
            if (used == 0 && out.frame_count == 0) return "MP2L2_dec_Frame made no progress";
            at += used;
        }
        return nullptr;
    });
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
