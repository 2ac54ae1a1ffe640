/*
 * Host test of the shipped library, one source for both platforms: on Windows it loads
 * mp2l2dec.dll with LoadLibrary, on Linux libmp2l2dec.so.1 with dlopen, and reaches every export
 * by its plain name only (GetProcAddress / dlsym), as a host that knows nothing but the library's
 * name would. It checks the descriptor records' layout, first initialisation from several threads
 * at once, the lifecycle and GetSize results, and decodes each given stream with MP2L2_dec and
 * with MP2L2_dec_Frame in several chunk sizes (re-feeding bytes_left). All runs of a stream must
 * give the same PCM; it is written to OUTDIR/NAME.pcm, and one summary line per stream goes to
 * stdout, so that the Windows and Linux builds can be compared byte for byte. With --accurate
 * every instance decodes in the accurate arithmetic (MP2L2_dec_SetArithmetic). Every MP2L2_dec
 * call writes into a buffer of exactly MP2L2DEC_ROOM_BYTES of its chunk, and on x86 every decoding
 * call runs under an odd host floating-point state (toward zero, exception flags set) that it must
 * leave as it was; the reports are also taken under the frame policy that skips other layers and
 * mutes overrun frames (MP2L2_dec_SetFramePolicy).
 *
 *   host_decode [--library FILE] [--accurate] OUTDIR STREAM...
 *
 * Exit status: 0 when every check passed, 1 when one failed, 2 for bad arguments or unreadable
 * files.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mp2l2dec.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>
#define HOST_MXCSR 1
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

/* ---- The library, by name only ---- */

#if defined(_WIN32)
static const char DEFAULT_LIBRARY[] = "mp2l2dec.dll";
typedef HMODULE LibHandle;
static LibHandle lib_open(const char *name) { return LoadLibraryA(name); }
static void *lib_symbol(LibHandle lib, const char *name) {
    /* GetProcAddress returns a generic function pointer; the exports are reached through it. */
    FARPROC f = GetProcAddress(lib, name);
    void *p;
    memcpy(&p, &f, sizeof p);
    return p;
}
static void lib_close(LibHandle lib) { FreeLibrary(lib); }
#else
static const char DEFAULT_LIBRARY[] = "libmp2l2dec.so.1";
typedef void *LibHandle;
static LibHandle lib_open(const char *name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
static void *lib_symbol(LibHandle lib, const char *name) { return dlsym(lib, name); }
static void lib_close(LibHandle lib) { dlclose(lib); }
#endif

typedef int(MP2L2DEC_CALL *InitFn)(MP2L2_dec_State **);
typedef int(MP2L2DEC_CALL *HandleFn)(MP2L2_dec_State *);
typedef const char *(MP2L2DEC_CALL *VersionFn)(void);
typedef int(MP2L2DEC_CALL *GetSizeFn)(MP2L2_dec_State **, uint32_t, int32_t *);
typedef int(MP2L2DEC_CALL *DecFn)(MP2L2_dec_State *, const uint8_t *, int32_t, MP2L2_dec_Output *);
typedef int(MP2L2DEC_CALL *DecFrameFn)(MP2L2_dec_State *, const uint8_t *, int32_t, MP2L2_dec_FrameOutput *);
typedef int(MP2L2DEC_CALL *SetCallbackFn)(MP2L2_dec_State *, MP2L2_dec_FrameCallback, void *);
typedef int(MP2L2DEC_CALL *FinishFn)(MP2L2_dec_State *, MP2L2_dec_FrameOutput *);
typedef int(MP2L2DEC_CALL *StreamStateFn)(const MP2L2_dec_State *, MP2L2_dec_StreamState *);
typedef int(MP2L2DEC_CALL *SetArithmeticFn)(MP2L2_dec_State *, int32_t);
typedef int(MP2L2DEC_CALL *SetPolicyFn)(MP2L2_dec_State *, uint32_t);

typedef struct Api {
    InitFn init;
    HandleFn reset;
    HandleFn flush;
    HandleFn deinit;
    VersionFn version;
    GetSizeFn get_size;
    DecFn dec;
    DecFrameFn dec_frame;
    SetCallbackFn set_frame_callback;
    FinishFn finish;
    StreamStateFn stream_state;
    SetArithmeticFn set_arithmetic;
    SetPolicyFn set_frame_policy;
} Api;

static Api api;
static int32_t arithmetic = MP2L2DEC_ARITHMETIC_LEGACY; /* of every instance a run makes */

/* Resolves every export; returns the number that are missing. */
static int resolve_exports(LibHandle lib) {
    struct {
        const char *name;
        void **slot;
    } exports[] = {
        {"MP2L2_dec_init", (void **)&api.init},
        {"MP2L2_dec_reset", (void **)&api.reset},
        {"MP2L2_dec_flush", (void **)&api.flush},
        {"MP2L2_dec_deInit", (void **)&api.deinit},
        {"MP2L2_dec_GetVersion", (void **)&api.version},
        {"MP2L2_dec_GetSize", (void **)&api.get_size},
        {"MP2L2_dec", (void **)&api.dec},
        {"MP2L2_dec_Frame", (void **)&api.dec_frame},
        {"MP2L2_dec_SetFrameCallback", (void **)&api.set_frame_callback},
        {"MP2L2_dec_Finish", (void **)&api.finish},
        {"MP2L2_dec_GetStreamState", (void **)&api.stream_state},
        {"MP2L2_dec_SetArithmetic", (void **)&api.set_arithmetic},
        {"MP2L2_dec_SetFramePolicy", (void **)&api.set_frame_policy},
    };
    int missing = 0;
    for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
        void *p = lib_symbol(lib, exports[i].name);
        if (p == NULL) {
            fprintf(stderr, "export %s not found\n", exports[i].name);
            ++missing;
        }
        /* Data and function pointers have one representation on both targets. */
        memcpy(exports[i].slot, &p, sizeof p);
    }
    return missing;
}

