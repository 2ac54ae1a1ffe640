// Stream assembly: finds frames in the host's byte stream and gathers each in an assembly area
// until it is complete. The host may cut the stream anywhere; the frames do not depend on where.
//
// The assembly state lives in frame_size: 0 while a header is sought, -1 while a free-format
// frame's length is measured (up to the next header that agrees with it, headers_agree), above 0
// while a frame of known length is filled. A rejected header word costs one byte.
//
// Input comes from two places: the queue in the assembler and, once it is empty, the host's chunk.
// The queue holds the bytes behind a given-up free-format measurement, to be examined again, and
// behind them the rest of a chunk that MP2L2_dec could not decode within its room. A step takes
// its bytes from one of them only, so the chunk is read exactly as before whenever the queue is
// empty, which it is on every stream without a given-up measurement.
//
// The assembler knows nothing of decoding: the frame driver (frame/driver.h) runs its steps,
// decodes a frame once it is ready and hands the area back with frame_taken.
#pragma once

#include <cstdint>

#include "bitstream/header.h"

namespace mp2l2 {

inline constexpr int32_t INPUT_AREA_BYTES = 4608;
inline constexpr int32_t FRAME_START_OFFSET = 512;  // where every frame begins in the area
inline constexpr int32_t MAX_FRAME_BYTES = 1792;    // longest frame held; longer ones are cut
// Bytes the assembler can hold for feeding again; a power of two (the queue is a ring). Together
// with the area it holds at most 1804 bytes (keep_rest_of_chunk): this is the ceiling.
inline constexpr int32_t HELD_QUEUE_BYTES = 2048;

struct Assembler {
    uint8_t input_area[INPUT_AREA_BYTES];  // assembly area; frames start 512 bytes in
    uint8_t *fill_ptr;                     // one past the last assembled byte, frame_start .. frame_start + 1792
    uint8_t *frame_start;                  // input_area + 512, fixed
    int32_t frame_size;                    // assembly state: 0 seeking, -1 measuring, > 0 frame length in bytes
    int32_t free_frame_size;               // measured free-format length without padding, bytes; 0 = none
    uint32_t pending_header;               // header word of the successor of a measured free-format frame; 0 = none

    // Bytes waiting to be fed again, ahead of the host's chunk: after a given-up free-format
    // measurement the held bytes from the second on, and the rest of a chunk that MP2L2_dec could
    // not decode within its room. A ring of HELD_QUEUE_BYTES bytes, stream order from queue_head.
    uint8_t queue[HELD_QUEUE_BYTES];
    int32_t queue_head;  // index of the next byte to feed, 0 .. HELD_QUEUE_BYTES - 1
    int32_t queue_len;   // bytes waiting; 0: the chunk is read directly

    // Stream positions, in bytes since init/reset (they cost a few additions per pass and serve
    // the frame reports and MP2L2_dec_GetStreamState).
    uint64_t consumed;               // bytes consumed from the host's chunks
    uint64_t queue_pos;              // position of queue[queue_head]
    uint64_t area_pos;               // position of frame_start[0] while the area holds bytes
    uint64_t pending_pos;            // position of pending_header's first byte
    uint64_t skipped;                // bytes passed over since the last frame taken
    uint64_t frames_decoded;         // frames taken since init/reset
    int32_t announced_size;          // the frame's length as its header gives it, before the cut at 1792
    uint64_t measurements_given_up;  // since init/reset: without one, no frame ever waits for room
};

// The unconsumed rest of the host's chunk.
struct ChunkInput {
    const uint8_t *chunk;
    int32_t remaining;
};

// An assembler with nothing held: every field zero but the area's two pointers. The record must
// be zero-filled before (its owner clears it whole).
inline void assembler_start(Assembler &a) {
    a.frame_start = a.input_area + FRAME_START_OFFSET;
    a.fill_ptr = a.frame_start;
}

inline int32_t assembled(const Assembler &a) { return int32_t(a.fill_ptr - a.frame_start); }

inline bool queued(const Assembler &a) { return a.queue_len > 0; }

// A frame is complete in the area and waits to be decoded: right after the step that completed
// it, or since a call whose room it did not fit.
inline bool frame_ready(const Assembler &a) { return a.frame_size > 0 && assembled(a) >= a.frame_size; }

// One step of the assembly by its state: seek, measure or fill. There is at least one input byte
// (queue or chunk). `header` is the header of the frame in the area, parsed here when one is found.
void assembly_step(Assembler &a, FrameHeader &header, ChunkInput &in);

// After the frame in the area was decoded (or skipped): it counts as taken and the area is empty.
// All assembled bytes go with it, also any behind frame_size (only the 4 header bytes of a
// free-format successor can lie there, when the measured length is below 4).
inline void frame_taken(Assembler &a) {
    ++a.frames_decoded;
    a.skipped = 0;
    a.frame_size = 0;
    a.fill_ptr = a.frame_start;
}

// MP2L2_dec's room is used up: the rest of the chunk is consumed into the queue.
void keep_rest_of_chunk(Assembler &a, ChunkInput &in);

// At the end of the stream, a free-format frame still being measured ends at the last byte
// received, as if its successor's header followed; false when there is none that holds more than
// its header (and some audio data behind its padding).
bool can_complete_measurement_at_end(const Assembler &a, const FrameHeader &header);
// Gives that frame its length: it is then ready.
void complete_measurement_at_end(Assembler &a, FrameHeader &header);

// Bytes consumed but neither decoded nor passed over: area, pending successor header, queue.
inline int32_t held_bytes(const Assembler &a) { return assembled(a) + (a.pending_header != 0 ? 4 : 0) + a.queue_len; }

}  // namespace mp2l2
