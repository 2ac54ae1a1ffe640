#include "job.h"

#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "input.h"
#include "mp2l2dec.h"
#include "stream_decoder.h"
#include "stream_summary.h"

namespace mp2dec {

namespace {

// Bytes read from the input at a time.
constexpr size_t CHUNK = 64 * 1024;

void line(std::string &to, const std::string &path, const std::string &text) {
    to += "mp2dec: " + path + ": " + text + "\n";
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += fmt("\\u%04x", c);
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}


std::string input_name(const std::string &path) { return path == "-" ? "standard input" : path; }

bool ends_with(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != tail[i]) return false;
    return true;
}

// Where the extension of the last path component begins (npos when it has none).
size_t extension_at(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1))
        return std::string::npos;
    return dot;
}

// Reads the whole input into the decoder, then ends the stream. False when reading failed (with a
// message in err) or the decoder's sink stopped.
bool decode_all(Input &in, StreamDecoder &dec, Progress &progress, std::string &err) {
    std::vector<uint8_t> buf(CHUNK);
    uint64_t before = in.consumed();
    for (;;) {
        const long n = in.read(buf.data(), buf.size(), err);
        if (n < 0) return false;
        progress.input_bytes += in.consumed() - before;
        before = in.consumed();
        if (n == 0) return dec.finish();
        if (!dec.feed(buf.data(), size_t(n))) return false;
    }
}

std::string tags_text(const Container &c) {
    std::string t;
    auto add = [&](const std::string &s) { t += (t.empty() ? "" : ", ") + s; };
    if (c.riff) add(fmt("RIFF/WAVE wrapper (data chunk at byte %" PRIu64 ")", c.payload_offset));
    if (c.id3v2_count > 0)
        add(fmt("ID3v2.%d (%" PRIu64 " bytes%s)", c.id3v2_version, c.id3v2_bytes, c.id3v2_count > 1 ? ", several" : ""));
    if (c.ape_bytes > 0) add(fmt("APE (%" PRIu64 " bytes)", c.ape_bytes));
    if (c.ape_kept) add("APE tag too long to hold back on a pipe (passed to the decoder)");
    if (c.id3v1) add("ID3v1 (128 bytes)");
    return t.empty() ? "none" : t;
}

std::string info_text(const std::string &name, const Container &c, const StreamSummary &s) {
    const MP2L2_dec_FrameReport &f = s.first.r;
    std::string t = name + ":\n";
    t += fmt("  stream:      %s Layer %s, %d Hz, %s\n", version_name(f.version), layer_name(f.layer), f.sample_rate,
             mode_name(f.mode));
    if (f.bitrate_index == 0)
        t += fmt("  bit rate:    free format, %d-byte frames (%d kbit/s)\n", f.announced_bytes - f.padding,
                 f.bit_rate / 1000);
    else if (s.bit_rate_varies)
        t += fmt("  bit rate:    variable, %d to %d kbit/s, %.1f on average\n", s.min_bit_rate / 1000,
                 s.max_bit_rate / 1000, double(s.bit_rate_sum_kbps) / double(s.frames));
    else
        t += fmt("  bit rate:    %d kbit/s\n", f.bit_rate / 1000);
    t += fmt("  CRC:         %s\n", s.crc_frames == s.frames ? "yes"
                                    : s.crc_frames == 0    ? "no"
                                                           : fmt("in %" PRIu64 " frames", s.crc_frames).c_str());
    t += fmt("  frames:      %" PRIu64 "\n", s.frames);
    t += fmt("  duration:    %.3f s\n", s.duration_s);
    t += fmt("  skipped:     %" PRIu64 " bytes before the first frame, %" PRIu64 " bytes in %" PRIu64
             " resynchronisations, %" PRIu64 " bytes at the end\n",
             s.leading_skip, s.resync_bytes, s.resync_count, s.trailing_bytes);
    if (s.sample_rate_varies || s.channels_vary || s.mode_varies)
        t += fmt("  changes:     %s%s%s\n", s.sample_rate_varies ? "sample rate " : "",
                 s.channels_vary ? "channel count " : "", s.mode_varies ? "channel mode" : "");
    t += "  tags:        " + tags_text(c) + "\n";
    return t;
}

