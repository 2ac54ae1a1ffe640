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

#include "layer2_audio.h"
#include "mp2l2dec.h"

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

// The whole stream as one array, for decode() and decode_file(): its Layer II frames (a header
// announcing Layer I or III, or the reserved version bits, is a false sync or not this codec, and
// decodes to noise); of those, the sample rate that most frames have; two channels if any frame at
// that rate has two, single-channel frames then written to both. Frames left out are counted in a
// FormatWarning.
py::tuple as_one_array(std::vector<Block> &&blocks) {
    // Layer II frames per sample rate; rates_seen keeps the rates in order of first appearance,
    // which the map, sorted by rate, would lose.
    std::map<int32_t, size_t> frames_at;
    std::vector<int32_t> rates_seen;
    size_t other_layers = 0;
    for (const Block &b : blocks)
        for (const Report &f : b.frames) {
            if (!is_layer2_audio(f.r)) {
                ++other_layers;
                continue;
            }
            // The count before the increment is 0 only for the first frame at this rate, so each
            // rate is listed once.
            if (frames_at[b.rate]++ == 0) rates_seen.push_back(b.rate);
        }
    int32_t rate = 0;
    // The strict comparison gives a tie to the rate seen first: ten frames at 48000 followed by
    // ten at 44100 choose 48000. Without any Layer II frame the rate stays 0.
    for (int32_t r : rates_seen)
        if (rate == 0 || frames_at[r] > frames_at[rate]) rate = r;
    int32_t channels = 0;
    for (const Block &b : blocks)
        if (b.rate == rate) channels = std::max(channels, b.channels);
    std::vector<int16_t> all;
    // Exact size of the result, so the vector does not grow by copying: 100 stereo frames need 100
    // * 1152 * 2 = 230400 samples. With rate 0 the lookup adds an entry of 0, which changes no
    // later sum.
    all.reserve(frames_at[rate] * 1152 * size_t(channels));
    for (Block &b : blocks) {
        if (b.rate != rate) continue;
        for (const Report &f : b.frames) {
            if (!is_layer2_audio(f.r)) continue;
            // From rows to samples: row 2304 of a stereo block is sample 4608, and the frame ends
            // 2304 samples further on.
            const auto first = b.pcm.begin() + f.sample_offset * b.channels;
            const auto last = first + 1152 * b.channels;
            if (b.channels == channels) {
                all.insert(all.end(), first, last);
            } else {
                // A single-channel frame in a two-channel result: each sample is written twice,
                // left and right, so 1152 samples become 2304.
                for (auto v = first; v != last; ++v) all.insert(all.end(), {*v, *v});
            }
        }
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // it; a long stream is thus not held twice in full.
        std::vector<int16_t>().swap(b.pcm);
    }
    std::string left_out;
    if (other_layers > 0) left_out += std::to_string(other_layers) + " frames of Layer I or III";
    // Layer II frames at the rates not chosen: counts of 500 at 44100 and 3 at 48000 give 3.
    const size_t other_rates =
        std::accumulate(frames_at.begin(), frames_at.end(), size_t(0),
                        [&](size_t n, const auto &at) { return n + (at.first == rate ? 0 : at.second); });
    if (other_rates > 0)
        left_out += (left_out.empty() ? "" : " and ") + std::to_string(other_rates) +
                    " frames at other sample rates than " + std::to_string(rate) + " Hz";
    if (!left_out.empty()) {
        const std::string message = left_out + " left out; mp2l2dec.Decoder gives every frame";
        // A nonzero result means that the user's warning filter turned the warning into an
        // exception; it is already set and only has to be passed on.
        if (PyErr_WarnEx(warning_type.ptr(), message.c_str(), 1) != 0) throw py::error_already_set();
    }
    // A stream without Layer II frames raises nothing here: it gives an empty array and rate 0.
    return py::make_tuple(as_array(std::move(all), channels), rate);
}

// The Decoder is local, so its mutex is never contended; it is used for the shared path through
// decode_released.
py::tuple decode(const py::buffer &data, bool accurate) {
    Decoder d(accurate);
    std::vector<Block> blocks;
    const py::buffer_info in = data.request();
    if (in.ndim != 1 || in.itemsize != 1 || (in.strides.size() == 1 && in.strides[0] != 1))
        throw py::type_error("decode() takes bytes-like data of contiguous bytes");
    const auto *bytes = static_cast<const uint8_t *>(in.ptr);
    const size_t size = size_t(in.size);
    // Finishing belongs to the same work, so a last frame that only the end of the stream
    // completes is in the same list of blocks.
    blocks = decode_released(d.stream(), [&] {
        feed_stream(d.stream(), bytes, size);
        finish_stream(d.stream());
    });
    return as_one_array(std::move(blocks));
}

