/*
 * mp2l2dec: fixed-point MPEG audio Layer II decoder.
 *
 * Decodes MPEG-1 (32, 44.1, 48 kHz), MPEG-2 (16, 22.05, 24 kHz) and MPEG 2.5 (8, 11.025, 12 kHz)
 * Layer II streams, all channel modes, every bit rate and free format, into interleaved signed
 * 16-bit PCM (channel 0 first, host byte order), 1152 samples per channel and frame. The output is
 * defined bit for bit: integer arithmetic only (the default; MP2L2_dec_SetArithmetic, at the end,
 * chooses an accurate arithmetic instead, defined bit for bit as well).
 *
 * Calling sequence (most error checks left out):
 *
 *     MP2L2_dec_State *dec;
 *     int32_t room = 0;
 *     if (MP2L2_dec_init(&dec) != MP2L2DEC_OK) return;
 *     MP2L2_dec_GetSize(&dec, CHUNK, &room);        // budget of MP2L2_dec_Frame
 *     int16_t *pcm = malloc(room);
 *     MP2L2_dec_FrameOutput out;
 *     out.buffer = pcm;
 *     while ((n = read(fd, chunk, CHUNK)) > 0) {
 *         const uint8_t *p = chunk;
 *         while (n > 0 && MP2L2_dec_Frame(dec, p, n, &out) == MP2L2DEC_OK) {
 *             write_pcm(pcm, out.total_bytes);
 *             if (out.bytes_left == n && out.frame_count == 0) break;  // no budget: GetSize again
 *             p += n - out.bytes_left;                 // pass again what the budget left over
 *             n = out.bytes_left;
 *         }
 *     }
 *     do {                                             // the end of the stream
 *         MP2L2_dec_Finish(dec, &out);
 *         write_pcm(pcm, out.total_bytes);
 *     } while (out.frame_count > 0);
 *     MP2L2_dec_deInit(dec);
 *     free(pcm);
 *
 * Threads: the library starts none and takes no locks while decoding. One instance must be used by
 * one thread at a time; distinct instances may decode in parallel. MP2L2_dec_GetVersion may be
 * called from any thread at any time.
 *
 * Floating point: the decoding calls (MP2L2_dec, MP2L2_dec_Frame, MP2L2_dec_Finish) leave the
 * host's floating-point environment as they found it, control bits and exception flags alike (on
 * x86 the MXCSR register): they decode under their own settings (round to nearest, no flushing of
 * subnormal numbers, exceptions masked) and give them back before they return; a frame callback
 * runs under the host's settings. Their output never depends on the host's settings.
 *
 * Pointer arguments are marked (in) when the library only reads through them, (out) when it only
 * writes, (in/out) when it does both.
 */
#ifndef MP2L2DEC_H
#define MP2L2DEC_H

#include <stdint.h>

/* Version of this package (library, header and mp2dec); the build takes its version from these
 * lines. Not to be confused with the text of MP2L2_dec_GetVersion, "726362": that is the version
 * of the decoding interface itself, fixed by the interface's contract and the same in every
 * release of this package. */
#define MP2L2DEC_VERSION_MAJOR  1
#define MP2L2DEC_VERSION_MINOR  0
#define MP2L2DEC_VERSION_PATCH  0
#define MP2L2DEC_VERSION_STRING "1.0.0"

/* Status values returned by the functions (as int). Damaged input is never an error: the decoder
 * resynchronises by itself. */
enum {
    MP2L2DEC_OK = 0,          /* success */
    MP2L2DEC_ERR_NULL = -1,   /* missing handle, handle address or pointer argument */
    MP2L2DEC_ERR_ALLOC = -2,  /* failed allocation; also an input size of 0 to MP2L2_dec_GetSize */
    MP2L2DEC_ERR_LENGTH = -10 /* chunk length of 0 or less */
};

/* Exported from the DLL and the shared object; hosts define nothing, whether they link the DLL,
 * its import library or the static library (functions need no dllimport). */
