// GStreamer element mp2l2dec: MPEG audio Layer II to S16 PCM through the library's public calls,
// on GstAudioDecoder.
//
// The library does its own framing and resynchronisation, so the element passes it every input
// buffer as it comes, parsed (one frame per buffer, from mpegaudioparse) or not (any bytes). The
// frame reports say where each decoded frame began in the stream; the element gives the frame's
// PCM to the input buffer that holds the frame's first header byte. So a timestamp on an input
// buffer is taken as the time of the first frame that begins in it (the rule of MPEG PES packets,
// and of parsed buffers trivially), and the frames after it follow by their samples.
//
// An input buffer is finished once no frame can begin in it any more, that is once all its bytes
// lie before the bytes the instance still holds: a parsed stream of fixed-length frames buffer by
// buffer, a free-format frame when its successor's header arrives. When the base class drains the
// element (end of stream, a DISCONT buffer upstream, new caps), MP2L2_dec_Finish decodes what the
// bytes received can still complete and every input buffer is finished; a frame begun before the
// drain and completed by later bytes goes with the first buffer after it.
//
// The PCM of one input buffer is pushed in runs of one format each (sample rate, channels): a run
// of another format than the last one pushed renegotiates first. A run that begins after bytes
// passed over (a resynchronisation) or after a frame left out is marked DISCONT. Frames that the
// reader's Layer II policy leaves out (Layer I or III, the reserved version bits, free format
// shorter than any Layer II frame: false syncs in damage) are left out here too; the instance
// skips the foreign ones (MP2L2DEC_POLICY_SKIP_FOREIGN), so the frames around them decode exactly
// as if they were absent.
#include <gst/audio/audio.h>
#include <gst/audio/gstaudiodecoder.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "mp2l2dec.h"
#include "mp2l2dec_reader.hpp"

GST_DEBUG_CATEGORY_STATIC(mp2l2dec_debug);
#define GST_CAT_DEFAULT mp2l2dec_debug

namespace {

// Input bytes per decoding call the output budget is sized for; larger buffers take several calls.
constexpr uint32_t CHUNK_BYTES = 4096;

// A stretch of one input buffer's PCM with one format.
struct Run {
    int32_t rate = 0;
    int32_t channels = 0;
    bool discont = false;
    size_t bytes = 0;
};

// An input buffer handed to handle_frame and not yet finished, with the PCM of the frames that
// begin in it.
struct PendingInput {
    uint64_t end = 0;  // stream offset just past its last byte
    std::vector<uint8_t> pcm;
    std::vector<Run> runs;
};

// What lives from start to stop: the instance, its output buffer and the input bookkeeping.
struct Session {
    MP2L2_dec_State *dec = nullptr;
    std::vector<int16_t> out;                    // the budget of MP2L2_dec_Frame
    std::vector<MP2L2_dec_FrameReport> reports;  // of the current call, filled by the callback
    std::deque<PendingInput> pending;            // oldest first
    uint64_t fed = 0;                            // bytes consumed since init or reset
    bool discont_next = false;                   // a frame was left out: the next one is DISCONT
    int32_t out_rate = 0;                        // format last set on the source pad
    int32_t out_channels = 0;
    bool continues_run = false;                   // the buffer being pushed follows a run of the same input
    GstClockTime next_pts = GST_CLOCK_TIME_NONE;  // where the last buffer pushed ends
    uint64_t crc_checked = 0;  // statistics of the current call, added to the element's under its lock
    uint64_t crc_errors = 0;
};

}  // namespace

struct GstMp2l2Dec {
    GstAudioDecoder parent;
    Session *session;
    gboolean accurate;  // the arithmetic of the next session (read when the element starts)
    // Statistics since the element last started, guarded by the object lock (read by applications
    // from other threads).
    guint64 crc_checked;
    guint64 crc_errors;
};

struct GstMp2l2DecClass {
    GstAudioDecoderClass parent_class;
};

enum {
    PROP_0,
    PROP_CRC_CHECKED,
    PROP_CRC_ERRORS,
    PROP_ACCURATE,
};

G_DEFINE_TYPE(GstMp2l2Dec, gst_mp2l2_dec, GST_TYPE_AUDIO_DECODER)

