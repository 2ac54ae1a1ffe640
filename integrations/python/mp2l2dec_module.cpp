// Python module mp2l2dec: the library's public calls for numpy users.
//
//     pcm, rate = mp2l2dec.decode_file("news.mp2")   # int16 array (samples, channels)
//     with mp2l2dec.Decoder() as d:                  # streaming, bytes of any size
//         for block in d.feed(chunk): ...            # blocks of one format, with frame reports
//
// Decoding runs with the GIL released, on C++ records only; the Python objects are built after it.
// A Decoder may be shared between threads: its calls take turns on a mutex, which is locked only
// while the GIL is released, so that a thread waiting for it never holds the GIL.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include "mp2l2dec.h"
#include "mp2l2dec_reader.hpp"

namespace py = pybind11;

namespace {

// Input bytes per decoding call the output budget is sized for; larger inputs take several calls.
constexpr uint32_t CHUNK_BYTES = 65536;

// A frame report as Python sees it: the library's record, its PCM placed in a block.
struct Report {
    // Its pcm_offset counts in the library's output buffer of the call that decoded the frame,
    // which later calls overwrite; sample_offset is the one that is valid in the block.
    MP2L2_dec_FrameReport r;
    // Counted in rows, not in samples: the third frame of a stereo block starts at row 2 * 1152 =
    // 2304, which is index 4608 of the interleaved vector.
    int64_t sample_offset;  // first row of the frame's PCM in its block's array
};

// Consecutive frames of one format (sample rate, channels) from one call.
struct Block {
    int32_t rate = 0;
    int32_t channels = 0;
    // Whole frames are appended, so the size stays a multiple of channels.
    std::vector<int16_t> pcm;  // interleaved
    std::vector<Report> frames;
};

// The decoding state of one Decoder: plain C++, used with the GIL released.
struct Stream {
    // Null once close_stream has run.
    MP2L2_dec_State *dec = nullptr;
    // on_frame reads the PCM from here, so each decoding call must be given this vector's memory
    // as its output buffer.
    std::vector<int16_t> out;   // the budget of MP2L2_dec_Frame and MP2L2_dec_Finish
    // on_frame fills it during a library call; decode_released swaps it out under the mutex, so it
    // is empty between calls.
    std::vector<Block> blocks;  // what the calls made since the last take()
    bool closed = false;
    // Guards all the fields above. It also makes a Stream immovable, which suits the callback: the
    // library keeps the Stream's address as the user pointer.
    std::mutex mutex;
};

// A plain C++ exception, so it can be thrown while the GIL is released; raise_library_error turns
// it into the Python one once the GIL is held again.
struct LibraryError {
    std::string call;
    int status;
};

// Touches no Python object, so it may be called with the GIL released.
void check(int status, const char *call) {
    if (status != MP2L2DEC_OK) throw LibraryError{call, status};
}

// Runs inside MP2L2_dec_Frame and MP2L2_dec_Finish and copies the frame's PCM out of the output
// buffer before the next call reuses it. The GIL is not held here, so nothing in it may touch
// Python.
void MP2L2DEC_CALL on_frame(void *user, const MP2L2_dec_FrameReport *r) {
    Stream *s = static_cast<Stream *>(user);
    // Only the last block is compared, which keeps stream order: formats A, B, A give three
    // blocks, not two.
    if (s->blocks.empty() || s->blocks.back().rate != r->sample_rate || s->blocks.back().channels != r->channels)
        s->blocks.push_back(Block{r->sample_rate, r->channels, {}, {}});
    Block &b = s->blocks.back();
    // Taken before the frame's PCM is appended, while the size still marks its start: with two
    // stereo frames stored, 4608 / 2 gives row 2304.
    b.frames.push_back(Report{*r, int64_t(b.pcm.size()) / b.channels});
    // The report counts in bytes, the vector in int16 samples: a stereo frame of 4608 bytes is
    // 2304 samples.
    const int16_t *pcm = s->out.data() + r->pcm_offset / 2;
    b.pcm.insert(b.pcm.end(), pcm, pcm + r->pcm_bytes / 2);
}

// What an instance needs after init and after every reset, which clears the output budget (the
// frame callback stays registered).
void configure(Stream &s) {
    // In bytes, hence the halving for the int16 vector below.
    int32_t room = 0;
    check(MP2L2_dec_GetSize(&s.dec, CHUNK_BYTES, &room), "MP2L2_dec_GetSize");
    // May move the memory, so feed_stream and finish_stream fetch the pointer anew on each call
    // instead of keeping it.
    s.out.resize(size_t(room) / 2);
}

// A new instance, in the legacy or the accurate arithmetic: chosen right after MP2L2_dec_init,
// before the first byte, it stays across resets.
std::unique_ptr<Stream> open_stream(bool accurate) {
    // On the heap from the start, because the callback registered below keeps this address after
    // the function has returned.
    auto s = std::make_unique<Stream>();
    check(MP2L2_dec_init(&s->dec), "MP2L2_dec_init");
    // A Stream has no destructor that releases its instance, so a failure from here on must do it
    // before the exception leaves.
    try {
        check(MP2L2_dec_SetArithmetic(s->dec, accurate ? MP2L2DEC_ARITHMETIC_ACCURATE : MP2L2DEC_ARITHMETIC_LEGACY),
              "MP2L2_dec_SetArithmetic");
        check(MP2L2_dec_SetFrameCallback(s->dec, on_frame, s.get()), "MP2L2_dec_SetFrameCallback");
        configure(*s);
    } catch (...) {
        MP2L2_dec_deInit(s->dec);
        throw;
    }
    return s;
}

// Does nothing the second time, so the destructor may follow an explicit close(). Takes no lock
// itself: where the Stream is shared, the caller holds the mutex.
void close_stream(Stream &s) {
    if (s.closed) return;
    MP2L2_dec_deInit(s.dec);
    s.dec = nullptr;
    s.closed = true;
}

// Needs an open Stream, with its mutex held. The PCM does not come back through the out record:
// on_frame gathers it in s.blocks while the calls run. Empty input makes no library call.
void feed_stream(Stream &s, const uint8_t *data, size_t size) {
    MP2L2_dec_FrameOutput out{};
    out.buffer = s.out.data();
    while (size > 0) {
        // The library takes an int32_t length, so input beyond INT32_MAX bytes is offered in
        // parts.
        const int32_t length = int32_t(std::min<size_t>(size, INT32_MAX));
        check(MP2L2_dec_Frame(s.dec, data, length, &out), "MP2L2_dec_Frame");
        // A call may stop early when its output budget is used up; the rest is offered again. With
        // a length of 100000 and 34464 bytes left, 65536 were used and the next call starts there.
        const size_t used = size_t(length - out.bytes_left);
        data += used;
        size -= used;
    }
}

// One call may not give everything, so it is repeated until a call decodes no frame. As in
// feed_stream, the PCM arrives through on_frame.
void finish_stream(Stream &s) {
    MP2L2_dec_FrameOutput out{};
    out.buffer = s.out.data();
    do check(MP2L2_dec_Finish(s.dec, &out), "MP2L2_dec_Finish");
    while (out.frame_count > 0);
}

// ---------------------------------------------------------------------------------------------
// Python objects

// The module's own classes, which the module keeps alive (handles: no reference to drop at exit).
py::handle error_type;    // mp2l2dec.Error
// Both handles are set while the module is initialised, before Python code can reach a function
// that uses them.
py::handle warning_type;  // mp2l2dec.FormatWarning

// Needs the GIL. The exception object is built here, with two arguments, so that Python code finds
// the number in its status attribute as well as in the message.
[[noreturn]] void raise_library_error(const LibraryError &e) {
    const py::object exception = error_type(e.call + " failed with status " + std::to_string(e.status), e.status);
    PyErr_SetObject(error_type.ptr(), exception.ptr());
    throw py::error_already_set();
}

// An int16 array of rows x channels over the vector's memory, which the array then owns.
py::array_t<int16_t> as_array(std::vector<int16_t> &&pcm, int32_t channels) {
    // The vector moves to the heap without copying its samples, and the capsule deletes it when
    // the last array or view that uses the memory is gone.
    auto *owned = new std::vector<int16_t>(std::move(pcm));
    py::capsule free_it(owned, [](void *p) { delete static_cast<std::vector<int16_t> *>(p); });
    // Zero channels occur when as_one_array found no frame; the result is then an empty 0 x 0
    // array instead of a division by zero.
    const py::ssize_t rows = channels > 0 ? py::ssize_t(owned->size()) / channels : 0;
    // Shape, then strides in bytes: 2304 stereo samples become 1152 x 2 with strides of 4 and 2.
    // Passing the capsule as base makes numpy use the memory in place instead of copying it.
    return py::array_t<int16_t>({rows, py::ssize_t(channels)},
                                {py::ssize_t(channels) * py::ssize_t(sizeof(int16_t)), py::ssize_t(sizeof(int16_t))},
                                owned->data(), free_it);
}

// A Block whose samples have become a numpy array; it is built and destroyed with the GIL held.
struct PyBlock {
    py::array_t<int16_t> pcm;
    int32_t sample_rate;
    int32_t channels;
    std::vector<Report> frames;
};

// Needs the GIL, so it runs on what decode_released returns and not inside the work. No blocks
// give an empty list.
py::list as_blocks(std::vector<Block> &&blocks) {
    py::list list;
    for (Block &b : blocks)
        list.append(PyBlock{as_array(std::move(b.pcm), b.channels), b.rate, b.channels, std::move(b.frames)});
    return list;
}

// Runs work on the stream with the GIL released and takes the blocks it made.
template <typename Work>
std::vector<Block> decode_released(Stream &s, Work work) {
    // Results and failures leave the inner scope in these plain variables, since a Python
    // exception can only be raised once the GIL is back.
    std::vector<Block> blocks;
    bool closed = false;
    std::string failed_call;
    int status = 0;
    {
        // The order of these two matters at both ends: the GIL is released before the wait for the
        // mutex, and the mutex, destroyed first, is unlocked before the GIL is taken again. The
        // other way round, two threads could each wait for what the other holds.
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(s.mutex);
        // Tested under the mutex, because another thread may have closed the Decoder while this
        // one waited.
        if (s.closed) {
            closed = true;
        } else {
            try {
                work();
            } catch (const LibraryError &e) {
                failed_call = e.call;
                status = e.status;
            }
            // Also done after a failure, so that the next call starts with an empty list; the
            // frames of the failed call go with the exception.
            blocks.swap(s.blocks);
        }
    }
    if (closed) throw py::value_error("the Decoder is closed");
    if (status != 0) raise_library_error({failed_call, status});
    return blocks;
}

// The stream pointer is set in the constructor and stays set: close() releases the library
// instance but keeps the Stream, so later calls still find its mutex and its closed flag.
class Decoder {
public:
    explicit Decoder(bool accurate = false) {
        try {
            s_ = open_stream(accurate);
        } catch (const LibraryError &e) {
            raise_library_error(e);
        }
    }
    ~Decoder() {
        if (s_) close_stream(*s_);
    }

