/*
 * mp2l2dec_reader.hpp: the reader, one input (a file, a pipe, bytes in memory) read as a user
 * expects an MP2 decoder to read it, on top of the decoder of mp2l2dec.hpp. Link the library
 * mp2l2dec_reader (CMake: mp2l2dec::mp2l2dec_reader) besides mp2l2dec.
 *
 *     mp2l2dec::FileSource in(fd);            // or MemorySource(bytes, size)
 *     mp2l2dec::Reader reader;                // ReaderSettings: track, arithmetic, every frame
 *     if (!reader.open(in)) return fail(reader.error());
 *     struct : mp2l2dec::FrameHandler {
 *         bool audio(const mp2l2dec::InputFrame &f, const std::int16_t *pcm) override {
 *             return play(pcm, f.report.pcm_bytes / 2, f.report.sample_rate, f.report.channels);
 *         }
 *     } out;
 *     while (reader.read(out) == mp2l2dec::ReadStatus::more) {}
 *     if (reader.status() != mp2l2dec::ReadStatus::end) return fail(reader.error());
 *
 * What it does, in this order:
 *   - Input: raw MPEG audio, a leading ID3v2 tag (several too) and trailing APE and ID3v1 tags
 *     stepped over; MPEG audio in RIFF/WAVE, RF64 or BW64 (format tag 0x0050) unwrapped to its
 *     data chunk (another format tag refused); containers recognised by their signature, MPEG-TS
 *     (188-, 192- and 204-byte packets) and MPEG-PS/VOB also when the input begins anywhere inside
 *     a packet or pack, and demuxed with FFmpeg's libavformat when the library is built with it
 *     (has_containers()): one audio track goes on.
 *   - Confirmed sync: a frame counts once a neighbour confirms it (the next frame begins right
 *     where it ends with a header of the same MPEG version, layer and sampling frequency). Frames
 *     that nothing confirms are dropped, and the search goes on one byte after the dropped frame's
 *     start. Frames are framed and confirmed before the decoder sees them: it decodes only the
 *     frames that count, back to back, so junk between them neither costs decoding work nor
 *     reaches the synthesis.
 *   - The Layer II policy: of the confirmed frames only Layer II audio is decoded. Layer I and
 *     Layer III frames, the reserved version bits 01 and free-format frames shorter than 48 bytes
 *     beside their padding slot (shorter than any Layer II frame) are dropped, and a stream made
 *     of them is refused. A
 *     false run (fewer than 4 linked frames, ending in a resynchronisation, whose sample rate or
 *     channel count differs from the long run after it and from the long run before it) is
 *     dropped: junk that happens to chain a few frames.
 *   - Bounds: at most 96 bytes of PCM per input byte (every frame decoded stands for at least 48
 *     bytes of input), work per input byte bounded (each byte is examined a bounded number of
 *     times, each frame decoded once), memory independent of the input's size.
 *
 * Threads: a Reader is used by one thread at a time; distinct Readers run in parallel.
 */
#ifndef MP2L2DEC_READER_HPP
#define MP2L2DEC_READER_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mp2l2dec.hpp"

namespace mp2l2dec {

// Where the bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes at the current position: the count, 0 at the end, -1 with a message on
    // error. A pipe may return fewer bytes than asked for (what it has).
    virtual long read(std::uint8_t *buf, std::size_t n, std::string &err) = 0;
    // The size of a source that can be read at any offset (a regular file, memory), else -1.
    virtual std::int64_t seekable_size() const = 0;
    // Reads exactly n bytes at offset, or fails (seekable sources only).
    virtual bool read_at(std::uint64_t offset, std::uint8_t *buf, std::size_t n) = 0;
    // Moves the current position (seekable sources only).
    virtual bool seek(std::uint64_t offset, std::string &err) = 0;
};

// An open file descriptor, not closed by the source: a regular file is read at any offset, anything
// else (a pipe, a terminal, a device) as a stream.
class FileSource : public ByteSource {
public:
    explicit FileSource(int fd);
    long read(std::uint8_t *buf, std::size_t n, std::string &err) override;
    std::int64_t seekable_size() const override { return size_; }
    bool read_at(std::uint64_t offset, std::uint8_t *buf, std::size_t n) override;
    bool seek(std::uint64_t offset, std::string &err) override;

private:
    int fd_;
    std::int64_t size_ = -1;
};