#if defined(_WIN32) && defined(MP2L2DEC_BUILDING_DLL)
#define MP2L2DEC_API __declspec(dllexport)
#elif defined(MP2L2DEC_BUILDING_DLL) && defined(__GNUC__)
#define MP2L2DEC_API __attribute__((visibility("default")))
#else
#define MP2L2DEC_API
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define MP2L2DEC_CALL __cdecl
#else
#define MP2L2DEC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder instance: one per stream, opaque to the host. */
typedef struct MP2L2_dec_State MP2L2_dec_State;

/* Descriptor of MP2L2_dec. The host sets buffer; the call writes the other fields. */
typedef struct MP2L2_dec_Output {
    int16_t *buffer;         /* in: where the first PCM sample of the call goes */
    int32_t sample_rate_hz;  /* out: sampling frequency of the last decoded frame, Hz */
    int32_t total_bytes;     /* out: PCM bytes written by this call */
    int32_t bits_per_sample; /* out: 16 */
    int32_t block_align;     /* out: 2 x num_channels, bytes per sample of every channel */
    int32_t num_channels;    /* out: 1 or 2, of the last decoded frame */
} MP2L2_dec_Output;

/* Descriptor of MP2L2_dec_Frame: the six fields above, then four more. */
typedef struct MP2L2_dec_FrameOutput {
    int16_t *buffer;
    int32_t sample_rate_hz;
    int32_t total_bytes;
    int32_t bits_per_sample;
    int32_t block_align;
    int32_t num_channels;
    int32_t reserved;      /* neither read nor written by the library */
    int32_t total_samples; /* out: 16-bit samples written by this call, all channels: total_bytes / 2 */
    int32_t frame_count;   /* out: frames decoded by this call */
    int32_t bytes_left;    /* out: bytes at the end of the chunk not consumed; pass them again */
} MP2L2_dec_FrameOutput;

/*
 * Creates an instance and stores its handle in *handle (out; null when the allocation failed, what
 * *handle held before is not looked at). The first successful call of the process also builds the
 * decoder's shared constant tables, once, also when several threads make it at the same time.
 * Returns MP2L2DEC_OK, MP2L2DEC_ERR_NULL if handle is null (nothing allocated), MP2L2DEC_ERR_ALLOC
 * if the allocation failed.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_init(MP2L2_dec_State **handle);

/*
 * Returns the instance handle (in/out) to its freshly created state: a partly assembled frame is
 * discarded, the synthesis history becomes silence and the output budget of MP2L2_dec_Frame becomes
 * 0 (call MP2L2_dec_GetSize again). Returns MP2L2DEC_OK, or MP2L2DEC_ERR_NULL for a null handle.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_reset(MP2L2_dec_State *handle);

/* The same as MP2L2_dec_reset (handle: in/out): a partly assembled frame is discarded, not decoded. */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_flush(MP2L2_dec_State *handle);

/* Releases the instance handle (in); it must not be used again. Returns MP2L2DEC_OK, or
 * MP2L2DEC_ERR_NULL for a null handle. */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_deInit(MP2L2_dec_State *handle);

/* Returns the interface's constant version text "726362" (not the package version, see
 * MP2L2DEC_VERSION_STRING), the same pointer on every call. Needs no instance. */
MP2L2DEC_API const char *MP2L2DEC_CALL MP2L2_dec_GetVersion(void);

/*
 * Computes an output buffer size in bytes for input chunks of input_size bytes,
 * (input_size / 200 + 6) x 2304, stores it in *result (out) and keeps it in the instance *handle
 * (handle: in, the address of the handle; the instance is written) as the output budget of
 * MP2L2_dec_Frame. Sizes whose figure would exceed INT32_MAX give the largest multiple of 4608 that
 * fits. Returns MP2L2DEC_OK; MP2L2DEC_ERR_NULL if handle or result is null, or (for a non-zero size)
 * *handle is null; MP2L2DEC_ERR_ALLOC if input_size is 0 (nothing written).
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_GetSize(MP2L2_dec_State **handle, uint32_t input_size, int32_t *result);

/*
 * The most PCM bytes one MP2L2_dec call over a chunk of `length` bytes (1 or more) writes, whatever
 * the input and whatever the instance holds: 4608 x (length / 4 + 2), as a 64-bit value. A frame
 * takes at least 4 bytes of the stream, except that a free-format measurement can end a frame 3
 * bytes after its header, and the frame a partial header, or a successor's header held, completes
 * comes on top: so a call completes at most length / 4 + 2 frames of at most 4608 bytes each.
 */
