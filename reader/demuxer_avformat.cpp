// The container reader on FFmpeg's libavformat: the input reaches libavformat through a custom
// I/O context reading from the same source as the rest of the reader (a file, or a pipe whose first
// bytes were read already), and only the packets of the chosen track come back.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

#include "demuxer.h"
#include "ts_monitor.h"

namespace mp2l2dec {

namespace {

// Opens a container through libavformat and turns one of its audio tracks into a plain byte
// stream. Opening sets up the I/O callbacks, lets libavformat probe, lists the streams, picks a
// track and marks the others for discarding; reading then pulls packets and hands out their
// payload in slices. The callbacks and the public methods share one state object, which holds the
// source position, the progress count, the current packet and the queued trims. A successful open
// must come before the first read, while the loss, trim and progress queries also work before it.
constexpr int IO_BUFFER = 64 * 1024;

struct FormatName {
    const char *ours;
    const char *libavformat;
};
// Pairs the reader's format names with libavformat's demuxer names. A format that has no entry
// leaves the input format null in open, and libavformat then probes the content itself.
constexpr FormatName FORMATS[] = {{"MPEG-TS", "mpegts"}, {"MPEG-PS", "mpeg"}, {"Matroska", "matroska"},
                                  {"MP4", "mov"},        {"AVI", "avi"},      {"ASF", "asf"},
                                  {"Ogg", "ogg"},        {"FLAC", "flac"}};

// av_get_media_type_string returns null for an unknown type, and appending null to a std::string
// would be undefined, hence the fallback word.
const char *media_name(AVMediaType t) {
    const char *n = av_get_media_type_string(t);
    return n != nullptr ? n : "data";
}

}  // namespace

// The version is that of the headers compiled against, turned into text by the macro, not one
// asked of the library at run time.
std::string container_support() { return std::string("libavformat ") + AV_STRINGIFY(LIBAVFORMAT_VERSION); }
bool has_containers() { return true; }

namespace reading {

// The callbacks receive this object's address as their opaque pointer, so it must stay in place
// while io lives; Demuxer holds it by unique_ptr for that reason.
struct Demuxer::Impl {
    ByteSource *src = nullptr;
    std::vector<uint8_t> pre;  // bytes read before the container reader took over
    size_t pre_pos = 0;
    bool seekable = false;
    uint64_t size = 0;
    uint64_t pos = 0;  // of a seekable source: where libavformat reads next
    // Of a seekable source, the furthest offset reached; of a pipe, the bytes read after pre,
    // which are not counted here.
    uint64_t consumed = 0;
    uint64_t pre_at = 0;  // input offset of pre[0]; of a pipe, also where its reads continue
    std::string read_error;
    std::optional<TsMonitor> monitor;  // a transport stream's losses

    AVIOContext *io = nullptr;
    AVFormatContext *fmt = nullptr;
    AVPacket *pkt = nullptr;
    int stream = -1;
    size_t pkt_pos = 0;     // bytes of pkt handed on
    uint64_t es_bytes = 0;  // of the chosen track, handed on before pkt
    std::vector<Trim> trims;
    bool have_pkt = false;