    py::list feed(const py::buffer &data) {
        // Holds the buffer export until the call returns, so the memory stays in place while the
        // GIL is released; a bytearray, for one, refuses to be resized meanwhile.
        const py::buffer_info in = data.request();
        // The decoder reads plain consecutive bytes: an int16 array (itemsize 2), a
        // two-dimensional array or a memoryview sliced with [::2] (stride 2) is refused.
        if (in.ndim != 1 || in.itemsize != 1 || (in.strides.size() == 1 && in.strides[0] != 1))
            throw py::type_error("feed() takes bytes-like data of contiguous bytes");
        const auto *bytes = static_cast<const uint8_t *>(in.ptr);
        const size_t size = size_t(in.size);
        return as_blocks(decode_released(*s_, [&] { feed_stream(*s_, bytes, size); }));
    }

    py::list finish() {
        return as_blocks(decode_released(*s_, [&] { finish_stream(*s_); }));
    }

    // Reset and configuration are one piece of work under the mutex, so no other thread can decode
    // between them, when the output budget is cleared.
    void reset() {
        decode_released(*s_, [&] {
            check(MP2L2_dec_reset(s_->dec), "MP2L2_dec_reset");
            configure(*s_);
        });
    }

    // Does not go through decode_released, which would raise on a closed Decoder: closing twice is
    // allowed. The lock makes it wait for a call still running in another thread.
    void close() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(s_->mutex);
        close_stream(*s_);
    }

