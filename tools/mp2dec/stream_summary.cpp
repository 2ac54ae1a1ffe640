/*
 * Turns the written and dropped frames of a stream into totals, format runs and, with checking on,
 * a text for each finding. audio(), dropped() and container_loss() add to one shared summary;
 * finish() must come last, as it accounts for the bytes after the last frame and sorts the
 * findings. covered_end_ ties the calls together: it is the payload position up to which written
 * frames account for the input, so a frame starting beyond it leaves a gap. Dropped frames are
 * tallied until the next written frame or the end describes that gap.
 */
#include "stream_summary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace mp2dec {

namespace {

constexpr int32_t MAX_FRAME_BYTES = 1792;  // the longest frame the library holds; longer ones are cut

// Bit rates of MPEG-1 Layer II that ISO/IEC 11172-3 allows only in single channel mode, and those
// it allows in the other modes only (kbit/s).
bool mpeg1_layer2_rate_allowed(int32_t kbps, int32_t mode) {
    // Mode 3 is single channel, the last entry of mode_name().
    const bool mono = mode == 3;
    if (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80) return mono;
    // So 192 kbit/s passes in either case, 224 and up only with two channels, and 56 only with
    // one.
    if (kbps >= 224) return !mono;
    return true;
}

// ", about 0.96 s of audio lost"
std::string fmt_seconds_lost(double s) {
    char text[64];
    std::snprintf(text, sizeof text, ", about %.2f s of audio lost", s);
    return text;
}

}  // namespace

uint64_t StreamSummary::dropped_total() const {
    uint64_t n = 0;
    for (uint64_t d : dropped) n += d;
    return n;
}

const char *version_name(int32_t version) {
    switch (version) {
        case 1: return "MPEG-1";
        case 2: return "MPEG-2";
        case 25: return "MPEG 2.5";
        default: return "reserved version";
    }
}

// Any value other than 1 or 2 gives "III".
const char *layer_name(int32_t layer) { return layer == 1 ? "I" : layer == 2 ? "II" : "III"; }

const char *mode_name(int32_t mode) {
    static const char *const NAMES[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
    // The mask keeps the index within the four names whatever value comes in.
    return NAMES[mode & 3];
}

const char *emphasis_name(int32_t emphasis) {
    static const char *const NAMES[4] = {"none", "50/15 us", "reserved", "CCITT J.17"};
    return NAMES[emphasis & 3];
}

std::string drop_name(Drop why, uint64_t count) {
    // Indexed by the numeric value of Drop, so the order here must follow that enum: a new kind
    // needs its word at the same place.
    static const char *const WHAT[mp2l2dec::drop_kinds] = {"unconfirmed",      "Layer I",           "Layer III",
                                                           "reserved-version", "short free-format", "false-run"};
    return std::to_string(count) + " " + WHAT[size_t(why)] + (count == 1 ? " frame" : " frames");
}

std::string clock_time(double seconds) {
    // Rounding to whole milliseconds before splitting lets a carry reach every field: 59.9996 s
    // becomes 60000 ms and prints 0:01:00.000, not 0:00:60.000. Negative times count as 0.
    const uint64_t ms = uint64_t(std::llround(std::max(0.0, seconds) * 1000.0));
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u.%03u", ms / 3600000, unsigned(ms / 60000 % 60),
                  unsigned(ms / 1000 % 60), unsigned(ms % 1000));
    return text;
}

void SummaryBuilder::problem(uint64_t position, uint64_t frame, std::string text) {
    // Without checking the text is discarded here, while the counters that callers keep in sum_ go
    // on counting.
    if (check_) problems_.push_back({base_ + position, frame, std::move(text)});
}

std::string SummaryBuilder::gap_text(uint64_t bytes) {
    std::string t = std::to_string(bytes) + " bytes";
    std::string in;
    for (size_t k = 0; k < mp2l2dec::drop_kinds; ++k) {
        // Appends one kind at a time, separated by commas: 417 bytes with one unconfirmed frame
        // give "417 bytes (1 unconfirmed frame dropped)". Clearing each tally here means a second
        // call for the same gap would no longer name its frames.
        if (gap_dropped_[k] > 0) in += (in.empty() ? "" : ", ") + drop_name(Drop(k), gap_dropped_[k]);
        gap_dropped_[k] = 0;
    }
    return in.empty() ? t : t + " (" + in + " dropped)";
}