#define MP2L2DEC_ROOM_BYTES(length) ((int64_t)4608 * ((int64_t)(length) / 4 + 2))

/*
 * Consumes the whole chunk (in, length bytes) and writes the PCM of the frames it completes to
 * out->buffer, never more than MP2L2DEC_ROOM_BYTES(length) bytes: the buffer must have that room
 * (for frames shorter than 200 x channels bytes more than MP2L2_dec_GetSize grants; use
 * MP2L2_dec_Frame when the stream is not known and the buffer must be smaller). A partial frame
 * waits in the instance handle (in/out). out (in/out): the call reads out->buffer and writes the
 * other fields. Returns MP2L2DEC_OK, MP2L2DEC_ERR_LENGTH if length <= 0 (nothing touched),
 * MP2L2DEC_ERR_NULL if handle, chunk or out is null (MP2L2DEC_ERR_REENTRY, see the extension).
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                         MP2L2_dec_Output *out);

/*
 * Like MP2L2_dec, but never writes more than the budget of the last MP2L2_dec_GetSize: it stops
 * when the rest of the budget no longer covers a two-channel frame (4608 bytes) and reports in
 * out->bytes_left how many bytes at the end of the chunk it did not consume; pass those again,
 * first, in the next call. out->buffer must have room for the budget. Also counts frames and
 * samples. handle (in/out), chunk (in), out (in/out) as for MP2L2_dec. Returns MP2L2DEC_OK,
 * MP2L2DEC_ERR_LENGTH if length <= 0, MP2L2DEC_ERR_NULL if handle, chunk or out is null.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_Frame(MP2L2_dec_State *handle, const uint8_t *chunk, int32_t length,
                                               MP2L2_dec_FrameOutput *out);

/* ============================================================================================
 * Extension: frame reports, end of stream and stream state.
 *
 * Opt-in: an instance on which none of the calls below is made behaves exactly as described above,
 * bit for bit and in every descriptor field. What a host learns here:
 *   - MP2L2_dec_SetFrameCallback: a report for every frame decoded (where its header lay in the
 *     stream, its length, the bytes passed over before it, every header field, whether its CRC
 *     word is right, and where its PCM went in the host's buffer). With it a host can split the
 *     PCM of one call that mixes mono and stereo frames, mute frames that are not Layer II, and
 *     monitor reception (CRC errors, resynchronisations).
 *   - MP2L2_dec_Finish: at the end of the stream, the frames that the bytes already passed still
 *     complete (the last frame of a free-format stream, which otherwise waits for a successor
 *     header that never comes).
 *   - MP2L2_dec_GetStreamState: what the instance holds between calls.
 *
 * What every instance does, reports or not:
 *   - Frames whose header announces Layer I or Layer III are framed by their own length rules and
 *     their data decoded as Layer II: the result is noise (full frames of loud, meaningless
 *     samples), not silence and not a skipped frame. A host that may receive such streams asks for
 *     reports and mutes (or drops) the PCM of every frame whose report has layer != 2.
 *   - A free-format frame whose agreeing successor header does not turn up within 1792 bytes is
 *     given up: its first byte is passed over and the other bytes held are examined again, ahead of
 *     the rest of the input, exactly as if they arrived anew; nothing is dropped. They can complete
 *     many frames at once (up to 447 tiny free-format frames): MP2L2_dec decodes of them what fits
 *     its room (MP2L2DEC_ROOM_BYTES of its chunk's length), MP2L2_dec_Frame what fits its budget;
 *     the rest waits in the instance, with the bytes of the chunk behind it (all of the instance's
 *     held bytes, MP2L2_dec_StreamState.held_bytes, stay below MP2L2DEC_MAX_HELD_BYTES), and comes
 *     out, in stream order, in the next decoding calls or from MP2L2_dec_Finish. Streams without a
 *     given-up measurement never wait so: their PCM comes from the call that completes each frame.
 *   - A padded Layer I free-format frame is never measured 1, 3 or 4 bytes long: an agreeing word
 *     there would leave a length of 0 or less without its padding, so it is not taken as the
 *     successor; the search goes on and the word's bytes stay in the frame.
 *   - Output room on hostile input. A frame header alone can complete a frame (free format
 *     measures frames as short as 3 bytes), so MP2L2_dec may write up to MP2L2DEC_ROOM_BYTES(n) for
 *     a chunk of n bytes: 1152 bytes per input byte, about 79 times the figure of MP2L2_dec_GetSize
 *     for chunks of 4096 bytes and up to 100 times for larger ones. MP2L2_dec_Frame never writes
 *     more than its budget; use it for untrusted input when such a buffer is too large.
 *   - A call that would write 2^31 bytes or more (total_bytes would not fit) is outside the
 *     interface; total_bytes then wraps without undefined behaviour.
 * ============================================================================================ */