namespace {

// Parsed streams (mpegaudioparse: one frame per buffer, the format in the caps) and unparsed ones
// (bytes cut anywhere, as typefind announces them).
constexpr const char *SINK_CAPS =
    "audio/mpeg, mpegversion = (int) 1, layer = (int) 2, "
    "rate = (int) { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }, "
    "channels = (int) [ 1, 2 ], parsed = (boolean) true; "
    "audio/mpeg, mpegversion = (int) 1, layer = (int) 2, parsed = (boolean) false";

constexpr const char *SRC_CAPS =
    "audio/x-raw, format = (string) " GST_AUDIO_NE(S16) ", layout = (string) interleaved, "
    "rate = (int) { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }, "
    "channels = (int) [ 1, 2 ]";

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(SINK_CAPS));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(SRC_CAPS));

void MP2L2DEC_CALL on_frame(void *user, const MP2L2_dec_FrameReport *report) {
    static_cast<Session *>(user)->reports.push_back(*report);
}

// What an instance needs after init and after every reset, which clears the output budget (the
// frame callback stays registered).
bool configure_instance(Session *s) {
    int32_t room = 0;
    if (MP2L2_dec_GetSize(&s->dec, CHUNK_BYTES, &room) != 0) return false;
    s->out.resize(size_t(room) / sizeof(int16_t));
    return true;
}

// Hands the PCM of the reported frames in the last call's output to their input buffers.
void collect_frames(Session *s) {
    const auto *pcm = reinterpret_cast<const uint8_t *>(s->out.data());
    for (const MP2L2_dec_FrameReport &r : s->reports) {
        if (r.crc != MP2L2DEC_CRC_NONE) ++s->crc_checked;
        if (r.crc == MP2L2DEC_CRC_MISMATCH) ++s->crc_errors;
        if (mp2l2dec::not_layer2_audio(r)) {
            GST_DEBUG("frame at byte %" G_GUINT64_FORMAT " announces layer %d, version %d: left out", r.position,
                      r.layer, r.version);
            s->discont_next = true;
            continue;
        }
        // The frame's header lies in the first pending buffer that ends after it, or it began in
        // a buffer that a drain finished and goes with the first after the drain. Some buffer is
        // always pending: a drain empties the list only after everything the held bytes can give.
        if (s->pending.empty()) {
            GST_WARNING("frame at byte %" G_GUINT64_FORMAT " outside the pending input: left out", r.position);
            continue;
        }
        auto it = s->pending.begin();
        while (it + 1 != s->pending.end() && it->end <= r.position) ++it;
        const bool discont = s->discont_next || (r.skipped_bytes > 0 && r.frame_index > 0);
        s->discont_next = false;
        if (discont)
            GST_DEBUG("resynchronised at byte %" G_GUINT64_FORMAT " after %" G_GUINT64_FORMAT " bytes passed over",
                      r.position, r.skipped_bytes);
        if (it->runs.empty() || discont || it->runs.back().rate != r.sample_rate ||
            it->runs.back().channels != r.channels)
            it->runs.push_back(Run{r.sample_rate, r.channels, discont, 0});
        it->runs.back().bytes += size_t(r.pcm_bytes);
        it->pcm.insert(it->pcm.end(), pcm + r.pcm_offset, pcm + r.pcm_offset + r.pcm_bytes);
    }
    s->reports.clear();
}

GstFlowReturn set_format(GstMp2l2Dec *self, int32_t rate, int32_t channels) {
    Session *s = self->session;
    if (rate == s->out_rate && channels == s->out_channels) return GST_FLOW_OK;
    GstAudioInfo info;
    gst_audio_info_init(&info);
    gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16, rate, channels, nullptr);
    GST_INFO_OBJECT(self, "output format %d Hz, %d channels", rate, channels);
    if (!gst_audio_decoder_set_output_format(GST_AUDIO_DECODER(self), &info)) return GST_FLOW_NOT_NEGOTIATED;
    s->out_rate = rate;
    s->out_channels = channels;
    return GST_FLOW_OK;
}