    // What the instance holds between calls (MP2L2_dec_GetStreamState).
    py::dict state() {
        MP2L2_dec_StreamState st{};
        // Set before the call: it tells the library how large the caller's record is.
        st.struct_size = sizeof st;
        // The returned blocks are dropped; there are none, since each earlier call took its own.
        decode_released(*s_, [&] { check(MP2L2_dec_GetStreamState(s_->dec, &st), "MP2L2_dec_GetStreamState"); });
        static constexpr const char *ASSEMBLY[] = {"seeking", "measuring", "filling"};
        py::dict d;
        // A value outside 0 to 2 is shown as "seeking" instead of reading past the table.
        d["assembly"] = ASSEMBLY[st.assembly >= 0 && st.assembly <= 2 ? st.assembly : 0];
        d["bytes_consumed"] = st.bytes_consumed;
        d["frames_decoded"] = st.frames_decoded;
        d["skipped_bytes"] = st.skipped_bytes;
        d["held_bytes"] = st.held_bytes;
        d["frame_position"] = st.frame_position;
        d["header"] = st.header;
        d["announced_bytes"] = st.announced_bytes;
        return d;
    }

    bool closed() const { return s_->closed; }
    // Lets decode() and decode_file() feed and finish in a single decode_released call, which
    // returns all blocks together.
    Stream &stream() { return *s_; }

private:
    std::unique_ptr<Stream> s_;
};

// ---------------------------------------------------------------------------------------------
// The reader: decode(), decode_file() and Reader, which read an input as mp2dec reads it.

py::handle input_error_type;  // mp2l2dec.InputError

// A reader's source: a file the module opened (closed with it), a descriptor or file object of the
// caller's (left open), or bytes in memory (kept alive by `owner`).
struct Source {
    std::unique_ptr<mp2l2dec::ByteSource> bytes;
    int own_fd = -1;
    py::object owner;
    py::buffer_info memory;
    ~Source() {
        if (own_fd >= 0) ::close(own_fd);
    }
};

const mp2l2dec::ReaderSettings settings_of(bool accurate, int track) {
    mp2l2dec::ReaderSettings s;
    s.arithmetic = accurate ? mp2l2dec::Arithmetic::accurate : mp2l2dec::Arithmetic::legacy;
    s.track = track;
    return s;
}

