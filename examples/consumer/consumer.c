/*
 * A minimal host of the installed decoder: builds three silent MPEG-1 Layer II frames in memory
 * (48 kHz, single channel, 32 kbit/s, every allocation 0), decodes them in one call and checks
 * what comes back. Exits 0 on success; prints the version and the figures either way.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mp2l2dec.h>

enum {
    FRAME_BYTES = 96,
    FRAMES = 3,
    SAMPLES_PER_FRAME = 1152
};

int main(void) {
    /* Header 0xFFFD14C0: sync, MPEG-1, Layer II, no CRC, 32 kbit/s, 48 kHz, single channel.
     * 32000 x 144 / 48000 = 96 bytes per frame; the zero bytes after it allocate no bits. */
    static const uint8_t header[4] = {0xFF, 0xFD, 0x14, 0xC0};
    uint8_t stream[FRAME_BYTES * FRAMES];
    memset(stream, 0, sizeof stream);
    for (int f = 0; f < FRAMES; ++f) memcpy(stream + f * FRAME_BYTES, header, sizeof header);

    printf("mp2l2dec %s, interface version %s\n", MP2L2DEC_VERSION_STRING, MP2L2_dec_GetVersion());
    MP2L2_dec_State *dec = NULL;
    if (MP2L2_dec_init(&dec) != MP2L2DEC_OK) {
        fprintf(stderr, "MP2L2_dec_init failed\n");
        return 1;
    }
    int32_t room = 0;
    if (MP2L2_dec_GetSize(&dec, (uint32_t)sizeof stream, &room) != MP2L2DEC_OK || room <= 0) {
        fprintf(stderr, "MP2L2_dec_GetSize failed\n");
        MP2L2_dec_deInit(dec);
        return 1;
    }
    int16_t *pcm = malloc((size_t)room);
    if (pcm == NULL) {
        MP2L2_dec_deInit(dec);
        return 1;
    }
    /* Non-zero fill: silence must be written, not merely left behind. */
    memset(pcm, 0x55, (size_t)room);

    MP2L2_dec_FrameOutput out;
    memset(&out, 0, sizeof out);
    out.buffer = pcm;
    const int rc = MP2L2_dec_Frame(dec, stream, (int32_t)sizeof stream, &out);
    printf("rc %d, %d frames, %d samples, %d Hz, %d channel(s), %d bits, %d bytes left\n", rc, (int)out.frame_count,
           (int)out.total_samples, (int)out.sample_rate_hz, (int)out.num_channels, (int)out.bits_per_sample,
           (int)out.bytes_left);

    int ok = rc == MP2L2DEC_OK && out.frame_count == FRAMES && out.total_samples == FRAMES * SAMPLES_PER_FRAME &&
             out.total_bytes == 2 * out.total_samples && out.sample_rate_hz == 48000 && out.num_channels == 1 &&
             out.bits_per_sample == 16 && out.block_align == 2 && out.bytes_left == 0;
    for (int32_t i = 0; ok && i < out.total_samples; ++i) ok = pcm[i] == 0;

    free(pcm);
    MP2L2_dec_deInit(dec);
    puts(ok ? "consumer: ok" : "consumer: unexpected result");
    return ok ? 0 : 1;
}
