/* The public header compiled as plain C99: record layout as hosts see it, the named status values
 * and version macros, and the exports linked from C. Returns non-zero, with a message per fault, if
 * anything is off. */
#include <mp2l2dec.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Checks the public header's record offsets, constants and exported calls from C, in groups that
   main runs one after another. Each expectation goes through check, which counts a fault here and
   carries on, so a single run lists more than the first fault, and main turns the count into the
   exit status. The layout and constant groups need no decoder. The lifecycle group comes before
   the extension calls because it reads the version text before an instance exists. Groups that
   create a decoder return early if that fails, since their later lines need a handle. */
static int failures = 0;

/* Returns normally after a fault, so a caller whose next lines depend on the condition must test
   it again itself, as check_lifecycle does with dec. */
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

/* The char in front pushes p to the first offset that suits a pointer, so offsetof of p is the
   pointer's alignment: C99 has no operator for it. */
struct pointer_align {
    char c;
    int16_t *p;
};

/* Smallest multiple of a that is not below n, by integer division; a must not be zero. With n = 28
   and a = 8: 35 / 8 = 4, times 8 is 32. A multiple stays as it is: n = 24, a = 4 gives 27 / 4 * 4
   = 24. */
static size_t round_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

static void check_layout(void) {
    const size_t ptr_align = offsetof(struct pointer_align, p);
    /* The int32 fields follow the pointer in order, 4 bytes apart, from here on. */
    const size_t first = offsetof(MP2L2_dec_Output, sample_rate_hz);

    check(offsetof(MP2L2_dec_Output, buffer) == 0, "Output.buffer at 0");
    /* Anchors the relative offsets below: first is read from the header itself, so without this
       line a shift of all the int32 fields together would go unnoticed on 64-bit hosts. */
    check(first == sizeof(int16_t *), "Output: first int32 field right after the pointer");
    check(offsetof(MP2L2_dec_Output, total_bytes) == first + 4, "Output.total_bytes");
    check(offsetof(MP2L2_dec_Output, bits_per_sample) == first + 8, "Output.bits_per_sample");
    check(offsetof(MP2L2_dec_Output, block_align) == first + 12, "Output.block_align");
    check(offsetof(MP2L2_dec_Output, num_channels) == first + 16, "Output.num_channels");
    /* Five int32 fields end at first + 20. With 8-byte pointers that is 28, padded to 32 so that
       the pointer stays aligned in an array; with 4-byte pointers it is 24, with no padding. */
    check(sizeof(MP2L2_dec_Output) == round_up(first + 20, ptr_align), "sizeof Output");

    /* The frame descriptor begins with the same six fields, then four more. */
    check(offsetof(MP2L2_dec_FrameOutput, buffer) == 0, "FrameOutput.buffer at 0");
    /* Compared with first as taken from MP2L2_dec_Output, which ties the two records to one common
       beginning. */
    check(offsetof(MP2L2_dec_FrameOutput, sample_rate_hz) == first, "FrameOutput.sample_rate_hz");
    check(offsetof(MP2L2_dec_FrameOutput, total_bytes) == first + 4, "FrameOutput.total_bytes");
    check(offsetof(MP2L2_dec_FrameOutput, bits_per_sample) == first + 8, "FrameOutput.bits_per_sample");
    check(offsetof(MP2L2_dec_FrameOutput, block_align) == first + 12, "FrameOutput.block_align");
    check(offsetof(MP2L2_dec_FrameOutput, num_channels) == first + 16, "FrameOutput.num_channels");
    check(offsetof(MP2L2_dec_FrameOutput, reserved) == first + 20, "FrameOutput.reserved");
    check(offsetof(MP2L2_dec_FrameOutput, total_samples) == first + 24, "FrameOutput.total_samples");
    check(offsetof(MP2L2_dec_FrameOutput, frame_count) == first + 28, "FrameOutput.frame_count");
    check(offsetof(MP2L2_dec_FrameOutput, bytes_left) == first + 32, "FrameOutput.bytes_left");
    /* Nine int32 fields follow the pointer: 8 + 36 = 44 is padded to 48 with 8-byte pointers,
       while 4 + 36 = 40 needs none. */
    check(sizeof(MP2L2_dec_FrameOutput) == round_up(first + 36, ptr_align), "sizeof FrameOutput");

    if (sizeof(void *) == 4) {
        /* The 32-bit Windows host's layout: every field 4 bytes, no padding. */
        check(first == 4, "32-bit: first int32 field at 4");
        check(sizeof(MP2L2_dec_Output) == 24, "32-bit: sizeof Output is 24");
        check(sizeof(MP2L2_dec_FrameOutput) == 40, "32-bit: sizeof FrameOutput is 40");
    }
}

