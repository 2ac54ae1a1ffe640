// Drives the library over one stream: payload bytes in, every decoded frame out with its PCM and
// the library's frame report (position, lengths, header fields, CRC status). Only the public
// interface is used: the frame reports say which PCM of a call belongs to which frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp2l2dec.h"

namespace mp2dec {

inline constexpr int32_t SAMPLES_PER_FRAME = 1152;

// A decoded frame: the library's report, its position counted in payload bytes.
struct Frame {
    MP2L2_dec_FrameReport r;

    uint64_t position() const { return r.position; }
    // Where the next frame of the stream begins: the header's announced length on from this one.
    uint64_t end() const { return r.position + uint64_t(r.announced_bytes > 0 ? r.announced_bytes : 0); }
};

// Receives the decoded frames in stream order.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A frame and its PCM: r.pcm_bytes bytes, r.channels channels interleaved. False stops decoding.
    virtual bool frame(const Frame &f, const int16_t *pcm) = 0;
};

// What the instance holds when the input has ended and every frame it can complete was decoded.
struct StreamEnd {
    uint64_t consumed = 0;        // payload bytes passed to the library
    uint64_t held_bytes = 0;      // bytes in no decoded frame and not passed over
    bool cut_frame = false;       // a frame of known length was still being filled
    uint64_t cut_position = 0;    // its header's position
    uint32_t cut_header = 0;
    int32_t cut_announced = 0;    // its length
};

class StreamDecoder {
public:
    explicit StreamDecoder(FrameSink &sink) : sink_(sink) {}
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    // Creates the instance, in the accurate arithmetic if asked; false with a message.
    bool init(std::string &err, bool accurate);
    // The next payload bytes. False when the sink stopped decoding.
    bool feed(const uint8_t *data, size_t n);
    // End of the payload: decodes what the bytes passed still complete (a free-format frame still
    // being measured) and fills end(). False when the sink stopped decoding.
    bool finish();
    const StreamEnd &end() const { return end_; }

private:
    static void MP2L2DEC_CALL on_report(void *user, const MP2L2_dec_FrameReport *r);
    bool deliver();

    FrameSink &sink_;
    MP2L2_dec_State *dec_ = nullptr;
    std::vector<int16_t> pcm_;                     // the buffer of every call, the budget's size
    std::vector<MP2L2_dec_FrameReport> reports_;  // of the current call
    StreamEnd end_;
};

}  // namespace mp2dec
