// The reader: input recognition (payload_input, demuxer), frame selection and decoding
// (frame_selector), and what a stream that gives no audio is, in one message for every front end.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include <sys/stat.h>
#include <unistd.h>

#include "demuxer.h"
#include "frame_selector.h"
#include "mp2l2dec_reader.hpp"
#include "payload_input.h"

namespace mp2l2dec {

// ---------------------------------------------------------------------------------------------
// Sources

FileSource::FileSource(int fd) : fd_(fd) {
    // The size is recorded only for a regular file that still stands at offset 0. A pipe fails
    // S_ISREG, and a descriptor already read partway fails the lseek test, so neither gets a size
    // here; offsets counted from the first byte read would not match file offsets in the second
    // case.
    struct stat sb {};
    if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0) size_ = int64_t(sb.st_size);
}

// May return fewer bytes than asked, as a pipe does; 0 is the end. A call interrupted by a signal
// is repeated, not reported as an error.
long FileSource::read(uint8_t *buf, size_t n, std::string &err) {
    for (;;) {
        const ssize_t got = ::read(fd_, buf, n);
        if (got >= 0) return long(got);
        if (errno == EINTR) continue;
        err = std::string("read error: ") + std::strerror(errno);
        return -1;
    }
}

// All or nothing: true only when all n bytes arrived. pread leaves the descriptor's position
// alone, so looking at the end of a file does not disturb the sequential read().
bool FileSource::read_at(uint64_t offset, uint8_t *buf, size_t n) {
    while (n > 0) {
        const ssize_t got = ::pread(fd_, buf, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 means the file ends before offset + n, which fails the call just as an
        // error does.
        if (got <= 0) return false;
        buf += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}

bool FileSource::seek(uint64_t offset, std::string &err) {
    if (::lseek(fd_, off_t(offset), SEEK_SET) >= 0) return true;
    err = std::string("seek error: ") + std::strerror(errno);
    return false;
}

long MemorySource::read(uint8_t *buf, size_t n, std::string &) {
    // pos_ must never pass size_, or this subtraction would wrap round; read() and seek() both
    // keep to that.
    const size_t k = std::min(n, size_ - pos_);
    if (k > 0) std::memcpy(buf, data_ + pos_, k);
    pos_ += k;
    return long(k);
}

bool MemorySource::read_at(uint64_t offset, uint8_t *buf, size_t n) {
    // Written as a subtraction because offset + n could overflow. With size_ 100 and offset 90, n
    // = 10 passes and n = 20 fails.
    if (offset > size_ || n > size_ - offset) return false;
    if (n > 0) std::memcpy(buf, data_ + offset, n);
    return true;
}

bool MemorySource::seek(uint64_t offset, std::string &) {
    // An offset beyond the end is clamped to it, so the next read() returns 0.
    pos_ = size_t(std::min<uint64_t>(offset, size_));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Policy and messages

std::optional<Drop> not_layer2_audio(const FrameReport &r) {
    if (r.version == 0) return Drop::reserved_version;
    if (r.layer == 1) return Drop::layer1;
    // Every layer value other than 1 and 2 is reported as layer3.
    if (r.layer != 2) return Drop::layer3;
    // The length without the padding slot: the frames of one free-format stream share it.
    if (r.bitrate_index == 0 && r.announced_bytes - r.padding < min_layer2_frame_bytes) return Drop::short_free_format;
    return std::nullopt;
}

std::string refusal_text(Drop kind) {
    switch (kind) {
        case Drop::layer3: return "an MPEG Layer III (MP3) stream: only Layer II is decoded";
        case Drop::layer1: return "an MPEG Layer I stream: only Layer II is decoded";
        case Drop::reserved_version:
            return "frames with the reserved MPEG version bits 01, which no MPEG version defines: not decoded";
        case Drop::short_free_format:
            return "free-format frames shorter than any Layer II frame can be (48 bytes): not decoded";
        // These two have no wording of their own and share the general message below. Without a
        // default label the compiler can warn when a new Drop value is not handled.
        case Drop::unconfirmed:
        case Drop::false_run: break;
    }
    return "no MPEG audio stream found";
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

constexpr size_t READ_BYTES = 64 * 1024;

// Between the selector and the host's handler: leaves out of each frame's PCM what the container
// asks the decoding to leave out (reading::Trim), so that a frame may come with fewer samples.
class Trimming : public FrameHandler {
public:
    FrameHandler *inner = nullptr;
    // Kept in stream order: only the front entry is looked at, and it is popped once a frame
    // starts at or after its end.
    std::deque<reading::Trim> trims;

    bool audio(const InputFrame &f, const int16_t *pcm) override {
        while (!trims.empty() && trims.front().to <= f.position()) trims.pop_front();
        const size_t channels = size_t(std::max(f.report.channels, 1));
        // pcm_bytes counts 16-bit samples of all channels, while first and last count samples per
        // channel: 4608 bytes in stereo give 1152.
        size_t first = 0, last = size_t(f.report.pcm_bytes) / 2 / channels;
        if (!trims.empty() && trims.front().from <= f.position()) {
            reading::Trim &t = trims.front();
            if (t.all) return true;
            // Moved into front_left_ and zeroed, so that it counts once although several frames
            // may meet the same trim. A front of 1500 with 1152-sample frames removes the first
            // frame whole and 348 samples of the second, which hands on 804.
            front_left_ += t.front;
            t.front = 0;
            // The back cut applies to the frame that reaches the end of the trim, and takes at
            // most that one frame.
            if (t.back > 0 && f.end() >= t.to) {
                last -= std::min<size_t>(t.back, last);
                t.back = 0;
            }
        }
        const size_t cut = std::min<size_t>(front_left_, last - first);
        first += cut;
        front_left_ -= cut;
        // Nothing was cut: the frame goes on without copying its report.
        if (first == 0 && last * channels * 2 == size_t(f.report.pcm_bytes)) return inner->audio(f, pcm);
        // Nothing is left of the frame; returning true keeps the decoding going without calling
        // the handler.
        if (first >= last) return true;
        InputFrame g = f;
        g.report.pcm_bytes = int32_t((last - first) * channels * 2);
        return inner->audio(g, pcm + first * channels);
    }
    void dropped(const InputFrame &f, Drop why) override { inner->dropped(f, why); }
    void container_loss(const ContainerLoss &loss) override { inner->container_loss(loss); }
    std::int16_t *output_buffer(std::size_t &capacity) override { return inner->output_buffer(capacity); }

private:
    size_t front_left_ = 0;  // samples per channel still to leave out
};

}  // namespace

struct Reader::Impl {
    ReaderSettings settings;
    ByteSource *source = nullptr;
    Decoder decoder;
    std::unique_ptr<reading::PayloadInput> input;
    std::unique_ptr<reading::Demuxer> demuxer;
    std::unique_ptr<reading::FrameSelector> selector;
    InputDescription description;
    std::vector<uint8_t> buffer;
    ReadStatus status = ReadStatus::failed;
    // Together with the failed status this is what read() and error() give before a successful
    // open().
    std::string error = "not opened";
    Trimming trimming;

    uint64_t input_bytes() const {
        // Once a demuxer exists it reads the source itself, so the count of input stands still.
        if (demuxer) return demuxer->consumed();
        return input ? input->consumed() : 0;
    }

    // At the end: why no frame was decoded, if none was.
    void settle_end() {
        // A refusal outweighs decoded frames: the status is end only when at least one frame was
        // decoded and no refusal stands.
        const std::optional<Drop> kind = selector->refusal();
        if (selector->frames_decoded() > 0 && !kind) {
            status = ReadStatus::end;
            error.clear();
            return;
        }
        status = ReadStatus::refused;
        if (kind)
            error = refusal_text(*kind);
        else if (description.empty)
            error = "empty file";
        else if (description.wrapper == Wrapper::container)
            error = "no MPEG audio stream in track " + std::to_string(description.chosen_track);
        else if (description.wrapper != Wrapper::none)
            error = "no MPEG audio stream in the data chunk";
        else
            error = "no MPEG audio stream found";
    }
};

Reader::Reader(ReaderSettings settings) : impl_(std::make_unique<Impl>()) { impl_->settings = settings; }
// Defined here because Impl is an incomplete type outside this file, and unique_ptr needs the
// complete type to delete it.
Reader::~Reader() = default;

// The source is kept by reference and must outlive the reading. Status becomes more only after
// every step has succeeded, so after a failed open() read() just returns the reason again.
bool Reader::open(ByteSource &source) {
    Impl &m = *impl_;
    m.source = &source;
    m.description = {};
    m.input = std::make_unique<reading::PayloadInput>(source);
    std::string err;
    // Captures err by reference: the message must be set before the call.
    auto refuse = [&](ReadStatus s) {
        m.status = s;
        m.error = err;
        return false;
    };
    if (!m.input->open(err)) return refuse(m.input->read_failed() ? ReadStatus::failed : ReadStatus::refused);
    // Copied before the later checks, so that a refused input can still be described.
    m.description = m.input->description();
    if (m.description.empty) {
        err = "empty file";
        return refuse(ReadStatus::refused);
    }
    if (m.description.wrapper == Wrapper::container) {
        m.demuxer = std::make_unique<reading::Demuxer>();
        // Fetched in a statement of its own, since the order in which call arguments are evaluated
        // is unspecified and take_buffered() empties the buffer this offset belongs to.
        const uint64_t at = m.input->buffered_offset();
        if (!m.demuxer->open(source, m.input->take_buffered(), at, m.settings.track, m.description, err))
            return refuse(ReadStatus::refused);
    } else if (m.settings.track != 0) {
        err = "a track is chosen in a container only; this input is " +
              std::string(m.description.wrapper == Wrapper::none ? "an MPEG audio stream" : "a WAVE file");
        return refuse(ReadStatus::refused);
    }
    if (!m.decoder) {
        err = "cannot create a decoder instance (out of memory)";
        return refuse(ReadStatus::failed);
    }
    if (m.decoder.set_arithmetic(m.settings.arithmetic) != Status::ok ||
        m.decoder.set_frame_policy(m.settings.every_frame ? MP2L2DEC_POLICY_LEGACY : MP2L2DEC_POLICY_SKIP_FOREIGN) !=
            Status::ok) {
        err = "the decoder refused its settings";
        return refuse(ReadStatus::failed);
    }
    m.selector = std::make_unique<reading::FrameSelector>(m.decoder, m.settings.every_frame, m.settings.frame_reports);
    if (m.selector->failed()) {
        err = "cannot register the frame callable (out of memory)";
        return refuse(ReadStatus::failed);
    }
    m.buffer.resize(READ_BYTES);
    m.status = ReadStatus::more;
    m.error.clear();
    return true;
}

// One step: at most one buffer of payload is read and pushed through the selector. Any status but
// more is final and is returned again without touching the source.
ReadStatus Reader::read(FrameHandler &handler) {
    Impl &m = *impl_;
    if (m.status != ReadStatus::more) return m.status;
    std::string err;
    const long n = m.demuxer ? m.demuxer->read(m.buffer.data(), m.buffer.size(), err)
                             : m.input->read(m.buffer.data(), m.buffer.size(), err);
    if (n < 0) {
        m.status = ReadStatus::failed;
        m.error = err;
        return m.status;
    }
    FrameHandler *to = &handler;
    if (m.demuxer) {
        for (const ContainerLoss &loss : m.demuxer->take_losses()) handler.container_loss(loss);
        // Queued before the push below, so that the frames decoded from these bytes already meet
        // their trims.
        for (const reading::Trim &t : m.demuxer->take_trims()) m.trimming.trims.push_back(t);
        // Set anew on each call, as the caller may pass a different handler each time.
        m.trimming.inner = &handler;
        to = &m.trimming;
    }
    const bool go_on = n == 0 ? m.selector->finish(*to) : m.selector->push(m.buffer.data(), size_t(n), *to);
    if (m.demuxer == nullptr) m.description = m.input->description();  // a pipe finds its trailing tags at its end
    if (!go_on) {
        // A false result has three causes, told apart in this order; what is neither a stop nor a
        // refusal counts as a failed decoding call.
        if (m.selector->stopped()) {
            m.status = ReadStatus::stopped;
        } else if (m.selector->refusal()) {
            m.status = ReadStatus::refused;
            m.error = refusal_text(*m.selector->refusal());
        } else {
            m.status = ReadStatus::failed;
            m.error = "a decoding call failed (out of memory)";
        }
        return m.status;
    }
    // Runs after finish(), whose outcome it judges. It always replaces more, which is what ends
    // the loop in read_all().
    if (n == 0) m.settle_end();
    return m.status;
}

ReadStatus Reader::read_all(FrameHandler &handler) {
    ReadStatus s;
    while ((s = read(handler)) == ReadStatus::more) {}
    return s;
}

ReadStatus Reader::status() const { return impl_->status; }
const std::string &Reader::error() const { return impl_->error; }
std::optional<Drop> Reader::refusal() const { return impl_->selector ? impl_->selector->refusal() : std::nullopt; }
const InputDescription &Reader::description() const { return impl_->description; }
const StreamEnd &Reader::stream_end() const {
    // Static, so that the returned reference stays valid when there is no selector yet.
    static const StreamEnd none;
    return impl_->selector ? impl_->selector->stream_end() : none;
}
uint64_t Reader::input_bytes_read() const { return impl_->input_bytes(); }
uint64_t Reader::frames_decoded() const { return impl_->selector ? impl_->selector->frames_decoded() : 0; }

}  // namespace mp2l2dec