/* CRC status of a frame, MP2L2_dec_FrameReport.crc. */
enum {
    MP2L2DEC_CRC_NONE = 0,    /* the header announces no CRC word (protection bit 1) */
    MP2L2DEC_CRC_OK = 1,      /* the CRC word equals the CRC-16 of the protected bits */
    MP2L2DEC_CRC_MISMATCH = 2 /* it differs: header or side information damaged */
};

/* Assembly state, MP2L2_dec_StreamState.assembly. */
enum {
    MP2L2DEC_SEEKING = 0,   /* looking for a header */
    MP2L2DEC_MEASURING = 1, /* a free-format frame waits for the next agreeing header */
    MP2L2DEC_FILLING = 2    /* a frame of known length is being gathered */
};

/*
 * The report of one decoded frame, written by the library and valid only during the callback.
 * Positions count the bytes passed to MP2L2_dec / MP2L2_dec_Frame since MP2L2_dec_init, the last
 * MP2L2_dec_reset or MP2L2_dec_flush (bytes that MP2L2_dec_Frame left unconsumed count when they
 * are passed again). Every consumed byte ends up in exactly one place: in a decoded frame
 * (assembled_bytes), passed over (skipped_bytes of the next frame), or held (StreamState).
 * Later versions of the library only append fields: a host reads a field only when struct_size
 * covers it (offsetof(field) + sizeof(field) <= struct_size). The layout is the same on every
 * platform (64-bit fields at multiples of 8).
 */
