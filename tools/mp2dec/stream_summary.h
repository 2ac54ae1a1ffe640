// What a stream holds, gathered from the frames written and dropped: format and its changes, bit
// rates, CRC, header flags, the bytes between and around the frames, and for --check one line per
// problem.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mp2l2dec_reader.hpp"

namespace mp2dec {

using mp2l2dec::Drop;
using mp2l2dec::InputFrame;
using mp2l2dec::StreamEnd;

inline constexpr int32_t SAMPLES_PER_FRAME = 1152;

// A finding of --check: where (input offset), which frame (counting the frames written), what.
struct Problem {
    uint64_t offset = 0;
    uint64_t frame = 0;
    std::string text;
};

// A run of frames with one sample rate and channel count.
struct FormatRun {
    uint64_t first_frame = 0;
    uint64_t frames = 0;
    double start_s = 0;  // time of its first sample
    int32_t sample_rate = 0;
    int32_t channels = 0;
};

struct StreamSummary {
    uint64_t frames = 0;          // written
    InputFrame first{};           // the first frame written, valid when frames > 0
    uint64_t samples = 0;         // per channel: 1152 per frame
    double duration_s = 0;        // sum of 1152 / sample rate
    double average_bit_rate = 0;  // bit/s, weighted by duration
    int32_t min_bit_rate = 0, max_bit_rate = 0;
    std::vector<int32_t> modes;  // channel modes in the order they first appear
    uint64_t mode_changes = 0;   // from one frame to the next
    std::vector<FormatRun> formats;
    bool sample_rate_varies = false;
    bool channels_vary = false;
    uint64_t leading_skip = 0;  // bytes before the first frame
    uint64_t resync_count = 0;  // runs of bytes between frames that belong to none written
    uint64_t resync_bytes = 0;
    uint64_t trailing_bytes = 0;                  // bytes after the last frame (a cut last frame included)
    bool truncated = false;                       // the last frame is cut short by the end of the input
    uint64_t dropped[mp2l2dec::drop_kinds] = {};  // found but not written, by Drop
    uint64_t crc_frames = 0;                      // frames that carry a CRC word
    uint64_t crc_errors = 0;                      // of those, frames whose word differs from the CRC of their bits
    uint64_t cut_frames = 0;                      // frames longer than the decoder holds
    uint64_t overrun_frames = 0;                  // frames whose audio data needs more bits than they hold
    uint64_t container_losses = 0;                // losses the container shows (MPEG-TS)
    double seconds_lost = 0;                      // audio time they cost, as far as the timestamps tell

    uint64_t dropped_total() const;
};

const char *version_name(int32_t version);        // "MPEG-1", "MPEG-2", "MPEG 2.5", "reserved version"
const char *layer_name(int32_t layer);            // "I", "II", "III"
const char *mode_name(int32_t mode);              // "stereo", "joint stereo", "dual channel", "single channel"
const char *emphasis_name(int32_t emphasis);      // "none", "50/15 us", "reserved", "CCITT J.17"
std::string drop_name(Drop why, uint64_t count);  // "3 unconfirmed frames", "1 Layer III frame", ...
std::string clock_time(double seconds);           // h:mm:ss.mmm

// Gathers the summary from the frames in stream order; problem offsets are the payload position
// plus `base_offset` (where the payload begins in the input).
class SummaryBuilder : public mp2l2dec::FrameHandler {
public:
    SummaryBuilder(uint64_t base_offset, bool check) : base_(base_offset), check_(check) {}
    bool audio(const InputFrame &f, const int16_t *pcm) override;
    void dropped(const InputFrame &f, Drop why) override;
    void container_loss(const mp2l2dec::ContainerLoss &loss) override;
    // The end of the stream as the decoder saw it.
    void finish(const StreamEnd &end);

    const StreamSummary &summary() const { return sum_; }
    const std::vector<Problem> &problems() const { return problems_; }

private:
    void problem(uint64_t position, uint64_t frame, std::string text);
    void place_losses(uint64_t before);
    std::string gap_text(uint64_t bytes);  // and forgets the frames dropped in the gap

    uint64_t base_;
    bool check_;
    StreamSummary sum_;
    uint64_t covered_end_ = 0;  // payload position after the last frame written
    double bit_seconds_ = 0;    // sum of bit rate x duration
    int32_t last_mode_ = 0;     // of the last frame written
    uint32_t last_header_ = 0;
    uint64_t gap_dropped_[mp2l2dec::drop_kinds] = {};  // frames dropped since the last frame written
    std::vector<Problem> problems_;
    std::deque<mp2l2dec::ContainerLoss> waiting_losses_;
};

}  // namespace mp2dec
