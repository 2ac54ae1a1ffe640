// The reader (mp2l2dec_reader: tags, RIFF/WAVE and RF64 unwrapping, container signatures, the
// pipe's hold-back, confirmed sync, the Layer II policy, false runs, the decoding of the frames
// that count) over the fuzzer's bytes, as mp2dec and the Python module run it.
//
// The last bytes of the input are control bytes: they wrap the rest in what the input layer
// unwraps (RIFF/WAVE or RF64 of format 0x0050, ID3v2 tags before, an APE tag and an ID3v1 tag
// after), repeat it, put a long run of zeros into it (so that inputs go far beyond 64 KB), and
// choose the read lengths of a pipe. The input is then read twice: as a file (read at any offset)
// and as a pipe (read in pieces of those lengths), in the arithmetic a control bit chooses.
// Properties checked:
//   - no crash, no read outside a buffer (the sanitizers);
//   - the file and the pipe give the same wrapper and tags, the same frames written and dropped
//     and the same PCM sample for sample, the same summary;
//   - the PCM handed on is at most 96 bytes per input byte (the reader's documented bound), and
//     no more frames are decoded than one per 48 payload bytes (the work bound: a frame is
//     decoded only when it counts);
//   - the decoder reports every frame fed to it where the reader's framing expects it;
//   - the payload bytes the reader holds between calls stay bounded, whatever the input's size.
// Plain C++ with an LLVMFuzzerTestOneInput entry: builds as a libFuzzer program and, with a
// replay main, in the normal test suite.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_selector.h"
#include "mp2l2dec_reader.hpp"
#include "payload_input.h"

namespace {

using namespace mp2l2dec;
using namespace mp2l2dec::reading;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char *what, long long a, long long b) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld vs %lld)\n", what, a, b);
    std::abort();
}

void require(bool ok, const char *what, long long a = 0, long long b = 0) {
    if (!ok) fail(what, a, b);
}

// Longest input the wrapping makes (the body repeated up to four times, a zero run, tags).
constexpr size_t LONGEST_WRAPPED = 1u << 19;
// Most payload bytes held between calls: the look-ahead of a few frames, and what waits for the
// decision on a false run (256 KiB from its first frame on), plus a read.
constexpr size_t MOST_HELD = 256 * 1024 + 64 * 1024 + 8 * 1024;

// Bytes from memory; as a file it can be read at any offset, as a pipe it hands out pieces of
// the lengths given (cycled), fewer than asked for.
class FuzzSource : public ByteSource {
public:
    FuzzSource(const Bytes &b, bool seekable, std::vector<size_t> pieces)
        : b_(b),
          seekable_(seekable),
          pieces_(std::move(pieces)) {}
    long read(uint8_t *buf, size_t n, std::string &) override {
        size_t k = std::min(n, b_.size() - pos_);
        if (!seekable_ && !pieces_.empty()) k = std::min(k, pieces_[next_++ % pieces_.size()]);
        // An exact copy through a buffer of its own size, so that an over-read of the source shows.
        std::unique_ptr<uint8_t[]> piece(new uint8_t[k > 0 ? k : 1]);
        if (k > 0) std::memcpy(piece.get(), b_.data() + pos_, k);
        std::memcpy(buf, piece.get(), k);
        pos_ += k;
        return long(k);
    }
    int64_t seekable_size() const override { return seekable_ ? int64_t(b_.size()) : -1; }
    bool read_at(uint64_t offset, uint8_t *buf, size_t n) override {
        require(seekable_, "read_at on a pipe");
        if (offset > b_.size() || n > b_.size() - offset) return false;
        std::memcpy(buf, b_.data() + offset, n);
        return true;
    }
    bool seek(uint64_t offset, std::string &) override {
        require(seekable_, "seek on a pipe");
        pos_ = std::min<uint64_t>(offset, b_.size());
        return true;
    }

private:
    const Bytes &b_;
    bool seekable_;
    std::vector<size_t> pieces_;
    size_t next_ = 0;
    size_t pos_ = 0;
};

// Everything a run decided, to compare the file with the pipe.
struct Outcome {
    InputDescription c;
    std::vector<uint64_t> events;  // per frame: kind, position, header, announced length
    std::vector<int16_t> pcm;
    std::optional<Drop> refusal;
    StreamEnd end;
    bool to_the_end = false;  // the whole payload was read (not stopped by a refusal)
};

