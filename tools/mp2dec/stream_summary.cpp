#include "stream_summary.h"

#include <algorithm>
#include <cstdio>

namespace mp2dec {

namespace {

constexpr int32_t MAX_FRAME_BYTES = 1792;  // the longest frame the library holds; longer ones are cut

// Bit rates of MPEG-1 Layer II that ISO/IEC 11172-3 allows only in single channel mode, and those
// it allows in the other modes only (kbit/s).
bool mpeg1_layer2_rate_allowed(int32_t kbps, int32_t mode) {
    const bool mono = mode == 3;
    if (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80) return mono;
    if (kbps >= 224) return !mono;
    return true;
}

}  // namespace

const char *version_name(int32_t version) {
    switch (version) {
        case 1: return "MPEG-1";
        case 2: return "MPEG-2";
        case 25: return "MPEG 2.5";
        default: return "reserved version";
    }
}

const char *layer_name(int32_t layer) { return layer == 1 ? "I" : layer == 2 ? "II" : "III"; }

const char *mode_name(int32_t mode) {
    static const char *const NAMES[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
    return NAMES[mode & 3];
}

void SummaryBuilder::problem(uint64_t position, uint64_t frame, std::string text) {
    if (check_) problems_.push_back({base_ + position, frame, std::move(text)});
}

bool SummaryBuilder::frame(const Frame &f, const int16_t *) {
    const MP2L2_dec_FrameReport &r = f.r;
    const uint64_t n = sum_.frames;
    const uint64_t gap = f.position() > covered_end_ ? f.position() - covered_end_ : 0;
    if (n == 0) {
        sum_.first = f;
        sum_.min_bit_rate = sum_.max_bit_rate = r.bit_rate;
        sum_.leading_skip = gap;
        if (gap > 0) problem(0, 0, std::to_string(gap) + " bytes before the first frame");
    } else {
        if (gap > 0) {
            ++sum_.resync_count;
            sum_.resync_bytes += gap;
            problem(covered_end_, n,
                    "resynchronised: " + std::to_string(gap) + " bytes skipped before the next header");
        }
        const MP2L2_dec_FrameReport &a = sum_.first.r;
        if (r.bit_rate != a.bit_rate) sum_.bit_rate_varies = true;
        sum_.min_bit_rate = std::min(sum_.min_bit_rate, r.bit_rate);
        sum_.max_bit_rate = std::max(sum_.max_bit_rate, r.bit_rate);
        if (r.channels != a.channels) sum_.channels_vary = true;
        if (r.mode != a.mode) sum_.mode_varies = true;
        if (r.sample_rate != a.sample_rate) {
            if (!sum_.sample_rate_varies)
                problem(f.position(), n, "sample rate changes from " + std::to_string(a.sample_rate) + " to " +
                                             std::to_string(r.sample_rate) + " Hz");
            sum_.sample_rate_varies = true;
        }
    }
    covered_end_ = f.position() + uint64_t(std::max(r.announced_bytes, r.assembled_bytes));
    sum_.bit_rate_sum_kbps += uint64_t(r.bit_rate / 1000);
    sum_.duration_s += double(SAMPLES_PER_FRAME) / double(r.sample_rate);
    if (r.crc_present) ++sum_.crc_frames;
    if (r.announced_bytes > MAX_FRAME_BYTES) {
        ++sum_.cut_frames;
        problem(f.position(), n, "frame of " + std::to_string(r.announced_bytes) + " bytes is longer than the " +
                                     std::to_string(MAX_FRAME_BYTES) + " the decoder holds; cut");
    }
    if (r.layer != 2) {
        problem(f.position(), n, std::string("Layer ") + layer_name(r.layer) + " header; the data is decoded as Layer II");
    } else {
        if (r.version == 1 && r.bitrate_index != 0 && !mpeg1_layer2_rate_allowed(r.bit_rate / 1000, r.mode))
            problem(f.position(), n, std::to_string(r.bit_rate / 1000) + " kbit/s is not allowed with " +
                                         mode_name(r.mode) + " in Layer II");
    }
    if (r.crc == MP2L2DEC_CRC_MISMATCH) {
        ++sum_.crc_errors;
        char text[96];
        std::snprintf(text, sizeof text, "CRC mismatch: frame carries 0x%04X, data gives 0x%04X", unsigned(r.crc_stored),
                      unsigned(r.crc_computed));
        problem(f.position(), n, text);
    }
    if (r.emphasis == 2) problem(f.position(), n, "reserved emphasis value 2");
    ++sum_.frames;
    return true;
}

void SummaryBuilder::finish(const StreamEnd &end) {
    const uint64_t n = sum_.frames;
    const uint64_t tail_from = end.cut_frame ? end.cut_position : end.consumed;
    const uint64_t gap = tail_from > covered_end_ ? tail_from - covered_end_ : 0;
    sum_.trailing_bytes = end.consumed > covered_end_ ? end.consumed - covered_end_ : 0;
    if (n == 0) return;
    if (gap > 0)
        problem(covered_end_, n,
                end.cut_frame ? "resynchronised: " + std::to_string(gap) + " bytes skipped before the next header"
                              : std::to_string(gap) + " bytes after the last frame hold no frame");
    if (end.cut_frame) {
        sum_.truncated = true;
        problem(end.cut_position, n, "last frame truncated: " + std::to_string(end.consumed - end.cut_position) +
                                         " of " + std::to_string(end.cut_announced) + " bytes");
    }
}

}  // namespace mp2dec
