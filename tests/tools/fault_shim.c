/* Fault injection for the mp2dec tests, loaded with LD_PRELOAD: the n-th call of write, pwrite,
 * fsync or read (standard error not counted) fails with a chosen errno, or raises a chosen signal
 * before it goes on. Set by MP2DEC_FAULT="CALL:N:errno:E" or "CALL:N:signal:S", CALL one of write,
 * pwrite, fsync, read. Without MP2DEC_FAULT every call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum {
    CALL_WRITE,
    CALL_PWRITE,
    CALL_FSYNC,
    CALL_READ,
    CALLS
};
static const char *const NAMES[CALLS] = {"write", "pwrite", "fsync", "read"};

static int fault_call = -1; /* which call kind, -1: none */
static long fault_index;    /* the n-th call of that kind, from 1 */
static int fault_errno;
static int fault_signal;
static long counts[CALLS];

static void setup(void) {
    static int done;
    if (__atomic_exchange_n(&done, 1, __ATOMIC_SEQ_CST)) return;
    const char *setting = getenv("MP2DEC_FAULT");
    if (setting == NULL) return;
    char call[16], what[16];
    long n = 0;
    int value = 0;
    if (sscanf(setting, "%15[a-z]:%ld:%15[a-z]:%d", call, &n, what, &value) != 4) return;
    for (int k = 0; k < CALLS; ++k)
        if (strcmp(call, NAMES[k]) == 0) fault_call = k;
    fault_index = n;
    if (strcmp(what, "errno") == 0)
        fault_errno = value;
    else
        fault_signal = value;
}

/* 1 when this call is to fail (errno set); a signal is raised and the call goes on. */
static int fault(int call, int fd) {
    setup();
    if (call != fault_call || fd == 2) return 0;
    if (__atomic_add_fetch(&counts[call], 1, __ATOMIC_SEQ_CST) != fault_index) return 0;
    if (fault_signal != 0) {
        raise(fault_signal);
        return 0;
    }
    errno = fault_errno;
    return 1;
}

ssize_t write(int fd, const void *buf, size_t n) {
    static ssize_t (*next)(int, const void *, size_t);
    if (next == NULL) next = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    return fault(CALL_WRITE, fd) ? -1 : next(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
    static ssize_t (*next)(int, const void *, size_t, off_t);
    if (next == NULL) next = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    return fault(CALL_PWRITE, fd) ? -1 : next(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t at) {
    static ssize_t (*next)(int, const void *, size_t, off_t);
    if (next == NULL) next = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
    return fault(CALL_PWRITE, fd) ? -1 : next(fd, buf, n, at);
}

int fsync(int fd) {
    static int (*next)(int);
    if (next == NULL) next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return fault(CALL_FSYNC, fd) ? -1 : next(fd);
}

ssize_t read(int fd, void *buf, size_t n) {
    static ssize_t (*next)(int, void *, size_t);
    if (next == NULL) next = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    return fault(CALL_READ, fd) ? -1 : next(fd, buf, n);
}