// Pushes one finished input buffer's PCM, run by run, and finishes it.
GstFlowReturn push_input(GstMp2l2Dec *self, PendingInput &in) {
    GstAudioDecoder *dec = GST_AUDIO_DECODER(self);
    Session *s = self->session;
    if (in.runs.empty()) return gst_audio_decoder_finish_frame(dec, nullptr, 1);
    size_t at = 0;
    for (size_t i = 0; i < in.runs.size(); ++i) {
        const Run &run = in.runs[i];
        GstFlowReturn ret = set_format(self, run.rate, run.channels);
        if (ret != GST_FLOW_OK) return ret;
        GstBuffer *buf = gst_audio_decoder_allocate_output_buffer(dec, run.bytes);
        if (buf == nullptr) return GST_FLOW_ERROR;
        gst_buffer_fill(buf, 0, in.pcm.data() + at, run.bytes);
        at += run.bytes;
        if (run.discont) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
        // A later run continues where the one before ended: the base class would give it the
        // input buffer's timestamp again (pre_push puts it right).
        s->continues_run = i > 0;
        ret = i + 1 < in.runs.size() ? gst_audio_decoder_finish_subframe(dec, buf)
                                     : gst_audio_decoder_finish_frame(dec, buf, 1);
        s->continues_run = false;
        if (ret != GST_FLOW_OK) return ret;
    }
    return GST_FLOW_OK;
}

// Finishes the pending input buffers in which no frame can begin any more (all of them when
// draining): those that end before the first byte the instance still holds.
GstFlowReturn finish_settled(GstMp2l2Dec *self, bool drain) {
    Session *s = self->session;
    MP2L2_dec_StreamState state{};
    state.struct_size = sizeof state;
    MP2L2_dec_GetStreamState(s->dec, &state);
    const uint64_t first_held = state.bytes_consumed - state.held_bytes;

    GST_OBJECT_LOCK(self);
    self->crc_checked += s->crc_checked;
    self->crc_errors += s->crc_errors;
    GST_OBJECT_UNLOCK(self);
    s->crc_checked = s->crc_errors = 0;

    while (!s->pending.empty() && (drain || s->pending.front().end <= first_held)) {
        PendingInput in = std::move(s->pending.front());
        s->pending.pop_front();
        const GstFlowReturn ret = push_input(self, in);
        if (ret != GST_FLOW_OK) return ret;
    }
    return GST_FLOW_OK;
}

GstFlowReturn decode_bytes(GstMp2l2Dec *self, const uint8_t *data, size_t size) {
    Session *s = self->session;
    s->pending.push_back(PendingInput{s->fed + size, {}, {}});
    MP2L2_dec_FrameOutput out{};
    out.buffer = s->out.data();
    while (size > 0) {
        // A call takes at most INT32_MAX bytes, and its output budget may stop it earlier.
        const int32_t length = int32_t(std::min<size_t>(size, INT32_MAX));
        if (MP2L2_dec_Frame(s->dec, data, length, &out) != 0) {
            GST_ELEMENT_ERROR(self, LIBRARY, FAILED, (nullptr), ("MP2L2_dec_Frame failed"));
            return GST_FLOW_ERROR;
        }
        collect_frames(s);
        const size_t used = size_t(length - out.bytes_left);
        // A call may decode only frames the instance held (after a given-up free-format
        // measurement) and take no new byte; one that does neither has no budget, which cannot be.
        if (used == 0 && out.frame_count == 0) {
            GST_ELEMENT_ERROR(self, LIBRARY, FAILED, (nullptr), ("the decoder took no input"));
            return GST_FLOW_ERROR;
        }
        data += used;
        size -= used;
        s->fed += used;
    }
    return GST_FLOW_OK;
}

GstFlowReturn drain(GstMp2l2Dec *self) {
    Session *s = self->session;
    MP2L2_dec_FrameOutput out{};
    out.buffer = s->out.data();
    do {
        MP2L2_dec_Finish(s->dec, &out);
        collect_frames(s);
    } while (out.frame_count > 0);
    return finish_settled(self, true);
}

void destroy_session(GstMp2l2Dec *self) {
    if (self->session == nullptr) return;
    MP2L2_dec_deInit(self->session->dec);
    delete self->session;
    self->session = nullptr;
}

