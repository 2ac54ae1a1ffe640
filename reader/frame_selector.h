// Which frames of the payload count, and their decoding.
//
// The decoder decodes every frame it finds, false ones included (a header-like word in junk, in a
// tag, in the data of a cut first frame), and a frame's decoding costs far more than finding it.
// So the selector frames the payload itself, with the decoder's own header test and length rules
// (frame_header.h), and decides before anything is decoded:
//   - Confirmed sync: a frame counts once a neighbour confirms it: the next frame begins right
//     where it ends, with a header of the same MPEG version, layer and sampling frequency (for a
//     free-format frame, whose length is measured up to the next such header, the frame after
//     that one). A frame that nothing confirms is dropped and the search goes on one byte after
//     its start, so the real frames whose bytes it covered are found again. A run is a chain of
//     frames so linked; Layer I and III frames between two frames of a Layer II run (inserted,
//     contiguous) are dropped without ending it.
//   - The Layer II policy: of a run's frames only Layer II audio is decoded: Layer I, Layer III,
//     the reserved version bits and free-format frames shorter than any Layer II frame (48 bytes)
//     are dropped, and a stream made of them is refused (after 8 of them before any audio).
//   - False runs: a run of fewer than 4 frames that ends in a resynchronisation (bytes before the
//     next run), whose sample rate or channel count differs from that of the last long run before
//     it (if any) and of the first long run after it, is junk that happens to chain a few frames:
//     dropped. Until that is known its frames wait (not decoded): at a stream's start the first
//     PCM comes once a run has 4 frames.
//   - An input that holds one frame at its first byte and nothing else that reads as a frame is
//     that frame.
// The frames that count go to the decoder back to back, junk and dropped frames left out, so the
// PCM of a stream behind junk is exactly the decoder's for the stream alone, and the frames around
// dropped ones decode as if those were absent. Work per payload byte is bounded: every byte is
// examined a bounded number of times (a header test and at most two looks ahead), and every frame
// is decoded once, only when it counts.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "frame_header.h"
#include "mp2l2dec_reader.hpp"

namespace mp2l2dec::reading {

class FrameSelector {
public:
    // every_frame: no selection at all, every frame the library decodes is handed on as it
    // decodes it (the decoder's legacy policy).
    // reports: the decoder's frame reports for every frame decoded (the CRC status and the audio
    // data's bits, which only they give); without them the reader describes each frame by its header
    // and saves the decoder that work.
    FrameSelector(Decoder &decoder, bool every_frame, bool reports = true);

    // The next payload bytes. False when reading stops: the handler stopped it (stopped()) or the
    // stream is refused (refusal()).
    bool push(const uint8_t *data, size_t n, FrameHandler &handler);
    // The end of the payload: decides what waits and decodes what the bytes still complete.
    bool finish(FrameHandler &handler);

    std::optional<Drop> refusal() const { return refusal_; }
    bool failed() const { return failed_ || !callback_set_; }
    bool stopped() const { return stopped_; }
    const StreamEnd &stream_end() const { return end_; }
    uint64_t frames_decoded() const { return audio_frames_; }
    // Payload bytes held between calls (look-ahead and frames waiting for a decision).
    size_t held_bytes() const { return bytes_.size(); }
    // Frames the decoder reported otherwise than fed (never, while the reader's framing is the
    // decoder's; the fuzz target checks it).
    uint64_t framing_mismatches() const { return mismatches_; }

private:
    enum class Kind : uint8_t {
        audio,
        layer1,
        layer3,
        reserved_version,
        short_free_format
    };

    // A frame found, or a dropped candidate, in stream order; released to the decoder and the
    // handler once its run is decided.
    struct Event {
        uint64_t pos;
        int32_t len;
        uint32_t header;
        bool is_frame;  // a frame of a run; else a dropped unconfirmed candidate
        bool measured;  // a free-format frame whose length the decoder measures
        Kind kind;
        uint64_t run;  // the run's number (frames)
    };
    struct Run {
        uint64_t id;
        uint64_t first = 0, end = 0;
        uint32_t frames = 0;             // linked frames
        bool audio = false;              // holds Layer II audio frames
        int32_t rate = 0, channels = 0;  // of its first audio frame
        bool ended = false;
        bool decided = false, junk = false;
        std::optional<std::pair<int32_t, int32_t>> long_before;  // format of the last long run before it
    };
    struct Chain {  // the run being extended
        uint64_t end;
        uint32_t header;    // of its last frame
        int32_t free_size;  // the measured size its free-format frames take, 0 while none
    };
    struct Expected {  // a frame fed to the decoder, awaiting its report
        uint64_t lib_pos;
        uint64_t pos;
        int32_t len;
        uint32_t header;
    };
    struct Reported {
        FrameReport report;
        const int16_t *pcm;
    };

