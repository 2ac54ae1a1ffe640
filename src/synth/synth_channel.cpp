// Path choice and the plain synthesis of a channel. The SIMD paths live in synth_sse2.cpp and
// synth_avx2.cpp; this file decides at run time which one serves.
#include "synth/synth_channel.h"

#include <atomic>

#include "layer2/decode_layer2.h"
#include "synth/synth_filter.h"
#include "synth/synth_simd.h"
#include "synth/window.h"

#if defined(__SSE2__) || defined(__x86_64__)
#define MP2L2_HAVE_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define MP2L2_HAVE_AVX2 1
#endif

namespace mp2l2 {

// Selects a decode path at run time and sends both whole-frame decoding and single-channel
// synthesis through it. The choice sits in one atomic, filled on first use with the best supported
// path or set explicitly beforehand, and it is read again on each call. The window tables built
// here rearrange SYNTH_WINDOW into coefficient pairs for vector multiply-add, so
// build_synth_fast_tables has to run before anything reads SYNTH_FAST.
SynthFastTables SYNTH_FAST;

void build_synth_fast_tables() {
    auto value = [](int32_t set, int32_t k, int32_t i) -> int16_t {
        const int16_t *w = SYNTH_WINDOW + 64 * k;
        switch (set) {
            case 0: return w[i];
            // Position 0 of set 1 and position 15 of set 3 have no coefficient of their own; a
            // zero makes their products vanish while the vectors stay full.
            case 1: return i == 0 ? int16_t(0) : int16_t(-w[32 - i]);
            case 2: return int16_t(-w[47 - i]);
            default: return i == 15 ? int16_t(0) : int16_t(-w[49 + i]);
        }
    };
    for (int32_t set = 0; set < 4; ++set)
        for (int32_t kp = 0; kp < 4; ++kp)
            for (int32_t i = 0; i < 16; ++i)
                for (int32_t e = 0; e < 2; ++e) {
                    // Products k = 2kp and 2kp + 1 sit side by side, so one multiply-add sums
                    // both.
                    const int16_t v = value(set, 2 * kp + e, i);
                    SYNTH_FAST.sse2[set][kp][i / 4][2 * (i % 4) + e] = v;
                    const int32_t q = i / 4;
                    // Row 0 takes positions 0-3 and 8-11, row 1 takes 4-7 and 12-15, the order
                    // that unpacking within 128-bit halves produces. Position 9 has q = 2, so it
                    // lands in row 0 at entries 10 and 11.
                    SYNTH_FAST.avx2[set][kp][q % 2][8 * (q / 2) + 2 * (i % 4) + e] = v;
                }
    // Unlike sets 1 to 3, these keep the window's own sign.
    for (int32_t k = 0; k < 8; ++k) SYNTH_FAST.q16[k] = SYNTH_WINDOW[48 + 64 * k];
}

namespace {

// -1 until first asked: then the best path, unless set_decode_path has chosen.
std::atomic<int32_t> active_path{-1};

// True only if the path is compiled in and, for AVX2, the running CPU has it.
bool supported(DecodePath path) {
    switch (path) {
        case DecodePath::plain: return true;
        case DecodePath::sse2:
#ifdef MP2L2_HAVE_SSE2
            return true;
#else
            return false;
#endif
        case DecodePath::avx2:
#ifdef MP2L2_HAVE_AVX2
            // libgcc's detection also checks that the system saves the AVX registers (XGETBV).
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

void synth_channel_plain(int16_t *ring, int32_t (*blocks)[32], int32_t nblocks, int32_t *pos, int32_t *carry,
                         int16_t *pcm, int32_t channel, int32_t channels) {
    // Samples are channels entries apart: with two channels, block 2 of channel 1 starts at pcm +
    // 1 + 2 * 64 = pcm + 129.
    for (int32_t n = 0; n < nblocks; ++n)
        synth_filter(ring, blocks[n], pos, SYNTH_WINDOW, carry, pcm + channel + n * 32 * channels, channels);
}

}  // namespace

DecodePath best_decode_path() {
    if (supported(DecodePath::avx2)) return DecodePath::avx2;
    if (supported(DecodePath::sse2)) return DecodePath::sse2;
    return DecodePath::plain;
}

DecodePath decode_path() {
    // Relaxed order is enough because no other data is published through this value.
    int32_t p = active_path.load(std::memory_order_relaxed);
    if (p < 0) {
        // Every thread that gets here computes the same value, so the race is harmless.
        p = int32_t(best_decode_path());
        active_path.store(p, std::memory_order_relaxed);
    }
    return DecodePath(p);
}

bool set_decode_path(DecodePath path) {
    // A refused path leaves the current choice untouched.
    if (!supported(path)) return false;
    active_path.store(int32_t(path), std::memory_order_relaxed);
    return true;
}

const char *decode_path_name(DecodePath path) {
    switch (path) {
        case DecodePath::plain: return "plain";
        case DecodePath::sse2: return "SSE2";
        case DecodePath::avx2: return "AVX2";
    }
    return "?";
}

int32_t decode_audio_data(MP2L2_dec_State *st) {
    // Both SIMD paths share the fast decoder; only plain takes the other one.
    return decode_path() == DecodePath::plain ? decode_layer2(st) : decode_layer2_fast(st);
}

void synth_channel(int16_t *ring, int32_t (*blocks)[32], int32_t nblocks, int32_t *pos, int32_t *carry,
                   int16_t *pcm, int32_t channel, int32_t channels) {
    switch (decode_path()) {
#ifdef MP2L2_HAVE_AVX2
        case DecodePath::avx2:
            synth_channel_avx2(ring, blocks, nblocks, pos, carry, pcm, channel, channels);
            return;
#endif
#ifdef MP2L2_HAVE_SSE2
        case DecodePath::sse2:
            synth_channel_sse2(ring, blocks, nblocks, pos, carry, pcm, channel, channels);
            return;
#endif
        // Serves plain, and also keeps the switch complete when a SIMD case is compiled out.
        default:
            synth_channel_plain(ring, blocks, nblocks, pos, carry, pcm, channel, channels);
            return;
    }
}

}  // namespace mp2l2