std::string info_json(const std::string &name, const Container &c, const StreamSummary &s) {
    const MP2L2_dec_FrameReport &f = s.first.r;
    const bool free_format = f.bitrate_index == 0;
    std::string j = "{";
    j += "\"file\":" + json_string(name);
    j += fmt(",\"version\":\"%s\",\"layer\":%d,\"sample_rate\":%d", version_name(f.version), f.layer, f.sample_rate);
    j += fmt(",\"channel_mode\":\"%s\",\"channels\":%d", mode_name(f.mode), f.channels);
    j += fmt(",\"free_format\":%s", free_format ? "true" : "false");
    j += free_format ? fmt(",\"free_format_frame_bytes\":%d", f.announced_bytes - f.padding)
                     : std::string(",\"free_format_frame_bytes\":null");
    j += fmt(",\"bit_rate\":%d,\"bit_rate_varies\":%s,\"min_bit_rate\":%d,\"max_bit_rate\":%d", f.bit_rate,
             s.bit_rate_varies ? "true" : "false", s.min_bit_rate, s.max_bit_rate);
    j += fmt(",\"crc\":%s,\"crc_frames\":%" PRIu64, s.crc_frames > 0 ? "true" : "false", s.crc_frames);
    j += fmt(",\"frames\":%" PRIu64 ",\"duration\":%.6f", s.frames, s.duration_s);
    j += fmt(",\"bytes_before_first_frame\":%" PRIu64 ",\"resync_count\":%" PRIu64 ",\"resync_bytes\":%" PRIu64
             ",\"trailing_bytes\":%" PRIu64,
             s.leading_skip, s.resync_count, s.resync_bytes, s.trailing_bytes);
    j += fmt(",\"sample_rate_varies\":%s,\"channels_vary\":%s", s.sample_rate_varies ? "true" : "false",
             s.channels_vary ? "true" : "false");
    j += fmt(",\"id3v2\":%s", c.id3v2_count ? fmt("{\"version\":%d,\"bytes\":%" PRIu64 ",\"count\":%d}",
                                                  c.id3v2_version, c.id3v2_bytes, c.id3v2_count).c_str()
                                            : "null");
    j += fmt(",\"id3v1\":%s,\"ape_bytes\":%" PRIu64, c.id3v1 ? "true" : "false", c.ape_bytes);
    j += fmt(",\"riff\":%s", c.riff ? fmt("{\"data_offset\":%" PRIu64 ",\"data_bytes\":%" PRIu64 "}",
                                          c.payload_offset, c.riff_data_bytes).c_str()
                                    : "null");
    return j + "}\n";
}

std::string no_frame_text(const Container &c) {
    return c.riff ? "no MPEG audio frame in the data chunk" : "no MPEG audio frame found";
}

// --info and --check: the stream decoded, its frames summed up, no PCM written.
void run_scan(Job &job, const Options &opts, Input &in, Progress &progress) {
    const std::string name = input_name(job.input);
    SummaryBuilder summary(in.container().payload_offset, opts.check);
    StreamDecoder dec(summary);
    std::string err;
    if (!dec.init(err, opts.accurate) || !decode_all(in, dec, progress, err)) {
        line(job.err_text, name, err);
        job.status = EXIT_FAILED;
        return;
    }
    summary.finish(dec.end());
    const StreamSummary &s = summary.summary();
    if (s.frames == 0) {
        line(job.err_text, name, no_frame_text(in.container()));
        job.status = EXIT_FAILED;
        return;
    }
    if (opts.info) job.out_text += opts.json ? info_json(name, in.container(), s) : info_text(name, in.container(), s);
    if (opts.check) {
        const std::vector<Problem> &problems = summary.problems();
        for (const Problem &p : problems)
            job.out_text += fmt("%s: byte %" PRIu64 ", frame %" PRIu64 ": ", name.c_str(), p.offset, p.frame) +
                            p.text + "\n";
        if (!problems.empty()) job.status = EXIT_PROBLEMS;
        if (!opts.quiet && !opts.json)
            job.out_text += fmt("%s: %" PRIu64 " frames checked (%" PRIu64 " with CRC, %" PRIu64 " CRC errors), %s\n",
                                name.c_str(), s.frames, s.crc_frames, s.crc_errors,
                                problems.empty() ? "no problems" : fmt("%zu problems", problems.size()).c_str());
    }
}

// One output file (or standard output) with its PCM writer.
struct Output {
    Sink sink;
    std::unique_ptr<PcmWriter> writer;
};

struct OutputCheck {
    bool ok = true;
    bool stream = false;  // an existing device or FIFO: written in place
    std::string err;
};

OutputCheck check_output(const std::string &path, const struct stat *input_stat, bool force) {
    OutputCheck r;
    if (path == "-") return r;
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) {
        if (errno != ENOENT) {
            r.ok = false;
            r.err = std::strerror(errno);
        }
        return r;
    }
    if (input_stat != nullptr && sb.st_dev == input_stat->st_dev && sb.st_ino == input_stat->st_ino) {
        r.ok = false;
        r.err = "is the input; refusing to write over it";
    } else if (S_ISDIR(sb.st_mode)) {
        r.ok = false;
        r.err = "is a directory";
    } else if (S_ISCHR(sb.st_mode) || S_ISFIFO(sb.st_mode)) {
        r.stream = true;
    } else if (!force) {
        r.ok = false;
        r.err = "exists (use --force to replace it)";
    }
    return r;
}

