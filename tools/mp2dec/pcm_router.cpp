/*
 * Takes decoded frames one at a time, turns their interleaved samples into the layout the outputs
 * expect, and hands them to a PcmWriter over an OutputFile. open() opens the first outputs before
 * any rate is known; the first frame then starts their writers, and with --segments a later format
 * change opens and starts a further set. Every set stays in outs_, with run_first_ marking the
 * current one, until commit() or discard() goes through them all. Failures become lines in
 * job_.err_text and a false return, except a closed pipe, which only sets quiet_stop_.
 */
#include "pcm_router.h"

#include <cinttypes>

#include "output_check.h"
#include "stream_summary.h"
#include "text.h"

namespace mp2dec {

PcmRouter::PcmRouter(Job &job, const Run &run) : job_(job), run_(run), name_(input_name(job.input)) {}

bool PcmRouter::open() { return open_run(0); }

bool PcmRouter::open_run(size_t n) {
    const Options &o = run_.opts;
    const std::vector<std::string> paths = output_paths(job_.output, o.split, n);
    run_first_ = outs_.size();
    for (const std::string &path : paths) {
        const bool to_stdout = path == "-";
        const OutputCheck c = to_stdout ? check_stdout(run_.inputs) : check_output(path, run_.inputs, o.force);
        // The entry joins outs_ before the check result is acted on, so discard() also reaches an
        // output that failed to open.
        Output &out = outs_.emplace_back();
        std::string err = c.err;
        bool ok = c.ok;
        if (ok) {
            if (to_stdout)
                out.sink.open_stdout();
            else if (c.stream)
                ok = out.sink.open_stream(path, err);
            else
                ok = out.sink.open_file(path, o.force, err);
        }
        if (!ok) {
            line(job_.err_text, to_stdout ? "standard output" : path, err);
            return false;
        }
        out.writer = std::make_unique<PcmWriter>(out.sink, job_.format);
    }
    return true;
}

// Returns false in both cases, so that callers can return its result directly; after a broken pipe
// only stopped_quietly() tells why.
bool PcmRouter::failed_on(Output &o, const std::string &err) {
    if (o.sink.broken_pipe())
        quiet_stop_ = true;
    else
        line(job_.err_text, o.sink.path(), err);
    return false;
}

void PcmRouter::warn(const std::string &text) {
    if (!run_.opts.quiet) line(job_.err_text, name_, "warning: " + text);
}

bool PcmRouter::start_run(const MP2L2_dec_FrameReport &r) {
    const Options &o = run_.opts;
    rate_ = r.sample_rate;
    channels_ = r.channels;
    // A picked or split side is a single-channel output whatever the frame holds.
    out_channels_ = (o.split || o.channel != Channel::both) ? 1 : r.channels;
    if (o.split && r.channels != 2) {
        line(job_.err_text, name_, "--split needs a two-channel stream; this one is single channel");
        return false;
    }
    for (size_t i = run_first_; i < outs_.size(); ++i) {
        std::string err;
        if (!outs_[i].writer->start(out_channels_, rate_, err)) return failed_on(outs_[i], err);
    }
    return true;
}

bool PcmRouter::write(size_t out, const int16_t *samples, size_t count) {
    std::string err;
    Output &o = outs_[run_first_ + out];
    return o.writer->write(samples, count, err) || failed_on(o, err);
}

// The order of the tests matters: each branch relies on the earlier ones having returned. For
// example, 4608 PCM bytes in two channels give N = 4608 / 2 / 2 = 1152.
bool PcmRouter::put(const int16_t *pcm, const MP2L2_dec_FrameReport &r) {
    // A whole frame's samples per channel, fewer where the container trims the decoding.
    const size_t N = size_t(r.pcm_bytes) / 2 / size_t(r.channels);
    const Options &o = run_.opts;
    if (o.all_frames) return write(0, pcm, N * size_t(r.channels));
    if (r.channels == 1) {
        if (out_channels_ == 1) {
            // With --split the loop covers both files, which get the same samples and so stay
            // equally long.
            for (size_t i = 0; i < outs_.size() - run_first_; ++i)
                if (!write(i, pcm, N)) return false;
            return true;
        }
        if (!channels_warned_)
            warn(fmt("channel count changes from 2 to 1 at %s; the single channel is written to both",
                     clock_time(seconds_).c_str()));
        channels_warned_ = true;
        scratch_.resize(2 * N);
        for (size_t k = 0; k < N; ++k) scratch_[2 * k] = scratch_[2 * k + 1] = pcm[k];
        return write(0, scratch_.data(), 2 * N);
    }
    if (out_channels_ == 2) return write(0, pcm, 2 * N);
    scratch_.resize(N);
    if (o.split) {
        for (size_t side = 0; side < 2; ++side) {
            for (size_t k = 0; k < N; ++k) scratch_[k] = pcm[2 * k + side];
            if (!write(side, scratch_.data(), N)) return false;
        }
        return true;
    }
    if (o.channel != Channel::both) {
        const size_t pick = o.channel == Channel::right ? 1 : 0;
        for (size_t k = 0; k < N; ++k) scratch_[k] = pcm[2 * k + pick];
        return write(0, scratch_.data(), N);
    }
    // A two-channel frame in a single-channel output: the two mixed, as players and ffmpeg do;
    // but two programmes (dual channel) are not mixed: the first one is written.
    if (!channels_warned_)
        warn(
            fmt("channel count changes from 1 to 2 at %s; the two channels are mixed into one (dual channel: "
                "the first is written)",
                clock_time(seconds_).c_str()));
    // The flag is shared with the 2 to 1 case above, so only the first change in either direction
    // is announced.
    channels_warned_ = true;
    // The sum needs 32 bits: 30000 + 20000 = 50000 does not fit in 16, but its half, 25000, does.
    // The shift rounds down, so a sum of -3 gives -2.
    for (size_t k = 0; k < N; ++k)
        scratch_[k] = r.mode == 2 ? pcm[2 * k] : int16_t((int32_t(pcm[2 * k]) + int32_t(pcm[2 * k + 1])) >> 1);
    return write(0, scratch_.data(), N);
}

bool PcmRouter::frame(const InputFrame &f, const int16_t *pcm) {
    const MP2L2_dec_FrameReport &r = f.report;
    const Options &o = run_.opts;
    // Under --split or --channel this is 1 for any frame, so a change of channel count alone
    // starts no new run there and put() adapts the frame.
    const int32_t wanted_channels = (o.split || o.channel != Channel::both) ? 1 : r.channels;
    if (frames_ == 0) {
        if (!start_run(r)) return false;
    } else if (!o.all_frames && (r.sample_rate != rate_ || (o.segments && wanted_channels != out_channels_))) {
        if (!o.segments) {
            line(job_.err_text, name_,
                 fmt("the sample rate changes from %d to %d Hz at %s (frame %" PRIu64
                     "); a file holds one rate: use --segments to write one file per run of one format",
                     rate_, r.sample_rate, clock_time(seconds_).c_str(), frames_));
            return false;
        }
        // push() must come first: open_run() moves run_first_, after which push() no longer
        // reaches the outputs of the run just ended.
        if (!push() || !open_run(++runs_) || !start_run(r)) return false;
    }
    if (!put(pcm, r)) return false;
    ++frames_;
    const double s = double(r.pcm_bytes / 2 / r.channels) / double(r.sample_rate);
    seconds_ += s;
    // 1152 samples at 44100 Hz last about 0.0261224 s and add 26122 here; the fraction is dropped
    // for each frame, while seconds_ keeps it.
    run_.progress.audio_us += uint64_t(s * 1e6);
    return true;
}

bool PcmRouter::push() {
    for (size_t i = run_first_; i < outs_.size(); ++i) {
        std::string err;
        if (!outs_[i].sink.push(err)) return failed_on(outs_[i], err);
    }
    return true;
}

bool PcmRouter::commit() {
    for (Output &o : outs_) {
        std::string err;
        // The writer finishes before the sink commits. A broken pipe only skips its own output, so
        // the others are still completed; any other failure ends the loop.
        if (!o.writer->finish(err) || !o.sink.commit(err)) {
            if (o.sink.broken_pipe()) continue;
            line(job_.err_text, o.sink.path(), err);
            return false;
        }
    }
    return true;
}

void PcmRouter::discard() {
    for (Output &o : outs_) o.sink.discard();
}

}  // namespace mp2dec