/* The extension's records have the same layout on every platform: 64-bit fields at multiples of 8. */
static void check_extension_layout(void) {
    /* Literal offsets, not ones derived from a pointer size. Some 32-bit ABIs align 64-bit fields
       to only 4 bytes, so a field added off a multiple of 8 could move between platforms. */
    check(offsetof(MP2L2_dec_FrameReport, struct_size) == 0, "FrameReport.struct_size at 0");
    check(offsetof(MP2L2_dec_FrameReport, position) == 8, "FrameReport.position at 8");
    check(offsetof(MP2L2_dec_FrameReport, skipped_bytes) == 24, "FrameReport.skipped_bytes at 24");
    check(offsetof(MP2L2_dec_FrameReport, announced_bytes) == 32, "FrameReport.announced_bytes at 32");
    check(offsetof(MP2L2_dec_FrameReport, crc) == 96, "FrameReport.crc at 96");
    check(offsetof(MP2L2_dec_FrameReport, crc_stored) == 100, "FrameReport.crc_stored at 100");
    check(offsetof(MP2L2_dec_FrameReport, pcm_bytes) == 108, "FrameReport.pcm_bytes at 108");
    check(offsetof(MP2L2_dec_FrameReport, disposition) == 112, "FrameReport.disposition at 112");
    check(offsetof(MP2L2_dec_FrameReport, sample_bits) == 124, "FrameReport.sample_bits at 124");
    check(sizeof(MP2L2_dec_FrameReport) == 128, "sizeof FrameReport is 128");
    check(offsetof(MP2L2_dec_StreamState, bytes_consumed) == 8, "StreamState.bytes_consumed at 8");
    check(offsetof(MP2L2_dec_StreamState, header) == 48, "StreamState.header at 48");
    check(sizeof(MP2L2_dec_StreamState) == 56, "sizeof StreamState is 56");
}

/* Filled by count_frame through the callback's user pointer. It must outlive the decoder's use of
   that pointer. */
struct report_count {
    int frames;
    int32_t last_channels;
};

/* The calling convention macro must stay, so that the function's type matches the callback type on
   targets where conventions differ. Values are copied out of r, and the pointer itself is not
   kept. */
static void MP2L2DEC_CALL count_frame(void *user, const MP2L2_dec_FrameReport *r) {
    struct report_count *c = (struct report_count *)user;
    ++c->frames;
    c->last_channels = r->channels;
}

/* A callback in C, MP2L2_dec_Finish, MP2L2_dec_GetStreamState and MP2L2_dec_SetArithmetic link and
 * answer from C. */
