// Frame walker of mp2dec: finds the frames of a byte stream exactly as the decoder's assembly does,
// so that --info, --check and the PCM layout of each decoded frame agree with what the decoder
// produced. Built on the library's internal header parser and allocation tables.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct MP2L2_dec_State;

namespace mp2dec {

// One frame as the decoder frames it.
struct FrameRecord {
    uint64_t offset = 0;     // byte offset of the header in the input file
    uint64_t index = 0;      // frame number, 0 for the first
    uint32_t header = 0;     // the header word, first byte most significant
    int32_t length = 0;      // bytes handed to the decoder (cut at 1792)
    int32_t declared = 0;    // length the header gives (measured for free format)
    int32_t channels = 0;    // 1 or 2
    int32_t sample_rate = 0; // Hz
    int32_t bit_rate = 0;    // bit/s
    int32_t layer = 0;       // 1..3 as the header says
    int32_t lsf = 0;
    int32_t mode = 0;
    bool mpeg25 = false;
    bool free_format = false;
    bool crc_present = false;
};

// A run of bytes the assembly stepped over while it looked for a header.
struct SkipRun {
    uint64_t offset = 0;      // first skipped byte, in the input file
    uint64_t bytes = 0;
    uint64_t before_frame = 0;  // number of the frame that follows the run
};

// A finding of --check: where, which frame, what.
struct Problem {
    uint64_t offset = 0;
    uint64_t frame = 0;
    std::string text;
};

// What a whole stream holds, accumulated while it is scanned.
struct StreamSummary {
    uint64_t frames = 0;
    FrameRecord first;            // valid when frames > 0
    double duration_s = 0;        // sum of 1152 / sample_rate over all frames
    uint64_t leading_skip = 0;    // bytes before the first frame
    uint64_t resync_count = 0;    // runs of skipped bytes after the first frame
    uint64_t resync_bytes = 0;
    uint64_t trailing_bytes = 0;  // bytes at the end that completed no frame
    bool bit_rate_varies = false;
    int32_t min_bit_rate = 0, max_bit_rate = 0;
    uint64_t bit_rate_sum_kbps = 0;
    bool sample_rate_varies = false;
    bool channels_vary = false;
    bool mode_varies = false;
    uint64_t crc_frames = 0;      // frames whose header announces a CRC
    uint64_t crc_errors = 0;      // of those, frames whose CRC did not match (with checking on)
    uint64_t cut_frames = 0;      // frames longer than the decoder holds
};

// CRC-16 of ISO/IEC 11172-3 (generator x^16 + x^15 + x^2 + 1, preset all ones), over `bits` bits of
// `data` taken most significant first, continuing from `crc`.
uint16_t crc16_bits(uint16_t crc, const uint8_t *data, int32_t first_bit, int32_t bits);

// The CRC a Layer II frame should carry: over the header's last 16 bits, the bit allocation and the
// scale-factor selection codes. `frame` holds `length` bytes from the header on; bits beyond them
// count as 0. Returns -1 when the header is not Layer II.
int32_t layer2_frame_crc(const uint8_t *frame, int32_t length);

const char *mode_name(int32_t mode);  // "stereo", "joint stereo", "dual channel", "single channel"

class StreamScanner {
public:
    // base_offset: where the first byte fed lies in the input file. With `check` on, each frame
    // is verified and problems are collected.
    StreamScanner(uint64_t base_offset, bool check);
    ~StreamScanner();
    StreamScanner(const StreamScanner &) = delete;
    StreamScanner &operator=(const StreamScanner &) = delete;

    // Feeds the next bytes of the stream; every frame they complete is appended to frames().
    void feed(const uint8_t *data, size_t n);

    // End of input: a free-format frame still being measured is completed as the decoding side
    // completes it (see free_format_tail); what else is held becomes trailing bytes.
    void finish();

    // The 4 header bytes to append so that a free-format frame still being measured at the end of
    // the input is completed (the decoder decodes such a frame only when a successor header has
    // arrived). False when the assembly is not measuring.
    bool free_format_tail(uint8_t header_out[4]) const;

    std::deque<FrameRecord> &frames() { return frames_; }  // consumers pop what they used
    const StreamSummary &summary() const { return sum_; }
    std::vector<Problem> &problems() { return problems_; }
    const std::vector<SkipRun> &skip_runs() const { return runs_; }
    bool keep_frames = true;  // off when no consumer pops the records

private:
    void pass(const uint8_t *&p, size_t &left);
    void drop_first_byte();
    void complete();
    void close_skip_run();
    void problem(uint64_t offset, uint64_t frame, std::string text);

    std::unique_ptr<MP2L2_dec_State> st_;  // header fields, as header_parse writes them
    std::unique_ptr<MP2L2_dec_State> probe_;  // for the declared length of a cut frame
    std::vector<uint8_t> area_;           // the bytes of the frame being assembled
    int32_t held_ = 0;
    uint64_t area_offset_;   // input offset of area_[0]
    uint64_t next_offset_;   // input offset of the next byte fed
    bool check_;
    uint64_t run_start_ = 0, run_bytes_ = 0;
    std::deque<FrameRecord> frames_;
    std::vector<SkipRun> runs_;
    std::vector<Problem> problems_;
    StreamSummary sum_;
    bool finished_ = false;
};

}  // namespace mp2dec
