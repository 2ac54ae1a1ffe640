/* The calling example of mp2l2dec.h, included as the header writes it, as the body of a host
 * function: over every fixture stream and some hostile ones, in chunks of several sizes, and with
 * a host that resets the instance after its first PCM (its budget then 0). The example must end
 * every time, and without the reset give the PCM of one MP2L2_dec call over the stream, finished. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mp2l2dec.h"

static const uint8_t *input;
static long input_size, input_at;
static long chunk_size; /* the example's CHUNK */
static int reset_after_first_pcm;
static MP2L2_dec_State *host_dec; /* the example's instance, for the resetting host */
static uint8_t *written;
static long written_bytes, written_room;

static long read_input(int fd, uint8_t *to, long most) {
    long n = input_size - input_at < most ? input_size - input_at : most;
    (void)fd;
    memcpy(to, input + input_at, (size_t)n);
    input_at += n;
    return n;
}

static void keep_pcm(const int16_t *pcm, int32_t bytes) {
    if (written_bytes + bytes > written_room) {
        written_room = 2 * (written_bytes + bytes);
        written = realloc(written, (size_t)written_room);
        if (written == NULL) abort();
    }
    if (bytes > 0) memcpy(written + written_bytes, pcm, (size_t)bytes);
    written_bytes += bytes;
    if (reset_after_first_pcm && bytes > 0) {
        MP2L2_dec_reset(host_dec);
        reset_after_first_pcm = 0;
    }
}

#define read              read_input
#define CHUNK             chunk_size
#define write_pcm         keep_pcm
#define MP2L2_dec_init(h) (MP2L2_dec_init(h) == MP2L2DEC_OK ? (host_dec = *(h), MP2L2DEC_OK) : MP2L2DEC_ERR_ALLOC)

static void example(void) {
    int fd = 0;
    long n;
    uint8_t chunk[4096];
#include "c_example.inc"
}

#undef read
#undef MP2L2_dec_init

/* One MP2L2_dec call over the whole stream, then MP2L2_dec_Finish. */
static long reference_bytes(const uint8_t *b, long size, uint8_t **pcm) {
    MP2L2_dec_State *dec = NULL;
    MP2L2_dec_Output out;
    MP2L2_dec_FrameOutput fin;
    int32_t budget = 0;
    long total;
    *pcm = malloc((size_t)MP2L2DEC_ROOM_BYTES(size) + 4608);
    if (*pcm == NULL || MP2L2_dec_init(&dec) != MP2L2DEC_OK) abort();
    out.buffer = (int16_t *)*pcm;
    MP2L2_dec(dec, b, (int32_t)size, &out);
    total = out.total_bytes;
    MP2L2_dec_GetSize(&dec, 1, &budget);
    do {
        fin.buffer = (int16_t *)(*pcm + total);
        MP2L2_dec_Finish(dec, &fin);
        total += fin.total_bytes;
    } while (fin.frame_count > 0);
    MP2L2_dec_deInit(dec);
    return total;
}

static int failures;

static void check_stream(const char *name, const uint8_t *b, long size) {
    static const long CHUNKS[] = {1, 7, 333, 4096};
    uint8_t *want;
    const long want_bytes = reference_bytes(b, size, &want);
    size_t c;
    int reset;
    for (c = 0; c < sizeof CHUNKS / sizeof CHUNKS[0]; ++c) {
        for (reset = 0; reset < 2; ++reset) {
            input = b;
            input_size = size;
            input_at = 0;
            chunk_size = CHUNKS[c];
            reset_after_first_pcm = reset;
            written_bytes = 0;
            example(); /* ends, or the test times out */
            if (!reset && (written_bytes != want_bytes || memcmp(written, want, (size_t)want_bytes) != 0)) {
                fprintf(stderr, "FAIL: %s in chunks of %ld: %ld PCM bytes, want %ld\n", name, chunk_size, written_bytes,
                        want_bytes);
                ++failures;
            }
        }
    }
    free(want);
}

int main(int argc, char **argv) {
    static uint8_t hostile[6000];
    int streams = 0;
    long i;
    DIR *dir;
    struct dirent *e;
    if (argc != 2 || (dir = opendir(argv[1])) == NULL) {
        fprintf(stderr, "usage: %s FIXTURE_FOLDER\n", argv[0]);
        return 2;
    }
    while ((e = readdir(dir)) != NULL) {
        char path[4096];
        FILE *f;
        uint8_t *b;
        long size;
        const size_t len = strlen(e->d_name);
        if (len < 4 || strcmp(e->d_name + len - 4, ".mp2") != 0) continue;
        snprintf(path, sizeof path, "%s/%s", argv[1], e->d_name);
        if ((f = fopen(path, "rb")) == NULL) return 2;
        fseek(f, 0, SEEK_END);
        size = ftell(f);
        fseek(f, 0, SEEK_SET);
        b = malloc((size_t)size);
        if (b == NULL || fread(b, 1, (size_t)size, f) != (size_t)size) return 2;
        fclose(f);
        check_stream(e->d_name, b, size);
        free(b);
        ++streams;
    }
    closedir(dir);
    /* A frame every 4 bytes, and junk. */
    hostile[0] = 0xFF, hostile[1] = 0xFD, hostile[2] = 0x02;
    for (i = 3; i + 4 <= (long)sizeof hostile; i += 4)
        hostile[i] = 0xFF, hostile[i + 1] = 0xFD, hostile[i + 2] = 0, hostile[i + 3] = 0;
    check_stream("four-byte frames", hostile, sizeof hostile);
    for (i = 0; i < (long)sizeof hostile; ++i) hostile[i] = (uint8_t)(i * 2654435761u >> 24);
    check_stream("junk", hostile, sizeof hostile);
    free(written);
    if (streams == 0) {
        fprintf(stderr, "no fixture streams in %s\n", argv[1]);
        return 1;
    }
    printf(
        "the header's example ended on %d fixtures and 2 hostile streams, every chunking, with and "
        "without a reset; %d failure(s)\n",
        streams, failures);
    return failures != 0;
}
