#include "tables/shared_tables.h"

#include <atomic>

#include "layer2/dequant.h"
#include "synth/synth_accurate.h"
#include "synth/synth_simd.h"
#include "synth/window.h"

namespace mp2l2 {

namespace {
std::atomic<int> built_flag{0};
}  // namespace

void build_shared_tables() {
    build_scale_split();
    build_ungrouped_mult();
    build_double_steps();  // from UNGROUPED_MULT
    build_synth_window();
    build_synth_fast_tables();  // from SYNTH_WINDOW
    build_accurate_window();
    // Counted rather than set, so that a broken once-only guard shows as a value above 1.
    built_flag.fetch_add(1, std::memory_order_release);
}

void ensure_shared_tables() {
    // A function-local static is initialised exactly once, and concurrent first callers wait until
    // it is complete: the once-only guard that overlapping first MP2L2_dec_init calls need.
    static const bool done = (build_shared_tables(), true);
    (void)done;
}

int shared_tables_build_count() { return built_flag.load(std::memory_order_acquire); }

}  // namespace mp2l2