// Routes the PCM of decoded frames to the outputs, laid out as they want it: one channel picked,
// both split, or a frame whose channel count differs from the output's made to fit (a single
// channel written to both, a two-channel frame reduced to its left channel).
class PcmRouter : public FrameSink {
public:
    PcmRouter(Job &job, const Options &opts, Progress &progress)
        : job_(job), opts_(opts), progress_(progress), name_(input_name(job.input)) {}

    uint64_t frames() const { return frames_; }
    bool stopped_quietly() const { return quiet_stop_; }

    bool open_outputs(const struct stat *in_stat) {
        std::vector<std::string> paths = {job_.output};
        if (!job_.output_right.empty()) paths.push_back(job_.output_right);
        for (size_t i = 0; i < paths.size(); ++i) {
            outs_.emplace_back();
            const OutputCheck c = check_output(paths[i], in_stat, opts_.force);
            std::string err;
            bool ok = c.ok;
            if (ok) {
                if (paths[i] == "-") outs_[i].sink.open_stdout();
                else if (c.stream) ok = outs_[i].sink.open_stream(paths[i], err);
                else ok = outs_[i].sink.open_file(paths[i], opts_.force, err);
            } else {
                err = c.err;
            }
            if (!ok) {
                line(job_.err_text, paths[i] == "-" ? "standard output" : paths[i], err);
                return false;
            }
            outs_[i].writer = std::make_unique<PcmWriter>(outs_[i].sink, job_.format);
        }
        return true;
    }

    bool finish_outputs() {
        for (Output &o : outs_) {
            std::string err;
            if (!o.writer->finish(err) || !o.sink.commit(err)) {
                if (o.sink.broken_pipe()) continue;
                line(job_.err_text, o.sink.path(), err);
                return false;
            }
        }
        return true;
    }

    void discard_outputs() {
        for (Output &o : outs_) o.sink.discard();
    }

    bool frame(const Frame &f, const int16_t *pcm) override {
        const MP2L2_dec_FrameReport &r = f.r;
        if (frames_ == 0 && !start(r)) return false;
        if (r.sample_rate != rate_ && !rate_warned_) {
            warn(fmt("sample rate changes from %d to %d Hz at frame %" PRIu64 "; written at %d Hz", rate_,
                     r.sample_rate, frames_, rate_));
            rate_warned_ = true;
        }
        if (!put_frame(pcm, r)) return false;
        ++frames_;
        progress_.audio_us += uint64_t(SAMPLES_PER_FRAME) * 1000000u / uint64_t(r.sample_rate);
        return true;
    }

private:
    bool write(size_t out, const int16_t *s, size_t count) {
        std::string err;
        if (outs_[out].writer->write(s, count, err)) return true;
        if (outs_[out].sink.broken_pipe()) {
            quiet_stop_ = true;
            return false;
        }
        line(job_.err_text, outs_[out].sink.path(), err);
        return false;
    }

    bool start(const MP2L2_dec_FrameReport &r) {
        rate_ = r.sample_rate;
        first_channels_ = r.channels;
        out_channels_ = (opts_.split || opts_.channel != Channel::both) ? 1 : r.channels;
        if (opts_.split && r.channels != 2) {
            line(job_.err_text, name_, "--split needs a two-channel stream; this one is single channel");
            return false;
        }
        for (size_t i = 0; i < outs_.size(); ++i) {
            std::string err;
            if (!outs_[i].writer->start(out_channels_, rate_, err)) {
                if (outs_[i].sink.broken_pipe()) {
                    quiet_stop_ = true;
                    return false;
                }
                line(job_.err_text, outs_[i].sink.path(), err);
                return false;
            }
        }
        return true;
    }

    void warn(const std::string &text) {
        if (!opts_.quiet) line(job_.err_text, name_, "warning: " + text);
    }