class Recorder : public FrameHandler {
public:
    explicit Recorder(Outcome &o) : o_(o) {}
    bool audio(const InputFrame &f, const int16_t *pcm) override {
        o_.events.insert(o_.events.end(), {100, f.position(), f.report.header, uint64_t(f.report.announced_bytes)});
        o_.pcm.insert(o_.pcm.end(), pcm, pcm + f.report.pcm_bytes / 2);
        require(f.report.layer == 2 && f.report.version != 0, "only Layer II audio decoded");
        require(f.report.announced_bytes >= min_layer2_frame_bytes, "no frame shorter than 48 bytes decoded",
                f.report.announced_bytes, 48);
        return true;
    }
    void dropped(const InputFrame &f, Drop why) override {
        o_.events.insert(o_.events.end(),
                         {uint64_t(why), f.position(), f.report.header, uint64_t(f.report.announced_bytes)});
    }

private:
    Outcome &o_;
};

Outcome run(const Bytes &input, bool seekable, const std::vector<size_t> &pieces, bool accurate) {
    Outcome o;
    FuzzSource src(input, seekable, pieces);
    PayloadInput in(src);
    std::string err;
    if (!in.open(err)) {
        o.events.push_back(999);  // refused while opening (RIFF errors): the same for both
        return o;
    }
    if (in.description().wrapper == Wrapper::container) {  // for the demuxer, not built here
        o.c = in.description();
        return o;
    }
    Decoder dec;
    require(bool(dec), "decoder instance");
    dec.set_arithmetic(accurate ? Arithmetic::accurate : Arithmetic::legacy);
    dec.set_frame_policy(MP2L2DEC_POLICY_SKIP_FOREIGN);
    FrameSelector sel(dec, false);
    Recorder rec(o);
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t payload = 0;
    bool go_on = true;
    for (;;) {
        const long n = in.read(buf.data(), buf.size(), err);
        require(n >= 0, "no read error from memory", n, 0);
        if (n == 0) break;
        payload += uint64_t(n);
        // An exact copy, so that a read past the chunk shows.
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[size_t(n)]);
        std::memcpy(chunk.get(), buf.data(), size_t(n));
        go_on = sel.push(chunk.get(), size_t(n), rec);
        if (!go_on) break;  // refused: nothing more is decoded
        require(sel.held_bytes() <= MOST_HELD, "payload bytes held", (long long)sel.held_bytes(), MOST_HELD);
    }
    if (go_on) go_on = sel.finish(rec);
    o.to_the_end = go_on;
    o.c = in.description();  // a pipe knows its trailing tags only at its end
    o.refusal = sel.refusal();
    o.end = sel.stream_end();
    require(sel.framing_mismatches() == 0, "frames reported where fed", (long long)sel.framing_mismatches(), 0);
    require(payload <= input.size(), "payload within the input", (long long)payload, (long long)input.size());
    require(o.pcm.size() * 2 <= size_t(max_pcm_bytes_per_input_byte) * input.size(), "PCM per input byte",
            (long long)(o.pcm.size() * 2), (long long)input.size());
    require(sel.frames_decoded() <= payload / uint64_t(min_layer2_frame_bytes) + 1, "frames decoded per payload byte",
            (long long)sel.frames_decoded(), (long long)payload);
    return o;
}