/* ---- Checks ---- */

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        ++failures;
        fprintf(stderr, "FAIL: %s\n", what);
    }
}

static void check_int(int32_t got, int32_t want, const char *what) {
    if (got != want) {
        ++failures;
        fprintf(stderr, "FAIL: %s: got %" PRId32 ", want %" PRId32 "\n", what, got, want);
    }
}

/* The host's floating-point state around each decoding call: round toward zero and every exception
 * flag but inexact set, which the call must give back unchanged (the SIMD paths raise inexact on
 * every frame); the decoding must not depend on it. */
#if defined(HOST_MXCSR)
static const unsigned int HOST_STATE = 0x1F80u | 0x6000u | 0x1Eu;
static unsigned int own_state;
static void enter_host_state(void) {
    own_state = _mm_getcsr();
    _mm_setcsr(HOST_STATE);
}
static void leave_host_state(const char *call) {
    const unsigned int after = _mm_getcsr();
    _mm_setcsr(own_state);
    if (after != HOST_STATE) {
        ++failures;
        fprintf(stderr, "FAIL: %s changed MXCSR from %#x to %#x\n", call, HOST_STATE, after);
    }
}
#else
static void enter_host_state(void) {}
static void leave_host_state(const char *call) { (void)call; }
#endif

static int call_dec(MP2L2_dec_State *dec, const uint8_t *p, int32_t n, MP2L2_dec_Output *o) {
    enter_host_state();
    const int rc = api.dec(dec, p, n, o);
    leave_host_state("MP2L2_dec");
    return rc;
}

static int call_dec_frame(MP2L2_dec_State *dec, const uint8_t *p, int32_t n, MP2L2_dec_FrameOutput *f) {
    enter_host_state();
    const int rc = api.dec_frame(dec, p, n, f);
    leave_host_state("MP2L2_dec_Frame");
    return rc;
}

static int call_finish(MP2L2_dec_State *dec, MP2L2_dec_FrameOutput *f) {
    enter_host_state();
    const int rc = api.finish(dec, f);
    leave_host_state("MP2L2_dec_Finish");
    return rc;
}

/* A new instance for a run, in the arithmetic of the command line. */
static int new_decoder(MP2L2_dec_State **dec) {
    const int rc = api.init(dec);
    if (rc != 0) return rc;
    check_int(api.set_arithmetic(*dec, arithmetic), 0, "MP2L2_dec_SetArithmetic on a new instance");
    return 0;
}

/* The records are six and ten 32-bit fields: buffer first, then the int32_t fields in order. On
 * the 32-bit target that is offsets 0, 4, ..., 36 and sizes 24 and 40 bytes, which hosts written
 * in other languages rely on. */
static void check_layout(void) {
    const size_t ptr = sizeof(int16_t *);
    const size_t frame_offsets[] = {
        offsetof(MP2L2_dec_FrameOutput, buffer),      offsetof(MP2L2_dec_FrameOutput, sample_rate_hz),
        offsetof(MP2L2_dec_FrameOutput, total_bytes), offsetof(MP2L2_dec_FrameOutput, bits_per_sample),
        offsetof(MP2L2_dec_FrameOutput, block_align), offsetof(MP2L2_dec_FrameOutput, num_channels),
        offsetof(MP2L2_dec_FrameOutput, reserved),    offsetof(MP2L2_dec_FrameOutput, total_samples),
        offsetof(MP2L2_dec_FrameOutput, frame_count), offsetof(MP2L2_dec_FrameOutput, bytes_left),
    };
    const size_t output_offsets[] = {
        offsetof(MP2L2_dec_Output, buffer),      offsetof(MP2L2_dec_Output, sample_rate_hz),
        offsetof(MP2L2_dec_Output, total_bytes), offsetof(MP2L2_dec_Output, bits_per_sample),
        offsetof(MP2L2_dec_Output, block_align), offsetof(MP2L2_dec_Output, num_channels),
    };
    char what[96];
    for (size_t i = 0; i < 10; ++i) {
        const size_t want = i == 0 ? 0 : ptr + 4 * (i - 1);
        snprintf(what, sizeof what, "MP2L2_dec_FrameOutput field %u at offset %u", (unsigned)i, (unsigned)want);
        check(frame_offsets[i] == want, what);
        if (i < 6) {
            snprintf(what, sizeof what, "MP2L2_dec_Output field %u at offset %u", (unsigned)i, (unsigned)want);
            check(output_offsets[i] == want, what);
        }
    }
    if (ptr == 4) {
        check(sizeof(MP2L2_dec_Output) == 24, "sizeof(MP2L2_dec_Output) is 24 on a 32-bit target");
        check(sizeof(MP2L2_dec_FrameOutput) == 40, "sizeof(MP2L2_dec_FrameOutput) is 40 on a 32-bit target");
    }
}