// A path (str, bytes or path-like), opened by the module; OSError of its cause when it cannot be.
void open_path(Source &src, const py::object &path) {
    PyObject *encoded = nullptr;  // the path as bytes in the file system's encoding
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
    const std::string file = py::reinterpret_steal<py::bytes>(encoded);
    int fd = -1;
    int error = 0;
    {
        py::gil_scoped_release release;
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat sb {};
        if (fd < 0)
            error = errno;
        else if (fstat(fd, &sb) != 0)
            error = errno;
        else if (S_ISDIR(sb.st_mode))
            error = EISDIR;
        if (error != 0 && fd >= 0) ::close(fd);
    }
    if (error != 0) {
        errno = error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
        throw py::error_already_set();
    }
    src.own_fd = fd;
    src.bytes = std::make_unique<mp2l2dec::FileSource>(fd);
}

// What the reader's open() or read() said, raised: InputError for an input that is not Layer II
// audio (the message mp2dec gives), OSError for one that cannot be read.
[[noreturn]] void raise_reader_error(mp2l2dec::ReadStatus status, const std::string &message) {
    if (status == mp2l2dec::ReadStatus::failed) {
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
    }
    PyErr_SetString(input_error_type.ptr(), message.c_str());
    throw py::error_already_set();
}

// Memory for a whole stream's PCM, mapped: grown and shrunk in place (mremap, no copy), in huge
// pages where the kernel gives them (fewer page faults on tens of MB written once), and handed to
// numpy as it is.
class PcmMemory {
public:
    PcmMemory() = default;
    PcmMemory(const PcmMemory &) = delete;
    PcmMemory &operator=(const PcmMemory &) = delete;
    ~PcmMemory() { release(); }

    int16_t *data() const { return static_cast<int16_t *>(base_); }
    size_t samples() const { return bytes_ / sizeof(int16_t); }

    // At least `samples` in all, the ones written kept. False when the memory cannot be had.
    bool reserve(size_t samples) {
        const size_t want = round_up(samples * sizeof(int16_t));
        if (want <= bytes_) return true;
        void *p = base_ == nullptr ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(base_, bytes_, want, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) return false;
        ::madvise(p, want, MADV_HUGEPAGE);
        base_ = p;
        bytes_ = want;
        return true;
    }
    // Gives the pages behind the first `samples` back.
    void shrink(size_t samples) {
        const size_t keep = round_up(std::max<size_t>(samples, 1) * sizeof(int16_t));
        if (base_ == nullptr || keep >= bytes_) return;
        if (void *p = ::mremap(base_, bytes_, keep, 0); p != MAP_FAILED) bytes_ = keep;
    }
    // Takes the other's memory over (this one's given back).
    void take_from(PcmMemory &other) {
        release();
        std::swap(base_, other.base_);
        std::swap(bytes_, other.bytes_);
    }
    // The memory as a capsule that unmaps it, for a numpy array over it.
    py::capsule give() {
        auto *owned = new PcmMemory;
        std::swap(owned->base_, base_);
        std::swap(owned->bytes_, bytes_);
        return py::capsule(owned, [](void *p) { delete static_cast<PcmMemory *>(p); });
    }

private:
    static size_t round_up(size_t bytes) {
        const size_t page = 4096;
        return (std::max<size_t>(bytes, 1) + page - 1) / page * page;
    }
    void release() {
        if (base_ != nullptr) ::munmap(base_, bytes_);
        base_ = nullptr;
        bytes_ = 0;
    }
    void *base_ = nullptr;
    size_t bytes_ = 0;
};

// The PCM of a whole stream, for decode() and decode_file(): decoded straight into memory sized
// from the input (output_buffer), each frame in its own channel count, so that it is written once;
// runs of one format say which part is which.
class WholeStream : public mp2l2dec::FrameHandler {
public:
    explicit WholeStream(uint64_t input_bytes) : input_bytes_(input_bytes) {}

    std::int16_t *output_buffer(std::size_t &capacity) override {
        // A first guess of 16 PCM bytes per input byte (128 kbit/s stereo at 44.1 kHz takes 11), then
        // half as much again whenever the room left is below 64 two-channel frames.
        constexpr size_t AHEAD = 64 * mp2l2dec::stereo_frame_samples;
        if (memory_.samples() - used_ < AHEAD) {
            const size_t guess = memory_.samples() == 0 ? size_t(std::min<uint64_t>(input_bytes_ * 8, SIZE_MAX / 8))
                                                        : memory_.samples() / 2;
            if (!memory_.reserve(memory_.samples() + std::max(guess, AHEAD))) {
                out_of_memory_ = true;
                capacity = 0;
                return nullptr;
            }
        }
        capacity = memory_.samples() - used_;
        return memory_.data() + used_;
    }

