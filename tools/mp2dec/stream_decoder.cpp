#include "stream_decoder.h"

#include <algorithm>
#include <cstring>

#include "layer2_audio.h"

namespace mp2dec {

namespace {

// Bytes per MP2L2_dec_Frame call, and the input size its output budget is asked for.
constexpr size_t CHUNK = 64 * 1024;

// A stream of another kind is refused once this many of its frames are confirmed before any
// Layer II frame was written.
constexpr uint64_t REFUSE_AFTER = 8;

// What a confirmed frame is when it is not audio to write: the rule the GStreamer element and the
// Python module follow too (layer2_audio.h), and free format shorter than any Layer II frame.
std::optional<Drop> not_audio(const MP2L2_dec_FrameReport &r) {
    if (!is_layer2_audio(r))
        return r.version == 0 ? Drop::reserved_version : r.layer == 1 ? Drop::layer1 : Drop::layer3;
    if (r.bitrate_index == 0 && r.announced_bytes < MIN_LAYER2_FRAME_BYTES) return Drop::short_free_format;
    return std::nullopt;
}

}  // namespace

StreamDecoder::~StreamDecoder() {
    if (dec_ != nullptr) MP2L2_dec_deInit(dec_);
}

void MP2L2DEC_CALL StreamDecoder::on_report(void *user, const MP2L2_dec_FrameReport *r) {
    static_cast<StreamDecoder *>(user)->reports_.push_back(*r);
}

bool StreamDecoder::init(std::string &err, bool accurate) {
    if (MP2L2_dec_init(&dec_) != 0) {
        err = "cannot create a decoder instance (out of memory)";
        return false;
    }
    if (accurate && MP2L2_dec_SetArithmetic(dec_, MP2L2DEC_ARITHMETIC_ACCURATE) != 0) {
        err = "the decoder refused the accurate arithmetic";
        return false;
    }
    int32_t room = 0;
    if (MP2L2_dec_GetSize(&dec_, uint32_t(CHUNK), &room) != 0 || room < 4608 ||
        MP2L2_dec_SetFrameCallback(dec_, &StreamDecoder::on_report, this) != 0) {
        err = "the decoder gave no output budget";
        return false;
    }
    pcm_.resize(size_t(room) / 2);
    reports_.reserve(size_t(room) / 2304);
    return true;
}

MP2L2_dec_StreamState StreamDecoder::state() const {
    MP2L2_dec_StreamState s{};
    s.struct_size = sizeof s;
    MP2L2_dec_GetStreamState(dec_, &s);
    return s;
}

StreamDecoder::Link StreamDecoder::link_to(const Frame &next) const {
    if (!prev_ || next.position() != prev_->end() || !same_stream(prev_->r.header, next.r.header)) return Link::none;
    // A measured free-format frame ends where the next header was found: that it is there says nothing.
    return prev_measured_ ? Link::weak : Link::strong;
}

void StreamDecoder::restart(uint64_t at) {
    MP2L2_dec_reset(dec_);
    int32_t room = 0;
    MP2L2_dec_GetSize(&dec_, uint32_t(CHUNK), &room);
    run_base_ = at;
    run_fed_ = 0;
    prev_.reset();
    held_.clear();
    restart_due_ = true;
}

void StreamDecoder::reject_held() {
    const uint64_t first = held_.front().f.position();
    if (first == 0 && decided_ == 0 && lone_.empty()) {
        // Frames at the input's very first byte: written after all if the input holds nothing
        // else that reads as a frame (false ones in their own data aside).
        lone_ = std::move(held_);
    } else {
        for (const Held &h : held_) {
            sink_.dropped(h.f, Drop::unconfirmed);
            count_decided(h.f);
        }
    }
    restart(first + 1);
}

void StreamDecoder::count_decided(const Frame &f) {
    if (lone_.empty() || f.position() >= lone_.back().f.end()) ++decided_;
}

bool StreamDecoder::confirm(const Frame &f, const int16_t *pcm) {
    count_decided(f);
    const std::optional<Drop> other = not_audio(f.r);
    if (!other) {
        ++audio_frames_;
        return sink_.frame(f, pcm);
    }
    sink_.dropped(f, *other);
    if (audio_frames_ == 0 && ++other_frames_[size_t(*other)] >= REFUSE_AFTER) {
        refusal_ = *other;
        return false;
    }
    return true;
}

bool StreamDecoder::confirm_all(std::vector<Held> &frames) {
    bool go_on = true;
    for (const Held &h : frames)
        if (go_on) go_on = confirm(h.f, h.pcm.data());
    frames.clear();
    return go_on;
}

bool StreamDecoder::settle(const MP2L2_dec_FrameReport &report) {
    Frame g{report};
    g.r.position += run_base_;
    const int16_t *pcm = pcm_.data() + report.pcm_offset / 2;
    if (all_frames_) return sink_.frame(g, pcm);
    const Link link = link_to(g);
    const bool measured = g.free_format() && !(link != Link::none && prev_->free_format());
    bool go_on = true;
    if (link == Link::strong) {
        go_on = confirm_all(held_) && confirm(g, pcm);
    } else if (link == Link::none && !held_.empty()) {
        reject_held();
        return true;
    } else {
        held_.push_back({g, measured, std::vector<int16_t>(pcm, pcm + report.pcm_bytes / 2)});
    }
    prev_ = g;
    prev_measured_ = measured;
    return go_on;
}

bool StreamDecoder::call_and_settle(const uint8_t *p, int32_t n, int32_t *used) {
    reports_.clear();
    MP2L2_dec_FrameOutput o{};
    o.buffer = pcm_.data();
    if (p != nullptr)
        MP2L2_dec_Frame(dec_, p, n, &o);
    else
        MP2L2_dec_Finish(dec_, &o);
    *used = n - o.bytes_left;
    for (const MP2L2_dec_FrameReport &r : reports_) {
        if (!settle(r)) return false;
        if (restart_due_) return true;  // the rest of the call belongs to the run given up
    }
    // With a budget the library consumes the chunk or decodes a frame; should it ever do neither,
    // the bytes are passed over rather than fed again for ever.
    if (p != nullptr && o.frame_count == 0 && *used == 0) *used = n;
    return true;
}

bool StreamDecoder::pump() {
    for (;;) {
        restart_due_ = false;
        uint64_t at = run_base_ + run_fed_;
        if (at < kept_base_) {  // never read before the bytes kept (the trimming keeps every start-over point)
            run_fed_ += kept_base_ - at;
            at = kept_base_;
        }
        const uint64_t received = kept_base_ + kept_.size();
        if (at >= received) return true;
        const int32_t n = int32_t(std::min<uint64_t>(CHUNK, received - at));
        int32_t used = 0;
        if (!call_and_settle(kept_.data() + (at - kept_base_), n, &used)) return false;
        if (restart_due_) continue;
        run_fed_ += uint64_t(used);
        const MP2L2_dec_StreamState s = state();
        if (!all_frames_ && !held_.empty()) {
            // Bytes passed over behind the last frame (beyond the cut-off rest of a long one): no
            // frame begins at its end, so nothing can confirm the frames held.
            const Frame &last = held_.back().f;
            const uint64_t rest = uint64_t(std::max(0, last.r.announced_bytes - last.r.assembled_bytes));
            if (s.skipped_bytes > rest) {
                reject_held();
                continue;
            }
        }
        // Keep what a start-over may need: from one byte after the first held frame, or from
        // where the next frame may begin, the first byte the instance holds.
        const uint64_t next_frame = run_base_ + s.bytes_consumed - s.held_bytes;
        const uint64_t keep_from = all_frames_     ? run_base_ + run_fed_
                                   : held_.empty() ? next_frame
                                                   : held_.front().f.position() + 1;
        if (keep_from > kept_base_) {
            const size_t drop = size_t(std::min<uint64_t>(keep_from - kept_base_, kept_.size()));
            kept_.erase(kept_.begin(), kept_.begin() + long(drop));
            kept_base_ += drop;
        }
    }
}

bool StreamDecoder::feed(const uint8_t *p, size_t n) {
    kept_.insert(kept_.end(), p, p + n);
    return pump();
}

bool StreamDecoder::finish() {
    for (;;) {
        if (!pump()) return false;
        int32_t used = 0;
        do {
            restart_due_ = false;
            if (!call_and_settle(nullptr, 0, &used)) return false;
        } while (!restart_due_ && !reports_.empty());
        if (restart_due_) continue;
        const MP2L2_dec_StreamState s = state();
        if (!held_.empty()) {
            // A frame cut short by the end of the input, right behind the last one, confirms it.
            const Frame &last = held_.back().f;
            const bool cut_behind = s.assembly == MP2L2DEC_FILLING && run_base_ + s.frame_position == last.end() &&
                                    same_stream(s.header, last.r.header) && !held_.back().measured;
            if (!cut_behind) {
                reject_held();
                continue;
            }
            if (!confirm_all(held_)) return false;
        }
        end_.consumed = kept_base_ + kept_.size();
        end_.cut_frame = s.assembly == MP2L2DEC_FILLING;
        end_.cut_position = run_base_ + s.frame_position;
        end_.cut_header = s.header;
        end_.cut_announced = s.announced_bytes;
        break;
    }
    // An input that holds one frame (or a free-format pair) at its first byte and nothing else that
    // reads as a frame: that frame is the stream.
    if (!lone_.empty()) {
        if (decided_ == 0) {
            std::vector<Held> lone = std::move(lone_);
            if (!confirm_all(lone)) return false;
        } else {
            for (const Held &h : lone_) sink_.dropped(h.f, Drop::unconfirmed);
        }
    }
    if (!all_frames_ && audio_frames_ == 0) {
        const uint64_t *most = std::max_element(std::begin(other_frames_), std::end(other_frames_));
        if (*most > 0) refusal_ = Drop(most - std::begin(other_frames_));
    }
    return true;
}

}  // namespace mp2dec
