// Host loops of the stream-level tests: instances with a chosen arithmetic and frame policy, and
// loops that drive MP2L2_dec and MP2L2_dec_Frame (and MP2L2_dec_Finish, with frame reports) the way
// a host program does, each chunk an exact-size copy, checking the descriptors as they go.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "mp2l2dec.h"
#include "rng.h"
#include "test_files.h"

namespace mp2l2_test {

// What the instance holds between calls (MP2L2_dec_GetStreamState).
inline MP2L2_dec_StreamState stream_state(const MP2L2_dec_State *dec) {
    MP2L2_dec_StreamState s{};
    s.struct_size = sizeof s;
    EXPECT_EQ(MP2L2_dec_GetStreamState(dec, &s), 0);
    return s;
}

struct Decoded {
    Pcm pcm;
    int64_t total_bytes = 0;      // sum of total_bytes over all calls
    int64_t total_samples = 0;    // sum of total_samples (MP2L2_dec_Frame only)
    int64_t frame_count = 0;      // sum of frame_count (MP2L2_dec_Frame only)
    int32_t sample_rate_hz = -7;  // as the last call left the descriptor (-7: never written)
    int32_t num_channels = -7;
    int32_t block_align = -7;
    int32_t bits_per_sample = -7;
    int64_t calls = 0;
};

// The arithmetic of the host loops' instances, a host's choice (MP2L2_dec_SetArithmetic): while an
// ArithmeticScope lives, new_decoder() gives every instance its arithmetic.
inline int32_t &scoped_arithmetic() {
    static int32_t arithmetic = MP2L2DEC_ARITHMETIC_LEGACY;
    return arithmetic;
}

class ArithmeticScope {
public:
    explicit ArithmeticScope(int32_t arithmetic) { scoped_arithmetic() = arithmetic; }
    ~ArithmeticScope() { scoped_arithmetic() = was_; }
    ArithmeticScope(const ArithmeticScope &) = delete;
    ArithmeticScope &operator=(const ArithmeticScope &) = delete;

private:
    int32_t was_ = scoped_arithmetic();
};

// The frame policy (MP2L2_dec_SetFramePolicy) of the host loops' instances, likewise.
inline uint32_t &scoped_policy() {
    static uint32_t policy = MP2L2DEC_POLICY_LEGACY;
    return policy;
}

class PolicyScope {
public:
    explicit PolicyScope(uint32_t policy) { scoped_policy() = policy; }
    ~PolicyScope() { scoped_policy() = was_; }
    PolicyScope(const PolicyScope &) = delete;
    PolicyScope &operator=(const PolicyScope &) = delete;

private:
    uint32_t was_ = scoped_policy();
};

// A new instance with the scopes' arithmetic and policy (null after a failure, which is reported).
inline MP2L2_dec_State *new_decoder() {
    MP2L2_dec_State *dec = nullptr;
    EXPECT_EQ(MP2L2_dec_init(&dec), 0);
    if (dec != nullptr) {
        EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, scoped_arithmetic()), 0);
        EXPECT_EQ(MP2L2_dec_SetFramePolicy(dec, scoped_policy()), 0);
    }
    return dec;
}

// Chunk sizes for a host loop: returns the size of the next chunk.
using ChunkSizes = std::function<size_t()>;

inline ChunkSizes fixed_chunks(size_t n) {
    return [n] { return n; };
}

inline ChunkSizes random_chunks(uint64_t seed, size_t lo, size_t hi) {
    auto rng = std::make_shared<Rng>(seed);
    return [rng, lo, hi] { return size_t(rng->range(int64_t(lo), int64_t(hi))); };
}

// Room that MP2L2_dec may need for one chunk: frames lie at least min_frame_bytes apart (4 on
// hostile input, where a header alone completes a frame), among the chunk's bytes and those the
// instance held before the call, and one more may end there.
inline size_t dec_room_bytes(const MP2L2_dec_State *dec, size_t chunk, size_t min_frame_bytes) {
    return ((chunk + size_t(stream_state(dec).held_bytes) + 1) / min_frame_bytes + 2) * 4608;
}

