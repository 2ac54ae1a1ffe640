// Instance lifecycle helpers shared by the exports.
#pragma once

#include <cstddef>

struct MP2L2_dec_State;

namespace mp2l2 {

// Sets the instance's kernels from its settings' path and arithmetic.
void resolve_kernels(MP2L2_dec_State *st);

// Puts an instance into its initial state: all zero but its settings and the assembler's area.
void state_reset(MP2L2_dec_State *st);

}  // namespace mp2l2
