// Instance lifecycle helpers shared by the exports, and the allocation seam for the tests.
#pragma once

#include <cstddef>

struct MP2L2_dec_State;

namespace mp2l2 {

using AllocFn = void *(*)(std::size_t);

// Replaces the allocator of MP2L2_dec_init (nullptr restores std::malloc). Tests use it to make the
// allocation fail; it is not part of the public interface.
void set_state_allocator(AllocFn alloc);

// Sets the instance's kernels from its settings' path and arithmetic.
void resolve_kernels(MP2L2_dec_State *st);

// Puts an instance into its initial state: all zero but its settings and the assembler's area.
void state_reset(MP2L2_dec_State *st);

}  // namespace mp2l2
