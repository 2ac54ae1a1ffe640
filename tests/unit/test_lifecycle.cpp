// Instance lifecycle: creation, initial state, reset and flush, release, version text, GetSize.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "layer2/dequant.h"
#include "mp2l2dec.h"
#include "rng.h"
#include "synth/window.h"
#include "test_hooks.h"
#include "unit_support.h"

namespace {

using mp2l2_test::Instance;

// The record's bytes but for its pointers into itself, its path and its kernels (test_hooks.h);
// an instance in its initial state is all zero bytes there, padding included, as it is zero-filled
// as a whole.
std::vector<uint8_t> bytes_without_pointers(const MP2L2_dec_State *st) { return mp2l2::instance_image(st); }

void expect_initial_state(const MP2L2_dec_State *st) {
    const mp2l2::Assembler &a = mp2l2::assembly_of(st);
    EXPECT_EQ(a.frame_start, a.input_area + 512);
    EXPECT_EQ(a.fill_ptr, a.input_area + 512);
    EXPECT_EQ(mp2l2::instance_arch(st), mp2l2::arch_for_new_instance());
    const std::vector<uint8_t> rest = bytes_without_pointers(st);
    for (std::size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], 0) << "record byte " << i;
}

// A fixed-rate stream: MPEG-1 Layer II, 192 kbit/s, 44.1 kHz, stereo (626-byte frames), whose
// audio data is pseudo-random, so every frame decodes to busy, non-silent PCM.
constexpr uint32_t STREAM_HEADER = 0xFFFDA004u;
constexpr int32_t STREAM_FRAME_BYTES = 626;

std::vector<uint8_t> synthetic_stream(int frames, uint32_t seed) {
    mp2l2_test::Rng rng(seed);
    std::vector<uint8_t> s;
    for (int f = 0; f < frames; ++f) {
        s.push_back(uint8_t(STREAM_HEADER >> 24));
        s.push_back(uint8_t(STREAM_HEADER >> 16));
        s.push_back(uint8_t(STREAM_HEADER >> 8));
        s.push_back(uint8_t(STREAM_HEADER));
        for (int32_t i = 4; i < STREAM_FRAME_BYTES; ++i) s.push_back(uint8_t(rng.next()));
    }
    return s;
}

std::vector<int16_t> decode_all(MP2L2_dec_State *st, const std::vector<uint8_t> &stream, int frames) {
    std::vector<int16_t> pcm(std::size_t(frames) * 2304, int16_t(0x5A5A));
    MP2L2_dec_Output out{};
    out.buffer = pcm.data();
    EXPECT_EQ(MP2L2_dec(st, stream.data(), int32_t(stream.size()), &out), 0);
    EXPECT_EQ(out.total_bytes, frames * 4608);
    return pcm;
}

// Unsigned, so that the hash may wrap around without undefined behaviour.
uint64_t table_checksum() {
    uint64_t sum = 0;
    for (int i = 0; i < 64; ++i) sum = sum * 31 + mp2l2::SCALE_SPLIT[i];
    for (const auto &row : mp2l2::UNGROUPED_MULT)
        for (int32_t v : row) sum = sum * 31 + uint64_t(v);
    for (int16_t v : mp2l2::SYNTH_WINDOW) sum = sum * 31 + uint64_t(v);
    return sum;
}

TEST(Lifecycle, InitRejectsNullAddress) { EXPECT_EQ(MP2L2_dec_init(nullptr), -1); }

TEST(Lifecycle, NewInstanceIsInInitialState) {
    Instance a;
    ASSERT_NE(a.st, nullptr);
    expect_initial_state(a.st);
}

TEST(Lifecycle, InitOverwritesWhateverTheVariableHeld) {
    int dummy = 0;  // any address the variable held: the record is opaque to hosts
    MP2L2_dec_State *const before = reinterpret_cast<MP2L2_dec_State *>(&dummy);
    MP2L2_dec_State *h = before;
    ASSERT_EQ(MP2L2_dec_init(&h), 0);
    EXPECT_NE(h, before);
    expect_initial_state(h);
    EXPECT_EQ(MP2L2_dec_deInit(h), 0);
}

TEST(Lifecycle, SecondInstanceIsIndependentAndLeavesTablesAlone) {
    Instance a;
    const uint64_t tables = table_checksum();
    const std::vector<uint8_t> stream = synthetic_stream(2, 7);
    decode_all(a.st, stream, 2);
    int32_t size = 0;
    ASSERT_EQ(MP2L2_dec_GetSize(&a.st, 1000, &size), 0);
    const std::vector<uint8_t> a_before = bytes_without_pointers(a.st);

    Instance b;
    EXPECT_NE(a.st, b.st);
    EXPECT_EQ(table_checksum(), tables);
    expect_initial_state(b.st);
    decode_all(b.st, stream, 2);  // working on b must not disturb a
    EXPECT_EQ(bytes_without_pointers(a.st), a_before);
    EXPECT_EQ(mp2l2::assembly_of(a.st).frame_start, mp2l2::assembly_of(a.st).input_area + 512);
}