py::tuple decode_file(const py::object &path, bool accurate) {
    PyObject *encoded = nullptr;  // the path as bytes in the file system's encoding
    // Accepts str, bytes and path-like objects, and refuses a path with an embedded null
    // character, which fopen would cut short. It returns a new reference, hence the steal below.
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
    const py::bytes name = py::reinterpret_steal<py::bytes>(encoded);
    // A C++ copy, because the work below runs without the GIL and must not touch Python objects.
    const std::string file = name;
    Decoder d(accurate);
    int error = 0;
    std::vector<Block> blocks = decode_released(d.stream(), [&] {
        std::FILE *f = std::fopen(file.c_str(), "rb");
        if (f == nullptr) {
            // Saved at once: later calls, such as those that take the GIL back, may change errno.
            error = errno;
            return;
        }
        std::vector<uint8_t> chunk(1 << 20);
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) feed_stream(d.stream(), chunk.data(), n);
        // fread returns 0 both at the end and on an error; ferror tells them apart. EIO stands in
        // when errno is 0, so that the failure is still reported.
        if (std::ferror(f)) error = errno ? errno : EIO;
        std::fclose(f);
        finish_stream(d.stream());
    });
    if (error != 0) {
        // PyErr_SetFromErrnoWithFilenameObject reads errno, so the saved value is put back first.
        // Python picks the subclass from it, such as FileNotFoundError for ENOENT. Frames decoded
        // before a read error are dropped.
        errno = error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
        throw py::error_already_set();
    }
    return as_one_array(std::move(blocks));
}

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

    // The classes are defined in the module's own namespace, so they become its attributes and
    // carry its name in tracebacks.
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
)",
             scope);
    // The handles hold no reference of their own: they rely on the module's attributes to keep the
    // classes alive.
    error_type = m.attr("Error");
    warning_type = m.attr("FormatWarning");

    // Has no constructor for Python: reports come only from blocks. Each holds a copy of the
    // library's record, so it stays valid after reset() or close().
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
            // Gives, for example, <FrameReport at byte 0: layer 2, 48000 Hz, 2 ch, 192000 bit/s,
            // CRC none>.
            return "<FrameReport at byte " + std::to_string(f.r.position) + ": layer " + std::to_string(f.r.layer) +
                   ", " + std::to_string(f.r.sample_rate) + " Hz, " + std::to_string(f.r.channels) + " ch, " +
                   std::to_string(f.r.bit_rate) + " bit/s, CRC " + crc_name(f.r.crc) + ">";
        });

    // The frames vector is converted to a new Python list on each access, so a loop by index
    // should fetch it once.
    py::class_<PyBlock>(m, "Block", "Consecutive decoded frames of one format.")
        .def_readonly("pcm", &PyBlock::pcm, "int16 array of shape (samples, channels)")
        .def_readonly("sample_rate", &PyBlock::sample_rate)
        .def_readonly("channels", &PyBlock::channels)
        .def_readonly("frames", &PyBlock::frames, "a FrameReport per frame, in stream order")
        .def("__repr__", [](const PyBlock &b) {
            return "<Block of " + std::to_string(b.frames.size()) + (b.frames.size() == 1 ? " frame, " : " frames, ") +
                   std::to_string(b.sample_rate) + " Hz, " + std::to_string(b.channels) + " ch>";
        });

    // __enter__ returns the same object by reference, since a Decoder cannot be copied. __exit__
    // closes it and returns None, so an exception raised in the with block goes on to the caller.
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

    // Both functions open a Decoder of their own per call, so calls from several threads share no
    // stream and can decode side by side.
    m.def("decode", &decode, py::arg("data"), py::arg("accurate") = false,
          "Decodes a whole stream in memory; returns (pcm, sample_rate), pcm an int16 array (samples, channels). "
          "accurate=True chooses the accurate arithmetic.");
    m.def("decode_file", &decode_file, py::arg("path"), py::arg("accurate") = false,
          "Decodes a whole file; returns (pcm, sample_rate), pcm an int16 array (samples, channels). "
          "accurate=True chooses the accurate arithmetic.");
}
