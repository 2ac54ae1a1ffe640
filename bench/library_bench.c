/*
 * Decoding speed of the shipped library through its C interface alone, one source for both
 * targets: built with the 32-bit Windows DLL (mingw-w64, run under Wine) and with the Linux shared
 * library, so that bench/run.sh times the two on the same CPU with the same calls. It reads one
 * stream into memory, decodes it whole RUNS times with MP2L2_dec in chunks of CHUNK bytes into one
 * reused buffer of the chunk's room, and prints the nanoseconds per frame of the best run, the
 * median and the slowest. The path is the one a new instance takes; MP2L2DEC_CPU in the
 * environment forces another (Wine passes it on to the Windows program).
 *
 *   library_bench [--runs N] [--chunk BYTES] [--accurate] STREAM
 *
 * Output, one line: "library_bench: frames F runs N best B median M worst W" (ns per frame).
 * Exit status: 0, or 1 when a call fails or the runs disagree in their PCM byte count, 2 for bad
 * arguments or an unreadable stream.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mp2l2dec.h"

#if defined(_WIN32)
#include <windows.h>
static double now_seconds(void) {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return (double)t.QuadPart / (double)f.QuadPart;
}
#else
#include <time.h>
static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}
#endif

static int compare_doubles(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* Decodes the whole stream once; returns the PCM bytes, or -1 when a call fails. */
static int64_t decode_once(const uint8_t *data, size_t size, size_t chunk, int32_t arithmetic, int16_t *pcm,
                           int32_t *channels) {
    MP2L2_dec_State *dec = NULL;
    int64_t total = 0;
    if (MP2L2_dec_init(&dec) != 0) return -1;
    if (MP2L2_dec_SetArithmetic(dec, arithmetic) != 0) total = -1;
    for (size_t at = 0; total >= 0 && at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        MP2L2_dec_Output out;
        memset(&out, 0, sizeof out);
        out.buffer = pcm;
        if (MP2L2_dec(dec, data + at, (int32_t)n, &out) != 0) {
            total = -1;
            break;
        }
        total += out.total_bytes;
        if (out.num_channels > 0) *channels = out.num_channels;
    }
    MP2L2_dec_deInit(dec);
    return total;
}

int main(int argc, char **argv) {
    int runs = 9;
    size_t chunk = 4096;
    int32_t arithmetic = MP2L2DEC_ARITHMETIC_LEGACY;
    const char *path = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "--chunk") == 0 && i + 1 < argc)
            chunk = (size_t)atol(argv[++i]);
        else if (strcmp(argv[i], "--accurate") == 0)
            arithmetic = MP2L2DEC_ARITHMETIC_ACCURATE;
        else if (argv[i][0] != '-' && path == NULL)
            path = argv[i];
        else
            path = NULL, i = argc;
    }
    if (path == NULL || runs < 1 || chunk < 1 || chunk > (1u << 20)) {
        fprintf(stderr, "usage: library_bench [--runs N] [--chunk BYTES] [--accurate] STREAM\n");
        return 2;
    }
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "library_bench: cannot read %s\n", path);
        return 2;
    }
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t *data = size > 0 ? (uint8_t *)malloc((size_t)size) : NULL;
    if (data == NULL || fread(data, 1, (size_t)size, f) != (size_t)size) {
        fprintf(stderr, "library_bench: cannot read %s\n", path);
        return 2;
    }
    fclose(f);

    int16_t *pcm = (int16_t *)malloc((size_t)MP2L2DEC_ROOM_BYTES(chunk));
    double *times = (double *)malloc(sizeof(double) * (size_t)runs);
    int32_t channels = 1;
    const int64_t expected = decode_once(data, (size_t)size, chunk, arithmetic, pcm, &channels); /* warm-up */
    if (pcm == NULL || times == NULL || expected <= 0) {
        fprintf(stderr, "library_bench: decoding failed\n");
        return 1;
    }
    for (int r = 0; r < runs; ++r) {
        const double t0 = now_seconds();
        const int64_t got = decode_once(data, (size_t)size, chunk, arithmetic, pcm, &channels);
        times[r] = now_seconds() - t0;
        if (got != expected) {
            fprintf(stderr, "library_bench: run %d decoded %lld bytes, the first %lld\n", r, (long long)got,
                    (long long)expected);
            return 1;
        }
    }
    qsort(times, (size_t)runs, sizeof(double), compare_doubles);
    const double frames = (double)expected / (2.0 * 1152.0 * channels);
    const double median = runs % 2 ? times[runs / 2] : 0.5 * (times[runs / 2 - 1] + times[runs / 2]);
    printf("library_bench: frames %.0f runs %d best %.0f median %.0f worst %.0f\n", frames, runs,
           times[0] * 1e9 / frames, median * 1e9 / frames, times[runs - 1] * 1e9 / frames);
    free(times);
    free(pcm);
    free(data);
    return 0;
}