// Feeds the stream to MP2L2_dec in chunks. Each chunk is copied into a buffer of exactly its size,
// so that a memory checker sees any read beyond it.
inline Decoded decode_with_dec(MP2L2_dec_State *dec, const Bytes &stream, const ChunkSizes &sizes,
                               size_t min_frame_bytes = 24) {
    Decoded d;
    d.pcm.reserve(stream.size() * 8);
    size_t pos = 0;
    std::vector<int16_t> out;
    while (pos < stream.size()) {
        const size_t n = std::min(std::max<size_t>(sizes(), 1), stream.size() - pos);
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
        std::memcpy(chunk.get(), stream.data() + pos, n);
        const size_t room = dec_room_bytes(dec, n, min_frame_bytes) / 2;
        if (out.size() < room) out.resize(room);
        MP2L2_dec_Output o{};
        o.buffer = out.data();
        o.sample_rate_hz = d.sample_rate_hz;
        o.num_channels = d.num_channels;
        o.block_align = d.block_align;
        o.bits_per_sample = d.bits_per_sample;
        const int rc = MP2L2_dec(dec, chunk.get(), int32_t(n), &o);
        EXPECT_EQ(rc, 0);
        EXPECT_GE(o.total_bytes, 0);
        EXPECT_LE(size_t(o.total_bytes), out.size() * 2);
        d.pcm.insert(d.pcm.end(), out.begin(), out.begin() + o.total_bytes / 2);
        d.total_bytes += o.total_bytes;
        d.sample_rate_hz = o.sample_rate_hz;
        d.num_channels = o.num_channels;
        d.block_align = o.block_align;
        d.bits_per_sample = o.bits_per_sample;
        ++d.calls;
        pos += n;
    }
    return d;
}

inline Decoded decode_with_dec(const Bytes &stream, const ChunkSizes &sizes, size_t min_frame_bytes = 24) {
    MP2L2_dec_State *dec = new_decoder();
    Decoded d = decode_with_dec(dec, stream, sizes, min_frame_bytes);
    MP2L2_dec_deInit(dec);
    return d;
}

inline Decoded decode_whole(const Bytes &stream, size_t min_frame_bytes = 24) {
    return decode_with_dec(stream, fixed_chunks(stream.size()), min_frame_bytes);
}

// Feeds the stream to MP2L2_dec_Frame as a host must: the budget of MP2L2_dec_GetSize(getsize_input),
// and the bytes_left of every call passed again at the start of the next. A guard zone behind the
// budget must stay untouched.
inline Decoded decode_with_frame(const Bytes &stream, uint32_t getsize_input, const ChunkSizes &sizes) {
    constexpr int16_t GUARD = 0x5A5A;
    constexpr size_t GUARD_SAMPLES = 4608;
    Decoded d;
    MP2L2_dec_State *dec = new_decoder();
    int32_t capacity = 0;
    EXPECT_EQ(MP2L2_dec_GetSize(&dec, getsize_input, &capacity), 0);
    std::vector<int16_t> out(size_t(capacity) / 2 + GUARD_SAMPLES);
    size_t pos = 0;
    size_t carried = 0;  // bytes_left of the previous call, passed again first
    while (pos < stream.size()) {
        size_t n = carried ? carried : std::min(std::max<size_t>(sizes(), 1), stream.size() - pos);
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
        std::memcpy(chunk.get(), stream.data() + pos, n);
        std::fill(out.begin() + capacity / 2, out.end(), GUARD);
        MP2L2_dec_FrameOutput o{};
        o.buffer = out.data();
        o.sample_rate_hz = d.sample_rate_hz;
        o.num_channels = d.num_channels;
        o.block_align = d.block_align;
        o.bits_per_sample = d.bits_per_sample;
        o.reserved = 0x13572468;
        const int rc = MP2L2_dec_Frame(dec, chunk.get(), int32_t(n), &o);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(o.reserved, 0x13572468);
        EXPECT_LE(o.total_bytes, capacity);
        EXPECT_EQ(o.total_samples * 2, o.total_bytes);
        EXPECT_GE(o.bytes_left, 0);
        EXPECT_LE(size_t(o.bytes_left), n);
        const bool guard_intact =
            std::all_of(out.begin() + capacity / 2, out.end(), [](int16_t s) { return s == GUARD; });
        EXPECT_TRUE(guard_intact) << "MP2L2_dec_Frame wrote beyond its budget of " << capacity << " bytes";
        if (size_t(o.bytes_left) == n && o.frame_count == 0) {
            ADD_FAILURE() << "MP2L2_dec_Frame made no progress on a " << n << "-byte chunk";
            break;
        }
        d.pcm.insert(d.pcm.end(), out.begin(), out.begin() + o.total_bytes / 2);
        d.total_bytes += o.total_bytes;
        d.total_samples += o.total_samples;
        d.frame_count += o.frame_count;
        d.sample_rate_hz = o.sample_rate_hz;
        d.num_channels = o.num_channels;
        d.block_align = o.block_align;
        d.bits_per_sample = o.bits_per_sample;
        ++d.calls;
        pos += n - size_t(o.bytes_left);
        carried = size_t(o.bytes_left);
    }
    MP2L2_dec_deInit(dec);
    return d;
}