static void check_extension_calls(void) {
    /* Two 96-byte frames: MPEG-1 Layer II, 32 kbit/s, 48 kHz, single channel, silent audio data. */
    static uint8_t stream[192];
    struct report_count count = {0, 0};
    MP2L2_dec_State *dec = NULL;
    MP2L2_dec_StreamState state;
    MP2L2_dec_FrameOutput finish;
    MP2L2_dec_Output out;
    int32_t room = 0;
    static int16_t pcm[2 * 2304];
    /* Frame length is 144 x 32000 / 48000 = 96 bytes, hence the second copy at offset 96. The rest
       of the static array is zero, which serves as the silent audio data. */
    const uint8_t header[4] = {0xFF, 0xFD, 0x14, 0xC0};
    memcpy(stream, header, 4);
    memcpy(stream + 96, header, 4);
    if (MP2L2_dec_init(&dec) != 0) {
        check(0, "init for the extension calls");
        return;
    }
    check(MP2L2_dec_SetFrameCallback(dec, count_frame, &count) == 0, "SetFrameCallback");
    memset(&out, 0, sizeof out);
    out.buffer = pcm;
    /* The total is in bytes: 1152 samples x 2 bytes x 1 channel = 2304 per frame. */
    check(MP2L2_dec(dec, stream, (int32_t)sizeof stream, &out) == 0 && out.total_bytes == 2 * 2304,
          "two single-channel frames decoded");
    check(count.frames == 2 && count.last_channels == 1, "two reports, single channel");
    memset(&state, 0, sizeof state);
    /* Has to follow the memset, which would clear it; the caller states the record's size before
       the call. */
    state.struct_size = sizeof state;
    /* All 192 bytes are consumed and the assembly is seeking, so no partial frame is left; the
       Finish check below relies on this. */
    check(MP2L2_dec_GetStreamState(dec, &state) == 0 && state.bytes_consumed == sizeof stream &&
              state.frames_decoded == 2 && state.assembly == MP2L2DEC_SEEKING,
          "GetStreamState after two frames");
    state.struct_size = 4;
    check(MP2L2_dec_GetStreamState(dec, &state) == -1, "GetStreamState with a short record is -1");
    check(MP2L2_dec_GetSize(&dec, 1000, &room) == 0, "GetSize for Finish");
    memset(&finish, 0, sizeof finish);
    finish.buffer = pcm;
    check(MP2L2_dec_Finish(dec, &finish) == 0 && finish.frame_count == 0, "Finish with nothing held");
    check(MP2L2_dec_Finish(NULL, &finish) == -1, "Finish(NULL) is -1");
    check(MP2L2_dec_SetFrameCallback(NULL, NULL, NULL) == -1, "SetFrameCallback(NULL) is -1");
    MP2L2_dec_deInit(dec);

    /* The accurate arithmetic from C: chosen before the first byte, the same frames decoded (the
     * silent frames decode to silence in either arithmetic), too late after it. */
    if (MP2L2_dec_init(&dec) != 0) {
        check(0, "init for the arithmetic");
        return;
    }
    check(MP2L2_dec_SetArithmetic(dec, MP2L2DEC_ARITHMETIC_ACCURATE) == MP2L2DEC_OK, "SetArithmetic(accurate)");
    check(MP2L2_dec_SetArithmetic(dec, 2) == MP2L2DEC_ERR_ARGUMENT, "SetArithmetic(2)");
    memset(&out, 0, sizeof out);
    out.buffer = pcm;
    /* Makes every sample 0x5555, so the zeros checked next must come from this decode and not from
       the earlier silent one. Index 2303 is the last of the 4608 / 2 samples written. */
    memset(pcm, 0x55, sizeof pcm);
    check(MP2L2_dec(dec, stream, (int32_t)sizeof stream, &out) == 0 && out.total_bytes == 2 * 2304 && pcm[0] == 0 &&
              pcm[2303] == 0,
          "two silent frames in the accurate arithmetic");
    /* Depends on the decode above: the same setter was accepted before the first byte. */
    check(MP2L2_dec_SetArithmetic(dec, MP2L2DEC_ARITHMETIC_LEGACY) == MP2L2DEC_ERR_TOO_LATE, "SetArithmetic too late");
    check(MP2L2_dec_SetArithmetic(NULL, MP2L2DEC_ARITHMETIC_LEGACY) == MP2L2DEC_ERR_NULL, "SetArithmetic(NULL)");
    /* Unlike the arithmetic, the policy is still accepted after data has been decoded. */
    check(MP2L2_dec_SetFramePolicy(dec, MP2L2DEC_POLICY_SKIP_FOREIGN | MP2L2DEC_POLICY_MUTE_OVERRUN) == MP2L2DEC_OK,
          "SetFramePolicy, both flags");
    check(MP2L2_dec_SetFramePolicy(dec, 4) == MP2L2DEC_ERR_ARGUMENT, "SetFramePolicy(4)");
    check(MP2L2_dec_SetFramePolicy(NULL, 0) == MP2L2DEC_ERR_NULL, "SetFramePolicy(NULL)");
    MP2L2_dec_deInit(dec);
}