    // The format context goes first because it still refers to io. With custom I/O,
    // avformat_close_input leaves io alone, so it is freed here, and its buffer through
    // io->buffer, since libavformat may have replaced the one allocated in open.
    ~Impl() {
        if (pkt != nullptr) av_packet_free(&pkt);
        if (fmt != nullptr) avformat_close_input(&fmt);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Serves a seekable source by offset, ignoring pre, as those bytes can be read again. A pipe
    // gets pre first and then the live source. The end is reported as AVERROR_EOF, since a custom
    // read callback must not return 0 for it.
    static int read_cb(void *opaque, uint8_t *buf, int n) {
        auto *self = static_cast<Impl *>(opaque);
        if (self->seekable) {
            if (self->pos >= self->size) return AVERROR_EOF;
            const size_t k = size_t(std::min<uint64_t>(uint64_t(n), self->size - self->pos));
            if (!self->src->read_at(self->pos, buf, k)) return AVERROR(EIO);
            if (self->monitor) self->monitor->bytes(self->pos, buf, k);
            self->pos += k;
            // libavformat may seek back after looking at the end of a file, so the maximum keeps
            // the progress from falling.
            self->consumed = std::max(self->consumed, self->pos);
            return int(k);
        }
        if (self->pre_pos < self->pre.size()) {
            const size_t k = std::min(size_t(n), self->pre.size() - self->pre_pos);
            std::memcpy(buf, self->pre.data() + self->pre_pos, k);
            if (self->monitor) self->monitor->bytes(self->pre_at + self->pre_pos, buf, k);
            self->pre_pos += k;
            return int(k);
        }
        const long k = self->src->read(buf, size_t(n), self->read_error);
        if (k < 0) return AVERROR(EIO);
        if (k == 0) return AVERROR_EOF;
        // The offset is taken before consumed grows: with pre_at 0, 4096 bytes in pre and 1000
        // read since, this block starts at 5096.
        if (self->monitor) self->monitor->bytes(self->pre_at + self->pre.size() + self->consumed, buf, size_t(k));
        self->consumed += uint64_t(k);
        return int(k);
    }

    static int64_t seek_cb(void *opaque, int64_t offset, int whence) {
        auto *self = static_cast<Impl *>(opaque);
        if (!self->seekable) return -1;
        // A size query is answered without moving the position.
        if (whence & AVSEEK_SIZE) return int64_t(self->size);
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET: break;
            case SEEK_CUR: offset += int64_t(self->pos); break;
            case SEEK_END: offset += int64_t(self->size); break;
            default: return -1;
        }
        if (offset < 0) return -1;
        // An offset beyond the size is accepted; the next read then reports the end.
        self->pos = uint64_t(offset);
        return offset;
    }
};

Demuxer::Demuxer() = default;
Demuxer::~Demuxer() = default;

uint64_t Demuxer::consumed() const { return impl_ ? impl_->consumed : 0; }

std::vector<ContainerLoss> Demuxer::take_losses() {
    if (!impl_ || !impl_->monitor) return {};
    return impl_->monitor->take();
}

bool Demuxer::open(ByteSource &src, std::vector<uint8_t> buffered, uint64_t buffered_at, int track,
                   InputDescription &info, std::string &err) {
    const std::string format = info.container;
    {
        // libavformat logs to standard error by default; the reader reports in its own words.
        static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
        (void)quiet;
    }
    impl_ = std::make_unique<Impl>();
    Impl &m = *impl_;
    m.src = &src;
    m.seekable = src.seekable_size() >= 0;
    m.size = m.seekable ? uint64_t(src.seekable_size()) : 0;
    m.pre = std::move(buffered);
    m.pre_at = buffered_at;
    // The monitor has to exist before avformat_open_input, whose probing already pulls bytes
    // through read_cb.
    if (info.container == "MPEG-TS" && info.container_packet_bytes > 0)
        m.monitor.emplace(info.container_offset, info.container_packet_bytes);
    auto *io_buffer = static_cast<unsigned char *>(av_malloc(IO_BUFFER));
    if (io_buffer != nullptr)
        m.io = avio_alloc_context(io_buffer, IO_BUFFER, 0, &m, &Impl::read_cb, nullptr,
                                  m.seekable ? &Impl::seek_cb : nullptr);
    m.fmt = avformat_alloc_context();
    m.pkt = av_packet_alloc();
    if (m.io == nullptr || m.fmt == nullptr || m.pkt == nullptr) {
        // Without an I/O context nothing else owns the buffer; av_free accepts null if that
        // allocation was the one that failed.
        if (m.io == nullptr) av_free(io_buffer);
        err = "out of memory";
        return false;
    }
    m.io->seekable = m.seekable ? AVIO_SEEKABLE_NORMAL : 0;
    m.fmt->pb = m.io;
    m.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat *in_format = nullptr;
    for (const FormatName &f : FORMATS)
        if (format == f.ours) in_format = av_find_input_format(f.libavformat);
    if (avformat_open_input(&m.fmt, nullptr, in_format, nullptr) < 0) {
        // avformat_open_input frees the context on failure.
        err = m.read_error.empty() ? container_file(format) + " that libavformat cannot read" : m.read_error;
        return false;
    }
    // A failed analysis is tolerated as long as some stream was found.
    if (avformat_find_stream_info(m.fmt, nullptr) < 0 && m.fmt->nb_streams == 0) {
        err = container_file(format) + " whose streams libavformat cannot find";
        return false;
    }
    // Runs parallel to info.tracks, which must be empty on entry: with video at stream 0 and audio
    // at 1 and 2, it holds {1, 2}, and track 2 maps to stream 2.
    std::vector<int> stream_of;  // libavformat's stream index of each audio track
    for (unsigned i = 0; i < m.fmt->nb_streams; ++i) {
        const AVStream *st = m.fmt->streams[i];
        const AVCodecParameters *par = st->codecpar;
        const std::string codec = avcodec_get_name(par->codec_id);
        if (par->codec_type != AVMEDIA_TYPE_AUDIO) {
            info.other_streams.push_back(codec + " " + media_name(par->codec_type));
            continue;
        }
        Track t;
        t.number = int(info.tracks.size()) + 1;
        t.codec = codec;
        const AVDictionaryEntry *lang = av_dict_get(st->metadata, "language", nullptr, 0);
        if (lang != nullptr) t.language = lang->value;
        if (format == "MPEG-TS") t.pid = st->id;
        t.sample_rate = par->sample_rate;
        t.channels = par->ch_layout.nb_channels;
        t.mp2 = par->codec_id == AV_CODEC_ID_MP2;
        // MP4 and some other containers label all MPEG audio "mp3": the layer shows when decoding.
        t.mpeg_audio = t.mp2 || par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_MP1;
        info.tracks.push_back(t);
        stream_of.push_back(int(i));
    }
    auto codecs = [&] {
        std::string list;
        for (const Track &t : info.tracks) list += (list.empty() ? "" : ", ") + t.codec + " audio";
        for (const std::string &o : info.other_streams) list += (list.empty() ? "" : ", ") + o;
        return list.empty() ? std::string("none") : list;
    };
    const Track *chosen = nullptr;
    if (track == 0) {
        // The first pass wants MP2; the second changes nothing if one was found. For tracks AAC,
        // MP3, MP2 the third is taken, although the second is MPEG audio too.
        for (const Track &t : info.tracks)
            if (t.mp2 && chosen == nullptr) chosen = &t;
        for (const Track &t : info.tracks)
            if (t.mpeg_audio && chosen == nullptr) chosen = &t;
        if (chosen == nullptr) {
            err = container_file(format) + " without MPEG audio Layer II (its streams: " + codecs() + ")";
            return false;
        }
    } else {
        // The cast makes a negative number huge, so it is refused here as well.
        if (size_t(track) > info.tracks.size()) {
            err = container_file(format) + " without audio track " + std::to_string(track) + " (it has " +
                  std::to_string(info.tracks.size()) + ")";
            return false;
        }
        chosen = &info.tracks[size_t(track) - 1];
        if (!chosen->mpeg_audio) {
            err = "track " + std::to_string(track) + " is " + chosen->codec + " audio, not MPEG audio Layer II";
            return false;
        }
    }
    info.chosen_track = chosen->number;
    if (m.monitor) m.monitor->watch(chosen->pid);
    m.stream = stream_of[size_t(chosen->number - 1)];
    // Spares libavformat the work on unwanted packets. A stream that appears only later carries no
    // such mark, so read still compares the stream index.
    for (unsigned i = 0; i < m.fmt->nb_streams; ++i)
        if (int(i) != m.stream) m.fmt->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

// Returns at most the rest of one packet per call, so a short count does not mean the end. A cap
// of 0 would return 0 and look like the end.
long Demuxer::read(uint8_t *buf, size_t cap, std::string &err) {
    Impl &m = *impl_;
    for (;;) {
        if (m.have_pkt && m.pkt_pos < size_t(m.pkt->size)) {
            const size_t n = std::min(cap, size_t(m.pkt->size) - m.pkt_pos);
            std::memcpy(buf, m.pkt->data + m.pkt_pos, n);
            m.pkt_pos += n;
            return long(n);
        }
        if (m.have_pkt) av_packet_unref(m.pkt);
        m.have_pkt = false;
        const int rc = av_read_frame(m.fmt, m.pkt);
        if (rc == AVERROR_EOF) {
            if (m.monitor) m.monitor->finish();
            return 0;
        }
        if (rc < 0) {
            if (!m.read_error.empty()) {
                err = m.read_error;
                return -1;
            }
            return 0;  // a damaged end: what came before is decoded
        }
        if (m.pkt->stream_index != m.stream) {
            av_packet_unref(m.pkt);
            continue;
        }
        m.have_pkt = true;
        m.pkt_pos = 0;
        // What libavformat asks the decoding to leave out (an MP4 edit list's start, the encoder
        // delay a Matroska or Ogg header gives, a packet outside the edit list), as FFmpeg's own
        // decoding leaves it out.
        Trim t{m.es_bytes, m.es_bytes + uint64_t(m.pkt->size), 0, 0, (m.pkt->flags & AV_PKT_FLAG_DISCARD) != 0};
        size_t side = 0;
        // The side data starts with two little-endian 32-bit counts, start then end: bytes 40 04
        // 00 00 (hex) at the front mean 1088 samples to skip.
        if (const uint8_t *s = av_packet_get_side_data(m.pkt, AV_PKT_DATA_SKIP_SAMPLES, &side); s && side >= 10) {
            t.front = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
            t.back = uint32_t(s[4]) | uint32_t(s[5]) << 8 | uint32_t(s[6]) << 16 | uint32_t(s[7]) << 24;
        }
        if (t.front > 0 || t.back > 0 || t.all) m.trims.push_back(t);
        // Grows by the whole packet before any of it is copied out, so the next trim starts where
        // this one ends: two packets of 576 bytes cover [0, 576) and [576, 1152).
        m.es_bytes += uint64_t(m.pkt->size);
    }
}

// A trim is queued when its packet is read, so it can be taken as soon as read has returned that
// packet's first bytes. Taking empties the queue.
std::vector<Trim> Demuxer::take_trims() {
    if (!impl_) return {};
    return std::exchange(impl_->trims, {});
}

}  // namespace reading
}  // namespace mp2l2dec
