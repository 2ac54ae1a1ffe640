/*
 * mp2l2dec: fixed-point MPEG audio Layer II decoder.
 *
 * Decodes MPEG-1 (32, 44.1, 48 kHz), MPEG-2 (16, 22.05, 24 kHz) and MPEG 2.5 (8, 11.025, 12 kHz)
 * Layer II streams, all channel modes, every bit rate and free format, into interleaved signed
 * 16-bit PCM (channel 0 first, host byte order), 1152 samples per channel and frame. The output is
 * defined bit for bit: integer arithmetic only.
 *
 * Calling sequence (error checks left out):
 *
 *     MP2L2_dec_State *dec;
 *     int32_t room;
 *     MP2L2_dec_init(&dec);
 *     MP2L2_dec_GetSize(&dec, CHUNK, &room);      // budget for MP2L2_dec_Frame
 *     int16_t *pcm = malloc(room);
 *     MP2L2_dec_FrameOutput out;
 *     out.buffer = pcm;
 *     while ((n = read(fd, chunk, CHUNK)) > 0) {
 *         const uint8_t *p = chunk;
 *         do {                                       // re-feed what the budget left over
 *             MP2L2_dec_Frame(dec, p, n, &out);
 *             write_pcm(pcm, out.total_bytes);
 *             p += n - out.bytes_left;
 *             n = out.bytes_left;
 *         } while (n > 0);
 *     }
 *     MP2L2_dec_deInit(dec);
 *
 * Threads: the library starts none and takes no locks while decoding. One instance must be used by
 * one thread at a time; distinct instances may decode in parallel. MP2L2_dec_GetVersion may be
 * called from any thread at any time.
 *
 * Status values: 0 success; -1 missing handle, handle address or pointer argument; -2 failed
 * allocation or zero input size (MP2L2_dec_GetSize); -10 chunk length of 0 or less. Damaged input is
 * never an error: the decoder resynchronises by itself.
 */
#ifndef MP2L2DEC_H
#define MP2L2DEC_H

#include <stdint.h>

/* Exported from the DLL and the shared object; hosts define nothing, whether they link the DLL,
 * its import library or the static library (functions need no dllimport). */
#if defined(_WIN32) && defined(MP2L2DEC_BUILDING_DLL)
#  define MP2L2DEC_API __declspec(dllexport)
#elif defined(MP2L2DEC_BUILDING_DLL) && defined(__GNUC__)
#  define MP2L2DEC_API __attribute__((visibility("default")))
#else
#  define MP2L2DEC_API
#endif

#if defined(_WIN32) && !defined(_WIN64)
#  define MP2L2DEC_CALL __cdecl
#else
#  define MP2L2DEC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder instance: one per stream, opaque to the host. */
typedef struct MP2L2_dec_State MP2L2_dec_State;

/* Descriptor of MP2L2_dec. The host sets buffer; the call writes the other fields. */
typedef struct MP2L2_dec_Output {
    int16_t *buffer;        /* in: where the first PCM sample of the call goes */
    int32_t sample_rate_hz; /* out: sampling frequency of the last decoded frame, Hz */
    int32_t total_bytes;    /* out: PCM bytes written by this call */
    int32_t bits_per_sample;/* out: 16 */
    int32_t block_align;    /* out: 2 x num_channels, bytes per sample of every channel */
    int32_t num_channels;   /* out: 1 or 2, of the last decoded frame */
} MP2L2_dec_Output;

/* Descriptor of MP2L2_dec_Frame: the six fields above, then four more. */
typedef struct MP2L2_dec_FrameOutput {
    int16_t *buffer;
    int32_t sample_rate_hz;
    int32_t total_bytes;
    int32_t bits_per_sample;
    int32_t block_align;
    int32_t num_channels;
    int32_t reserved;       /* neither read nor written by the library */
    int32_t total_samples;  /* out: 16-bit samples written by this call, all channels: total_bytes / 2 */
    int32_t frame_count;    /* out: frames decoded by this call */
    int32_t bytes_left;     /* out: bytes at the end of the chunk not consumed; pass them again */
} MP2L2_dec_FrameOutput;

/*
 * Creates an instance and stores its handle in *handle (null when the allocation failed; what
 * *handle held before is not looked at). The first successful call of the process also builds the
 * decoder's shared constant tables, once, also when several threads make it at the same time.
 * Returns 0, -1 if handle is null (nothing allocated), -2 if the allocation failed.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_init(MP2L2_dec_State **handle);

/*
 * Returns the instance to its freshly created state: a partly assembled frame is discarded, the
 * synthesis history becomes silence and the output budget of MP2L2_dec_Frame becomes 0 (call
 * MP2L2_dec_GetSize again). Returns 0, or -1 for a null handle.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_reset(MP2L2_dec_State *handle);

/* The same as MP2L2_dec_reset: a partly assembled frame is discarded, not decoded. */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_flush(MP2L2_dec_State *handle);

/* Releases the instance; the handle must not be used again. Returns 0, or -1 for a null handle. */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_deInit(MP2L2_dec_State *handle);

/* Returns the constant version text "726362", the same pointer on every call. Needs no instance. */
MP2L2DEC_API const char *MP2L2DEC_CALL MP2L2_dec_GetVersion(void);

/*
 * Computes an output buffer size in bytes for input chunks of input_size bytes,
 * (input_size / 200 + 6) x 2304, stores it in *result and keeps it in the instance as the output
 * budget of MP2L2_dec_Frame. Sizes whose figure would exceed INT32_MAX give the largest multiple of
 * 4608 that fits. Returns 0; -1 if handle or result is null, or (for a non-zero size) *handle is
 * null; -2 if input_size is 0 (nothing written).
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_GetSize(MP2L2_dec_State **handle, uint32_t input_size,
                                                 int32_t *result);

/*
 * Consumes the whole chunk and writes the PCM of every frame it completes to out->buffer, with no
 * bound of its own: the buffer must hold 2304 x channels bytes for every frame the chunk can
 * complete (for frames shorter than 200 x channels bytes more than MP2L2_dec_GetSize grants; use
 * MP2L2_dec_Frame when the stream is not known). A partial frame waits in the instance.
 * Returns 0, -10 if length <= 0 (nothing touched), -1 if handle, chunk or out is null.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                         MP2L2_dec_Output *out);

/*
 * Like MP2L2_dec, but never writes more than the budget of the last MP2L2_dec_GetSize: it stops
 * when the rest of the budget no longer covers a two-channel frame (4608 bytes) and reports in
 * out->bytes_left how many bytes at the end of the chunk it did not consume; pass those again,
 * first, in the next call. out->buffer must have room for the budget. Also counts frames and
 * samples. Returns 0, -10 if length <= 0, -1 if handle, chunk or out is null.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_Frame(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                               MP2L2_dec_FrameOutput *out);

#ifdef __cplusplus
}
#endif

#endif /* MP2L2DEC_H */