    bool put_frame(const int16_t *f, const MP2L2_dec_FrameReport &r) {
        constexpr size_t N = SAMPLES_PER_FRAME;
        if (r.channels != first_channels_ && !channels_warned_) {
            warn(fmt("channel count changes from %d to %d at frame %" PRIu64 "; %s", first_channels_, r.channels,
                     frames_, r.channels == 1 ? "single channel written to both" : "left channel written"));
            channels_warned_ = true;
        }
        if (r.channels == 1) {
            if (out_channels_ == 1) {
                for (size_t i = 0; i < outs_.size(); ++i)
                    if (!write(i, f, N)) return false;
                return true;
            }
            scratch_.resize(2 * N);
            for (size_t k = 0; k < N; ++k) scratch_[2 * k] = scratch_[2 * k + 1] = f[k];
            return write(0, scratch_.data(), 2 * N);
        }
        if (out_channels_ == 2) return write(0, f, 2 * N);
        scratch_.resize(N);
        if (opts_.split) {
            for (int side = 0; side < 2; ++side) {
                for (size_t k = 0; k < N; ++k) scratch_[k] = f[2 * k + size_t(side)];
                if (!write(size_t(side), scratch_.data(), N)) return false;
            }
            return true;
        }
        const size_t pick = opts_.channel == Channel::right ? 1 : 0;
        for (size_t k = 0; k < N; ++k) scratch_[k] = f[2 * k + pick];
        return write(0, scratch_.data(), N);
    }

    Job &job_;
    const Options &opts_;
    Progress &progress_;
    std::string name_;
    std::vector<int16_t> scratch_;
    std::deque<Output> outs_;  // Sink is neither copied nor moved
    uint64_t frames_ = 0;
    int32_t rate_ = 0;
    int32_t out_channels_ = 0;
    int32_t first_channels_ = 0;  // of the first frame: the output's layout
    bool rate_warned_ = false, channels_warned_ = false, quiet_stop_ = false;
};

// Both sinks of a decoding run: the PCM goes to the outputs, the frames into the summary.
class DecodeSinks : public FrameSink {
public:
    DecodeSinks(PcmRouter &router, SummaryBuilder &summary) : router_(router), summary_(summary) {}
    bool frame(const Frame &f, const int16_t *pcm) override { return summary_.frame(f, pcm) && router_.frame(f, pcm); }

private:
    PcmRouter &router_;
    SummaryBuilder &summary_;
};

void run_decode(Job &job, const Options &opts, Input &in, Progress &progress) {
    const std::string name = input_name(job.input);
    PcmRouter router(job, opts, progress);
    SummaryBuilder summary(in.container().payload_offset, false);
    DecodeSinks sinks(router, summary);
    StreamDecoder dec(sinks);
    std::string err;
    if (!dec.init(err, opts.accurate)) {
        line(job.err_text, name, err);
        job.status = EXIT_FAILED;
        return;
    }
    struct stat in_stat {};
    const bool have_stat = job.input != "-" && fstat(in.fd(), &in_stat) == 0;
    if (!router.open_outputs(have_stat ? &in_stat : nullptr)) {
        job.status = EXIT_FAILED;
        return;
    }
    bool ok = decode_all(in, dec, progress, err);
    if (!ok && !err.empty()) line(job.err_text, name, err);
    if (router.stopped_quietly()) {
        // A reader closed the pipe: nothing more is wanted, and nothing is wrong.
        router.discard_outputs();
        return;
    }
    if (ok && router.frames() == 0) {
        line(job.err_text, name, no_frame_text(in.container()));
        ok = false;
    }
    if (ok) {
        summary.finish(dec.end());
        const StreamSummary &s = summary.summary();
        if (s.resync_bytes > 0 && !opts.quiet)
            line(job.err_text, name,
                 fmt("warning: damaged stream, %" PRIu64 " bytes skipped in %" PRIu64 " resynchronisations",
                     s.resync_bytes, s.resync_count));
        ok = router.finish_outputs();
        if (!ok && router.stopped_quietly()) return;
    }
    if (!ok) {
        router.discard_outputs();
        job.status = EXIT_FAILED;
    }
}

}  // namespace

std::string default_output(const std::string &input, Format format) {
    const char *ext = format == Format::raw ? ".raw" : ".wav";
    const size_t dot = extension_at(input);
    const std::string stem = dot == std::string::npos ? input : input.substr(0, dot);
    if (ends_with(input, ext)) return stem + ".decoded" + ext;
    return stem + ext;
}

std::string split_name(const std::string &output, const char *side) {
    const size_t dot = extension_at(output);
    if (dot == std::string::npos) return output + "." + side;
    return output.substr(0, dot) + "." + side + output.substr(dot);
}

void run_job(Job &job, const Options &opts, Progress &progress) {
    Input in;
    std::string err;
    if (!in.open(job.input, err)) {
        line(job.err_text, input_name(job.input), err);
        job.status = EXIT_FAILED;
        return;
    }
    if (opts.info || opts.check) run_scan(job, opts, in, progress);
    else run_decode(job, opts, in, progress);
}

}  // namespace mp2dec