typedef struct MP2L2_dec_FrameReport {
    uint32_t struct_size;    /* sizeof(MP2L2_dec_FrameReport) as the library knows it */
    uint32_t header;         /* the frame's 32-bit header word, first byte most significant */
    uint64_t position;       /* stream offset of the header's first byte */
    uint64_t frame_index;    /* frames decoded before this one since init, reset or flush */
    uint64_t skipped_bytes;  /* bytes passed over since the previous frame (or the stream's start):
                              * junk, rejected header words, the cut-off rest of a long frame */
    int32_t announced_bytes; /* length as the header gives it, header included; free format: the
                              * measured length plus this frame's padding. May exceed 1792 */
    int32_t assembled_bytes; /* bytes taken from the stream as the frame: announced_bytes cut at
                              * 1792 (a free-format frame measured shorter than 4 bytes still
                              * takes the 4 bytes of its header) */
    int32_t version;         /* 1 MPEG-1, 2 MPEG-2, 25 MPEG 2.5; 0 for the reserved version bits
                              * 01, which the decoder takes as MPEG 2.5 */
    int32_t layer;           /* 1, 2 or 3 as announced; only 2 is decoded as what it is */
    int32_t bitrate_index;   /* 0 (free format) to 14 */
    int32_t bit_rate;        /* bit/s; free format: from the measured length, a multiple of 1000 */
    int32_t sample_rate;     /* Hz: 32000 .. 48000, 16000 .. 24000, 8000 .. 12000 */
    int32_t mode;            /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    int32_t mode_extension;  /* 0 to 3: the joint-stereo bound (4, 8, 12, 16) when mode is 1 */
    int32_t channels;        /* channels of PCM written: 1 for single channel, else 2 */
    int32_t crc_present;     /* 1 if a 16-bit CRC word follows the header (protection bit 0) */
    int32_t padding;         /* padding bit: the frame is one slot longer */
    int32_t private_bit;     /* private bit, copyright, original: the header's flags, 0 or 1 */
    int32_t copyright;
    int32_t original;
    int32_t emphasis;      /* 0 none, 1 50/15 us, 2 reserved, 3 CCITT J.17 */
    int32_t crc;           /* MP2L2DEC_CRC_NONE, _OK or _MISMATCH (ISO/IEC 11172-3 CRC-16 over
                              * the header's last 16 bits and, for Layer II, the bit allocation
                              * and scale-factor selection; Layer I: the bit allocation; Layer
                              * III: the side information). Decoding is the same whatever it says */
    uint16_t crc_stored;   /* the frame's CRC word, when crc is not NONE, else 0 */
    uint16_t crc_computed; /* the CRC-16 computed, when crc is not NONE, else 0 */
    int32_t pcm_offset;    /* where the frame's PCM begins, in bytes from the buffer of the call
                              * that decoded it */
    int32_t pcm_bytes;     /* bytes of PCM written for it: 2304 x channels; 0 when skipped */
    /* Fields since package version 1.1 (struct_size 128): */
    int32_t disposition;    /* MP2L2DEC_FRAME_DECODED, _SKIPPED or _MUTED (MP2L2_dec_SetFramePolicy) */
    int32_t audio_bits;     /* bits the frame holds behind its header and CRC word (0 at least) */
    int32_t side_info_bits; /* bits its Layer II side information takes: bit allocation, scale-factor
                              * selection and scale factors; 0 when skipped */
    int32_t sample_bits;    /* bits its sample codes take (12 groups); 0 when skipped. When
                              * side_info_bits + sample_bits exceeds audio_bits, the frame is
                              * damaged: what lies beyond its end reads as zero bits */
} MP2L2_dec_FrameReport;

/* What became of a reported frame, MP2L2_dec_FrameReport.disposition. */
enum {
    MP2L2DEC_FRAME_DECODED = 0, /* decoded as Layer II, pcm_bytes written */
    MP2L2DEC_FRAME_SKIPPED = 1, /* MP2L2DEC_POLICY_SKIP_FOREIGN: no PCM, decoder state untouched */
    MP2L2DEC_FRAME_MUTED = 2    /* MP2L2DEC_POLICY_MUTE_OVERRUN: decoded as silence, pcm_bytes written */
};

/* Called once per decoded frame; user is the pointer given at registration. */
typedef void(MP2L2DEC_CALL *MP2L2_dec_FrameCallback)(void *user, const MP2L2_dec_FrameReport *report);

/* Status of every export that takes an instance when it is called from inside that instance's own
 * frame callback: the call does nothing and changes nothing; the decoding call that runs the
 * callback completes normally. (Calls on other instances are not affected.) */
enum {
    MP2L2DEC_ERR_REENTRY = -5
};

/* The most bytes an instance holds between calls (MP2L2_dec_StreamState.held_bytes): a partial
 * frame, a free-format successor's header, bytes waiting to be examined again. */
#define MP2L2DEC_MAX_HELD_BYTES 2048

