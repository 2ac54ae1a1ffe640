// The decoder instance record. Internal: hosts see MP2L2_dec_State as an opaque type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/header.h"
#include "mp2l2dec.h"

namespace mp2l2 {

inline constexpr int32_t INPUT_AREA_BYTES = 4608;
inline constexpr int32_t FRAME_START_OFFSET = 512;    // where every frame begins in the area
inline constexpr int32_t MAX_FRAME_BYTES = 1792;      // longest frame held; longer ones are cut
inline constexpr int32_t MAX_FRAME_PCM_BYTES = 4608;  // PCM of one two-channel frame
// Bytes an instance can hold for feeding again; a power of two (the queue is a ring). Together with
// the area it holds at most 1804 bytes (keep_rest_of_chunk in stream.cpp): this is the ceiling.
inline constexpr int32_t HELD_QUEUE_BYTES = 2048;

}  // namespace mp2l2

struct MP2L2_dec_State {
    uint8_t input_area[mp2l2::INPUT_AREA_BYTES];  // assembly area; frames start 512 bytes in
    uint8_t *fill_ptr;                            // one past the last assembled byte, frame_start .. frame_start + 1792
    uint8_t *frame_start;                         // input_area + 512, fixed
    int32_t frame_size;                           // assembly state: 0 seeking, -1 measuring, > 0 frame length in bytes
    int32_t free_frame_size;                      // measured free-format length without padding, bytes; 0 = none
    uint32_t pending_header;             // header word of the successor of a measured free-format frame; 0 = none
    mp2l2::FrameHeader header;           // of the frame in the area, from seeking on
    int16_t synth_ring[2][1024];         // per channel: 512-entry history stored twice
    int32_t synth_pos[2];                // per channel: write position, multiple of 32, 0..480
    int32_t subband_samples[2][36][32];  // [channel][block][subband], Q15 (accurate arithmetic:
                                         // 28 fractional bits)
    int32_t round_carry;                 // rounding remainder 0..16383, shared by both channels
    float accurate_ring[2][1024];        // accurate arithmetic, instead of synth_ring and round_carry:
                                         // per channel, the last 16 blocks' DCT outputs (2^-13 LSB)
                                         // stored twice, from synth_pos as synth_ring
    int32_t out_capacity;                // output budget of MP2L2_dec_Frame in bytes; 0 until GetSize

    // Bytes waiting to be fed again, ahead of the host's chunk: after a given-up free-format
    // measurement the held bytes from the second on, and the rest of a chunk that MP2L2_dec could
    // not decode within its room. A ring of HELD_QUEUE_BYTES bytes, stream order from queue_head.
    uint8_t queue[mp2l2::HELD_QUEUE_BYTES];
    int32_t queue_head;  // index of the next byte to feed, 0 .. HELD_QUEUE_BYTES - 1
    int32_t queue_len;   // bytes waiting; 0: the chunk is read directly

    // Stream positions, in bytes since init/reset (they cost a few additions per pass and serve
    // the frame reports and MP2L2_dec_GetStreamState).
    uint64_t consumed;     // bytes consumed from the host's chunks
    uint64_t queue_pos;    // position of queue[queue_head]
    uint64_t area_pos;     // position of frame_start[0] while the area holds bytes
    uint64_t pending_pos;  // position of pending_header's first byte
    uint64_t skipped;      // bytes passed over since the last decoded frame
    uint64_t frames_decoded;
    int32_t announced_size;          // the frame's length as its header gives it, before the cut at 1792
    uint64_t measurements_given_up;  // since init/reset: without one, no frame ever waits for room

    // Settings kept by reset and flush (state_reset): the extension interface's, and the path.
    struct Settings {
        MP2L2_dec_FrameCallback frame_callback;  // null: no reports, no CRC computed
        void *callback_user;
        int32_t arch;        // decoding path (mp2l2::Arch, arch/dispatch.h), chosen at init
        int32_t arithmetic;  // mp2l2::Arithmetic (arch/dispatch.h): legacy (0, the default) or accurate
        uint32_t policy;     // MP2L2DEC_POLICY_* flags: what becomes of foreign and overrun frames
    } settings;
    int32_t in_callback;  // 1 while the frame callback runs: every export on this instance refuses
};