TEST(Lifecycle, NullHandleIsRejected) {
    EXPECT_EQ(MP2L2_dec_reset(nullptr), -1);
    EXPECT_EQ(MP2L2_dec_flush(nullptr), -1);
    EXPECT_EQ(MP2L2_dec_deInit(nullptr), -1);
}

TEST(Lifecycle, VersionTextIsConstant) {
    const char *v = MP2L2_dec_GetVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "726362");
    Instance a;
    EXPECT_EQ(MP2L2_dec_GetVersion(), v);
}

// Reset and flush must both give back a record equal to a new instance, whatever state decoding
// left: a partial frame in the area, synthesis history, a rounding remainder, an output budget.
class ResetLike : public ::testing::TestWithParam<bool> {};

TEST_P(ResetLike, ReturnsToInitialStateAndDecodesLikeNewInstance) {
    const std::vector<uint8_t> stream = synthetic_stream(3, 11);
    std::vector<int16_t> fresh_pcm;
    {
        Instance fresh;
        fresh_pcm = decode_all(fresh.st, stream, 3);
    }

    Instance a;
    int32_t size = 0;
    ASSERT_EQ(MP2L2_dec_GetSize(&a.st, 4096, &size), 0);
    // One and a half frames: the first decodes, the second waits half assembled.
    std::vector<int16_t> scratch(2304);
    MP2L2_dec_Output out{};
    out.buffer = scratch.data();
    ASSERT_EQ(MP2L2_dec(a.st, stream.data(), STREAM_FRAME_BYTES * 3 / 2, &out), 0);
    ASSERT_EQ(out.total_bytes, 4608);
    ASSERT_NE(mp2l2::assembly_of(a.st).fill_ptr, mp2l2::assembly_of(a.st).frame_start);
    ASSERT_NE(mp2l2::synthesis_of(a.st).pos[0], 0);

    ASSERT_EQ(GetParam() ? MP2L2_dec_flush(a.st) : MP2L2_dec_reset(a.st), 0);
    expect_initial_state(a.st);

    // out_capacity is 0 again: MP2L2_dec_Frame decodes nothing until the next GetSize.
    std::vector<int16_t> frame_pcm(4 * 2304);
    MP2L2_dec_FrameOutput fo{};
    fo.buffer = frame_pcm.data();
    ASSERT_EQ(MP2L2_dec_Frame(a.st, stream.data(), int32_t(stream.size()), &fo), 0);
    EXPECT_EQ(fo.frame_count, 0);
    EXPECT_EQ(fo.total_bytes, 0);
    EXPECT_EQ(fo.bytes_left, int32_t(stream.size()));

    // The discarded half frame leaves no trace: the whole stream decodes as with a new instance.
    EXPECT_EQ(decode_all(a.st, stream, 3), fresh_pcm);
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, ResetLike, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Flush" : "Reset"; });

TEST(GetSize, FigureGoesToResultAndBudget) {
    struct Case {
        uint32_t size;
        int32_t figure;
    };
    constexpr Case CASES[] = {
        {1, 13824},
        {199, 13824},
        {200, 16128},
        {1000, 25344},
        {4096, 59904},
        // The last size whose exact figure fits in int32, then the first that would overflow.
        {186412399u, 2147482368},
        {186412400u, 2147480064},
        {UINT32_MAX, 2147480064},
    };
    Instance a;
    for (const Case &c : CASES) {
        int32_t result = -7;
        EXPECT_EQ(MP2L2_dec_GetSize(&a.st, c.size, &result), 0) << c.size;
        EXPECT_EQ(result, c.figure) << c.size;
        EXPECT_EQ(mp2l2::settings_of(a.st).out_capacity, c.figure) << c.size;
    }
    // 2147480064 is the largest multiple of 4608 (one two-channel frame) that fits in int32.
    EXPECT_EQ(2147480064 % 4608, 0);
    EXPECT_GT(int64_t(2147480064) + 4608, int64_t(INT32_MAX));
}

TEST(GetSize, ZeroSizeWritesNothing) {
    Instance a;
    int32_t result = 0;
    ASSERT_EQ(MP2L2_dec_GetSize(&a.st, 1000, &result), 0);
    result = 1234;
    EXPECT_EQ(MP2L2_dec_GetSize(&a.st, 0, &result), -2);
    EXPECT_EQ(result, 1234);
    EXPECT_EQ(mp2l2::settings_of(a.st).out_capacity, 25344);
}

TEST(GetSize, MissingAddressVariableOrResult) {
    int32_t result = 99;
    EXPECT_EQ(MP2L2_dec_GetSize(nullptr, 1000, &result), -1);
    EXPECT_EQ(MP2L2_dec_GetSize(nullptr, 0, &result), -1);
    MP2L2_dec_State *none = nullptr;
    EXPECT_EQ(MP2L2_dec_GetSize(&none, 0, &result), -2);  // the size is tested before the variable
    EXPECT_EQ(MP2L2_dec_GetSize(&none, 1000, &result), -1);
    EXPECT_EQ(result, 99);

    Instance a;
    EXPECT_EQ(MP2L2_dec_GetSize(&a.st, 1000, nullptr), -1);
    EXPECT_EQ(mp2l2::settings_of(a.st).out_capacity, 0);
}

}  // namespace