/*
 * Registers callback (in; NULL removes it) and user (passed back untouched) on the instance handle
 * (in/out). Then every frame that MP2L2_dec, MP2L2_dec_Frame or MP2L2_dec_Finish decodes (or
 * skips, see MP2L2_dec_SetFramePolicy) on this instance is reported, in stream order, on the
 * calling thread, right after its PCM has been written. The report is valid only during the
 * callback. Inside it, every call on this instance returns MP2L2DEC_ERR_REENTRY and does nothing.
 * The CRC is computed only while a callback is registered; without one nothing is computed or
 * allocated. The registration stays in force across MP2L2_dec_reset and MP2L2_dec_flush. Returns
 * MP2L2DEC_OK, or MP2L2DEC_ERR_NULL for a null handle.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_SetFrameCallback(MP2L2_dec_State *handle, MP2L2_dec_FrameCallback callback,
                                                          void *user);

/*
 * End of the stream: decodes, within the budget of the last MP2L2_dec_GetSize as MP2L2_dec_Frame
 * does, the frames that the bytes already passed can still complete: first the bytes held for
 * re-examination after a given-up free-format measurement, then a free-format frame still being
 * measured, which ends at the last byte received (when it holds more than its header). A partial
 * frame of known length cannot be completed and stays held. out (in/out: buffer in; the fields as
 * MP2L2_dec_Frame writes them, bytes_left 0) receives the PCM; call again while out->frame_count
 * is above 0. The instance handle (in/out) stays usable: bytes passed afterwards continue the
 * stream. Returns MP2L2DEC_OK, or MP2L2DEC_ERR_NULL if handle or out is null.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_Finish(MP2L2_dec_State *handle, MP2L2_dec_FrameOutput *out);

/* What an instance holds between calls, MP2L2_dec_GetStreamState. */
typedef struct MP2L2_dec_StreamState {
    uint32_t struct_size;    /* in: sizeof(MP2L2_dec_StreamState) as the host knows it; the
                               * library writes no byte beyond it. out: the bytes it wrote */
    int32_t assembly;        /* MP2L2DEC_SEEKING, _MEASURING or _FILLING */
    uint64_t bytes_consumed; /* bytes consumed since init, reset or flush */
    uint64_t frames_decoded; /* frames decoded since init, reset or flush */
    uint64_t skipped_bytes;  /* bytes passed over since the last decoded frame */
    uint64_t held_bytes;     /* bytes consumed but neither decoded nor passed over yet: a partial
                               * frame, a free-format successor's header, bytes waiting to be
                               * examined again (at most MP2L2DEC_MAX_HELD_BYTES in all) */
    uint64_t frame_position; /* stream offset of the frame being assembled (assembly not SEEKING) */
    uint32_t header;         /* its header word (assembly not SEEKING), else 0 */
    int32_t announced_bytes; /* its length (FILLING), else 0 */
} MP2L2_dec_StreamState;

/*
 * Fills *state (in/out: struct_size in, the fields it covers out) from the instance handle (in).
 * Returns MP2L2DEC_OK; MP2L2DEC_ERR_NULL if handle or state is null or state->struct_size is
 * smaller than this first version of the record.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_GetStreamState(const MP2L2_dec_State *handle, MP2L2_dec_StreamState *state);

/* ============================================================================================
 * Extension: the arithmetic of the output.
 *
 * Opt-in like the calls above. Every instance starts with the legacy arithmetic, the output
 * described at the top of this header; MP2L2_dec_SetArithmetic chooses the accurate one instead.
 * Both are defined bit for bit, the same on every platform and instruction set:
 *   - MP2L2DEC_ARITHMETIC_LEGACY: integer arithmetic that rounds down after every product of the
 *     synthesis transform and saturates the transform's outputs to 16 bits. Against a
 *     high-precision decoder it keeps a DC offset of -3 to -6 LSB, an RMS difference of 5 to 7 LSB
 *     and differences of up to some 30 LSB (far more near full scale, where it saturates early).
 *     Choose it where stored references or the original decoder's output must be matched.
 *   - MP2L2DEC_ARITHMETIC_ACCURATE: subband samples with 28 fractional bits, the synthesis in IEEE
 *     single precision in one fixed order of operations (none fused, none in a wider format),
 *     each sample clamped to 16 bits and rounded to nearest, halves to even: the only place where
 *     it saturates. Within rounding of a high-precision decoder: ISO/IEC 11172-4 full accuracy on
 *     the compliance streams (RMS difference at most 0.1 LSB, largest 1 LSB, no DC offset). The
 *     host's floating-point settings (rounding mode, flushing of subnormal numbers) do not change
 *     it: the decoding calls set their own and restore the host's before they return. Choose it
 *     everywhere else. It decodes about as fast as the legacy arithmetic.
 * ============================================================================================ */

/* Arithmetic of an instance's output, MP2L2_dec_SetArithmetic. */
enum {
    MP2L2DEC_ARITHMETIC_LEGACY = 0, /* the default */
    MP2L2DEC_ARITHMETIC_ACCURATE = 1
};