void SummaryBuilder::dropped(const InputFrame &, Drop why) {
    ++sum_.dropped[size_t(why)];
    // Kept apart from the stream total because this tally starts again at each written frame.
    ++gap_dropped_[size_t(why)];
}

bool SummaryBuilder::audio(const InputFrame &f, const int16_t *) {
    // Has to run before the frame is counted, so that a loss at or before this position carries
    // this frame's number.
    place_losses(f.position());
    const MP2L2_dec_FrameReport &r = f.report;
    const uint64_t n = sum_.frames;
    // A frame that starts before covered_end_ gives 0 instead of wrapping around in unsigned
    // arithmetic.
    const uint64_t gap = f.position() > covered_end_ ? f.position() - covered_end_ : 0;
    // Two bytes per sample: 4608 bytes in two channels are 1152 samples per channel. The lower
    // bound of 1 avoids dividing by zero.
    const uint64_t samples = uint64_t(r.pcm_bytes / 2 / std::max(r.channels, 1));  // 1152 unless trimmed
    const double seconds = double(samples) / double(r.sample_rate);
    if (n == 0) {
        sum_.first = f;
        // Both start from the first frame; a minimum left at its initial 0 would never rise.
        sum_.min_bit_rate = sum_.max_bit_rate = r.bit_rate;
        sum_.leading_skip = gap;
        if (gap > 0) problem(0, 0, gap_text(gap) + " before the first frame");
    } else if (gap > 0) {
        ++sum_.resync_count;
        sum_.resync_bytes += gap;
        problem(covered_end_, n, "resynchronised: " + gap_text(gap) + " skipped before the next frame");
    }
    // gap_text() clears the tallies only when there was a gap. Frames dropped without one would
    // otherwise be named in the text of a later gap.
    std::fill(std::begin(gap_dropped_), std::end(gap_dropped_), 0);
    sum_.min_bit_rate = std::min(sum_.min_bit_rate, r.bit_rate);
    sum_.max_bit_rate = std::max(sum_.max_bit_rate, r.bit_rate);
    if (std::find(sum_.modes.begin(), sum_.modes.end(), r.mode) == sum_.modes.end()) sum_.modes.push_back(r.mode);
    if (n > 0 && r.mode != last_mode_) ++sum_.mode_changes;
    last_mode_ = r.mode;
    last_header_ = r.header;
    if (sum_.formats.empty() || sum_.formats.back().sample_rate != r.sample_rate ||
        sum_.formats.back().channels != r.channels) {
        if (!sum_.formats.empty()) {
            if (sum_.formats.back().channels != r.channels) sum_.channels_vary = true;
            if (sum_.formats.back().sample_rate != r.sample_rate) sum_.sample_rate_varies = true;
        }
        // Compares with the previous run, so it must come before the push below makes the new
        // format the last one.
        if (!sum_.formats.empty() && sum_.formats.back().sample_rate != r.sample_rate)
            problem(f.position(), n,
                    "sample rate changes from " + std::to_string(sum_.formats.back().sample_rate) + " to " +
                        std::to_string(r.sample_rate) + " Hz");
        // The run starts at the duration summed so far, without this frame, and with 0 frames
        // because the increment below counts this one.
        sum_.formats.push_back({n, 0, sum_.duration_s, r.sample_rate, r.channels});
    }
    ++sum_.formats.back().frames;
    // Taking the larger length keeps the tail of a frame longer than the decoder holds from being
    // reported as skipped bytes.
    covered_end_ = f.position() + uint64_t(std::max(r.announced_bytes, r.assembled_bytes));
    sum_.samples += samples;
    sum_.duration_s += seconds;
    // Weighted by time, not by frame: 1 s at 192 kbit/s and 3 s at 128 kbit/s average 144 kbit/s.
    bit_seconds_ += double(r.bit_rate) * seconds;
    sum_.average_bit_rate = bit_seconds_ / sum_.duration_s;
    if (r.crc_present) ++sum_.crc_frames;
    if (r.announced_bytes > MAX_FRAME_BYTES) {
        ++sum_.cut_frames;
        problem(f.position(), n,
                "frame of " + std::to_string(r.announced_bytes) + " bytes is longer than the " +
                    std::to_string(MAX_FRAME_BYTES) + " the decoder holds; cut");
    }
    if (r.layer != 2) {
        problem(f.position(), n,
                std::string("Layer ") + layer_name(r.layer) + " header; the data is decoded as Layer II");
    } else if (r.version == 1 && r.bitrate_index != 0 && !mpeg1_layer2_rate_allowed(r.bit_rate / 1000, r.mode)) {
        problem(
            f.position(), n,
            std::to_string(r.bit_rate / 1000) + " kbit/s is not allowed with " + mode_name(r.mode) + " in Layer II");
    }
    if (r.crc == MP2L2DEC_CRC_MISMATCH) {
        ++sum_.crc_errors;
        char text[96];
        std::snprintf(text, sizeof text, "CRC mismatch: frame carries 0x%04X, data gives 0x%04X",
                      unsigned(r.crc_stored), unsigned(r.crc_computed));
        problem(f.position(), n, text);
    }
    if (r.emphasis == 2) problem(f.position(), n, "reserved emphasis value 2");
    // A damaged frame whose side information and sample codes need more bits than it holds: what
    // lies beyond its end reads as zero bits, and it decodes to noise.
    constexpr uint32_t OVERRUN_FIELDS = offsetof(MP2L2_dec_FrameReport, sample_bits) + sizeof(int32_t);
    // The size test comes first so that sample_bits is read only from a report large enough to
    // contain it. The sum is made in 64 bits and cannot overflow.
    if (r.struct_size >= OVERRUN_FIELDS && r.disposition == MP2L2DEC_FRAME_DECODED &&
        int64_t(r.side_info_bits) + r.sample_bits > r.audio_bits) {
        ++sum_.overrun_frames;
        problem(f.position(), n,
                "audio data overruns the frame: " + std::to_string(r.side_info_bits + r.sample_bits) +
                    " bits of side information and samples, " + std::to_string(r.audio_bits) + " held");
    }
    // Counted last: until here sum_.frames is the zero-based number of this frame, which the
    // findings above use.
    ++sum_.frames;
    return true;
}

