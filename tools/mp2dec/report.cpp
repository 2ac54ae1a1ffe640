/*
 * Turns the summary of a decoded stream, the description of its input and the problems found into
 * strings, and leaves printing to the caller. info_text() and check_text() build lines for people,
 * json_record() builds one object per input, and the helpers above them render single parts such
 * as tags, tracks or the bit rate. Each string grows by appending, so the order of the statements
 * is the layout of the report. Properties such as version, layer and emphasis are those of the
 * stream's first frame, while counts and durations come from the summary.
 */
#include "report.h"

#include <cinttypes>

#include "text.h"

namespace mp2dec {

namespace {

using mp2l2dec::InputDescription;
using mp2l2dec::Track;
using mp2l2dec::Wrapper;

// json_record() pairs entry k with dropped[k], so the order here must follow the values of Drop. A
// new kind needs its key too: a missing entry would be a null pointer given to %s. The keys are
// written without escaping.
const char *const DROP_KEYS[mp2l2dec::drop_kinds] = {"unconfirmed",       "layer1",   "layer3", "reserved_version",
                                                     "short_free_format", "false_run"};

const char *yes_no(bool b) { return b ? "yes" : "no"; }
const char *json_bool(bool b) { return b ? "true" : "false"; }

// Lists only the kinds that occurred, separated by commas; the result is empty when nothing was
// dropped, so callers test dropped_total() first.
std::string dropped_text(const StreamSummary &s) {
    std::string t;
    for (size_t k = 0; k < mp2l2dec::drop_kinds; ++k)
        if (s.dropped[k] > 0) t += (t.empty() ? "" : ", ") + drop_name(Drop(k), s.dropped[k]);
    return t;
}

// The three kinds of tag are independent and may all appear; "none" stands in when the list stays
// empty.
std::string tags_text(const InputDescription &c) {
    std::string t;
    auto add = [&](const std::string &s) { t += (t.empty() ? "" : ", ") + s; };
    if (c.id3v2_count > 0)
        add(fmt("ID3v2.%d (%" PRIu64 " bytes%s)", c.id3v2_version, c.id3v2_bytes,
                c.id3v2_count > 1 ? ", several" : ""));
    if (c.ape_bytes > 0) add(fmt("APE (%" PRIu64 " bytes)", c.ape_bytes));
    if (c.id3v1) add("ID3v1 (128 bytes)");
    return t.empty() ? "none" : t;
}

// Leaves out what is not known: a rate or channel count of 0, an empty language, a negative PID. A
// full entry ends like ", 48000 Hz, 2 channels, language deu, PID 256 (0x0100)".
std::string track_text(const Track &t) {
    std::string s = t.codec;
    if (t.sample_rate > 0) s += fmt(", %d Hz", t.sample_rate);
    if (t.channels > 0) s += fmt(", %d channel%s", t.channels, t.channels == 1 ? "" : "s");
    if (!t.language.empty()) s += ", language " + t.language;
    if (t.pid >= 0) s += fmt(", PID %d (0x%04X)", t.pid, t.pid);
    return s;
}

std::string container_text(const InputDescription &ci) {
    std::string t = fmt("  container:   %s, %zu audio track%s\n", ci.container.c_str(), ci.tracks.size(),
                        ci.tracks.size() == 1 ? "" : "s");
    if (ci.container_offset > 0)
        t += fmt("    begins:    at byte %" PRIu64 " (the input begins inside a packet)\n", ci.container_offset);
    // One-digit track numbers get a second space, so the codecs line up with those of tracks 10 to
    // 99.
    for (const Track &tr : ci.tracks)
        t += fmt("    track %d:%s %s%s\n", tr.number, tr.number < 10 ? "  " : " ", track_text(tr).c_str(),
                 tr.number == ci.chosen_track ? "  (decoded)" : "");
    for (const std::string &o : ci.other_streams) t += "    other:     " + o + "\n";
    return t;
}

std::string container_json(const InputDescription &ci) {
    std::string j = "{\"format\":" + json_string(ci.container) + ",\"tracks\":[";
    for (size_t i = 0; i < ci.tracks.size(); ++i) {
        const Track &t = ci.tracks[i];
        // An unknown rate or channel count stays 0 here, whereas a missing language or PID becomes
        // null. The strings behind the c_str() calls live until the end of this statement, long
        // enough for fmt() to read them; keeping such a pointer in a variable for a later
        // statement would leave it dangling.
        j += fmt("%s{\"track\":%d,\"codec\":%s,\"language\":%s,\"pid\":%s,\"sample_rate\":%d,\"channels\":%d}",
                 i ? "," : "", t.number, json_string(t.codec).c_str(),
                 t.language.empty() ? "null" : json_string(t.language).c_str(),
                 t.pid >= 0 ? std::to_string(t.pid).c_str() : "null", t.sample_rate, t.channels);
    }
    j += "],\"other_streams\":[";
    for (size_t i = 0; i < ci.other_streams.size(); ++i) {
        if (i > 0) j += ',';
        j += json_string(ci.other_streams[i]);
    }
    // "track" is the number of the chosen track, not its index in "tracks", and null when none was
    // chosen.
    j += "],\"track\":" + (ci.chosen_track > 0 ? std::to_string(ci.chosen_track) : std::string("null"));
    j += fmt(",\"begins_at\":%" PRIu64 "}", ci.container_offset);
    return j;
}

// Free format is tested first, so such a stream shows the size and rate of its first frame even if
// the rates vary. Otherwise differing extremes select the variable form: 256000, 384000 and an
// average of 312500 give "variable, 256 to 384 kbit/s, 312.5 on average".
std::string bit_rate_text(const StreamSummary &s) {
    const MP2L2_dec_FrameReport &f = s.first.report;
    if (f.bitrate_index == 0)
        return fmt("free format, %d-byte frames (%d kbit/s)", f.announced_bytes - f.padding, f.bit_rate / 1000);
    if (s.min_bit_rate != s.max_bit_rate)
        return fmt("variable, %d to %d kbit/s, %.1f on average", s.min_bit_rate / 1000, s.max_bit_rate / 1000,
                   s.average_bit_rate / 1000.0);
    return fmt("%d kbit/s", f.bit_rate / 1000);
}

}  // namespace

// Each condition is tested by itself, so one stream can give several warnings; the vector is empty
// when none applies.
std::vector<std::string> stream_warnings(const StreamSummary &s) {
    std::vector<std::string> w;
    if (s.resync_count > 0)
        w.push_back(fmt("damaged stream: %" PRIu64 " bytes skipped in %" PRIu64 " resynchronisations", s.resync_bytes,
                        s.resync_count));
    if (s.dropped_total() > 0) w.push_back(fmt("%s not written", dropped_text(s).c_str()));
    if (s.truncated) w.push_back("the last frame is cut short by the end of the input; not decoded");
    if (s.container_losses > 0)
        w.push_back(fmt("the container shows %" PRIu64 " losses (see --check)", s.container_losses));
    return w;
}

// Reads the first frame's report without testing that there is one, unlike json_record(). Lines
// that tell of something unusual, such as drops, a cut end or changes of mode or format, appear
// only when they apply.
std::string info_text(const std::string &name, const JobInput &in, const StreamSummary &s) {
    const MP2L2_dec_FrameReport &f = s.first.report;
    const InputDescription &c = in.description();
    std::string t = name + ":\n";
    t += fmt("  stream:      %s Layer %s, %d Hz, %s\n", version_name(f.version), layer_name(f.layer), f.sample_rate,
             mode_name(f.mode));
    t += "  bit rate:    " + bit_rate_text(s) + "\n";
    // "yes" means that every frame carries a CRC; a mixture gives the number that do. The line is
    // left open here, and the next statement ends it with or without the count of wrong ones.
    t += fmt("  CRC:         %s", s.crc_frames == s.frames ? "yes"
                                  : s.crc_frames == 0      ? "no"
                                                           : fmt("in %" PRIu64 " frames", s.crc_frames).c_str());
    t += s.crc_errors > 0 ? fmt(", %" PRIu64 " wrong\n", s.crc_errors) : std::string("\n");
    t += fmt("  flags:       emphasis %s, copyright %s, original %s\n", emphasis_name(f.emphasis), yes_no(f.copyright),
             yes_no(f.original));
    t += fmt("  frames:      %" PRIu64 " (%" PRIu64 " samples per channel)\n", s.frames, s.samples);
    t += "  duration:    " + clock_time(s.duration_s) + "\n";
    t += fmt("  skipped:     %" PRIu64 " bytes before the first frame, %" PRIu64 " bytes in %" PRIu64
             " resynchronisations, %" PRIu64 " bytes at the end\n",
             s.leading_skip, s.resync_bytes, s.resync_count, s.trailing_bytes);
    if (s.dropped_total() > 0) t += "  dropped:     " + dropped_text(s) + "\n";
    if (s.truncated) t += "  end:         the last frame is cut short\n";
    // With a single mode or format the lines at the top have already said it all, so lists are
    // printed only from two entries on.
    if (s.modes.size() > 1) {
        std::string modes;
        for (int32_t m : s.modes) modes += (modes.empty() ? "" : ", ") + std::string(mode_name(m));
        t += fmt("  changes:     channel mode %" PRIu64 " times (%s)\n", s.mode_changes, modes.c_str());
    }
    if (s.formats.size() > 1) {
        t += "  formats:\n";
        for (const FormatRun &r : s.formats)
            t += fmt("    %s  %d Hz, %d channel%s, %" PRIu64 " frames\n", clock_time(r.start_s).c_str(), r.sample_rate,
                     r.channels, r.channels == 1 ? "" : "s", r.frames);
    }
    // Tags and containers exclude each other in this report, whereas a RIFF or RF64 input shows
    // both its tags and its wrapper.
    if (c.wrapper != Wrapper::container) t += "  tags:        " + tags_text(c) + "\n";
    if (c.wrapper == Wrapper::riff || c.wrapper == Wrapper::rf64)
        t += fmt("  wrapper:     %s wrapper (data chunk at byte %" PRIu64 ")\n",
                 c.wrapper == Wrapper::riff ? "RIFF/WAVE" : "RF64", c.payload_offset);
    if (c.wrapper == Wrapper::container) t += container_text(c);
    return t;
}

// quiet removes only the summary line; the problem lines are printed regardless.
std::string check_text(const std::string &name, const StreamSummary &s, const std::vector<Problem> &problems,
                       bool quiet) {
    std::string t;
    for (const Problem &p : problems)
        t += fmt("%s: byte %" PRIu64 ", frame %" PRIu64 ": %s\n", name.c_str(), p.offset, p.frame, p.text.c_str());
    if (!quiet)
        t += fmt("%s: %" PRIu64 " frames checked (%" PRIu64 " with CRC, %" PRIu64 " CRC errors), %s\n", name.c_str(),
                 s.frames, s.crc_frames, s.crc_errors,
                 problems.empty() ? "no problems" : fmt("%zu problems", problems.size()).c_str());
    return t;
}

// Null arguments decide which keys exist, so readers must expect some to be absent; "file",
// "container" and "error" are in every record. Text from outside, such as file names and codecs,
// goes through json_string(), while the names of versions, modes and emphasis are put between
// plain quotes and must therefore need no escaping.
std::string json_record(const std::string &name, const JobInput *in, const StreamSummary *s,
                        const std::vector<Problem> *problems, const std::string &error) {
    std::string j = "{\"file\":" + json_string(name);
    // ci doubles as a flag: it is null both when there is no input and when the input is not a
    // container.
    const InputDescription *ci =
        in != nullptr && in->description().wrapper == Wrapper::container ? &in->description() : nullptr;
    j += ",\"container\":" + (ci != nullptr ? container_json(*ci) : std::string("null"));
    // Without a counted frame there is no first report to describe, so this whole group of keys is
    // left out.
    if (s != nullptr && s->frames > 0) {
        const MP2L2_dec_FrameReport &f = s->first.report;
        const bool free_format = f.bitrate_index == 0;
        j +=
            fmt(",\"version\":\"%s\",\"layer\":%d,\"sample_rate\":%d", version_name(f.version), f.layer, f.sample_rate);
        j += fmt(",\"channel_mode\":\"%s\",\"channels\":%d", mode_name(f.mode), f.channels);
        j += ",\"channel_modes\":[";
        for (size_t i = 0; i < s->modes.size(); ++i) j += fmt("%s\"%s\"", i ? "," : "", mode_name(s->modes[i]));
        j += fmt("],\"channel_mode_changes\":%" PRIu64, s->mode_changes);
        j += fmt(",\"free_format\":%s,\"free_format_frame_bytes\":%s", json_bool(free_format),
                 free_format ? std::to_string(f.announced_bytes - f.padding).c_str() : "null");
        j +=
            fmt(",\"bit_rate\":%d,\"bit_rate_varies\":%s,\"min_bit_rate\":%d,\"max_bit_rate\":%d,"
                "\"average_bit_rate\":%.0f",
                f.bit_rate, json_bool(s->min_bit_rate != s->max_bit_rate), s->min_bit_rate, s->max_bit_rate,
                s->average_bit_rate);
        // "crc" is true as soon as one frame has a CRC, while info_text() says "yes" only when all
        // have; "crc_frames" tells the two cases apart.
        j += fmt(",\"crc\":%s,\"crc_frames\":%" PRIu64 ",\"crc_errors\":%" PRIu64, json_bool(s->crc_frames > 0),
                 s->crc_frames, s->crc_errors);
        j += fmt(",\"emphasis\":\"%s\",\"copyright\":%s,\"original\":%s", emphasis_name(f.emphasis),
                 json_bool(f.copyright), json_bool(f.original));
        j += fmt(",\"frames\":%" PRIu64 ",\"samples\":%" PRIu64 ",\"duration\":%.6f", s->frames, s->samples,
                 s->duration_s);
        j += ",\"formats\":[";
        for (size_t i = 0; i < s->formats.size(); ++i) {
            const FormatRun &r = s->formats[i];
            j += fmt("%s{\"first_frame\":%" PRIu64
                     ",\"start\":%.6f,\"sample_rate\":%d,\"channels\":%d,\"frames\":%" PRIu64 "}",
                     i ? "," : "", r.first_frame, r.start_s, r.sample_rate, r.channels, r.frames);
        }
        j += fmt("],\"sample_rate_varies\":%s,\"channels_vary\":%s", json_bool(s->sample_rate_varies),
                 json_bool(s->channels_vary));
        j += fmt(",\"bytes_before_first_frame\":%" PRIu64 ",\"resync_count\":%" PRIu64 ",\"resync_bytes\":%" PRIu64
                 ",\"trailing_bytes\":%" PRIu64 ",\"truncated_last_frame\":%s",
                 s->leading_skip, s->resync_count, s->resync_bytes, s->trailing_bytes, json_bool(s->truncated));
    }
    // Kept outside the group above, so that a stream whose frames were all dropped still shows the
    // reason. Every kind is written, zeros included.
    if (s != nullptr) {
        j += ",\"dropped\":{";
        for (size_t k = 0; k < mp2l2dec::drop_kinds; ++k)
            j += fmt("%s\"%s\":%" PRIu64, k ? "," : "", DROP_KEYS[k], s->dropped[k]);
        j += "}";
    }
    // ci is also null when in is, hence the separate test before the description is read.
    if (in != nullptr && ci == nullptr) {
        const InputDescription &c = in->description();
        j += ",\"id3v2\":" + (c.id3v2_count ? fmt("{\"version\":%d,\"bytes\":%" PRIu64 ",\"count\":%d}",
                                                  c.id3v2_version, c.id3v2_bytes, c.id3v2_count)
                                            : std::string("null"));
        j += fmt(",\"id3v1\":%s,\"ape_bytes\":%" PRIu64, json_bool(c.id3v1), c.ape_bytes);
        const bool wrapped = c.wrapper == Wrapper::riff || c.wrapper == Wrapper::rf64;
        j += ",\"riff\":" +
             (wrapped ? fmt("{\"format\":\"%s\",\"data_offset\":%" PRIu64 ",\"data_bytes\":%" PRIu64 "}",
                            c.wrapper == Wrapper::riff ? "RIFF" : "RF64", c.payload_offset, c.riff_data_bytes)
                      : std::string("null"));
    }
    // A missing key means that no problem list was passed, an empty array that the list held
    // nothing.
    if (problems != nullptr) {
        j += ",\"problems\":[";
        for (size_t i = 0; i < problems->size(); ++i) {
            const Problem &p = (*problems)[i];
            j += fmt("%s{\"byte\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"text\":%s}", i ? "," : "", p.offset, p.frame,
                     json_string(p.text).c_str());
        }
        j += "]";
    }
    j += ",\"error\":" + (error.empty() ? std::string("null") : json_string(error));
    // The newline ends the record, so that records appended to one another stay one per line.
    return j + "}\n";
}

}  // namespace mp2dec