/* Hosts test the version in the preprocessor. */
#if !(MP2L2DEC_VERSION_MAJOR >= 1 && MP2L2DEC_VERSION_MINOR >= 0 && MP2L2DEC_VERSION_PATCH >= 0)
#error "the version macros are not preprocessor numbers"
#endif

static void check_constants(void) {
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", MP2L2DEC_VERSION_MAJOR, MP2L2DEC_VERSION_MINOR,
             MP2L2DEC_VERSION_PATCH);
    check(strcmp(version, MP2L2DEC_VERSION_STRING) == 0, "MP2L2DEC_VERSION_STRING spells the three numbers");
    /* The names stand for the legacy interface's values, which hosts compare with literals. */
    check(MP2L2DEC_OK == 0 && MP2L2DEC_ERR_NULL == -1 && MP2L2DEC_ERR_ALLOC == -2 && MP2L2DEC_ERR_LENGTH == -10,
          "status values 0, -1, -2, -10");
    check(MP2L2DEC_ERR_ARGUMENT == -3 && MP2L2DEC_ERR_TOO_LATE == -4 && MP2L2DEC_ARITHMETIC_LEGACY == 0 &&
              MP2L2DEC_ARITHMETIC_ACCURATE == 1,
          "the arithmetic's values");
    check(MP2L2DEC_ERR_REENTRY == -5 && MP2L2DEC_POLICY_LEGACY == 0 && MP2L2DEC_FRAME_DECODED == 0,
          "the re-entry status and the policy's defaults");
    /* The room of MP2L2_dec in 64 bits, also for the longest chunk a 32-bit length can give. */
    check(MP2L2DEC_ROOM_BYTES(1) == 9216 && MP2L2DEC_ROOM_BYTES(4096) == 4608 * 1026 &&
              MP2L2DEC_ROOM_BYTES(INT32_MAX) == (int64_t)4608 * (INT32_MAX / 4 + 2),
          "MP2L2DEC_ROOM_BYTES");
}

static void check_lifecycle(void) {
    MP2L2_dec_State *dec = NULL;
    int32_t room = 0;
    const char *version = MP2L2_dec_GetVersion();

    check(version != NULL && strcmp(version, "726362") == 0, "version text before any instance");
    check(MP2L2_dec_init(NULL) == -1, "init(NULL) is -1");
    check(MP2L2_dec_init(&dec) == 0 && dec != NULL, "init");
    /* The fault is already counted by the check above; the calls below need a live instance. */
    if (dec == NULL) return;
    check(MP2L2_dec_GetSize(&dec, 1000, &room) == 0 && room == 25344, "GetSize(1000) is 25344");
    /* Needs the preceding GetSize to have left 25344 in room; that value is how an unwanted write
       would show. */
    check(MP2L2_dec_GetSize(&dec, 0, &room) == -2 && room == 25344, "GetSize(0) is -2, nothing written");
    /* The decoding calls link from C and reject a missing handle. */
    check(MP2L2_dec(NULL, NULL, 0, NULL) == -1, "MP2L2_dec(NULL...) is -1");
    check(MP2L2_dec_Frame(NULL, NULL, 0, NULL) == -1, "MP2L2_dec_Frame(NULL...) is -1");
    check(MP2L2_dec_reset(dec) == 0, "reset");
    check(MP2L2_dec_flush(dec) == 0, "flush");
    check(MP2L2_dec_reset(NULL) == -1, "reset(NULL) is -1");
    check(MP2L2_dec_deInit(NULL) == -1, "deInit(NULL) is -1");
    check(MP2L2_dec_deInit(dec) == 0, "deInit");
    /* Compares the pointers, not the text, so the string must not live in the released instance. */
    check(MP2L2_dec_GetVersion() == version, "version text at the same address after release");
}

int main(void) {
    check_layout();
    check_extension_layout();
    check_constants();
    check_lifecycle();
    check_extension_calls();
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("public header: layout and lifecycle OK (pointer size %u)\n", (unsigned)sizeof(void *));
    return 0;
}