void put_le(Bytes &b, uint64_t v, int n) {  // n <= 8
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// RIFF/WAVE or RF64 of format 0x0050 around the body; a declared data size of 0 (to the end)
// or one taken from the control byte, which may lie.
Bytes riff(const Bytes &body, bool rf64, uint8_t c) {
    Bytes f;
    f.reserve(80 + body.size());
    const uint64_t data = (c & 4) ? body.size() : (c & 8) ? 0 : body.size() / 2 + c;
    const char *id = rf64 ? "RF64" : "RIFF";
    f.insert(f.end(), id, id + 4);
    put_le(f, rf64 ? 0xFFFFFFFFu : 4 + 24 + 8 + body.size(), 4);
    f.insert(f.end(), {'W', 'A', 'V', 'E'});
    if (rf64) {
        f.insert(f.end(), {'d', 's', '6', '4'});
        put_le(f, 28, 4);
        put_le(f, 36 + 24 + 8 + body.size(), 8);
        put_le(f, data, 8);
        put_le(f, 0, 8);  // sample count
        put_le(f, 0, 4);  // table length
    }
    f.insert(f.end(), {'f', 'm', 't', ' '});
    put_le(f, 16, 4);
    put_le(f, (c & 16) ? 0x0001 : 0x0050, 2);
    put_le(f, 2, 2);
    put_le(f, 44100, 4);
    put_le(f, 24000, 4);
    put_le(f, 1, 2);
    put_le(f, 0, 2);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    put_le(f, rf64 ? 0xFFFFFFFFu : data, 4);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes id3v2(size_t size) {
    Bytes t = {'I',
               'D',
               '3',
               3,
               0,
               0,
               uint8_t((size >> 21) & 0x7F),
               uint8_t((size >> 14) & 0x7F),
               uint8_t((size >> 7) & 0x7F),
               uint8_t(size & 0x7F)};
    t.resize(10 + size, 0xFF);  // a tag body full of sync bytes
    return t;
}

Bytes ape(const Bytes &items, bool header) {
    auto block = [&](bool is_header) {
        Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        put_le(b, 2000, 4);
        put_le(b, items.size() + 32, 4);
        put_le(b, 1, 4);
        put_le(b, (header ? 0x80000000u : 0) | (is_header ? 0x20000000u : 0), 4);
        put_le(b, 0, 8);
        return b;
    };
    Bytes t;
    if (header) t = block(true);
    t.insert(t.end(), items.begin(), items.end());
    const Bytes footer = block(false);
    t.insert(t.end(), footer.begin(), footer.end());
    return t;
}

void require_same(const Outcome &a, const Outcome &b) {
    require(a.c.wrapper == b.c.wrapper, "same wrapper", int(a.c.wrapper), int(b.c.wrapper));
    require(a.c.container == b.c.container, "same container");
    require(a.c.container_offset == b.c.container_offset, "same container offset", (long long)a.c.container_offset,
            (long long)b.c.container_offset);
    require(a.c.payload_offset == b.c.payload_offset, "same payload offset", (long long)a.c.payload_offset,
            (long long)b.c.payload_offset);
    require(a.c.id3v2_bytes == b.c.id3v2_bytes && a.c.id3v2_count == b.c.id3v2_count, "same ID3v2 tags");
    require(a.to_the_end == b.to_the_end, "both read to the end or both refused");
    if (a.to_the_end) {  // a pipe stopped early has not seen its trailing tags
        require(a.c.id3v1 == b.c.id3v1, "same ID3v1 tag", a.c.id3v1, b.c.id3v1);
        require(a.c.ape_bytes == b.c.ape_bytes, "same APE tag", (long long)a.c.ape_bytes, (long long)b.c.ape_bytes);
        require(a.end.payload_bytes == b.end.payload_bytes && a.end.cut_frame == b.end.cut_frame &&
                    a.end.cut_position == b.end.cut_position,
                "same end of stream");
    }
    require(a.events == b.events, "same frames decoded and dropped", (long long)a.events.size(),
            (long long)b.events.size());
    require(a.pcm == b.pcm, "same PCM", (long long)a.pcm.size(), (long long)b.pcm.size());
    require(a.refusal == b.refusal, "same refusal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    // Control: the last four bytes.
    const uint8_t wrap = data[size - 1], repeat = data[size - 2], zeros = data[size - 3], pieces_seed = data[size - 4];
    const Bytes base(data, data + size - 4);
    Bytes body;
    for (int i = 0; i <= (repeat & 3); ++i) body.insert(body.end(), base.begin(), base.end());
    if ((zeros & 0xC0) == 0xC0) {  // a run of zeros, up to 65 KB, somewhere in the body
        const size_t n = size_t(zeros & 0x3F) * 1031;
        const size_t at = body.empty() ? 0 : (size_t(repeat) * 131) % (body.size() + 1);
        body.insert(body.begin() + long(at), n, 0);
    }
    if (wrap & 0x10) {  // an APE tag (with or without header) and maybe an ID3v1 tag after
        const Bytes items(base.begin(), base.begin() + long(std::min<size_t>(base.size(), 300)));
        const Bytes tag = ape(items, wrap & 0x20);
        body.insert(body.end(), tag.begin(), tag.end());
    }
    if (wrap & 0x40) {
        Bytes v1 = {'T', 'A', 'G'};
        v1.resize(128, 0xFF);
        body.insert(body.end(), v1.begin(), v1.end());
    }
    if (wrap & 0x08) {  // one or two ID3v2 tags before
        const Bytes tag = id3v2(size_t(zeros) * 7 + 1);
        body.insert(body.begin(), tag.begin(), tag.end());
        if (wrap & 0x80) body.insert(body.begin(), tag.begin(), tag.end());
    }
    Bytes input;
    switch (wrap & 3) {
        case 1: input = riff(body, false, wrap); break;
        case 2: input = riff(body, true, wrap); break;
        default: input = std::move(body); break;
    }
    if (input.size() > LONGEST_WRAPPED) return 0;

    // Pipe reads of 1 to 4096 bytes, from the seed byte.
    std::vector<size_t> pieces;
    uint32_t x = pieces_seed * 2654435761u + 1;
    for (int i = 0; i < 16; ++i) {
        x = x * 1103515245u + 12345u;
        pieces.push_back(size_t(1 + (x >> 8) % (i % 4 == 0 ? 4096 : 97)));
    }
    if (const char *dump = std::getenv("MP2DEC_FUZZ_DUMP")) {
        FILE *f = std::fopen(dump, "wb");
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    const bool accurate = pieces_seed & 1;  // either arithmetic
    const Outcome file = run(input, true, {}, accurate);
    const Outcome pipe = run(input, false, pieces, accurate);
    require_same(file, pipe);
    return 0;
}