/* Status values that only MP2L2_dec_SetArithmetic returns. */
enum {
    MP2L2DEC_ERR_ARGUMENT = -3, /* an argument outside its allowed values */
    MP2L2DEC_ERR_TOO_LATE = -4  /* the instance has already taken stream bytes */
};

/*
 * Chooses the arithmetic (in: MP2L2DEC_ARITHMETIC_LEGACY or _ACCURATE) of every frame that handle
 * (in/out) decodes. Only while the instance has taken no stream byte since MP2L2_dec_init,
 * MP2L2_dec_reset or MP2L2_dec_flush (MP2L2_dec_StreamState.bytes_consumed is 0): a stream is
 * decoded in one arithmetic from its first frame on. The choice stays in force across
 * MP2L2_dec_reset and MP2L2_dec_flush. Returns MP2L2DEC_OK; MP2L2DEC_ERR_NULL for a null handle;
 * MP2L2DEC_ERR_ARGUMENT for another value of arithmetic and MP2L2DEC_ERR_TOO_LATE after the first
 * byte, both leaving the arithmetic as it was.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_SetArithmetic(MP2L2_dec_State *handle, int32_t arithmetic);

/* ============================================================================================
 * Extension: frames that are not Layer II, and frames whose audio data overruns them.
 *
 * Opt-in like the calls above; every instance starts with MP2L2DEC_POLICY_LEGACY, the behaviour
 * described at the top of this header and in the first extension section: every frame found is
 * decoded as Layer II, whatever its header announces and whatever its data holds.
 *   - MP2L2DEC_POLICY_SKIP_FOREIGN: frames whose header announces Layer I or Layer III, or the
 *     reserved version bits 01, are still framed by their own length rules and reported
 *     (disposition MP2L2DEC_FRAME_SKIPPED, pcm_bytes 0), but decoded not at all: they write no PCM,
 *     leave the synthesis history and the rounding remainder as they were, and change no
 *     descriptor field nor the budget. The frames around them decode exactly as if they were
 *     absent from the stream. They count in frame_index and frames_decoded (they are frames of
 *     the stream), not in MP2L2_dec_FrameOutput.frame_count (which counts frames written).
 *   - MP2L2DEC_POLICY_MUTE_OVERRUN: a Layer II frame whose side information and sample codes need
 *     more bits than the frame holds (a damaged frame: by default it decodes to loud noise, often
 *     full scale) is decoded as silence: all its subband samples 0, so its PCM is the fading tail
 *     of the frames before it (disposition MP2L2DEC_FRAME_MUTED). The timeline is kept: the frame
 *     still writes its 1152 samples per channel.
 * Reports say in any case how many bits a frame's audio data needs and holds (audio_bits,
 * side_info_bits, sample_bits), so a host can also count such frames without changing the output.
 * ============================================================================================ */

/* Frame policy flags, MP2L2_dec_SetFramePolicy; combine them with |. */
enum {
    MP2L2DEC_POLICY_LEGACY = 0,       /* the default: every frame decoded as Layer II */
    MP2L2DEC_POLICY_SKIP_FOREIGN = 1, /* Layer I, Layer III and reserved-version frames skipped */
    MP2L2DEC_POLICY_MUTE_OVERRUN = 2  /* frames whose audio data overruns them decoded as silence */
};

/*
 * Sets the frame policy (in: MP2L2DEC_POLICY_* flags) of handle (in/out), for every frame that
 * completes from now on; it may change at any time between calls and stays in force across
 * MP2L2_dec_reset and MP2L2_dec_flush. Returns MP2L2DEC_OK; MP2L2DEC_ERR_NULL for a null handle;
 * MP2L2DEC_ERR_ARGUMENT (policy unchanged) for a flag this version does not know.
 */
MP2L2DEC_API int MP2L2DEC_CALL MP2L2_dec_SetFramePolicy(MP2L2_dec_State *handle, uint32_t policy);

#ifdef __cplusplus
}
#endif

#endif /* MP2L2DEC_H */