    bool audio(const mp2l2dec::InputFrame &f, const int16_t *pcm) override {
        if (out_of_memory_) return false;
        const size_t n = size_t(f.report.pcm_bytes) / 2;
        int16_t *to = memory_.data() + used_;
        if (pcm != to) std::memmove(to, pcm, n * sizeof(int16_t));  // a trimmed frame, or one before
        if (runs_.empty() || runs_.back().rate != f.report.sample_rate || runs_.back().channels != f.report.channels)
            runs_.push_back(Run{f.report.sample_rate, f.report.channels, 0, 0, used_});
        ++runs_.back().frames;
        runs_.back().rows += n / size_t(f.report.channels);
        used_ += n;
        return true;
    }
    void dropped(const mp2l2dec::InputFrame &, mp2l2dec::Drop why) override { ++dropped_[size_t(why)]; }

    bool out_of_memory() const { return out_of_memory_; }

    // (pcm, rate) by the rule of decode(): the sample rate most frames have, two channels if any
    // frame at that rate has two (single-channel frames then written to both); frames left out
    // are counted in a FormatWarning.
    py::tuple result() {
        std::map<int32_t, size_t> frames_at, rows_at;
        std::vector<int32_t> rates_seen;
        for (const Run &r : runs_) {
            if (frames_at[r.rate] == 0) rates_seen.push_back(r.rate);
            frames_at[r.rate] += r.frames;
            rows_at[r.rate] += r.rows;
        }
        int32_t rate = 0;
        for (int32_t r : rates_seen)
            if (rate == 0 || frames_at[r] > frames_at[rate]) rate = r;
        int32_t channels = 0;
        for (const Run &r : runs_)
            if (r.rate == rate) channels = std::max(channels, r.channels);
        size_t rows = used_ / size_t(std::max(channels, 1));
        PcmMemory out;
        if (runs_.size() > 1) {  // rearranged into memory of its own (the single-format case needs none)
            rows = rows_at[rate];
            if (!out.reserve(rows * size_t(channels))) throw std::bad_alloc();
            int16_t *to = out.data();
            for (const Run &r : runs_) {
                if (r.rate != rate) continue;
                const int16_t *from = memory_.data() + r.first_sample;
                const size_t n = r.rows * size_t(r.channels);
                if (r.channels == channels) {
                    std::memcpy(to, from, n * sizeof(int16_t));
                    to += n;
                } else {
                    for (size_t k = 0; k < n; ++k, to += 2) to[0] = to[1] = from[k];
                }
            }
        } else {
            memory_.shrink(used_);
            out.take_from(memory_);
        }
        std::string left_out;
        const size_t other_layers = dropped_[size_t(mp2l2dec::Drop::layer1)] + dropped_[size_t(mp2l2dec::Drop::layer3)];
        if (other_layers > 0) left_out += std::to_string(other_layers) + " frames of Layer I or III";
        size_t other_rates = 0;
        for (const auto &[r, n] : frames_at)
            if (r != rate) other_rates += n;
        if (other_rates > 0)
            left_out += (left_out.empty() ? "" : " and ") + std::to_string(other_rates) +
                        " frames at other sample rates than " + std::to_string(rate) + " Hz";
        if (!left_out.empty()) {
            const std::string message = left_out + " left out; mp2l2dec.Reader gives every frame decoded";
            if (PyErr_WarnEx(warning_type.ptr(), message.c_str(), 1) != 0) throw py::error_already_set();
        }
        if (!out.reserve(1)) throw std::bad_alloc();
        int16_t *base = out.data();
        py::array_t<int16_t> pcm({py::ssize_t(rows), py::ssize_t(channels)},
                                 {py::ssize_t(channels) * py::ssize_t(sizeof(int16_t)), py::ssize_t(sizeof(int16_t))},
                                 base, out.give());
        return py::make_tuple(pcm, rate);
    }

private:
    struct Run {  // consecutive frames of one format
        int32_t rate, channels;
        size_t frames;
        size_t rows;  // samples per channel: 1152 a frame, fewer where the container trims
        size_t first_sample;
    };

    uint64_t input_bytes_;
    PcmMemory memory_;
    size_t used_ = 0;  // samples
    std::vector<Run> runs_;
    uint64_t dropped_[mp2l2dec::drop_kinds] = {};
    bool out_of_memory_ = false;
};

py::tuple read_whole(Source &src, bool accurate, int track) {
    const int64_t size = src.bytes->seekable_size();
    WholeStream whole(size > 0 ? uint64_t(size) : 0);
    mp2l2dec::ReadStatus status;
    std::string error;
    {
        py::gil_scoped_release release;
        mp2l2dec::ReaderSettings settings = settings_of(accurate, track);
        settings.frame_reports = false;  // no report is looked at: the decoder is spared their work
        mp2l2dec::Reader reader(settings);
        status = reader.open(*src.bytes) ? reader.read_all(whole) : reader.status();
        error = reader.error();
    }
    if (whole.out_of_memory()) throw std::bad_alloc();
    if (status != mp2l2dec::ReadStatus::end) raise_reader_error(status, error);
    return whole.result();
}

