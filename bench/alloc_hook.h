// Process-wide heap allocation counter of the benchmark (see alloc_hook.cpp).
#pragma once

namespace bench {

extern bool alloc_counting;    // count while true
extern long long alloc_count;  // allocations counted so far

struct AllocScope {  // counts the allocations made during its lifetime
    long long start;
    AllocScope() : start(alloc_count) { alloc_counting = true; }
    ~AllocScope() { alloc_counting = false; }
    long long count() const { return alloc_count - start; }
};

}  // namespace bench