// Bytes in memory, which must outlive the source; read at any offset.
class MemorySource : public ByteSource {
public:
    MemorySource(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    long read(std::uint8_t *buf, std::size_t n, std::string &err) override;
    std::int64_t seekable_size() const override { return std::int64_t(size_); }
    bool read_at(std::uint64_t offset, std::uint8_t *buf, std::size_t n) override;
    bool seek(std::uint64_t offset, std::string &err) override;

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// What surrounds the MPEG audio bytes.
enum class Wrapper {
    none,       // raw MPEG audio (possibly tagged)
    riff,       // RIFF/WAVE, format tag 0x0050
    rf64,       // RF64 or BW64, format tag 0x0050
    container,  // a container, demuxed: its tracks are in InputDescription
};

// An audio track of a container.
struct Track {
    int number = 0;           // 1, 2, ... over the audio tracks
    std::string codec;        // libavformat's codec name: "mp2", "mp3", "aac", ...
    std::string language;     // as the container tags it, or empty
    int pid = -1;             // MPEG-TS: the packet identifier
    int sample_rate = 0;      // as the container tells, 0 if unknown
    int channels = 0;         // likewise
    bool mp2 = false;         // labelled MPEG audio Layer II
    bool mpeg_audio = false;  // labelled MPEG audio of any layer (MP4 labels every layer "mp3")
};

// What the start of the input showed, once open() has read it.
struct InputDescription {
    Wrapper wrapper = Wrapper::none;
    std::string container;                   // Wrapper::container: "MPEG-TS", "MPEG-PS", "Matroska", "MP4", ...
    std::uint64_t container_offset = 0;      // where its first packet or pack begins (a cut recording)
    std::size_t container_packet_bytes = 0;  // MPEG-TS: 188, 192 (M2TS) or 204
    int id3v2_count = 0;                     // leading ID3v2 tags
    int id3v2_version = 0;                   // major version of the first, 2..4
    std::uint64_t id3v2_bytes = 0;           // all leading tag bytes, headers included
    bool id3v1 = false;                      // a 128-byte ID3v1 tag at the end
    std::uint64_t ape_bytes = 0;             // an APE tag at the end, header and footer included
    std::uint64_t riff_data_bytes = 0;       // RIFF/RF64: the data chunk's declared size (0: to the end)
    std::uint64_t payload_offset = 0;        // input offset of the first MPEG audio byte (not containers)
    bool empty = false;                      // the input holds no byte at all
    std::vector<Track> tracks;               // a container's audio tracks
    std::vector<std::string> other_streams;  // its other streams: "h264 video", ...
    int chosen_track = 0;                    // the track decoded, 0 for none
};

// Why a frame found in the input is not decoded.
enum class Drop {
    unconfirmed,        // no neighbour confirms it
    layer1,             // confirmed, but Layer I
    layer3,             // confirmed, but Layer III
    reserved_version,   // confirmed, but with the reserved version bits 01
    short_free_format,  // confirmed, but free format shorter than any Layer II frame (48 bytes)
    false_run,          // a false run: a few linked frames in junk, of another format than the stream
};
inline constexpr std::size_t drop_kinds = 6;

// A frame as the reader hands it on. For a decoded frame, report is the library's (positions
// counted in payload bytes: the stream of MPEG audio bytes after unwrapping, or a container
// track's elementary stream); for a dropped one, the fields its header gives (no CRC, no PCM).
struct InputFrame {
    FrameReport report;
    std::uint64_t position() const { return report.position; }
    // Where the next frame of the stream begins.
    std::uint64_t end() const { return report.position + std::uint64_t(report.announced_bytes); }
};

// Container-level loss found while demuxing (MPEG-TS): continuity-counter gaps, PES packets whose
// length disagrees with what arrived, timestamp gaps; for --check.
struct ContainerLoss {
    std::uint64_t input_offset = 0;    // of the packet where the loss shows
    std::uint64_t payload_offset = 0;  // elementary-stream bytes before it
    double seconds_lost = 0;           // audio time lost, from the timestamps (0 when unknown)
    std::string what;                  // "continuity counter jumps from 3 to 9 (5 packets lost)", ...
};

// Receives what the reader finds, in stream order.
class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    // A decoded Layer II frame and its PCM: report.pcm_bytes bytes, report.channels channels
    // interleaved, valid during the call. That is the whole frame (1152 samples per channel)
    // except where a container asks the decoding to leave samples out (an MP4 edit list's start,
    // the encoder delay of Matroska or Ogg): then the samples left. False stops reading
    // (ReadStatus::stopped).
    virtual bool audio(const InputFrame &frame, const std::int16_t *pcm) = 0;
    // A frame found and not decoded.
    virtual void dropped(const InputFrame &, Drop) {}
    // Loss the container shows (MPEG-TS only), found while demuxing: ahead of the frames around it.
    virtual void container_loss(const ContainerLoss &) {}
    // Where the decoder writes the PCM of the next frames, to spare a copy: a buffer of `capacity`
    // samples (at least min_buffer_samples, 6912), asked for before each decoding call, which
    // decodes at most what fits; audio() then gets pointers into it, the frames one after the other.
    // Null (the default): the reader's own buffer.
    virtual std::int16_t *output_buffer(std::size_t &capacity) {
        capacity = 0;
        return nullptr;
    }
};

struct ReaderSettings {
    int track = 0;  // of a container, 1 for the first audio track; 0: the first MP2 track
    Arithmetic arithmetic = Arithmetic::legacy;
    bool every_frame = false;   // every frame the library decodes, exactly as it decodes it (no
                                // confirmation, no policy: Layer I and III frames as noise)
    bool frame_reports = true;  // the decoder's report of each frame (CRC status, audio data bits);
                                // false: frames described by their headers, a little faster
};

enum class ReadStatus {
    more,     // read() again
    end,      // the whole input was read and decoded
    refused,  // not MPEG audio Layer II (error() says what it is); also from open()
    failed,   // the input could not be read (error())
    stopped,  // the handler stopped it
};

// What the decoder held when the input ended.
struct StreamEnd {
    std::uint64_t payload_bytes = 0;  // payload bytes in all
    bool cut_frame = false;           // a frame right behind the last one was cut short by the end
    std::uint64_t cut_position = 0;   // its header's position
    std::uint32_t cut_header = 0;
    std::int32_t cut_announced = 0;  // its length
};

// The most PCM bytes the reader hands on per input byte: every frame decoded stands for at least
// 48 bytes of input and gives at most 4608 bytes of PCM.
inline constexpr int min_layer2_frame_bytes = 48;
inline constexpr int max_pcm_bytes_per_input_byte = 4608 / min_layer2_frame_bytes;  // 96

// The Layer II policy, frame by frame: why a frame is no Layer II audio (Layer I, Layer III, the
// reserved version bits, free format shorter than any Layer II frame), nothing when it is. The
// reader applies it to every confirmed frame; the GStreamer element, which gets its frames from a
// parser, to every frame it decodes.
std::optional<Drop> not_layer2_audio(const FrameReport &report);

// "libavformat 59.27.100", or "none (built without libavformat)".
std::string container_support();
bool has_containers();

// The text of a refusal for frames of a kind: "an MPEG Layer III (MP3) stream: only Layer II is decoded".
std::string refusal_text(Drop kind);

class Reader {
public:
    explicit Reader(ReaderSettings settings = {});
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Reads the start of the input: tags, RIFF/RF64 chunks, the container and its track. False
    // when the input is refused or unreadable (status() and error() say why); description() then
    // tells what was found. The source must outlive the Reader.
    bool open(ByteSource &source);

    // Reads a piece of the input (64 KiB at most) and decodes what it completes, handing every
    // frame to handler; at the end of the input, what the bytes still complete. The status.
    ReadStatus read(FrameHandler &handler);
    // read() until it returns another status than more.
    ReadStatus read_all(FrameHandler &handler);

    ReadStatus status() const;
    // Why reading failed or was refused; at the end, when no frame was decoded, why not ("no MPEG
    // audio stream found", "empty file", ...). Without the file name.
    const std::string &error() const;
    // The kind of frames a refused stream is made of.
    std::optional<Drop> refusal() const;
    const InputDescription &description() const;
    const StreamEnd &stream_end() const;
    std::uint64_t input_bytes_read() const;  // from the source so far (for progress)
    std::uint64_t frames_decoded() const;    // handed to audio()

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mp2l2dec

#endif /* MP2L2DEC_READER_HPP */
