// The tables that every instance reads and none owns, built once per process.
#pragma once

namespace mp2l2 {

// Fills SCALE_SPLIT, UNGROUPED_MULT, DOUBLE_STEPS, SYNTH_WINDOW, the SIMD window tables and the
// accurate arithmetic's window table, in this order.
// Called once, by the first successful MP2L2_dec_init; ensure_shared_tables is the thread-safe
// once-only entry.
void build_shared_tables();
void ensure_shared_tables();

// How many times build_shared_tables has completed: 0, then 1 (the test hook tables_built).
int shared_tables_build_count();

}  // namespace mp2l2
