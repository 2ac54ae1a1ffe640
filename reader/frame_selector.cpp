#include "frame_selector.h"

#include <algorithm>
#include <cstring>

namespace mp2l2dec::reading {

namespace {

// A run of fewer frames than this that ends in a resynchronisation may be a false run.
constexpr uint32_t LONG_RUN_FRAMES = 4;
// A stream of another kind is refused once this many of its frames are confirmed before any
// Layer II frame was decoded.
constexpr uint64_t REFUSE_AFTER = 8;
// Bounds on what waits for the decision on a possible false run: frames, and the payload bytes
// from the first of them on. Beyond them the oldest such run is kept (decoded) undecided.
constexpr size_t MOST_WAITING_EVENTS = 4096;
constexpr uint64_t MOST_WAITING_BYTES = 256 * 1024;
// Bytes per decoding call, and the PCM buffer for them: 64 two-channel frames.
constexpr size_t FEED_BYTES = 64 * 1024;
constexpr size_t PCM_SAMPLES = 64 * stereo_frame_samples;

Drop drop_of_kind(int kind) {
    switch (kind) {
        case 1: return Drop::layer1;
        case 2: return Drop::layer3;
        case 3: return Drop::reserved_version;
        default: return Drop::short_free_format;
    }
}

}  // namespace

FrameSelector::FrameSelector(Decoder &decoder, bool every_frame, bool reports)
    : dec_(decoder),
      every_frame_(every_frame),
      reports_wanted_(reports || every_frame) {
    pcm_.resize(PCM_SAMPLES);
    callback_set_ = !reports_wanted_ || dec_.set_frame_callback([this](const Frame &f) {
        reports_.push_back({f.report, f.pcm});
    }) == Status::ok;
}

// ---------------------------------------------------------------------------------------------
// Framing

FrameSelector::Verdict FrameSelector::measure(uint64_t pos, const HeaderFields &f, int32_t &len) {
    const uint64_t avail = received() - pos;
    const int32_t n = int32_t(std::min<uint64_t>(avail, uint64_t(MAX_ASSEMBLED_BYTES)));
    const int32_t q = free_format_successor(at(pos), n, f);
    if (q > 0) {
        len = q;
        return Verdict::yes;
    }
    if (avail < uint64_t(MAX_ASSEMBLED_BYTES)) {
        if (!at_end_) return Verdict::wait;
        // The end of the input ends the measurement (MP2L2_dec_Finish) of a frame that holds more
        // than its header and some data behind its padding.
        if (avail > 4 && int64_t(avail) - f.padding_bytes > 0) {
            len = int32_t(avail);
            return Verdict::yes;
        }
    }
    return Verdict::no;  // the decoder gives it up: no frame
}

FrameSelector::Verdict FrameSelector::confirm(uint64_t pos, int32_t len, uint32_t header, int32_t free_size) {
    const bool measured = header_fields(header).bitrate_index == 0;
    const uint64_t q = pos + uint64_t(len);
    if (!have(q, 4)) return at_end_ ? Verdict::no : Verdict::wait;
    const uint32_t h2 = word_at(at(q));
    if (!header_valid(h2) || !same_stream(header, h2)) return Verdict::no;
    const HeaderFields f2 = header_fields(h2);
    int32_t len2 = 0;
    if (f2.bitrate_index != 0) {
        len2 = frame_length(f2, 0);
    } else if (free_size > 0) {
        len2 = frame_length(f2, free_size);
    } else {
        // A successor that the decoder cannot frame confirms nothing.
        const Verdict v = measure(q, f2, len2);
        if (v != Verdict::yes) return v;
    }
    if (!measured) return Verdict::yes;
    // A measured frame ends where its successor's header was found, which says nothing: the frame
    // after the successor confirms both.
    const uint64_t r = q + uint64_t(len2);
    if (!have(r, 4)) return at_end_ ? Verdict::no : Verdict::wait;
    const uint32_t h3 = word_at(at(r));
    return header_valid(h3) && same_stream(h2, h3) ? Verdict::yes : Verdict::no;
}

bool FrameSelector::find_candidate() {
    uint64_t p = scan_;
    for (;;) {
        if (!have(p, 4)) {
            scan_ = at_end_ ? std::max(p, received()) : p;
            return false;
        }
        const size_t span = size_t(received() - p - 3);
        const void *ff = std::memchr(at(p), 0xFF, span);
        if (ff == nullptr) {
            p += span;
            continue;
        }
        p += uint64_t(static_cast<const uint8_t *>(ff) - at(p));
        const uint32_t h = word_at(at(p));
        if (!header_valid(h)) {
            ++p;
            continue;
        }
        const HeaderFields f = header_fields(h);
        int32_t len = 0, free_size = 0;
        if (f.bitrate_index == 0) {
            const Verdict v = measure(p, f, len);
            if (v == Verdict::wait) {
                scan_ = p;
                return false;
            }
            if (v == Verdict::no) {
                ++p;
                continue;
            }
            free_size = len - f.padding_bytes;
        } else {
            len = frame_length(f, 0);
        }
        const Verdict c = confirm(p, len, h, free_size);
        if (c == Verdict::wait) {
            scan_ = p;
            return false;
        }
        if (c == Verdict::yes) {
            Run r;
            r.id = next_run_++;
            r.first = p;
            r.long_before = last_long_;
            // A run that ended right where this one begins ended in a change of stream, not in a
            // resynchronisation: no false run.
            for (Run &w : runs_)
                if (w.ended && !w.decided && w.end == p) w.decided = true;
            runs_.push_back(r);
            chain_ = Chain{p + uint64_t(len), h, free_size};
            add_frame(p, len, h, f.bitrate_index == 0, true);
            scan_ = chain_->end;
            return true;
        }
        if (p == 0 && decided_ == 0 && !lone_) {
            // Kept aside: the input may hold nothing else that reads as a frame.
            Lone lone{p, len, h, f.bitrate_index == 0, std::nullopt};
            const uint64_t q = uint64_t(len);
            if (lone.measured && have(q, 4)) {
                const uint32_t h2 = word_at(at(q));
                if (header_valid(h2) && same_stream(h, h2)) {
                    const HeaderFields f2 = header_fields(h2);
                    const int32_t len2 = frame_length(f2, f2.bitrate_index == 0 ? free_size : 0);
                    if (have(q, size_t(len2))) lone.partner = Event{q, len2, h2, true, false, Kind::audio, 0};
                }
            }
            const uint64_t lone_end = lone.partner ? lone.partner->pos + uint64_t(lone.partner->len) : uint64_t(len);
            lone_bytes_.assign(at(0), at(0) + std::min<uint64_t>(lone_end, received()));
            lone_ = lone;
        } else {
            drop_candidate(p, len, h);
        }
        ++p;
    }
}

bool FrameSelector::extend_chain() {
    const uint64_t pos = chain_->end;
    if (!have(pos, 4)) {
        if (!at_end_) return false;
        close_run(pos);
        return true;
    }
    const uint32_t h = word_at(at(pos));
    if (!header_valid(h)) {
        close_run(pos);
        return true;
    }
    const HeaderFields f = header_fields(h);
    if (same_stream(h, chain_->header)) {
        int32_t len = 0;
        bool measured = false;
        if (f.bitrate_index != 0) {
            len = frame_length(f, 0);
        } else if (chain_->free_size > 0) {
            len = frame_length(f, chain_->free_size);
        } else {
            const Verdict v = measure(pos, f, len);
            if (v == Verdict::wait) return false;
            if (v == Verdict::no) {
                close_run(pos);
                return true;
            }
            // The decoder measures the frame up to the next agreeing word it is fed: the frame
            // counts only with the frame that word begins, complete, right behind it in the run.
            const uint64_t q = pos + uint64_t(len);
            const uint32_t h2 = have(q, 4) ? word_at(at(q)) : 0;
            if (!have(q, 4) || !header_valid(h2) || !same_stream(h2, h) ||
                !have(q, size_t(frame_length(header_fields(h2),
                                             header_fields(h2).bitrate_index == 0 ? len - f.padding_bytes : 0)))) {
                if (!at_end_ && !(have(q, 4) && (!header_valid(h2) || !same_stream(h2, h)))) return false;
                close_run(pos);
                return true;
            }
            measured = true;
            chain_->free_size = len - f.padding_bytes;
        }
        if (!have(pos, size_t(len))) {
            if (!at_end_) return false;
            // Cut short by the end of the input, right behind the run: the stream was cut.
            end_.cut_frame = true;
            end_.cut_position = pos;
            end_.cut_header = h;
            end_.cut_announced = len;
            close_run(pos);
            scan_ = received();
            return true;
        }
        add_frame(pos, len, h, measured, true);
        chain_->end = pos + uint64_t(len);
        chain_->header = h;
        return true;
    }
    // Layer I or III frames (or the reserved version) inserted into the run: dropped by their
    // kind, the run goes on behind them.
    uint64_t q = pos;
    struct Foreign {
        uint64_t pos;
        int32_t len;
        uint32_t header;
    };
    Foreign walked[8];
    size_t k = 0;
    for (; k < 8; ++k) {
        if (!have(q, 4)) {
            if (!at_end_) return false;
            break;
        }
        const uint32_t w = word_at(at(q));
        if (!header_valid(w)) break;
        if (k > 0 && same_stream(w, chain_->header)) {
            for (size_t i = 0; i < k; ++i) add_frame(walked[i].pos, walked[i].len, walked[i].header, false, false);
            chain_->end = q;
            return true;
        }
        const HeaderFields g = header_fields(w);
        if ((g.layer == 2 && g.version != 0) || g.bitrate_index == 0) break;
        walked[k] = {q, frame_length(g, 0), w};
        q += uint64_t(walked[k].len);
    }
    close_run(pos);
    return true;
}

bool FrameSelector::frame_step() { return chain_ ? extend_chain() : find_candidate(); }

FrameSelector::Kind FrameSelector::kind_of(uint32_t header, int32_t len) const {
    switch (not_layer2_audio(frame_of(Event{0, len, header, true, false, Kind::audio, 0}).report)
                .value_or(Drop::unconfirmed)) {
        case Drop::layer1: return Kind::layer1;
        case Drop::layer3: return Kind::layer3;
        case Drop::reserved_version: return Kind::reserved_version;
        case Drop::short_free_format: return Kind::short_free_format;
        default: return Kind::audio;
    }
}

void FrameSelector::add_frame(uint64_t pos, int32_t len, uint32_t header, bool measured, bool in_run) {
    const HeaderFields f = header_fields(header);
    const Kind kind = kind_of(header, len);
    Run &r = runs_.back();
    events_.push_back(Event{pos, len, header, true, measured, kind, r.id});
    ++decided_;
    if (!in_run) return;
    ++r.frames;
    r.end = pos + uint64_t(len);
    if (kind == Kind::audio && !r.audio) {
        r.audio = true;
        r.rate = f.sample_rate;
        r.channels = f.channels;
        // A run in the format of the long run before it continues that stream: no false run.
        if (r.long_before && *r.long_before == std::make_pair(r.rate, r.channels)) r.decided = true;
    }
    if (r.frames >= LONG_RUN_FRAMES && (!r.decided || r.audio)) {
        const bool first_time = !r.decided || r.frames == LONG_RUN_FRAMES;
        r.decided = true;
        if (r.audio && first_time) decide_long(r);
    }
}

void FrameSelector::decide_long(const Run &r) {
    const std::pair<int32_t, int32_t> format{r.rate, r.channels};
    last_long_ = format;
    for (Run &w : runs_) {
        if (w.id >= r.id || w.decided || !w.ended) continue;
        w.decided = true;
        const std::pair<int32_t, int32_t> own{w.rate, w.channels};
        w.junk = w.audio && own != format && !(w.long_before && *w.long_before == own);
    }
}

void FrameSelector::decide_all_waiting() {
    for (Run &w : runs_) w.decided = true;
}

void FrameSelector::close_run(uint64_t pos) {
    Run &r = runs_.back();
    r.ended = true;
    r.end = pos;
    if (!r.decided && (!r.audio || r.frames >= LONG_RUN_FRAMES)) r.decided = true;
    chain_.reset();
    scan_ = pos;
}

void FrameSelector::drop_candidate(uint64_t pos, int32_t len, uint32_t header) {
    events_.push_back(Event{pos, len, header, false, false, Kind::audio, 0});
    if (!lone_ || pos >= lone_->pos + uint64_t(lone_->len)) ++decided_;
}

FrameSelector::Run *FrameSelector::run_with(uint64_t id) {
    for (Run &r : runs_)
        if (r.id == id) return &r;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Release: decoding and the handler, in stream order

InputFrame FrameSelector::frame_of(const Event &e) const {
    InputFrame out{};
    FrameReport &r = out.report;
    const HeaderFields f = header_fields(e.header);
    r.struct_size = sizeof r;
    r.header = e.header;
    r.position = e.pos;
    r.announced_bytes = e.len;
    r.assembled_bytes = std::min(e.len, MAX_ASSEMBLED_BYTES);
    r.version = f.version;
    r.layer = f.layer;
    r.bitrate_index = f.bitrate_index;
    r.bit_rate = bit_rate(f, e.len);
    r.sample_rate = f.sample_rate;
    r.mode = f.mode;
    r.mode_extension = int32_t((e.header >> 4) & 3);
    r.channels = f.channels;
    r.crc_present = int32_t(((e.header >> 16) & 1) ^ 1);
    r.padding = f.padding;
    r.private_bit = int32_t((e.header >> 8) & 1);
    r.copyright = int32_t((e.header >> 3) & 1);
    r.original = int32_t((e.header >> 2) & 1);
    r.emphasis = int32_t(e.header & 3);
    r.crc = MP2L2DEC_CRC_NONE;
    r.disposition = MP2L2DEC_FRAME_SKIPPED;
    return out;
}

bool FrameSelector::emit_drop(const Event &e, Drop why, FrameHandler &h) {
    if (!flush(h)) return false;
    h.dropped(frame_of(e), why);
    return true;
}

bool FrameSelector::hand_reports(FrameHandler &h) {
    for (const Reported &rep : reports_) {
        while (!expected_.empty() && expected_.front().lib_pos < rep.report.position) {
            expected_.pop_front();
            ++mismatches_;
        }
        if (expected_.empty() || expected_.front().lib_pos != rep.report.position ||
            rep.report.disposition == MP2L2DEC_FRAME_SKIPPED) {
            ++mismatches_;
            continue;
        }
        const Expected x = expected_.front();
        expected_.pop_front();
        InputFrame f{rep.report};
        if (f.report.announced_bytes != x.len) ++mismatches_;
        f.report.skipped_bytes = x.pos - std::min(x.pos, reported_end_);
        f.report.position = x.pos;
        reported_end_ = x.pos + uint64_t(x.len);
        if (!stopped_ && !h.audio(f, rep.pcm)) stopped_ = true;
    }
    reports_.clear();
    return !stopped_;
}

// Without reports, the frames a call decodes are the next fed ones, in order, each 1152 samples per
// channel of its header's channel count.
bool FrameSelector::hand_frames(FrameHandler &h, const int16_t *pcm, size_t frames) {
    for (size_t k = 0; k < frames && !expected_.empty(); ++k) {
        const Expected x = expected_.front();
        expected_.pop_front();
        InputFrame f = frame_of(Event{x.pos, x.len, x.header, true, false, Kind::audio, 0});
        f.report.skipped_bytes = x.pos - std::min(x.pos, reported_end_);
        f.report.pcm_bytes = 2304 * f.report.channels;
        f.report.disposition = MP2L2DEC_FRAME_DECODED;
        reported_end_ = x.pos + uint64_t(x.len);
        if (!stopped_ && !h.audio(f, pcm)) stopped_ = true;
        pcm += f.report.pcm_bytes / 2;
    }
    return !stopped_;
}

bool FrameSelector::decode_bytes(const uint8_t *data, size_t n, FrameHandler &h) {
    while (n > 0) {
        size_t capacity = 0;
        int16_t *out = h.output_buffer(capacity);
        if (out == nullptr || capacity < min_buffer_samples) {
            out = pcm_.data();
            capacity = pcm_.size();
        }
        const Decoded d = dec_.decode_some(data, n, out, capacity);
        if (!d) {
            failed_ = true;
            return false;
        }
        data += d.consumed;
        n -= d.consumed;
        lib_pos_ += d.consumed;
        if (!(reports_wanted_ ? hand_reports(h) : hand_frames(h, out, d.frames))) return false;
    }
    return true;
}

bool FrameSelector::flush(FrameHandler &h) {
    if (span_to_ == span_from_) return !stopped_;
    const uint64_t from = span_from_;
    span_from_ = span_to_;
    return decode_bytes(at(from), size_t(span_to_ - from), h);
}

bool FrameSelector::queue_feed(const Event &e, FrameHandler &h) {
    const HeaderFields f = header_fields(e.header);
    const int32_t fed = std::min(e.len, MAX_ASSEMBLED_BYTES);
    // The decoder keeps a measured free-format size for every later free-format header until a
    // word fails its header test: one byte that is no header (0) makes it measure this frame
    // anew, as the junk that precedes such a frame in the payload would.
    // A free-format frame that takes the measured size in force needs the decoder to have measured
    // the same: its run's measured frame is fed before it (every frame of a run is fed, or none,
    // and a short measured size makes every free-format frame of the run short). Should it ever be
    // otherwise, the frame is not fed rather than framed otherwise by the decoder.
    if (f.bitrate_index == 0 && !e.measured && lib_free_size_ != e.len - f.padding_bytes) {
        ++mismatches_;
        return emit_drop(e, Drop::unconfirmed, h);
    }
    const bool separate = f.bitrate_index == 0 && e.measured && lib_free_size_ != 0;
    if (f.bitrate_index == 0 && e.measured) lib_free_size_ = e.len - f.padding_bytes;
    if (separate || span_to_ != e.pos || span_to_ - span_from_ >= FEED_BYTES) {
        if (!flush(h)) return false;
        if (separate) {
            static const uint8_t no_header = 0;
            if (!decode_bytes(&no_header, 1, h)) return false;
        }
        span_from_ = span_to_ = e.pos;
    }
    expected_.push_back({lib_pos_ + (span_to_ - span_from_), e.pos, e.len, e.header});
    span_to_ += uint64_t(fed);
    ++audio_frames_;
    if (fed < e.len) {
        // The decoder decodes a long frame from its first 1792 bytes; the rest is not fed, so
        // that nothing in it reads as a frame.
        if (!flush(h)) return false;
        span_from_ = span_to_ = e.pos + uint64_t(e.len);
    }
    return true;
}

bool FrameSelector::release(FrameHandler &h) {
    while (!events_.empty() && !stopped_ && !refusal_ && !failed_) {
        const Event &e = events_.front();
        if (e.is_frame) {
            const Run *r = run_with(e.run);
            if (r != nullptr && !r->decided) break;
            if (r != nullptr && r->junk) {
                if (!emit_drop(e, Drop::false_run, h)) return false;
            } else if (e.kind == Kind::audio) {
                if (!queue_feed(e, h)) return false;
            } else {
                const Drop why = drop_of_kind(int(e.kind));
                if (!emit_drop(e, why, h)) return false;
                if (audio_frames_ == 0 && ++other_frames_[size_t(why)] >= REFUSE_AFTER) refusal_ = why;
            }
        } else if (!emit_drop(e, Drop::unconfirmed, h)) {
            return false;
        }
        events_.pop_front();
    }
    // Runs whose frames are all released, the current one aside.
    const uint64_t oldest = [&] {
        for (const Event &e : events_)
            if (e.is_frame) return e.run;
        return next_run_;
    }();
    while (runs_.size() > 1 && runs_.front().id < oldest && runs_.front().ended) runs_.pop_front();
    return !stopped_ && !refusal_ && !failed_;
}

void FrameSelector::trim() {
    uint64_t keep = chain_ ? chain_->end : scan_;
    for (const Event &e : events_)
        if (e.is_frame) {
            keep = std::min(keep, e.pos);
            break;
        }
    if (span_to_ > span_from_) keep = std::min(keep, span_from_);
    keep = std::min(keep, received());
    if (keep <= base_) return;
    bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(keep - base_));
    base_ = keep;
}

// Bounds what waits for the decision on a possible false run.
void FrameSelector::bound_waiting() {
    for (;;) {
        const Event *first = nullptr;
        for (const Event &e : events_)
            if (e.is_frame) {
                first = &e;
                break;
            }
        if (first == nullptr) return;
        if (events_.size() <= MOST_WAITING_EVENTS && received() - first->pos <= MOST_WAITING_BYTES) return;
        Run *r = run_with(first->run);
        if (r == nullptr || r->decided) return;
        r->decided = true;  // kept: its frames are decoded
    }
}

bool FrameSelector::push_every_frame(const uint8_t *data, size_t n, FrameHandler &h) {
    while (n > 0) {
        const Decoded d = dec_.decode_some(data, n, pcm_.data(), pcm_.size());
        if (!d) {
            failed_ = true;
            return false;
        }
        data += d.consumed;
        n -= d.consumed;
        if (!hand_every_frame(h)) return false;
    }
    return true;
}

bool FrameSelector::hand_every_frame(FrameHandler &h) {
    for (const Reported &rep : reports_) {
        ++audio_frames_;
        if (!stopped_ && !h.audio(InputFrame{rep.report}, rep.pcm)) stopped_ = true;
    }
    reports_.clear();
    return !stopped_;
}

bool FrameSelector::push(const uint8_t *data, size_t n, FrameHandler &h) {
    if (every_frame_) return push_every_frame(data, n, h);
    bytes_.insert(bytes_.end(), data, data + n);
    while (frame_step()) {
        if (events_.size() >= 256) {
            bound_waiting();
            if (!release(h)) return false;
        }
    }
    bound_waiting();
    if (!release(h) || !flush(h)) return false;
    trim();
    return true;
}

bool FrameSelector::decode_finish(FrameHandler &h) {
    if (!flush(h)) return false;
    for (;;) {
        const Decoded d = dec_.finish(pcm_.data(), pcm_.size());
        if (!d) {
            failed_ = true;
            return false;
        }
        if (every_frame_) {
            if (!hand_every_frame(h)) return false;
        } else if (!(reports_wanted_ ? hand_reports(h) : hand_frames(h, pcm_.data(), d.frames))) {
            return false;
        }
        if (d.frames == 0) return true;
    }
}

bool FrameSelector::finish(FrameHandler &h) {
    if (every_frame_) {
        if (!decode_finish(h)) return false;
        if (const std::optional<StreamState> s = dec_.stream_state()) {
            end_.payload_bytes = s->bytes_consumed;
            end_.cut_frame = s->assembly == MP2L2DEC_FILLING;
            end_.cut_position = s->frame_position;
            end_.cut_header = s->header;
            end_.cut_announced = s->announced_bytes;
        }
        return true;
    }
    at_end_ = true;
    while (frame_step()) {
        if (events_.size() >= 256) {
            bound_waiting();
            if (!release(h)) return false;
        }
    }
    decide_all_waiting();
    if (!release(h)) return false;
    if (lone_) {
        // The input's first frame, confirmed by nothing: the stream if the input holds nothing
        // else that reads as a frame.
        std::vector<Event> lone{Event{lone_->pos, lone_->len, lone_->header, true, lone_->measured, Kind::audio, 0}};
        if (lone_->partner) lone.push_back(*lone_->partner);
        const bool alone = decided_ == 0;
        for (Event &e : lone) {
            const HeaderFields f = header_fields(e.header);
            if (!alone) {
                if (!emit_drop(e, Drop::unconfirmed, h)) return false;
                continue;
            }
            if (f.layer != 2 || f.version == 0 || (f.bitrate_index == 0 && e.len < min_layer2_frame_bytes)) {
                const Drop why = f.version == 0 ? Drop::reserved_version
                                 : f.layer == 1 ? Drop::layer1
                                 : f.layer == 3 ? Drop::layer3
                                                : Drop::short_free_format;
                if (!emit_drop(e, why, h)) return false;
                if (audio_frames_ == 0) ++other_frames_[size_t(why)];
                continue;
            }
            if (!flush(h)) return false;
            expected_.push_back({lib_pos_, e.pos, e.len, e.header});
            ++audio_frames_;
            const uint64_t to =
                std::min<uint64_t>(e.pos + uint64_t(std::min(e.len, MAX_ASSEMBLED_BYTES)), lone_bytes_.size());
            if (to > e.pos && !decode_bytes(lone_bytes_.data() + e.pos, size_t(to - e.pos), h)) return false;
        }
    }
    if (!decode_finish(h)) return false;
    if (audio_frames_ == 0 && !refusal_) {
        const uint64_t *most = std::max_element(std::begin(other_frames_), std::end(other_frames_));
        if (*most > 0) refusal_ = Drop(most - std::begin(other_frames_));
    }
    end_.payload_bytes = received();
    return !stopped_ && !failed_;
}

}  // namespace mp2l2dec::reading