gboolean start(GstAudioDecoder *dec) {
    GstMp2l2Dec *self = reinterpret_cast<GstMp2l2Dec *>(dec);
    destroy_session(self);
    auto *s = new Session;
    // The arithmetic is chosen before the instance's first byte and stays across flushing resets.
    GST_OBJECT_LOCK(self);
    const int32_t arithmetic = self->accurate ? MP2L2DEC_ARITHMETIC_ACCURATE : MP2L2DEC_ARITHMETIC_LEGACY;
    GST_OBJECT_UNLOCK(self);
    if (MP2L2_dec_init(&s->dec) != 0 || MP2L2_dec_SetArithmetic(s->dec, arithmetic) != 0 ||
        MP2L2_dec_SetFramePolicy(s->dec, MP2L2DEC_POLICY_SKIP_FOREIGN) != 0 ||
        MP2L2_dec_SetFrameCallback(s->dec, on_frame, s) != 0 || !configure_instance(s)) {
        MP2L2_dec_deInit(s->dec);
        delete s;
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, (nullptr), ("the decoder instance could not be created"));
        return FALSE;
    }
    self->session = s;
    GST_OBJECT_LOCK(self);
    self->crc_checked = self->crc_errors = 0;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean stop(GstAudioDecoder *dec) {
    destroy_session(reinterpret_cast<GstMp2l2Dec *>(dec));
    return TRUE;
}

// The timestamp of a run that follows another of the same input buffer (after a change of format
// or a resynchronisation) is where the run before it ended; all others are the base class's.
GstFlowReturn pre_push(GstAudioDecoder *dec, GstBuffer **buffer) {
    Session *s = reinterpret_cast<GstMp2l2Dec *>(dec)->session;
    if (s->continues_run && GST_CLOCK_TIME_IS_VALID(s->next_pts)) {
        *buffer = gst_buffer_make_writable(*buffer);
        GST_BUFFER_PTS(*buffer) = s->next_pts;
    }
    const GstClockTime pts = GST_BUFFER_PTS(*buffer), duration = GST_BUFFER_DURATION(*buffer);
    s->next_pts =
        GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(duration) ? pts + duration : GST_CLOCK_TIME_NONE;
    return GST_FLOW_OK;
}

// The template as it is: the output format follows the stream, so what downstream accepts does not
// narrow what the sink takes (the default would copy downstream's rates into the unparsed caps).
GstCaps *get_sink_caps(GstAudioDecoder *dec, GstCaps *filter) {
    GstCaps *caps = gst_pad_get_pad_template_caps(GST_AUDIO_DECODER_SINK_PAD(dec));
    if (filter == nullptr) return caps;
    GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return both;
}

// Unparsed bytes straight from a source (filesrc ! typefind, appsrc) come in a byte segment, which
// the base class refuses: they become a time segment from 0, and the timestamps follow the samples.
gboolean sink_event(GstAudioDecoder *dec, GstEvent *event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        const GstSegment *segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format == GST_FORMAT_BYTES) {
            GstSegment time;
            gst_segment_init(&time, GST_FORMAT_TIME);
            GstEvent *replacement = gst_event_new_segment(&time);
            gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
            gst_event_unref(event);
            event = replacement;
        }
    }
    return GST_AUDIO_DECODER_CLASS(gst_mp2l2_dec_parent_class)->sink_event(dec, event);
}

gboolean set_sink_format(GstAudioDecoder *, GstCaps *) {
    // Rate and channels come from the stream itself, frame by frame.
    return TRUE;
}

GstFlowReturn handle_frame(GstAudioDecoder *dec, GstBuffer *buffer) {
    GstMp2l2Dec *self = reinterpret_cast<GstMp2l2Dec *>(dec);
    if (buffer == nullptr) return drain(self);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, (nullptr), ("could not map the input buffer"));
        return GST_FLOW_ERROR;
    }
    const GstFlowReturn ret = decode_bytes(self, map.data, map.size);
    // Finishing a frame may release the input buffer: unmapped first.
    gst_buffer_unmap(buffer, &map);
    return ret == GST_FLOW_OK ? finish_settled(self, false) : ret;
}