    bool have(uint64_t pos, size_t n) const { return pos + n <= base_ + bytes_.size(); }
    const uint8_t *at(uint64_t pos) const { return bytes_.data() + (pos - base_); }
    uint64_t received() const { return base_ + bytes_.size(); }

    bool frame_step();
    bool extend_chain();
    bool find_candidate();
    enum class Verdict {
        yes,
        no,
        wait
    };
    Verdict confirm(uint64_t pos, int32_t len, uint32_t header, int32_t free_size);
    Verdict measure(uint64_t pos, const HeaderFields &f, int32_t &len);
    void start_run(uint64_t pos);
    Kind kind_of(uint32_t header, int32_t len) const;
    void add_frame(uint64_t pos, int32_t len, uint32_t header, bool measured, bool in_run);
    void close_run(uint64_t pos);
    void drop_candidate(uint64_t pos, int32_t len, uint32_t header);
    void decide_long(const Run &r);
    void decide_all_waiting();
    Run *run_with(uint64_t id);

    bool release(FrameHandler &h);
    bool emit_drop(const Event &e, Drop why, FrameHandler &h);
    bool queue_feed(const Event &e, FrameHandler &h);
    bool flush(FrameHandler &h);
    bool decode_bytes(const uint8_t *data, size_t n, FrameHandler &h);
    void bound_waiting();
    bool hand_reports(FrameHandler &h);
    bool hand_frames(FrameHandler &h, const int16_t *pcm, size_t frames);
    bool decode_finish(FrameHandler &h);
    void trim();
    InputFrame frame_of(const Event &e) const;
    bool push_every_frame(const uint8_t *data, size_t n, FrameHandler &h);
    bool hand_every_frame(FrameHandler &h);

    Decoder &dec_;
    const bool every_frame_;
    const bool reports_wanted_;

    // Payload bytes from base_ on, as far as received.
    std::vector<uint8_t> bytes_;
    uint64_t base_ = 0;
    bool at_end_ = false;
    uint64_t scan_ = 0;  // where the search for a run goes on
    std::optional<Chain> chain_;
    std::deque<Event> events_;
    std::deque<Run> runs_;  // from the oldest run with events still waiting
    uint64_t next_run_ = 0;
    std::optional<std::pair<int32_t, int32_t>> last_long_;  // format of the last long audio run
    uint64_t decided_ = 0;  // frames confirmed, candidates dropped (outside the lone frame)
    struct Lone {
        uint64_t pos;
        int32_t len;
        uint32_t header;
        bool measured;
        std::optional<Event> partner;  // the successor of a measured free-format frame
    };
    std::optional<Lone> lone_;
    std::vector<uint8_t> lone_bytes_;  // its bytes (and its partner's), from the payload's start

    // Feeding: a span of contiguous payload bytes waiting for one decoding call.
    uint64_t span_from_ = 0, span_to_ = 0;
    uint64_t lib_pos_ = 0;       // bytes fed to the decoder
    int32_t lib_free_size_ = 0;  // the decoder's measured free-format size in force
    uint64_t reported_end_ = 0;  // payload end of the last frame handed on
    std::deque<Expected> expected_;
    std::vector<Reported> reports_;
    std::vector<int16_t> pcm_;
    bool callback_set_ = false;  // the frame callable is registered

    uint64_t audio_frames_ = 0;
    uint64_t other_frames_[drop_kinds] = {};
    std::optional<Drop> refusal_;
    bool stopped_ = false;
    bool failed_ = false;  // a decoding call failed (no memory)
    uint64_t mismatches_ = 0;
    StreamEnd end_;
};

}  // namespace mp2l2dec::reading