static void check_lifecycle(void) {
    MP2L2_dec_State *dec = NULL;
    int32_t size = -7;

    check_int(api.init(NULL), -1, "init(NULL)");
    const char *v = api.version();
    check(v != NULL && strcmp(v, "726362") == 0, "GetVersion gives \"726362\"");
    check(api.version() == v, "GetVersion gives the same pointer every time");

    check_int(api.reset(NULL), -1, "reset(NULL)");
    check_int(api.flush(NULL), -1, "flush(NULL)");
    check_int(api.deinit(NULL), -1, "deInit(NULL)");
    check_int(api.get_size(NULL, 1000, &size), -1, "GetSize with a null handle address");
    check_int(api.get_size(&dec, 0, &size), -2, "GetSize(size 0) with a null handle");
    check_int(api.get_size(&dec, 1000, &size), -1, "GetSize with a handle variable holding null");
    check_int(size, -7, "GetSize leaves the result alone when it fails");

    check_int(api.init(&dec), 0, "init");
    if (dec == NULL) {
        check(0, "init stores a handle");
        return;
    }
    static const struct {
        uint32_t in;
        int32_t out;
    } sizes[] = {{1, 13824}, {199, 13824}, {200, 16128}, {1000, 25344}, {4096, 59904}};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        char what[64];
        snprintf(what, sizeof what, "GetSize(%u)", (unsigned)sizes[i].in);
        size = 0;
        check_int(api.get_size(&dec, sizes[i].in, &size), 0, what);
        check_int(size, sizes[i].out, what);
    }
    size = -7;
    check_int(api.get_size(&dec, 0, &size), -2, "GetSize(0)");
    check_int(size, -7, "GetSize(0) writes nothing");

    /* Misuse of the decoding calls. */
    static const uint8_t byte = 0xFF;
    int16_t pcm[4];
    MP2L2_dec_Output o;
    memset(&o, 0x5A, sizeof o);
    o.buffer = pcm;
    check_int(api.dec(dec, &byte, 0, &o), -10, "MP2L2_dec with length 0");
    check_int(api.dec(dec, &byte, -1, &o), -10, "MP2L2_dec with length -1");
    check_int(o.total_bytes, 0x5A5A5A5A, "MP2L2_dec touches nothing for length <= 0");
    check_int(api.dec(NULL, &byte, 1, &o), -1, "MP2L2_dec with a null handle");
    check_int(api.dec(dec, NULL, 1, &o), -1, "MP2L2_dec with a null chunk");
    check_int(api.dec(dec, &byte, 1, NULL), -1, "MP2L2_dec with a null descriptor");

    MP2L2_dec_FrameOutput f;
    memset(&f, 0x5A, sizeof f);
    f.buffer = pcm;
    check_int(api.dec_frame(dec, &byte, -3, &f), -10, "MP2L2_dec_Frame with length -3");
    check_int(f.total_samples, 0, "MP2L2_dec_Frame length -3: total_samples");
    check_int(f.frame_count, 0, "MP2L2_dec_Frame length -3: frame_count");
    check_int(f.bytes_left, -3, "MP2L2_dec_Frame length -3: bytes_left");
    check_int(f.total_bytes, 0x5A5A5A5A, "MP2L2_dec_Frame length -3 leaves total_bytes");
    check_int(api.dec_frame(NULL, &byte, 1, &f), -1, "MP2L2_dec_Frame with a null handle");

    /* After a reset the budget is 0 again: MP2L2_dec_Frame decodes nothing, consumes nothing. */
    check_int(api.reset(dec), 0, "reset");
    memset(&f, 0x5A, sizeof f);
    f.buffer = pcm;
    check_int(api.dec_frame(dec, &byte, 1, &f), 0, "MP2L2_dec_Frame without a budget");
    check_int(f.total_bytes, 0, "no budget: total_bytes");
    check_int(f.frame_count, 0, "no budget: frame_count");
    check_int(f.bytes_left, 1, "no budget: bytes_left");
    check_int(f.reserved, 0x5A5A5A5A, "reserved is never written");
    check_int(api.flush(dec), 0, "flush");

    /* The arithmetic: either value before the first byte (also after reset and flush), no other
     * value, and neither after the first byte. */
    check_int(api.set_arithmetic(NULL, MP2L2DEC_ARITHMETIC_ACCURATE), -1, "SetArithmetic with a null handle");
    check_int(api.set_arithmetic(dec, 2), MP2L2DEC_ERR_ARGUMENT, "SetArithmetic(2)");
    check_int(api.set_arithmetic(dec, MP2L2DEC_ARITHMETIC_ACCURATE), 0, "SetArithmetic(accurate)");
    check_int(api.set_arithmetic(dec, MP2L2DEC_ARITHMETIC_LEGACY), 0, "SetArithmetic(legacy)");
    check_int(api.dec(dec, &byte, 1, &o), 0, "MP2L2_dec with one byte");
    check_int(api.set_arithmetic(dec, MP2L2DEC_ARITHMETIC_ACCURATE), MP2L2DEC_ERR_TOO_LATE,
              "SetArithmetic after the first byte");
    check_int(api.reset(dec), 0, "reset");
    check_int(api.set_arithmetic(dec, MP2L2DEC_ARITHMETIC_ACCURATE), 0, "SetArithmetic after reset");
    check_int(api.deinit(dec), 0, "deInit");
}

