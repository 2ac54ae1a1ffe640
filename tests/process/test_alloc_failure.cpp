// A first MP2L2_dec_init whose allocation fails builds no tables; the next successful one does.
// Its own process, so that no earlier init has built the tables already.
#include <cstddef>

#include <gtest/gtest.h>

#include "layer2/dequant.h"
#include "mp2l2dec.h"
#include "synth/window.h"
#include "test_hooks.h"

namespace {

int allocations = 0;

void *failing_alloc(std::size_t) {
    ++allocations;
    return nullptr;
}

TEST(AllocFailure, FailedFirstInitBuildsNothingAndTheNextOneBuilds) {
    ASSERT_EQ(mp2l2::tables_built(), 0) << "the tables must not be built before the first init";
    mp2l2::set_state_allocator(&failing_alloc);

    // A null address is rejected before anything is allocated.
    EXPECT_EQ(MP2L2_dec_init(nullptr), -1);
    EXPECT_EQ(allocations, 0);

    MP2L2_dec_State *dummy = reinterpret_cast<MP2L2_dec_State *>(&allocations);
    MP2L2_dec_State *h = dummy;
    EXPECT_EQ(MP2L2_dec_init(&h), -2);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(mp2l2::tables_built(), 0);
    EXPECT_EQ(mp2l2::SYNTH_WINDOW[256], 0);
    EXPECT_EQ(mp2l2::UNGROUPED_MULT[0][0], 0);
    EXPECT_EQ(mp2l2::SCALE_SPLIT[63], 0);

    mp2l2::set_state_allocator(nullptr);
    ASSERT_EQ(MP2L2_dec_init(&h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(allocations, 1);  // the default allocator is back
    EXPECT_EQ(mp2l2::tables_built(), 1);
    EXPECT_EQ(mp2l2::SYNTH_WINDOW[256], 18760);
    EXPECT_EQ(mp2l2::SYNTH_WINDOW[257], 18748);
    EXPECT_EQ(mp2l2::UNGROUPED_MULT[0][0], 74898);
    EXPECT_EQ(mp2l2::UNGROUPED_MULT[13][2], 41285);
    EXPECT_EQ(mp2l2::SCALE_SPLIT[63], 84);
    EXPECT_EQ(MP2L2_dec_deInit(h), 0);
}

}  // namespace
