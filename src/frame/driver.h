// The frame driver: runs the assembler over a decoding call's input and turns each frame it
// completes into PCM in the host's buffer, by the instance's kernels, its frame policy and, when
// a host asked for them, its frame reports. With the exports, the only code that takes the whole
// instance.
#pragma once

#include <cstdint>

#include "common/rounding.h"
#include "stream/assembler.h"

struct MP2L2_dec_State;

namespace mp2l2 {

inline constexpr int32_t MAX_FRAME_PCM_BYTES = 4608;  // PCM of one two-channel frame

// The unconsumed rest of the host's chunk and where the next PCM goes.
struct Feed {
    ChunkInput in;
    int16_t *out;
    const int16_t *buffer;     // the call's buffer, for the reports' offsets
    DecodingEnvironment *env;  // the call's floating-point environment, left for the host's callback
};

// run_pass's result when a complete frame does not fit the room left: it stays in the area.
inline constexpr int32_t NO_ROOM = -1;
// The room of a call without a room of its own (MP2L2_dec_Frame and MP2L2_dec_Finish have their
// budget, tested before each pass).
inline constexpr int64_t UNBOUNDED = INT64_MAX;

// One step of the assembly, then the completion test. Returns the PCM bytes of a frame decoded in
// this pass, 0, or NO_ROOM when a frame is complete but its PCM would exceed `room` bytes (it then
// waits in the area). There is at least one input byte (queue or chunk), or a frame is ready.
int32_t run_pass(MP2L2_dec_State *st, Feed &f, int64_t room);

// The end of the stream: the free-format frame being measured ends at the last byte received
// (can_complete_measurement_at_end must hold) and is decoded. Returns its PCM bytes.
int32_t complete_measurement_at_end(MP2L2_dec_State *st, Feed &f);

}  // namespace mp2l2
