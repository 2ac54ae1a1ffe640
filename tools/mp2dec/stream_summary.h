// What a stream holds, gathered from the frames the library decoded: format, bit rates, CRC, the
// bytes between and around the frames, and for --check one line per problem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream_decoder.h"

namespace mp2dec {

// A finding of --check: where (input offset), which frame, what.
struct Problem {
    uint64_t offset = 0;
    uint64_t frame = 0;
    std::string text;
};

struct StreamSummary {
    uint64_t frames = 0;
    Frame first{};                // valid when frames > 0
    double duration_s = 0;        // sum of 1152 / sample rate over all frames
    uint64_t leading_skip = 0;    // bytes before the first frame
    uint64_t resync_count = 0;    // runs of bytes between frames that belong to none
    uint64_t resync_bytes = 0;
    uint64_t trailing_bytes = 0;  // bytes after the last frame (a cut last frame included)
    bool truncated = false;       // the stream ends inside a frame
    bool bit_rate_varies = false;
    int32_t min_bit_rate = 0, max_bit_rate = 0;
    uint64_t bit_rate_sum_kbps = 0;
    bool sample_rate_varies = false;
    bool channels_vary = false;
    bool mode_varies = false;
    uint64_t crc_frames = 0;      // frames that carry a CRC word
    uint64_t crc_errors = 0;      // of those, frames whose word differs from the CRC of their bits
    uint64_t cut_frames = 0;      // frames longer than the decoder holds
};

const char *version_name(int32_t version);  // "MPEG-1", "MPEG-2", "MPEG 2.5", "reserved version"
const char *layer_name(int32_t layer);      // "I", "II", "III"
const char *mode_name(int32_t mode);        // "stereo", "joint stereo", "dual channel", "single channel"

// Gathers the summary from the frames in stream order; positions in problems are the payload
// position plus `base_offset` (where the payload begins in the input).
class SummaryBuilder : public FrameSink {
public:
    SummaryBuilder(uint64_t base_offset, bool check) : base_(base_offset), check_(check) {}
    bool frame(const Frame &f, const int16_t *pcm) override;
    // The end of the stream as the decoder saw it.
    void finish(const StreamEnd &end);

    const StreamSummary &summary() const { return sum_; }
    const std::vector<Problem> &problems() const { return problems_; }

private:
    void problem(uint64_t position, uint64_t frame, std::string text);

    uint64_t base_;
    bool check_;
    StreamSummary sum_;
    uint64_t covered_end_ = 0;  // payload position after the last frame (its cut-off rest included)
    std::vector<Problem> problems_;
};

}  // namespace mp2dec
