// Counts heap allocations made anywhere in the process (this program, the decoder library and the
// peer libraries) while counting is switched on. The program's own malloc family takes precedence
// over the C library's for every shared object, and forwards to glibc's internal entry points, so
// nothing is changed except the count. operator new ends in malloc and is counted with it.
#include "alloc_hook.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace bench {
bool alloc_counting = false;
long long alloc_count = 0;
}  // namespace bench

namespace {
inline void note() {
    if (bench::alloc_counting) ++bench::alloc_count;
}
}  // namespace

extern "C" {

void *malloc(size_t n) {
    note();
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size) {
    note();
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n) {
    note();
    return __libc_realloc(p, n);
}

void free(void *p) { __libc_free(p); }

void *memalign(size_t alignment, size_t n) {
    note();
    return __libc_memalign(alignment, n);
}

void *aligned_alloc(size_t alignment, size_t n) {
    note();
    return __libc_memalign(alignment, n);
}

int posix_memalign(void **out, size_t alignment, size_t n) {
    note();
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = __libc_memalign(alignment, n);
    if (p == nullptr && n != 0) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