// Losses are found while demuxing, ahead of the frames around them: each becomes a problem once the
// frames before it are counted.
void SummaryBuilder::container_loss(const mp2l2dec::ContainerLoss &loss) {
    // The totals are kept with or without checking; only the text has to wait for its place among
    // the frames.
    ++sum_.container_losses;
    sum_.seconds_lost += loss.seconds_lost;
    if (check_) waiting_losses_.push_back(loss);
}

void SummaryBuilder::place_losses(uint64_t before) {
    // Stops at the first loss beyond the limit, which relies on losses being queued in payload
    // order.
    while (!waiting_losses_.empty() && waiting_losses_.front().payload_offset <= before) {
        const mp2l2dec::ContainerLoss &loss = waiting_losses_.front();
        std::string text =
            "container loss at byte " + std::to_string(loss.input_offset) + " of the input: " + loss.what;
        if (loss.seconds_lost > 0) text += fmt_seconds_lost(loss.seconds_lost);
        problems_.push_back({loss.payload_offset, sum_.frames, std::move(text)});
        waiting_losses_.pop_front();
    }
}

void SummaryBuilder::finish(const StreamEnd &end) {
    // The largest limit releases the losses still waiting behind the last frame, even when no
    // frame was written.
    place_losses(UINT64_MAX);
    const uint64_t n = sum_.frames;
    // With no frame written covered_end_ is still 0, so the whole payload counts as trailing.
    sum_.trailing_bytes = end.payload_bytes > covered_end_ ? end.payload_bytes - covered_end_ : 0;
    if (n == 0) return;
    // A frame cut short right behind the last one written, and of its stream: the end of the input
    // cut the stream (anything else there is junk).
    sum_.truncated = end.cut_frame && end.cut_position == covered_end_ &&
                     ((end.cut_header ^ last_header_) & 0x001E0C00u) == 0;  // of the same stream
    // A truncated frame begins at covered_end_, so the gap below is empty and its bytes get only
    // the truncation text. With covered_end_ at 41800, a payload of 42000 bytes and 418 announced,
    // that reads "200 of 418 bytes", and trailing_bytes is 200 as well.
    const uint64_t tail_from = sum_.truncated ? end.cut_position : end.payload_bytes;
    if (tail_from > covered_end_)
        problem(covered_end_, n, gap_text(tail_from - covered_end_) + " after the last frame");
    if (sum_.truncated)
        problem(end.cut_position, n,
                "last frame truncated: " + std::to_string(end.payload_bytes - end.cut_position) + " of " +
                    std::to_string(end.cut_announced) + " bytes");
    // Stable, so findings at the same offset stay in the order they were added.
    std::stable_sort(problems_.begin(), problems_.end(),
                     [](const Problem &a, const Problem &b) { return a.offset < b.offset; });
}

}  // namespace mp2dec