// A whole stream decoded with frame reports: through MP2L2_dec in chunks, or through
// MP2L2_dec_Frame with the budget of MP2L2_dec_GetSize(frame_budget_input) when that is not 0, and
// MP2L2_dec_Finish at the end. Each report is checked to point at PCM that the call wrote.
struct Reported {
    Decoded d;
    std::vector<MP2L2_dec_FrameReport> reports;
    std::vector<size_t> pcm_at;  // where each report's PCM begins in d.pcm, in samples
};

inline Reported decode_reporting(const Bytes &stream, const ChunkSizes &sizes, uint32_t frame_budget_input = 0,
                                 size_t min_frame_bytes = 4) {
    struct Sink {
        Reported *r;
        size_t call_start;   // samples of d.pcm before the current call
        int32_t call_bytes;  // bytes reported within the current call
    };
    Reported r;
    Sink sink{&r, 0, 0};
    MP2L2_dec_State *dec = new_decoder();
    auto on_frame = [](void *user, const MP2L2_dec_FrameReport *rep) {
        auto *k = static_cast<Sink *>(user);
        EXPECT_EQ(rep->struct_size, sizeof(MP2L2_dec_FrameReport));
        EXPECT_EQ(rep->pcm_offset, k->call_bytes);  // frames follow each other in the buffer
        EXPECT_EQ(rep->pcm_bytes, rep->disposition == MP2L2DEC_FRAME_SKIPPED ? 0 : 2304 * rep->channels);
        k->call_bytes += rep->pcm_bytes;
        k->r->reports.push_back(*rep);
        k->r->pcm_at.push_back(k->call_start + size_t(rep->pcm_offset) / 2);
    };
    EXPECT_EQ(MP2L2_dec_SetFrameCallback(dec, on_frame, &sink), 0);
    int32_t capacity = 0;
    EXPECT_EQ(MP2L2_dec_GetSize(&dec, frame_budget_input ? frame_budget_input : 4096, &capacity), 0);
    std::vector<int16_t> out(size_t(capacity) / 2);
    auto keep = [&](const int16_t *pcm, int32_t bytes) {
        EXPECT_EQ(bytes, sink.call_bytes);
        r.d.pcm.insert(r.d.pcm.end(), pcm, pcm + bytes / 2);
        r.d.total_bytes += bytes;
        sink.call_start = r.d.pcm.size();
        sink.call_bytes = 0;
    };
    size_t pos = 0;
    size_t carried = 0;
    while (pos < stream.size()) {
        size_t n = carried ? carried : std::min(std::max<size_t>(sizes(), 1), stream.size() - pos);
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
        std::memcpy(chunk.get(), stream.data() + pos, n);
        if (frame_budget_input == 0) {
            out.resize(std::max(out.size(), dec_room_bytes(dec, n, min_frame_bytes) / 2));
            MP2L2_dec_Output o{};
            o.buffer = out.data();
            EXPECT_EQ(MP2L2_dec(dec, chunk.get(), int32_t(n), &o), 0);
            keep(out.data(), o.total_bytes);
            pos += n;
        } else {
            MP2L2_dec_FrameOutput o{};
            o.buffer = out.data();
            EXPECT_EQ(MP2L2_dec_Frame(dec, chunk.get(), int32_t(n), &o), 0);
            keep(out.data(), o.total_bytes);
            pos += n - size_t(o.bytes_left);
            carried = size_t(o.bytes_left);
        }
    }
    for (;;) {
        MP2L2_dec_FrameOutput o{};
        o.buffer = out.data();
        EXPECT_EQ(MP2L2_dec_Finish(dec, &o), 0);
        keep(out.data(), o.total_bytes);
        if (o.frame_count == 0) break;
    }
    MP2L2_dec_deInit(dec);
    return r;
}

}  // namespace mp2l2_test