py::tuple decode(const py::buffer &data, bool accurate, int track) {
    Source src;
    src.memory = data.request();
    const py::buffer_info &in = src.memory;
    if (in.ndim != 1 || in.itemsize != 1 || (in.strides.size() == 1 && in.strides[0] != 1))
        throw py::type_error("decode() takes bytes-like data of contiguous bytes");
    src.bytes = std::make_unique<mp2l2dec::MemorySource>(static_cast<const uint8_t *>(in.ptr), size_t(in.size));
    return read_whole(src, accurate, track);
}

py::tuple decode_file(const py::object &path, bool accurate, int track) {
    Source src;
    open_path(src, path);
    return read_whole(src, accurate, track);
}

// Blocks of consecutive frames of one format, with their reports, from one read() of a Reader.
class BlockCollector : public mp2l2dec::FrameHandler {
public:
    std::vector<Block> blocks;
    uint64_t dropped_counts[mp2l2dec::drop_kinds] = {};
    bool audio(const mp2l2dec::InputFrame &f, const int16_t *pcm) override {
        const MP2L2_dec_FrameReport &r = f.report;
        if (blocks.empty() || blocks.back().rate != r.sample_rate || blocks.back().channels != r.channels)
            blocks.push_back(Block{r.sample_rate, r.channels, {}, {}});
        Block &b = blocks.back();
        b.frames.push_back(Report{r, int64_t(b.pcm.size()) / b.channels});
        b.pcm.insert(b.pcm.end(), pcm, pcm + r.pcm_bytes / 2);
        return true;
    }
    void dropped(const mp2l2dec::InputFrame &, mp2l2dec::Drop why) override { ++dropped_counts[size_t(why)]; }
};

const char *const DROP_NAMES[mp2l2dec::drop_kinds] = {"unconfirmed",       "layer1",   "layer3", "reserved_version",
                                                      "short_free_format", "false_run"};

// mp2l2dec.Reader: a file, a pipe or bytes read as decode_file() reads them, block by block.
class PyReader {
public:
    PyReader(const py::object &source, bool accurate, int track) : reader_(settings_of(accurate, track)) {
        if (py::isinstance<py::int_>(source)) {
            src_.bytes = std::make_unique<mp2l2dec::FileSource>(source.cast<int>());
        } else if (py::hasattr(source, "fileno") && !py::isinstance<py::str>(source)) {
            src_.owner = source;
            src_.bytes = std::make_unique<mp2l2dec::FileSource>(source.attr("fileno")().cast<int>());
        } else if (PyObject_CheckBuffer(source.ptr()) && !py::isinstance<py::bytes>(source)) {
            throw py::type_error("Reader() takes a path, a file descriptor or a binary file; decode() takes bytes");
        } else {
            open_path(src_, source);
        }
        bool opened;
        {
            py::gil_scoped_release release;
            opened = reader_.open(*src_.bytes);
        }
        if (!opened) raise_reader_error(reader_.status(), reader_.error());
    }

    // The next block, or None at the end of the input. The mutex is taken with the GIL released,
    // so that a thread waiting for it never holds the GIL.
    py::object next_block() {
        Block b;
        bool have = false, closed = false;
        mp2l2dec::ReadStatus status;
        std::string error;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mutex_);
            closed = closed_;
            while (!closed_ && pending_.empty() && status_ == mp2l2dec::ReadStatus::more) {
                status_ = reader_.read(collector_);
                for (Block &k : collector_.blocks) pending_.push_back(std::move(k));
                collector_.blocks.clear();
            }
            if (!closed_ && !pending_.empty()) {
                b = std::move(pending_.front());
                pending_.pop_front();
                have = true;
            }
            status = status_;
            error = reader_.error();
        }
        if (closed) throw py::value_error("the Reader is closed");
        if (have)
            return py::cast(PyBlock{as_array(std::move(b.pcm), b.channels), b.rate, b.channels, std::move(b.frames)});
        if (status != mp2l2dec::ReadStatus::end) raise_reader_error(status, error);
        return py::none();
    }

    py::object iter_next() {
        py::object b = next_block();
        if (b.is_none()) throw py::stop_iteration();
        return b;
    }

    py::dict description() const {
        const mp2l2dec::InputDescription &d = reader_.description();
        static const char *const WRAPPERS[] = {"none", "riff", "rf64", "container"};
        py::dict out;
        out["wrapper"] = WRAPPERS[int(d.wrapper)];
        out["container"] = d.container.empty() ? py::object(py::none()) : py::object(py::str(d.container));
        out["container_offset"] = d.container_offset;
        out["payload_offset"] = d.payload_offset;
        out["id3v2_bytes"] = d.id3v2_bytes;
        out["id3v1"] = d.id3v1;
        out["ape_bytes"] = d.ape_bytes;
        py::list tracks;
        for (const mp2l2dec::Track &t : d.tracks) {
            py::dict td;
            td["track"] = t.number;
            td["codec"] = t.codec;
            td["language"] = t.language;
            td["pid"] = t.pid >= 0 ? py::object(py::int_(t.pid)) : py::object(py::none());
            td["sample_rate"] = t.sample_rate;
            td["channels"] = t.channels;
            tracks.append(td);
        }
        out["tracks"] = tracks;
        out["other_streams"] = d.other_streams;
        out["track"] = d.chosen_track > 0 ? py::object(py::int_(d.chosen_track)) : py::object(py::none());
        return out;
    }

    py::dict dropped() const {
        py::dict out;
        for (size_t k = 0; k < mp2l2dec::drop_kinds; ++k) out[DROP_NAMES[k]] = collector_.dropped_counts[k];
        return out;
    }

    void close() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        pending_.clear();
        if (src_.own_fd >= 0) ::close(src_.own_fd);
        src_.own_fd = -1;
    }
    bool closed() const { return closed_; }