/* ---- Streams ---- */

typedef struct Bytes {
    uint8_t *data;
    size_t size;
} Bytes;

static int read_file(const char *path, Bytes *out) {
    FILE *fp = fopen(path, "rb");
    if (fp == NULL) return -1;
    size_t cap = 1 << 16;
    out->data = malloc(cap);
    out->size = 0;
    for (;;) {
        if (out->data == NULL) break;
        const size_t n = fread(out->data + out->size, 1, cap - out->size, fp);
        out->size += n;
        if (out->size < cap) break;
        cap *= 2;
        uint8_t *grown = realloc(out->data, cap);
        if (grown == NULL) free(out->data);
        out->data = grown;
    }
    const int bad = ferror(fp) || out->data == NULL;
    fclose(fp);
    return bad ? -1 : 0;
}

static void append(Bytes *acc, const void *p, size_t n) {
    if (n == 0) return;
    uint8_t *grown = realloc(acc->data, acc->size + n);
    if (grown == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    memcpy(grown + acc->size, p, n);
    acc->data = grown;
    acc->size += n;
}

/* What a run reports besides its PCM. */
typedef struct RunResult {
    Bytes pcm;
    int32_t frames;    /* MP2L2_dec_Frame runs only, else -1 */
    int32_t last_rate; /* descriptor of the last call that decoded a frame */
    int32_t last_channels;
} RunResult;

static const int32_t SENTINEL = 0x5A5A5A5A;
static const uint8_t CANARY = 0xA5;
enum {
    FRAME_PCM_BYTES = 4608,
    CHANNEL_PCM_BYTES = 2304
};

static int known_rate(int32_t hz) {
    static const int32_t rates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    for (size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i)
        if (rates[i] == hz) return 1;
    return 0;
}

/* The fields that every call that decoded a frame writes, and that one that decoded none leaves. */
static void check_format(int32_t total_bytes, int32_t rate, int32_t bits, int32_t align, int32_t channels,
                         const char *run) {
    char what[128];
    if (total_bytes == 0) {
        snprintf(what, sizeof what, "%s: a call without frames leaves the format fields", run);
        check(rate == SENTINEL && bits == SENTINEL && align == SENTINEL && channels == SENTINEL, what);
        return;
    }
    snprintf(what, sizeof what, "%s: format fields of a decoded frame", run);
    check(known_rate(rate) && bits == 16 && (channels == 1 || channels == 2) && align == 2 * channels &&
              total_bytes % CHANNEL_PCM_BYTES == 0,
          what);
}

/* The most one MP2L2_dec call writes for a chunk of n bytes, whatever the instance holds. */
static size_t dec_room(int32_t chunk) { return (size_t)MP2L2DEC_ROOM_BYTES(chunk); }

static void append_frames(RunResult *r, const void *pcm, int32_t bytes, int32_t rate, int32_t channels) {
    if (bytes <= 0) return;
    r->last_rate = rate;
    r->last_channels = channels;
    append(&r->pcm, pcm, (size_t)bytes);
}

/* The end of a run: MP2L2_dec_Finish while it decodes frames (those that waited for room, the last
 * free-format frame), with a budget of at least three two-channel frames. */
static void finish_run(MP2L2_dec_State *dec, RunResult *r, const char *run) {
    int32_t budget = 0;
    check_int(api.get_size(&dec, 1, &budget), 0, run);
    int16_t *pcm = malloc((size_t)budget);
    if (pcm == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    for (;;) {
        MP2L2_dec_FrameOutput f;
        memset(&f, 0, sizeof f);
        f.buffer = pcm;
        check_int(call_finish(dec, &f), 0, run);
        append_frames(r, pcm, f.total_bytes, f.sample_rate_hz, f.num_channels);
        if (r->frames >= 0) r->frames += f.frame_count;
        if (f.frame_count == 0) break;
    }
    free(pcm);
}

static void run_dec(const Bytes *s, int32_t chunk, uint8_t *buffer, RunResult *r, const char *run) {
    MP2L2_dec_State *dec = NULL;
    char what[400];
    memset(r, 0, sizeof *r);
    r->frames = -1;
    if (new_decoder(&dec) != 0) {
        check(0, "init for a run");
        return;
    }
    for (size_t pos = 0; pos < s->size;) {
        const int32_t n = (int32_t)(s->size - pos < (size_t)chunk ? s->size - pos : (size_t)chunk);
        const size_t room = dec_room(n);
        MP2L2_dec_Output o;
        memset(buffer + room, CANARY, FRAME_PCM_BYTES);
        o.buffer = (int16_t *)buffer;
        o.sample_rate_hz = o.total_bytes = o.bits_per_sample = o.block_align = o.num_channels = SENTINEL;
        if (call_dec(dec, s->data + pos, n, &o) != 0) {
            check(0, run);
            break;
        }
        check_format(o.total_bytes, o.sample_rate_hz, o.bits_per_sample, o.block_align, o.num_channels, run);
        int clean = o.total_bytes >= 0 && (size_t)o.total_bytes <= room;
        for (size_t i = room; i < room + FRAME_PCM_BYTES; ++i) clean &= buffer[i] == CANARY;
        snprintf(what, sizeof what, "%s: within MP2L2DEC_ROOM_BYTES of the chunk at %u", run, (unsigned)pos);
        check(clean, what);
        append_frames(r, buffer, o.total_bytes, o.sample_rate_hz, o.num_channels);
        pos += (size_t)n;
    }
    finish_run(dec, r, run);
    api.deinit(dec);
}

/* A chunk size of 0 stands for the whole stream in one chunk. */
static void run_dec_frame(const Bytes *s, int32_t chunk, RunResult *r, const char *run) {
    MP2L2_dec_State *dec = NULL;
    memset(r, 0, sizeof *r);
    if (chunk == 0) chunk = s->size > 0 ? (int32_t)s->size : 1;
    if (new_decoder(&dec) != 0) {
        check(0, "init for a run");
        return;
    }
    int32_t budget = 0;
    check_int(api.get_size(&dec, (uint32_t)chunk, &budget), 0, run);
    /* Room for the budget plus a canary area that must stay untouched. */
    const size_t room = (size_t)budget + FRAME_PCM_BYTES;
    uint8_t *buffer = malloc(room);
    if (buffer == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    char what[160];
    memset(buffer, CANARY, room);
    for (size_t pos = 0; pos < s->size;) {
        int32_t n = (int32_t)(s->size - pos < (size_t)chunk ? s->size - pos : (size_t)chunk);
        /* Re-feed what the budget left until the chunk is used up. */
        while (n > 0) {
            MP2L2_dec_FrameOutput f;
            f.buffer = (int16_t *)(void *)buffer;
            f.sample_rate_hz = f.total_bytes = f.bits_per_sample = f.block_align = f.num_channels = SENTINEL;
            f.reserved = f.total_samples = f.frame_count = f.bytes_left = SENTINEL;
            if (call_dec_frame(dec, s->data + pos, n, &f) != 0) {
                check(0, run);
                n = 0;
                break;
            }
            check_format(f.total_bytes, f.sample_rate_hz, f.bits_per_sample, f.block_align, f.num_channels, run);
            snprintf(what, sizeof what, "%s: counts agree (bytes %d, samples %d, frames %d, left %d of %d)", run,
                     (int)f.total_bytes, (int)f.total_samples, (int)f.frame_count, (int)f.bytes_left, (int)n);
            check(f.reserved == SENTINEL && f.total_samples * 2 == f.total_bytes &&
                      f.total_bytes >= f.frame_count * CHANNEL_PCM_BYTES &&
                      f.total_bytes <= f.frame_count * FRAME_PCM_BYTES && f.total_bytes <= budget &&
                      f.bytes_left >= 0 && f.bytes_left <= n,
                  what);
            /* The call stops early only for lack of budget, and that only after a frame. */
            snprintf(what, sizeof what, "%s: bytes left only when the budget ran out", run);
            check(f.bytes_left == 0 || (f.frame_count > 0 && budget - f.total_bytes < FRAME_PCM_BYTES), what);
            /* Frames are written one after the other from the start of the buffer: a stray write
             * would land in the frame's worth behind total_bytes or behind the budget. */
            const size_t written = f.total_bytes > 0 && f.total_bytes <= budget ? (size_t)f.total_bytes : 0;
            int clean = 1;
            for (size_t i = written; i < written + FRAME_PCM_BYTES && i < room; ++i) clean &= buffer[i] == CANARY;
            for (size_t i = (size_t)budget; i < room; ++i) clean &= buffer[i] == CANARY;
            snprintf(what, sizeof what, "%s: nothing written behind total_bytes", run);
            check(clean, what);
            if (written > 0) {
                r->last_rate = f.sample_rate_hz;
                r->last_channels = f.num_channels;
                append(&r->pcm, buffer, written);
                memset(buffer, CANARY, written);
            }
            r->frames += f.frame_count;
            if (f.bytes_left < 0 || f.bytes_left >= n) break; /* reported above; avoid looping */
            pos += (size_t)(n - f.bytes_left);
            n = f.bytes_left;
        }
    }
    free(buffer);
    finish_run(dec, r, run);
    api.deinit(dec);
}

static uint64_t fnv1a(const Bytes *b) {
    uint64_t h = 0xcbf29ce484222325u;
    for (size_t i = 0; i < b->size; ++i) h = (h ^ b->data[i]) * 0x100000001b3u;
    return h;
}

static const char *base_name(const char *path) {
    const char *b = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

static int write_file(const char *path, const Bytes *b) {
    FILE *fp = fopen(path, "wb");
    if (fp == NULL) return -1;
    const size_t n = b->size ? fwrite(b->data, 1, b->size, fp) : 0;
    return (fclose(fp) != 0 || n != b->size) ? -1 : 0;
}

/* Chunk sizes: one byte, a size below 200 (budget of three stereo frames, so bytes_left is
 * re-fed), sizes that cut frames anywhere, and large chunks; 0 is the whole stream at once. */
static const int32_t DEC_CHUNKS[] = {1, 3, 417, 4096};
static const int32_t FRAME_CHUNKS[] = {1, 150, 1000, 65536, 0};

/* Frame reports through a callback with the library's calling convention: every field but the
 * PCM offset hashed in stream order, so that the Linux and Windows summaries compare them. */
typedef struct ReportSink {
    uint64_t hash;
    int32_t frames, crc_ok, crc_bad, next_offset, bad_offsets;
} ReportSink;

static void MP2L2DEC_CALL on_report(void *user, const MP2L2_dec_FrameReport *r) {
    ReportSink *k = (ReportSink *)user;
    MP2L2_dec_FrameReport copy = *r;
    const int32_t pcm_bytes = r->disposition == MP2L2DEC_FRAME_SKIPPED ? 0 : CHANNEL_PCM_BYTES * r->channels;
    if (r->pcm_offset != k->next_offset || r->pcm_bytes != pcm_bytes) ++k->bad_offsets;
    k->next_offset += r->pcm_bytes;
    copy.pcm_offset = 0;
    const uint8_t *p = (const uint8_t *)&copy;
    for (size_t i = 0; i < sizeof copy; ++i) k->hash = (k->hash ^ p[i]) * 0x100000001b3u;
    ++k->frames;
    k->crc_ok += r->crc == MP2L2DEC_CRC_OK;
    k->crc_bad += r->crc == MP2L2DEC_CRC_MISMATCH;
}

/* MP2L2_dec in chunks of 4096 with reports, MP2L2_dec_Finish at the end: the PCM must be the
 * reference run's, the reports must tile it, and the stream state must account for every byte.
 * Under a frame policy (not 0) the PCM may differ from the reference: its hash is in the summary. */
static void run_reports(const Bytes *s, const Bytes *ref_pcm, const char *name, uint32_t policy) {
    enum {
        CHUNK = 4096
    };
    ReportSink sink = {0xcbf29ce484222325u, 0, 0, 0, 0, 0};
    MP2L2_dec_State *dec = NULL;
    char what[320];
    if (new_decoder(&dec) != 0) return;
    check_int(api.set_frame_callback(dec, on_report, &sink), 0, "MP2L2_dec_SetFrameCallback");
    check_int(api.set_frame_policy(dec, policy), 0, "MP2L2_dec_SetFramePolicy");
    int32_t room = 0;
    api.get_size(&dec, CHUNK, &room);
    int16_t *pcm = malloc(dec_room(CHUNK)); /* more than the budget of MP2L2_dec_Finish */
    Bytes got = {NULL, 0};
    if (pcm == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    for (size_t at = 0; at < s->size; at += CHUNK) {
        MP2L2_dec_Output o;
        memset(&o, 0, sizeof o);
        o.buffer = pcm;
        sink.next_offset = 0;
        const int32_t n = (int32_t)(s->size - at < CHUNK ? s->size - at : CHUNK);
        check_int(call_dec(dec, s->data + at, n, &o), 0, "MP2L2_dec with reports");
        append(&got, pcm, (size_t)o.total_bytes);
    }
    for (;;) {
        MP2L2_dec_FrameOutput f;
        memset(&f, 0, sizeof f);
        f.buffer = pcm;
        sink.next_offset = 0;
        check_int(call_finish(dec, &f), 0, "MP2L2_dec_Finish");
        append(&got, pcm, (size_t)f.total_bytes);
        if (f.frame_count == 0) break;
    }
    MP2L2_dec_StreamState st;
    memset(&st, 0, sizeof st);
    st.struct_size = sizeof st;
    check_int(api.stream_state(dec, &st), 0, "MP2L2_dec_GetStreamState");
    snprintf(what, sizeof what, "%s: reports tile the PCM of each call", name);
    check(sink.bad_offsets == 0, what);
    snprintf(what, sizeof what, "%s: reports change nothing of the PCM", name);
    check(policy != 0 || (got.size == ref_pcm->size && memcmp(got.data, ref_pcm->data, ref_pcm->size) == 0), what);
    snprintf(what, sizeof what, "%s: stream state counts every byte and frame", name);
    check(st.bytes_consumed == s->size && st.frames_decoded == (uint64_t)sink.frames, what);
    printf("%s: reports%s: %d frames, CRC ok %d, differs %d, %u PCM bytes, fnv1a %016" PRIx64 " %016" PRIx64 "\n", name,
           policy != 0 ? " (skip foreign, mute overrun)" : "", (int)sink.frames, (int)sink.crc_ok, (int)sink.crc_bad,
           (unsigned)got.size, sink.hash, fnv1a(&got));
    free(got.data);
    free(pcm);
    api.deinit(dec);
}

static int decode_stream(const char *path, const char *outdir, uint8_t *dec_buffer) {
    Bytes s;
    if (read_file(path, &s) != 0) {
        fprintf(stderr, "cannot read %s\n", path);
        return -1;
    }
    char name[256];
    snprintf(name, sizeof name, "%s", base_name(path));
    char *dot = strrchr(name, '.');
    if (dot != NULL && dot != name) *dot = '\0';

    RunResult ref;
    char run[320];
    snprintf(run, sizeof run, "%s MP2L2_dec_Frame chunk %d", name, (int)FRAME_CHUNKS[0]);
    run_dec_frame(&s, FRAME_CHUNKS[0], &ref, run);
    for (size_t i = 0; i < sizeof FRAME_CHUNKS / sizeof FRAME_CHUNKS[0] + sizeof DEC_CHUNKS / sizeof DEC_CHUNKS[0];
         ++i) {
        RunResult r;
        const size_t nf = sizeof FRAME_CHUNKS / sizeof FRAME_CHUNKS[0];
        if (i == 0) continue;
        if (i < nf) {
            snprintf(run, sizeof run, "%s MP2L2_dec_Frame chunk %d", name, (int)FRAME_CHUNKS[i]);
            run_dec_frame(&s, FRAME_CHUNKS[i], &r, run);
            snprintf(run + strlen(run), sizeof run - strlen(run), ": frame count as with chunk %d",
                     (int)FRAME_CHUNKS[0]);
            check_int(r.frames, ref.frames, run);
        } else {
            snprintf(run, sizeof run, "%s MP2L2_dec chunk %d", name, (int)DEC_CHUNKS[i - nf]);
            run_dec(&s, DEC_CHUNKS[i - nf], dec_buffer, &r, run);
        }
        snprintf(run + strlen(run), sizeof run - strlen(run), ": same PCM and format as the reference run");
        check(r.pcm.size == ref.pcm.size && memcmp(r.pcm.data, ref.pcm.data, r.pcm.size) == 0 &&
                  r.last_rate == ref.last_rate && r.last_channels == ref.last_channels,
              run);
        free(r.pcm.data);
    }

    run_reports(&s, &ref.pcm, name, 0);
    run_reports(&s, &ref.pcm, name, MP2L2DEC_POLICY_SKIP_FOREIGN | MP2L2DEC_POLICY_MUTE_OVERRUN);

    char out[1024];
    snprintf(out, sizeof out, "%s/%s.pcm", outdir, name);
    const int wrote = write_file(out, &ref.pcm);
    if (wrote != 0) fprintf(stderr, "cannot write %s\n", out);
    printf("%s: %u input bytes, %d frames, %u PCM bytes, last %d Hz %d ch, fnv1a %016" PRIx64 "\n", name,
           (unsigned)s.size, (int)ref.frames, (unsigned)ref.pcm.size, (int)ref.last_rate, (int)ref.last_channels,
           fnv1a(&ref.pcm));
    free(ref.pcm.data);
    free(s.data);
    return wrote;
}

/* After a reset, a partly assembled frame is gone and a stream decodes as on a new instance. */
static void check_reset_mid_frame(const Bytes *s, const RunResult *ref, uint8_t *buffer) {
    MP2L2_dec_State *dec = NULL;
    if (new_decoder(&dec) != 0) return;
    MP2L2_dec_Output o;
    o.buffer = (int16_t *)buffer;
    const int32_t part = s->size > 300 ? 300 : (int32_t)s->size / 2;
    if (part > 0) api.dec(dec, s->data, part, &o);
    api.reset(dec);
    Bytes pcm = {NULL, 0};
    for (size_t pos = 0; pos < s->size; pos += 4096) {
        const int32_t n = (int32_t)(s->size - pos < 4096 ? s->size - pos : 4096);
        o.total_bytes = 0;
        api.dec(dec, s->data + pos, n, &o);
        append(&pcm, buffer, (size_t)o.total_bytes);
    }
    check(pcm.size == ref->pcm.size && memcmp(pcm.data, ref->pcm.data, pcm.size) == 0,
          "after a reset in mid-frame the stream decodes as on a new instance");
    free(pcm.data);
    api.deinit(dec);
}

/* ---- First initialisation from several threads at once ---- */

enum {
    THREADS = 8
};

typedef struct ThreadJob {
    const Bytes *stream;
    int init_rc;
    RunResult result;
} ThreadJob;

static void thread_body(ThreadJob *job) {
    MP2L2_dec_State *dec = NULL;
    job->init_rc = api.init(&dec);
    if (job->init_rc != 0) return;
    api.deinit(dec);
    run_dec_frame(job->stream, 4096, &job->result, "concurrent first init");
}

#if defined(_WIN32)
static HANDLE gate;
static DWORD WINAPI thread_main(LPVOID arg) {
    WaitForSingleObject(gate, INFINITE);
    thread_body(arg);
    return 0;
}
static int run_threads(ThreadJob *jobs) {
    gate = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE threads[THREADS];
    for (int i = 0; i < THREADS; ++i) threads[i] = CreateThread(NULL, 0, thread_main, &jobs[i], 0, NULL);
    SetEvent(gate);
    WaitForMultipleObjects(THREADS, threads, TRUE, INFINITE);
    for (int i = 0; i < THREADS; ++i) CloseHandle(threads[i]);
    CloseHandle(gate);
    return 0;
}
#else
static pthread_barrier_t gate;
static void *thread_main(void *arg) {
    pthread_barrier_wait(&gate);
    thread_body(arg);
    return NULL;
}
static int run_threads(ThreadJob *jobs) {
    pthread_t threads[THREADS];
    pthread_barrier_init(&gate, NULL, THREADS);
    for (int i = 0; i < THREADS; ++i) pthread_create(&threads[i], NULL, thread_main, &jobs[i]);
    for (int i = 0; i < THREADS; ++i) pthread_join(threads[i], NULL);
    pthread_barrier_destroy(&gate);
    return 0;
}
#endif

int main(int argc, char **argv) {
    const char *library = DEFAULT_LIBRARY;
    int arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "--library") == 0) {
        library = argv[arg + 1];
        arg += 2;
    }
    if (arg < argc && strcmp(argv[arg], "--accurate") == 0) {
        arithmetic = MP2L2DEC_ARITHMETIC_ACCURATE;
        ++arg;
    }
    if (argc - arg < 2) {
        fprintf(stderr, "usage: %s [--library FILE] [--accurate] OUTDIR STREAM...\n", argv[0]);
        return 2;
    }
    const char *outdir = argv[arg++];

    LibHandle lib = lib_open(library);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s\n", library);
        return 2;
    }
    if (resolve_exports(lib) != 0) return 1;
    check_layout();

    /* The first MP2L2_dec_init calls of the process, from several threads at once: each must
     * find the shared tables complete, so each decodes the first stream like a serial run. */
    Bytes first;
    if (read_file(argv[arg], &first) != 0) {
        fprintf(stderr, "cannot read %s\n", argv[arg]);
        return 2;
    }
    ThreadJob jobs[THREADS];
    memset(jobs, 0, sizeof jobs);
    for (int i = 0; i < THREADS; ++i) jobs[i].stream = &first;
    run_threads(jobs);

    check_lifecycle();

    uint8_t *dec_buffer = malloc(dec_room(DEC_CHUNKS[sizeof DEC_CHUNKS / sizeof DEC_CHUNKS[0] - 1]) + FRAME_PCM_BYTES);
    if (dec_buffer == NULL) {
        fprintf(stderr, "out of memory\n");
        return 2;
    }
    RunResult serial;
    run_dec_frame(&first, 4096, &serial, "serial run of the first stream");
    for (int i = 0; i < THREADS; ++i) {
        check_int(jobs[i].init_rc, 0, "concurrent first init");
        check(jobs[i].result.pcm.size == serial.pcm.size &&
                  memcmp(jobs[i].result.pcm.data, serial.pcm.data, serial.pcm.size) == 0,
              "a thread of the concurrent first init decodes like a serial run");
        free(jobs[i].result.pcm.data);
    }
    check_reset_mid_frame(&first, &serial, dec_buffer);
    free(serial.pcm.data);
    free(first.data);

    int io_errors = 0;
    for (; arg < argc; ++arg) io_errors |= decode_stream(argv[arg], outdir, dec_buffer) != 0;

    free(dec_buffer);
    lib_close(lib);
    if (io_errors) return 2;
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