// A hard flush (a flushing seek) starts a new stream: the instance is reset. A soft one follows a
// discontinuity upstream, after the base class has drained the element: the instance is kept,
// since it finds its way through damage by itself, and what it decodes stays the library's output
// for the bytes received.
void flush(GstAudioDecoder *dec, gboolean hard) {
    GstMp2l2Dec *self = reinterpret_cast<GstMp2l2Dec *>(dec);
    Session *s = self->session;
    if (s == nullptr || !hard) return;
    GST_DEBUG_OBJECT(self, "flush: instance reset");
    MP2L2_dec_reset(s->dec);
    configure_instance(s);
    s->pending.clear();
    s->reports.clear();
    s->fed = 0;
    s->discont_next = false;
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstMp2l2Dec *self = reinterpret_cast<GstMp2l2Dec *>(object);
    switch (id) {
        case PROP_CRC_CHECKED:
            GST_OBJECT_LOCK(self);
            g_value_set_uint64(value, self->crc_checked);
            GST_OBJECT_UNLOCK(self);
            break;
        case PROP_CRC_ERRORS:
            GST_OBJECT_LOCK(self);
            g_value_set_uint64(value, self->crc_errors);
            GST_OBJECT_UNLOCK(self);
            break;
        case PROP_ACCURATE:
            GST_OBJECT_LOCK(self);
            g_value_set_boolean(value, self->accurate);
            GST_OBJECT_UNLOCK(self);
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstMp2l2Dec *self = reinterpret_cast<GstMp2l2Dec *>(object);
    switch (id) {
        case PROP_ACCURATE:
            GST_OBJECT_LOCK(self);
            self->accurate = g_value_get_boolean(value);
            GST_OBJECT_UNLOCK(self);
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void finalize(GObject *object) {
    destroy_session(reinterpret_cast<GstMp2l2Dec *>(object));
    G_OBJECT_CLASS(gst_mp2l2_dec_parent_class)->finalize(object);
}

}  // namespace

static void gst_mp2l2_dec_class_init(GstMp2l2DecClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstAudioDecoderClass *decoder_class = GST_AUDIO_DECODER_CLASS(klass);

    object_class->get_property = get_property;
    object_class->set_property = set_property;
    object_class->finalize = finalize;
    const auto flags = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object_class, PROP_CRC_CHECKED,
        g_param_spec_uint64("crc-checked", "Frames with CRC",
                            "Frames decoded since the element started whose header announces a CRC word, checked "
                            "against the CRC-16 of ISO/IEC 11172-3",
                            0, G_MAXUINT64, 0, flags));
    g_object_class_install_property(
        object_class, PROP_CRC_ERRORS,
        g_param_spec_uint64("crc-errors", "CRC errors",
                            "Frames among crc-checked whose CRC word does not match (damaged header or side "
                            "information; decoded all the same)",
                            0, G_MAXUINT64, 0, flags));

    g_object_class_install_property(
        object_class, PROP_ACCURATE,
        g_param_spec_boolean("accurate", "Accurate arithmetic",
                             "Decode with the accurate arithmetic (ISO/IEC 11172-4 full accuracy, bit for bit the "
                             "same on every platform) instead of the legacy one; taken when the element starts",
                             FALSE, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "MPEG audio Layer II decoder (mp2l2dec)", "Codec/Decoder/Audio",
        "Decodes MPEG-1, MPEG-2 and MPEG 2.5 Layer II audio with the fixed-point mp2l2dec library, bit-exact output",
        "mp2l2dec developers");

    decoder_class->start = start;
    decoder_class->stop = stop;
    decoder_class->set_format = set_sink_format;
    decoder_class->getcaps = get_sink_caps;
    decoder_class->sink_event = sink_event;
    decoder_class->handle_frame = handle_frame;
    decoder_class->flush = flush;
    decoder_class->pre_push = pre_push;
}

static void gst_mp2l2_dec_init(GstMp2l2Dec *self) {
    GstAudioDecoder *dec = GST_AUDIO_DECODER(self);
    self->session = nullptr;
    self->accurate = FALSE;
    gst_audio_decoder_set_drainable(dec, TRUE);
    gst_audio_decoder_set_needs_format(dec, FALSE);
    // Caps that only intersect the template are accepted (an application's caps without the
    // parsed field, a demuxer's without the layer): the decoder learns the format from the stream.
    gst_audio_decoder_set_use_default_pad_acceptcaps(dec, TRUE);
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_DECODER_SINK_PAD(dec));
    GST_PAD_SET_ACCEPT_INTERSECT(GST_AUDIO_DECODER_SINK_PAD(dec));
}

static gboolean plugin_init(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(mp2l2dec_debug, "mp2l2dec", 0, "mp2l2dec Layer II decoder");
    // Rank none: decodebin and playbin never choose this decoder on their own, so installing it
    // changes no existing pipeline; it is used by name (or given a rank through
    // GST_PLUGIN_FEATURE_RANK=mp2l2dec:primary).
    return gst_element_register(plugin, "mp2l2dec", GST_RANK_NONE, gst_mp2l2_dec_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, mp2l2dec, "MPEG audio Layer II decoder (mp2l2dec library)",
                  plugin_init, MP2L2DEC_VERSION_STRING, "BSD", "mp2l2dec", "mp2l2dec")
