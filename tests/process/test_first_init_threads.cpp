// Overlapping first MP2L2_dec_init calls on many threads: every call must return with the shared
// tables complete. Its own process, so that these are really the first calls.
#include <barrier>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "layer2/dequant.h"
#include "mp2l2dec.h"
#include "synth/window.h"
#include "test_hooks.h"

namespace {

// Sizes the barrier as well as the thread loop: with fewer threads than the barrier expects, each
// of them would wait in arrive_and_wait for good.
constexpr int THREADS = 16;

// What one thread saw the moment its init returned.
struct Seen {
    // The defaults match no expected result, so a thread that stored nothing fails the checks.
    int rc = -100;
    int built = -1;
    int64_t scale_split = 0;
    int64_t ungrouped = 0;
    int64_t window = 0;
    int16_t window_256 = 0;
    int32_t ungrouped_0_0 = 0;
};

// Wraps around in unsigned arithmetic: a signed overflow would be undefined behaviour.
int64_t mix(int64_t h, int64_t v) { return int64_t(uint64_t(h) * 1000003u + uint64_t(v)); }

// The sum depends on order as well as on values, so the expected_ functions must feed mix in the
// same order as the tables are walked here.
int64_t sum_scale_split() {
    int64_t h = 0;
    for (uint16_t v : mp2l2::SCALE_SPLIT) h = mix(h, v);
    return h;
}
int64_t sum_ungrouped() {
    int64_t h = 0;
    for (const auto &row : mp2l2::UNGROUPED_MULT)
        for (int32_t v : row) h = mix(h, v);
    return h;
}
int64_t sum_window() {
    int64_t h = 0;
    for (int16_t v : mp2l2::SYNTH_WINDOW) h = mix(h, v);
    return h;
}

// The complete tables, computed here from their definitions rather than taken from the library.
int64_t expected_scale_split() {
    int64_t h = 0;
    // Entry 63 gives 4 * 21 + 0 = 84.
    for (int i = 0; i < 64; ++i) h = mix(h, 4 * (i / 3) + i % 3);
    return h;
}
int64_t expected_ungrouped() {
    int64_t h = 0;
    for (int n = 3; n <= 16; ++n) {
        // The division truncates: for n = 3 it is 262144 / 7 = 37449, and twice that is the 74898
        // expected of UNGROUPED_MULT[0][0].
        const int64_t norm = (int64_t(1) << n) * 32768 / ((int64_t(1) << n) - 1);
        h = mix(h, 2 * norm);
        h = mix(h, (norm * 52016) >> 15);
        h = mix(h, (norm * 41285) >> 15);
    }
    return h;
}
int64_t expected_window() {
    int16_t w[512] = {};
    for (int i = 0; i <= 256; ++i) {
        // Divides by 4, rounding to nearest with halves going up: 6 becomes 2 and -6 becomes -1.
        const int16_t v = int16_t((mp2l2::WINDOW_COEFFS[i] + 2) >> 2);
        w[i] = v;
        // Entry 1 is mirrored to 511 negated, entry 64 to 448 unchanged. Entry 0 has no mirror,
        // since 512 lies outside the array, and 256 lands on itself with its sign kept.
        if (i > 0) w[512 - i] = i % 64 == 0 ? v : int16_t(-v);
    }
    int64_t h = 0;
    for (int16_t v : w) h = mix(h, v);
    return h;
}

TEST(FirstInitThreads, EveryCallReturnsWithCompleteTables) {
    ASSERT_EQ(mp2l2::tables_built(), 0) << "the tables must not be built before the first init";
    std::vector<Seen> seen(THREADS);
    std::vector<MP2L2_dec_State *> handles(THREADS, nullptr);
    std::barrier start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop goes on changing it; each thread writes only its
        // own elements of the presized vectors, so they need no lock.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            Seen &s = seen[std::size_t(t)];
            s.rc = MP2L2_dec_init(&handles[std::size_t(t)]);
            // Read straight after init returns and before any join, so that an init returning
            // ahead of the finished tables would show up in this thread's sums.
            s.built = mp2l2::tables_built();
            s.window_256 = mp2l2::SYNTH_WINDOW[256];
            s.ungrouped_0_0 = mp2l2::UNGROUPED_MULT[0][0];
            s.scale_split = sum_scale_split();
            s.ungrouped = sum_ungrouped();
            s.window = sum_window();
        });
    }
    // Joining first makes the threads' writes to seen and handles visible to the checks below.
    for (std::thread &th : threads) th.join();

    const int64_t want_split = expected_scale_split();
    const int64_t want_ungrouped = expected_ungrouped();
    const int64_t want_window = expected_window();
    for (int t = 0; t < THREADS; ++t) {
        const Seen &s = seen[std::size_t(t)];
        SCOPED_TRACE(::testing::Message() << "thread " << t);
        EXPECT_EQ(s.rc, 0);
        EXPECT_NE(handles[std::size_t(t)], nullptr);
        EXPECT_EQ(s.built, 1);
        EXPECT_EQ(s.window_256, 18760);
        EXPECT_EQ(s.ungrouped_0_0, 74898);
        EXPECT_EQ(s.scale_split, want_split);
        EXPECT_EQ(s.ungrouped, want_ungrouped);
        EXPECT_EQ(s.window, want_window);
        // Comparing with the earlier handles covers each pair once: no two calls may share an
        // instance.
        for (int u = 0; u < t; ++u) EXPECT_NE(handles[std::size_t(t)], handles[std::size_t(u)]);
    }
    for (MP2L2_dec_State *h : handles) EXPECT_EQ(MP2L2_dec_deInit(h), 0);
    EXPECT_EQ(mp2l2::tables_built(), 1);
}

}  // namespace