private:
    Source src_;
    mp2l2dec::Reader reader_;
    BlockCollector collector_;
    std::deque<Block> pending_;
    mp2l2dec::ReadStatus status_ = mp2l2dec::ReadStatus::more;
    bool closed_ = false;
    std::mutex mutex_;
};

// Any value other than the two named ones gives "none".
std::string crc_name(int32_t crc) {
    return crc == MP2L2DEC_CRC_OK ? "ok" : crc == MP2L2DEC_CRC_MISMATCH ? "mismatch" : "none";
}

}  // namespace

PYBIND11_MODULE(mp2l2dec, m) {
    m.doc() = "Fixed-point MPEG audio Layer II decoder (mp2l2dec library): bit-exact int16 PCM as numpy arrays.";
    m.attr("__version__") = MP2L2DEC_VERSION_STRING;
    m.attr("library_version") = MP2L2_dec_GetVersion();
    m.attr("CRC_NONE") = int(MP2L2DEC_CRC_NONE);
    m.attr("CRC_OK") = int(MP2L2DEC_CRC_OK);
    m.attr("CRC_MISMATCH") = int(MP2L2DEC_CRC_MISMATCH);

    py::dict scope = m.attr("__dict__");
    py::exec(R"(
class Error(Exception):
    """A call of the library failed; status is its status value (-1, -2, -10)."""
    def __init__(self, message, status):
        super().__init__(message)
        self.status = status

class FormatWarning(UserWarning):
    """decode() or decode_file() left out frames: of Layer I or III, or of another sample rate
    than the stream's."""

class InputError(ValueError):
    """The input is not MPEG audio Layer II: another layer, no MPEG audio, another format, empty;
    the message says what it is, as mp2dec says it."""
)",
             scope);
    error_type = m.attr("Error");
    warning_type = m.attr("FormatWarning");
    input_error_type = m.attr("InputError");

    py::class_<Report>(m, "FrameReport", "The library's report of one decoded frame.")
        .def_property_readonly(
            "position", [](const Report &f) { return f.r.position; },
            "stream offset of the frame's header, in bytes since the start or reset()")
        .def_property_readonly("frame_index", [](const Report &f) { return f.r.frame_index; })
        .def_property_readonly(
            "skipped_bytes", [](const Report &f) { return f.r.skipped_bytes; },
            "bytes passed over since the previous frame (junk, damage)")
        .def_property_readonly("header", [](const Report &f) { return f.r.header; })
        .def_property_readonly("announced_bytes", [](const Report &f) { return f.r.announced_bytes; })
        .def_property_readonly("assembled_bytes", [](const Report &f) { return f.r.assembled_bytes; })
        .def_property_readonly(
            "version", [](const Report &f) { return f.r.version; },
            "1 MPEG-1, 2 MPEG-2, 25 MPEG 2.5, 0 the reserved version bits")
        .def_property_readonly("layer", [](const Report &f) { return f.r.layer; })
        .def_property_readonly("bitrate_index", [](const Report &f) { return f.r.bitrate_index; })
        .def_property_readonly("bit_rate", [](const Report &f) { return f.r.bit_rate; })
        .def_property_readonly("sample_rate", [](const Report &f) { return f.r.sample_rate; })
        .def_property_readonly(
            "mode", [](const Report &f) { return f.r.mode; },
            "0 stereo, 1 joint stereo, 2 dual channel, 3 single channel")
        .def_property_readonly("mode_extension", [](const Report &f) { return f.r.mode_extension; })
        .def_property_readonly("channels", [](const Report &f) { return f.r.channels; })
        .def_property_readonly("crc_present", [](const Report &f) { return f.r.crc_present != 0; })
        .def_property_readonly("padding", [](const Report &f) { return f.r.padding != 0; })
        .def_property_readonly("private_bit", [](const Report &f) { return f.r.private_bit != 0; })
        .def_property_readonly("copyright", [](const Report &f) { return f.r.copyright != 0; })
        .def_property_readonly("original", [](const Report &f) { return f.r.original != 0; })
        .def_property_readonly("emphasis", [](const Report &f) { return f.r.emphasis; })
        .def_property_readonly(
            "crc", [](const Report &f) { return f.r.crc; }, "CRC_NONE, CRC_OK or CRC_MISMATCH")
        .def_property_readonly("crc_stored", [](const Report &f) { return f.r.crc_stored; })
        .def_property_readonly("crc_computed", [](const Report &f) { return f.r.crc_computed; })
        .def_property_readonly(
            "sample_offset", [](const Report &f) { return f.sample_offset; },
            "first row of the frame's PCM in its block's pcm array")
        .def_property_readonly(
            "samples", [](const Report &) { return 1152; }, "rows of PCM: 1152")
        .def("__repr__", [](const Report &f) {
            return "<FrameReport at byte " + std::to_string(f.r.position) + ": layer " + std::to_string(f.r.layer) +
                   ", " + std::to_string(f.r.sample_rate) + " Hz, " + std::to_string(f.r.channels) + " ch, " +
                   std::to_string(f.r.bit_rate) + " bit/s, CRC " + crc_name(f.r.crc) + ">";
        });

    py::class_<PyBlock>(m, "Block", "Consecutive decoded frames of one format.")
        .def_readonly("pcm", &PyBlock::pcm, "int16 array of shape (samples, channels)")
        .def_readonly("sample_rate", &PyBlock::sample_rate)
        .def_readonly("channels", &PyBlock::channels)
        .def_readonly("frames", &PyBlock::frames, "a FrameReport per frame, in stream order")
        .def("__repr__", [](const PyBlock &b) {
            return "<Block of " + std::to_string(b.frames.size()) + (b.frames.size() == 1 ? " frame, " : " frames, ") +
                   std::to_string(b.sample_rate) + " Hz, " + std::to_string(b.channels) + " ch>";
        });

    py::class_<Decoder>(m, "Decoder",
                        "A streaming decoder: feed() bytes of any size, cut anywhere; finish() at the end.")
        .def(py::init<bool>(), py::arg("accurate") = false,
             "accurate=True: the accurate arithmetic (ISO/IEC 11172-4 full accuracy) instead of the legacy one")
        .def("feed", &Decoder::feed, py::arg("data"),
             "Decodes the frames that the bytes complete; returns a list of Blocks (maybe empty).")
        .def("finish", &Decoder::finish,
             "End of the stream: decodes what the bytes received can still complete (the last frame of a "
             "free-format stream); the Decoder stays usable.")
        .def("reset", &Decoder::reset, "Starts a new stream: held bytes are dropped, positions count from 0.")
        .def("close", &Decoder::close, "Releases the instance; later calls raise ValueError.")
        .def_property_readonly("state", &Decoder::state,
                               "what the instance holds between calls: assembly ('seeking', 'measuring', "
                               "'filling'), bytes_consumed, frames_decoded, skipped_bytes (passed over since the "
                               "last frame), held_bytes, and the frame being assembled: frame_position, header, "
                               "announced_bytes")
        .def_property_readonly("closed", &Decoder::closed)
        .def(
            "__enter__", [](Decoder &d) -> Decoder & { return d; }, py::return_value_policy::reference)
        .def("__exit__", [](Decoder &d, const py::args &) { d.close(); });

    m.def("decode", &decode, py::arg("data"), py::arg("accurate") = false, py::arg("track") = 0,
          "Decodes a whole input in memory as mp2dec reads it (raw, tagged, RIFF/RF64-wrapped MPEG audio, or a "
          "container's track); returns (pcm, sample_rate), pcm an int16 array (samples, channels). Raises "
          "InputError for an input that is not MPEG audio Layer II. accurate=True chooses the accurate arithmetic; "
          "track=N the N-th audio track of a container.");
    m.def("decode_file", &decode_file, py::arg("path"), py::arg("accurate") = false, py::arg("track") = 0,
          "Decodes a whole file as mp2dec reads it; returns (pcm, sample_rate) as decode() does.");
    py::class_<PyReader>(m, "Reader",
                         "Reads a file (a path), a pipe or an open binary file (a file descriptor or an object with "
                         "fileno()) as decode_file() reads it, block by block: iterate for Blocks.")
        .def(py::init<const py::object &, bool, int>(), py::arg("source"), py::arg("accurate") = false,
             py::arg("track") = 0)
        .def("read", &PyReader::next_block, "The next Block, or None at the end of the input.")
        .def(
            "__iter__", [](PyReader &r) -> PyReader & { return r; }, py::return_value_policy::reference)
        .def("__next__", &PyReader::iter_next)
        .def_property_readonly("description", &PyReader::description,
                               "what the input's start showed: wrapper, container (and where it begins), tags, "
                               "tracks, the track decoded")
        .def_property_readonly("dropped", &PyReader::dropped, "frames found and not decoded so far, by kind")
        .def("close", &PyReader::close, "Closes a file the Reader opened; later reads raise ValueError.")
        .def_property_readonly("closed", &PyReader::closed)
        .def(
            "__enter__", [](PyReader &r) -> PyReader & { return r; }, py::return_value_policy::reference)
        .def("__exit__", [](PyReader &r, const py::args &) { r.close(); });
}
