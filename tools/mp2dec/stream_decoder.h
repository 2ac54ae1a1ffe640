// Drives the library over one stream and decides which decoded frames are written.
//
// The library decodes every frame it finds, false ones included: a header-like word in junk, in a
// tag, or in the data of a cut first frame becomes a frame of its own. So mp2dec writes a frame
// only once a neighbour confirms it: the next frame begins right where it ends (position plus the
// length its header announces) with a header of the same MPEG version, layer and sampling
// frequency. Frames that nothing confirms are dropped, and the decoder starts over one byte after
// the dropped frame's start, so that the real frames whose bytes a false one took are found again
// (the input since then is kept for that; a few KB). Of the confirmed frames only Layer II audio is
// written: Layer I and Layer III frames, the reserved version bits and free-format frames shorter
// than any Layer II frame can be are dropped too, and a stream made of them is refused.
//
// Only the public interface is used: frame reports give each frame's position, length, header
// fields and CRC status and say which PCM of a call is whose; MP2L2_dec_GetStreamState tells what
// the instance holds; MP2L2_dec_reset starts it over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mp2l2dec.h"

namespace mp2dec {

inline constexpr int32_t SAMPLES_PER_FRAME = 1152;

// The shortest Layer II frame a header can announce: 8 kbit/s at 24 kHz (ISO/IEC 13818-3), 48
// bytes. A free-format frame shorter than that is no Layer II frame any encoder writes, and would
// turn a few bytes into a whole frame of PCM; mp2dec writes no audio for it. Every frame written
// thus stands for at least 48 bytes of input and gives at most 4608 bytes of PCM.
inline constexpr int32_t MIN_LAYER2_FRAME_BYTES = 48;
inline constexpr int32_t MAX_PCM_BYTES_PER_INPUT_BYTE = 4608 / MIN_LAYER2_FRAME_BYTES;  // 96

// Whether two header words belong to one stream: the same version, layer and sampling frequency
// (the bit rate, padding and channel mode may change from frame to frame).
inline bool same_stream(uint32_t a, uint32_t b) { return ((a ^ b) & 0x001E0C00u) == 0; }

// A decoded frame: the library's report, its position counted in payload bytes.
struct Frame {
    MP2L2_dec_FrameReport r;

    uint64_t position() const { return r.position; }
    // Where the next frame of the stream begins: the header's announced length on from this one.
    uint64_t end() const { return r.position + uint64_t(r.announced_bytes > 0 ? r.announced_bytes : 0); }
    bool free_format() const { return r.bitrate_index == 0; }
};

// Why a decoded frame is not written.
enum class Drop {
    unconfirmed,        // no neighbour confirms it
    layer1,             // confirmed, but Layer I
    layer3,             // confirmed, but Layer III
    reserved_version,   // confirmed, but with the reserved version bits 01
    short_free_format,  // confirmed, but a free-format frame shorter than any Layer II frame
};

// Receives the frames in stream order.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A frame to write and its PCM: r.pcm_bytes bytes, r.channels channels interleaved. False stops
    // decoding.
    virtual bool frame(const Frame &f, const int16_t *pcm) = 0;
    // A decoded frame that is not written.
    virtual void dropped(const Frame &, Drop) {}
};

// What the instance holds when the input has ended and every frame it can complete was decoded.
struct StreamEnd {
    uint64_t consumed = 0;      // payload bytes in all
    bool cut_frame = false;     // a frame of known length was still being filled
    uint64_t cut_position = 0;  // its header's position
    uint32_t cut_header = 0;
    int32_t cut_announced = 0;  // its length
};

class StreamDecoder {
public:
    // all_frames: every frame the library decodes is written, nothing confirmed or dropped.
    StreamDecoder(FrameSink &sink, bool all_frames) : sink_(sink), all_frames_(all_frames) {}
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    // Creates the instance, in the accurate arithmetic if asked; false with a message.
    bool init(std::string &err, bool accurate);
    // The next payload bytes. False when decoding stops: the sink stopped it or the stream was
    // refused (refusal()).
    bool feed(const uint8_t *data, size_t n);
    // End of the payload: decodes what the bytes passed still complete, settles the last frames
    // and fills end(). False as for feed.
    bool finish();
    const StreamEnd &end() const { return end_; }
    // Set when the stream is not Layer II audio: its confirmed frames are of that kind only.
    std::optional<Drop> refusal() const { return refusal_; }
    // Payload bytes kept for a start-over (between calls: a few KB).
    size_t kept_bytes() const { return kept_.size(); }

private:
    struct Held {  // a decoded frame waiting for its confirmation
        Frame f;
        bool measured;  // a free-format frame measured up to its successor's header
        std::vector<int16_t> pcm;
    };
    enum class Link {
        none,
        weak,
        strong
    };

    static void MP2L2DEC_CALL on_report(void *user, const MP2L2_dec_FrameReport *r);
    bool pump();                                                       // feeds the current run up to the bytes received
    bool call_and_settle(const uint8_t *p, int32_t n, int32_t *used);  // one library call, its frames settled
    bool settle(const MP2L2_dec_FrameReport &r);                       // one reported frame
    bool confirm(const Frame &f, const int16_t *pcm);
    void count_decided(const Frame &f);
    bool confirm_all(std::vector<Held> &frames);
    void reject_held();  // drops the held frames and starts over after the first
    void restart(uint64_t at);
    MP2L2_dec_StreamState state() const;
    Link link_to(const Frame &next) const;

    FrameSink &sink_;
    const bool all_frames_;
    MP2L2_dec_State *dec_ = nullptr;
    std::vector<int16_t> pcm_;                    // the buffer of every call, the budget's size
    std::vector<MP2L2_dec_FrameReport> reports_;  // of the current call

    // Payload bytes from kept_base_ on, as far as they were received; the decoder runs over them
    // from run_base_ (its position 0), and has been fed up to run_base_ + run_fed_.
    std::vector<uint8_t> kept_;
    uint64_t kept_base_ = 0;
    uint64_t run_base_ = 0;
    uint64_t run_fed_ = 0;
    bool restart_due_ = false;

    std::optional<Frame> prev_;  // the last frame decoded in this run
    bool prev_measured_ = false;
    std::vector<Held> held_;         // unconfirmed frames, in order (two when a measured one leads)
    std::vector<Held> lone_;         // unconfirmed frames at the input's first byte
    uint64_t decided_ = 0;           // frames confirmed or dropped, lone_ and frames inside it aside
    uint64_t audio_frames_ = 0;      // written
    uint64_t other_frames_[5] = {};  // confirmed but not written, by Drop
    std::optional<Drop> refusal_;
    StreamEnd end_;
};

}  // namespace mp2dec
