/* The public header compiled as plain C99: record layout as hosts see it, and the exports linked
 * from C. Returns non-zero, with a message per fault, if anything is off. */
#include <mp2l2dec.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

struct pointer_align {
    char c;
    int16_t *p;
};

static size_t round_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

static void check_layout(void) {
    const size_t ptr_align = offsetof(struct pointer_align, p);
    /* The int32 fields follow the pointer in order, 4 bytes apart, from here on. */
    const size_t first = offsetof(MP2L2_dec_Output, sample_rate_hz);

    check(offsetof(MP2L2_dec_Output, buffer) == 0, "Output.buffer at 0");
    check(first == sizeof(int16_t *), "Output: first int32 field right after the pointer");
    check(offsetof(MP2L2_dec_Output, total_bytes) == first + 4, "Output.total_bytes");
    check(offsetof(MP2L2_dec_Output, bits_per_sample) == first + 8, "Output.bits_per_sample");
    check(offsetof(MP2L2_dec_Output, block_align) == first + 12, "Output.block_align");
    check(offsetof(MP2L2_dec_Output, num_channels) == first + 16, "Output.num_channels");
    check(sizeof(MP2L2_dec_Output) == round_up(first + 20, ptr_align), "sizeof Output");

    /* The frame descriptor begins with the same six fields, then four more. */
    check(offsetof(MP2L2_dec_FrameOutput, buffer) == 0, "FrameOutput.buffer at 0");
    check(offsetof(MP2L2_dec_FrameOutput, sample_rate_hz) == first, "FrameOutput.sample_rate_hz");
    check(offsetof(MP2L2_dec_FrameOutput, total_bytes) == first + 4, "FrameOutput.total_bytes");
    check(offsetof(MP2L2_dec_FrameOutput, bits_per_sample) == first + 8, "FrameOutput.bits_per_sample");
    check(offsetof(MP2L2_dec_FrameOutput, block_align) == first + 12, "FrameOutput.block_align");
    check(offsetof(MP2L2_dec_FrameOutput, num_channels) == first + 16, "FrameOutput.num_channels");
    check(offsetof(MP2L2_dec_FrameOutput, reserved) == first + 20, "FrameOutput.reserved");
    check(offsetof(MP2L2_dec_FrameOutput, total_samples) == first + 24, "FrameOutput.total_samples");
    check(offsetof(MP2L2_dec_FrameOutput, frame_count) == first + 28, "FrameOutput.frame_count");
    check(offsetof(MP2L2_dec_FrameOutput, bytes_left) == first + 32, "FrameOutput.bytes_left");
    check(sizeof(MP2L2_dec_FrameOutput) == round_up(first + 36, ptr_align), "sizeof FrameOutput");

    if (sizeof(void *) == 4) {
        /* The 32-bit Windows host's layout: every field 4 bytes, no padding. */
        check(first == 4, "32-bit: first int32 field at 4");
        check(sizeof(MP2L2_dec_Output) == 24, "32-bit: sizeof Output is 24");
        check(sizeof(MP2L2_dec_FrameOutput) == 40, "32-bit: sizeof FrameOutput is 40");
    }
}

static void check_lifecycle(void) {
    MP2L2_dec_State *dec = NULL;
    int32_t room = 0;
    const char *version = MP2L2_dec_GetVersion();

    check(version != NULL && strcmp(version, "726362") == 0, "version text before any instance");
    check(MP2L2_dec_init(NULL) == -1, "init(NULL) is -1");
    check(MP2L2_dec_init(&dec) == 0 && dec != NULL, "init");
    if (dec == NULL) return;
    check(MP2L2_dec_GetSize(&dec, 1000, &room) == 0 && room == 25344, "GetSize(1000) is 25344");
    check(MP2L2_dec_GetSize(&dec, 0, &room) == -2 && room == 25344, "GetSize(0) is -2, nothing written");
    /* The decoding calls link from C and reject a missing handle. */
    check(MP2L2_dec(NULL, NULL, 0, NULL) == -1, "MP2L2_dec(NULL...) is -1");
    check(MP2L2_dec_Frame(NULL, NULL, 0, NULL) == -1, "MP2L2_dec_Frame(NULL...) is -1");
    check(MP2L2_dec_reset(dec) == 0, "reset");
    check(MP2L2_dec_flush(dec) == 0, "flush");
    check(MP2L2_dec_reset(NULL) == -1, "reset(NULL) is -1");
    check(MP2L2_dec_deInit(NULL) == -1, "deInit(NULL) is -1");
    check(MP2L2_dec_deInit(dec) == 0, "deInit");
    check(MP2L2_dec_GetVersion() == version, "version text at the same address after release");
}

int main(void) {
    check_layout();
    check_lifecycle();
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("public header: layout and lifecycle OK (pointer size %u)\n", (unsigned)sizeof(void *));
    return 0;
}
