// Test-only helpers for the stream-level tests: files and temporary folders, external programs run
// without a shell, deterministic test signals, an independent frame walker, and host loops that drive
// MP2L2_dec and MP2L2_dec_Frame the way a host program does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mp2l2dec.h"
#include "rng.h"

namespace mp2l2_test {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

inline bool in_ci() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// A missing tool or data folder is a visible skip on a developer machine and a failure in CI.
#define MP2L2_SKIP_OR_FAIL(why)                                     \
    do {                                                            \
        if (::mp2l2_test::in_ci()) FAIL() << (why) << " (CI=true)"; \
        GTEST_SKIP() << (why);                                      \
    } while (0)

// ---------------------------------------------------------------------------------------------
// Files, folders and programs

inline Bytes read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path &p, const Bytes &b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

inline Pcm pcm_from_bytes(const Bytes &b) {
    Pcm pcm(b.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(uint16_t(b[2 * i] | (b[2 * i + 1] << 8)));
    return pcm;
}

// One temporary folder per test process, removed when the process ends.
inline const std::filesystem::path &temp_dir() {
    struct Dir {
        std::filesystem::path path;
        Dir() {
            std::string tmpl = (std::filesystem::temp_directory_path() / "mp2l2dec-stream-XXXXXX").string();
            if (mkdtemp(tmpl.data()) == nullptr) std::abort();
            path = tmpl;
        }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

// Finds a program on PATH.
inline bool have_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::filesystem::path candidate = std::filesystem::path(all.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Starts a program with fixed arguments, no shell in between: standard input and error on
// /dev/null, standard output on stdout_fd (/dev/null when -1). Returns its process id, or -1.
inline pid_t start_program(const std::vector<std::string> &args, int stdout_fd) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 2);
    }
    if (dup2(stdout_fd >= 0 ? stdout_fd : null_fd, 1) < 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The exit status of a started program, or -1 when it could not run or did not exit.
inline int wait_program(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program with fixed arguments, no shell in between; stdout goes to stdout_path when given,
// stderr is discarded. Returns the exit status, or -1 when the program could not run.
inline int run_program(const std::vector<std::string> &args, const std::string &stdout_path = "") {
    int out = -1;
    if (!stdout_path.empty()) {
        out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) return -1;
    }
    const pid_t pid = start_program(args, out);
    if (out >= 0) close(out);
    return wait_program(pid);
}

// Runs a program as run_program does, its standard output read through a pipe (a program that
// seeks in a regular output file cannot); returns the bytes it wrote, or -1 unless it exits 0.
inline int64_t program_output_bytes(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = start_program(args, fds[1]);
    close(fds[1]);
    int64_t total = 0;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        total += n;
    }
    close(fds[0]);
    return wait_program(pid) == 0 ? total : -1;
}

// ---------------------------------------------------------------------------------------------
// Test signals

// Tones plus a little noise, different in each channel so that a swapped or shifted channel shows.
// The tone frequencies are fractions of the sampling frequency, so every rate gets the same shape.
inline Pcm make_signal(int32_t rate, int32_t channels, double seconds, uint64_t seed) {
    static constexpr double FREQ[2][3] = {{0.0113, 0.0571, 0.1870}, {0.0167, 0.0893, 0.2410}};
    static constexpr double AMP[3] = {0.30, 0.15, 0.06};
    const size_t n = size_t(seconds * rate);
    Pcm out(n * size_t(channels));
    Rng rng(seed);
    for (size_t i = 0; i < n; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += AMP[k] * std::sin(2.0 * M_PI * FREQ[c][k] * double(i) + c);
            v += 0.02 * (rng.unit() - 0.5);
            out[i * size_t(channels) + size_t(c)] = int16_t(std::lround(v * 32767.0));
        }
    }
    return out;
}

inline void write_wav(const std::filesystem::path &p, const Pcm &pcm, int32_t rate, int32_t channels) {
    Bytes b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    auto u16 = [&](uint32_t v) {
        for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t data = uint32_t(pcm.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(uint32_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * 2));
    u16(uint32_t(channels * 2));
    u16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    u32(data);
    for (int16_t s : pcm) u16(uint16_t(s));
    write_file(p, b);
}

// ---------------------------------------------------------------------------------------------
// Frame walker, independent of the library: frame lengths by the rules of ISO/IEC 11172-3 and
// ISO/IEC 13818-3 (and MPEG 2.5 by the same formulas at the halved frequencies).

struct FrameHeader {
    bool valid = false;
    int32_t version = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG 2.5
    int32_t layer = 0;
    int32_t bitrate_kbps = 0;  // 0: free format
    int32_t sample_rate = 0;
    int32_t padding = 0;
    int32_t channels = 0;
    int32_t length = 0;  // 0 for free format
};

inline FrameHeader parse_header(uint32_t h) {
    static constexpr int32_t KBPS[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                                {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                                {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                               {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr int32_t RATES[3] = {44100, 48000, 32000};
    FrameHeader f;
    if ((h & 0xFFE00000u) != 0xFFE00000u) return f;
    const uint32_t layer_code = (h >> 17) & 3, br = (h >> 12) & 15, sr = (h >> 10) & 3;
    if (layer_code == 0 || br == 15 || sr == 3) return f;
    f.valid = true;
    f.version = (h >> 20) & 1 ? (((h >> 19) & 1) ? 1 : 2) : 25;
    const int lsf = f.version == 1 ? 0 : 1;
    f.layer = 4 - int32_t(layer_code);
    f.sample_rate = RATES[sr] >> (f.version == 1 ? 0 : f.version == 2 ? 1 : 2);
    f.padding = (h >> 9) & 1;
    f.channels = ((h >> 6) & 3) == 3 ? 1 : 2;
    f.bitrate_kbps = KBPS[lsf][f.layer - 1][br];
    if (br != 0) {
        if (f.layer == 1)
            f.length = (f.bitrate_kbps * 12000 / f.sample_rate + f.padding) * 4;
        else if (f.layer == 2)
            f.length = f.bitrate_kbps * 144000 / f.sample_rate + f.padding;
        else
            f.length = f.bitrate_kbps * 144000 / (f.sample_rate << lsf) + f.padding;
    }
    return f;
}

inline uint32_t word_at(const Bytes &b, size_t i) {
    return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3];
}

struct WalkedFrame {
    size_t offset;
    int32_t length;
    FrameHeader header;
};

// The complete fixed-rate frames of a clean stream, back to back from its first byte; stops at the
// first position that does not hold a header or at a frame that the stream cuts short.
inline std::vector<WalkedFrame> walk_frames(const Bytes &b) {
    std::vector<WalkedFrame> frames;
    size_t pos = 0;
    while (pos + 4 <= b.size()) {
        FrameHeader f = parse_header(word_at(b, pos));
        if (!f.valid || f.length == 0 || pos + size_t(f.length) > b.size()) break;
        frames.push_back({pos, f.length, f});
        pos += size_t(f.length);
    }
    return frames;
}

// The frames of a free-format stream as ISO/IEC 11172-3 frames it: the first frame ends where the
// next word agrees with its header in the sync, version, layer and sampling-frequency bits; that
// length less the first frame's padding is the length of every later frame, plus its own padding.
// Stops at a frame that the stream cuts short or that does not begin with an agreeing header.
inline std::vector<WalkedFrame> walk_free_format(const Bytes &b) {
    std::vector<WalkedFrame> frames;
    constexpr uint32_t MASK = 0xFFFE0C00u;
    if (b.size() < 8) return frames;
    const uint32_t first = word_at(b, 0);
    size_t next = 4;
    while (next + 4 <= b.size() && (word_at(b, next) & MASK) != (first & MASK)) ++next;
    if (next + 4 > b.size()) return frames;
    const FrameHeader h0 = parse_header(first);
    const int32_t unit = h0.layer == 1 ? 4 : 1;
    const int32_t base = int32_t(next) - unit * h0.padding;
    size_t pos = 0;
    while (pos + 4 <= b.size() && (word_at(b, pos) & MASK) == (first & MASK)) {
        const FrameHeader h = parse_header(word_at(b, pos));
        const int32_t length = base + unit * h.padding;
        if (!h.valid || h.bitrate_kbps != 0 || pos + size_t(length) > b.size()) break;
        frames.push_back({pos, length, h});
        pos += size_t(length);
    }
    return frames;
}

// ---------------------------------------------------------------------------------------------
// Host loops

struct Decoded {
    Pcm pcm;
    int64_t total_bytes = 0;      // sum of total_bytes over all calls
    int64_t total_samples = 0;    // sum of total_samples (MP2L2_dec_Frame only)
    int64_t frame_count = 0;      // sum of frame_count (MP2L2_dec_Frame only)
    int32_t sample_rate_hz = -7;  // as the last call left the descriptor (-7: never written)
    int32_t num_channels = -7;
    int32_t block_align = -7;
    int32_t bits_per_sample = -7;
    int64_t calls = 0;
};

// The arithmetic of the host loops' instances, a host's choice (MP2L2_dec_SetArithmetic): while an
// ArithmeticScope lives, new_decoder() gives every instance its arithmetic.
inline int32_t &scoped_arithmetic() {
    static int32_t arithmetic = MP2L2DEC_ARITHMETIC_LEGACY;
    return arithmetic;
}

class ArithmeticScope {
public:
    explicit ArithmeticScope(int32_t arithmetic) { scoped_arithmetic() = arithmetic; }
    ~ArithmeticScope() { scoped_arithmetic() = was_; }
    ArithmeticScope(const ArithmeticScope &) = delete;
    ArithmeticScope &operator=(const ArithmeticScope &) = delete;

private:
    int32_t was_ = scoped_arithmetic();
};

// The frame policy (MP2L2_dec_SetFramePolicy) of the host loops' instances, likewise.
inline uint32_t &scoped_policy() {
    static uint32_t policy = MP2L2DEC_POLICY_LEGACY;
    return policy;
}

class PolicyScope {
public:
    explicit PolicyScope(uint32_t policy) { scoped_policy() = policy; }
    ~PolicyScope() { scoped_policy() = was_; }
    PolicyScope(const PolicyScope &) = delete;
    PolicyScope &operator=(const PolicyScope &) = delete;

private:
    uint32_t was_ = scoped_policy();
};

// A new instance with the scopes' arithmetic and policy (null after a failure, which is reported).
inline MP2L2_dec_State *new_decoder() {
    MP2L2_dec_State *dec = nullptr;
    EXPECT_EQ(MP2L2_dec_init(&dec), 0);
    if (dec != nullptr) {
        EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, scoped_arithmetic()), 0);
        EXPECT_EQ(MP2L2_dec_SetFramePolicy(dec, scoped_policy()), 0);
    }
    return dec;
}

// Chunk sizes for a host loop: returns the size of the next chunk.
using ChunkSizes = std::function<size_t()>;

inline ChunkSizes fixed_chunks(size_t n) {
    return [n] { return n; };
}

inline ChunkSizes random_chunks(uint64_t seed, size_t lo, size_t hi) {
    auto rng = std::make_shared<Rng>(seed);
    return [rng, lo, hi] { return size_t(rng->range(int64_t(lo), int64_t(hi))); };
}

// Room that MP2L2_dec may need for one chunk: frames lie at least min_frame_bytes apart (4 on
// hostile input, where a header alone completes a frame), among the chunk's bytes and those the
// instance held before the call, and one more may end there.
inline size_t dec_room_bytes(const MP2L2_dec_State *dec, size_t chunk, size_t min_frame_bytes) {
    MP2L2_dec_StreamState s{};
    s.struct_size = sizeof s;
    EXPECT_EQ(MP2L2_dec_GetStreamState(dec, &s), 0);
    return ((chunk + size_t(s.held_bytes) + 1) / min_frame_bytes + 2) * 4608;
}

// Feeds the stream to MP2L2_dec in chunks. Each chunk is copied into a buffer of exactly its size,
// so that a memory checker sees any read beyond it.
inline Decoded decode_with_dec(MP2L2_dec_State *dec, const Bytes &stream, const ChunkSizes &sizes,
                               size_t min_frame_bytes = 24) {
    Decoded d;
    d.pcm.reserve(stream.size() * 8);
    size_t pos = 0;
    std::vector<int16_t> out;
    while (pos < stream.size()) {
        const size_t n = std::min(std::max<size_t>(sizes(), 1), stream.size() - pos);
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
        std::memcpy(chunk.get(), stream.data() + pos, n);
        const size_t room = dec_room_bytes(dec, n, min_frame_bytes) / 2;
        if (out.size() < room) out.resize(room);
        MP2L2_dec_Output o{};
        o.buffer = out.data();
        o.sample_rate_hz = d.sample_rate_hz;
        o.num_channels = d.num_channels;
        o.block_align = d.block_align;
        o.bits_per_sample = d.bits_per_sample;
        const int rc = MP2L2_dec(dec, chunk.get(), int32_t(n), &o);
        EXPECT_EQ(rc, 0);
        EXPECT_GE(o.total_bytes, 0);
        EXPECT_LE(size_t(o.total_bytes), out.size() * 2);
        d.pcm.insert(d.pcm.end(), out.begin(), out.begin() + o.total_bytes / 2);
        d.total_bytes += o.total_bytes;
        d.sample_rate_hz = o.sample_rate_hz;
        d.num_channels = o.num_channels;
        d.block_align = o.block_align;
        d.bits_per_sample = o.bits_per_sample;
        ++d.calls;
        pos += n;
    }
    return d;
}

inline Decoded decode_with_dec(const Bytes &stream, const ChunkSizes &sizes, size_t min_frame_bytes = 24) {
    MP2L2_dec_State *dec = new_decoder();
    Decoded d = decode_with_dec(dec, stream, sizes, min_frame_bytes);
    MP2L2_dec_deInit(dec);
    return d;
}

inline Decoded decode_whole(const Bytes &stream, size_t min_frame_bytes = 24) {
    return decode_with_dec(stream, fixed_chunks(stream.size()), min_frame_bytes);
}

// Feeds the stream to MP2L2_dec_Frame as a host must: the budget of MP2L2_dec_GetSize(getsize_input),
// and the bytes_left of every call passed again at the start of the next. A guard zone behind the
// budget must stay untouched.
inline Decoded decode_with_frame(const Bytes &stream, uint32_t getsize_input, const ChunkSizes &sizes) {
    constexpr int16_t GUARD = 0x5A5A;
    constexpr size_t GUARD_SAMPLES = 4608;
    Decoded d;
    MP2L2_dec_State *dec = new_decoder();
    int32_t capacity = 0;
    EXPECT_EQ(MP2L2_dec_GetSize(&dec, getsize_input, &capacity), 0);
    std::vector<int16_t> out(size_t(capacity) / 2 + GUARD_SAMPLES);
    size_t pos = 0;
    size_t carried = 0;  // bytes_left of the previous call, passed again first
    while (pos < stream.size()) {
        size_t n = carried ? carried : std::min(std::max<size_t>(sizes(), 1), stream.size() - pos);
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
        std::memcpy(chunk.get(), stream.data() + pos, n);
        std::fill(out.begin() + capacity / 2, out.end(), GUARD);
        MP2L2_dec_FrameOutput o{};
        o.buffer = out.data();
        o.sample_rate_hz = d.sample_rate_hz;
        o.num_channels = d.num_channels;
        o.block_align = d.block_align;
        o.bits_per_sample = d.bits_per_sample;
        o.reserved = 0x13572468;
        const int rc = MP2L2_dec_Frame(dec, chunk.get(), int32_t(n), &o);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(o.reserved, 0x13572468);
        EXPECT_LE(o.total_bytes, capacity);
        EXPECT_EQ(o.total_samples * 2, o.total_bytes);
        EXPECT_GE(o.bytes_left, 0);
        EXPECT_LE(size_t(o.bytes_left), n);
        const bool guard_intact =
            std::all_of(out.begin() + capacity / 2, out.end(), [](int16_t s) { return s == GUARD; });
        EXPECT_TRUE(guard_intact) << "MP2L2_dec_Frame wrote beyond its budget of " << capacity << " bytes";
        if (size_t(o.bytes_left) == n && o.frame_count == 0) {
            ADD_FAILURE() << "MP2L2_dec_Frame made no progress on a " << n << "-byte chunk";
            break;
        }
        d.pcm.insert(d.pcm.end(), out.begin(), out.begin() + o.total_bytes / 2);
        d.total_bytes += o.total_bytes;
        d.total_samples += o.total_samples;
        d.frame_count += o.frame_count;
        d.sample_rate_hz = o.sample_rate_hz;
        d.num_channels = o.num_channels;
        d.block_align = o.block_align;
        d.bits_per_sample = o.bits_per_sample;
        ++d.calls;
        pos += n - size_t(o.bytes_left);
        carried = size_t(o.bytes_left);
    }
    MP2L2_dec_deInit(dec);
    return d;
}

// A whole stream decoded with frame reports: through MP2L2_dec in chunks, or through
// MP2L2_dec_Frame with the budget of MP2L2_dec_GetSize(frame_budget_input) when that is not 0, and
// MP2L2_dec_Finish at the end. Each report is checked to point at PCM that the call wrote.
struct Reported {
    Decoded d;
    std::vector<MP2L2_dec_FrameReport> reports;
    std::vector<size_t> pcm_at;  // where each report's PCM begins in d.pcm, in samples
};

inline Reported decode_reporting(const Bytes &stream, const ChunkSizes &sizes, uint32_t frame_budget_input = 0,
                                 size_t min_frame_bytes = 4) {
    struct Sink {
        Reported *r;
        size_t call_start;   // samples of d.pcm before the current call
        int32_t call_bytes;  // bytes reported within the current call
    };
    Reported r;
    Sink sink{&r, 0, 0};
    MP2L2_dec_State *dec = new_decoder();
    auto on_frame = [](void *user, const MP2L2_dec_FrameReport *rep) {
        auto *k = static_cast<Sink *>(user);
        EXPECT_EQ(rep->struct_size, sizeof(MP2L2_dec_FrameReport));
        EXPECT_EQ(rep->pcm_offset, k->call_bytes);  // frames follow each other in the buffer
        EXPECT_EQ(rep->pcm_bytes, rep->disposition == MP2L2DEC_FRAME_SKIPPED ? 0 : 2304 * rep->channels);
        k->call_bytes += rep->pcm_bytes;
        k->r->reports.push_back(*rep);
        k->r->pcm_at.push_back(k->call_start + size_t(rep->pcm_offset) / 2);
    };
    EXPECT_EQ(MP2L2_dec_SetFrameCallback(dec, on_frame, &sink), 0);
    int32_t capacity = 0;
    EXPECT_EQ(MP2L2_dec_GetSize(&dec, frame_budget_input ? frame_budget_input : 4096, &capacity), 0);
    std::vector<int16_t> out(size_t(capacity) / 2);
    auto keep = [&](const int16_t *pcm, int32_t bytes) {
        EXPECT_EQ(bytes, sink.call_bytes);
        r.d.pcm.insert(r.d.pcm.end(), pcm, pcm + bytes / 2);
        r.d.total_bytes += bytes;
        sink.call_start = r.d.pcm.size();
        sink.call_bytes = 0;
    };
    size_t pos = 0;
    size_t carried = 0;
    while (pos < stream.size()) {
        size_t n = carried ? carried : std::min(std::max<size_t>(sizes(), 1), stream.size() - pos);
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
        std::memcpy(chunk.get(), stream.data() + pos, n);
        if (frame_budget_input == 0) {
            out.resize(std::max(out.size(), dec_room_bytes(dec, n, min_frame_bytes) / 2));
            MP2L2_dec_Output o{};
            o.buffer = out.data();
            EXPECT_EQ(MP2L2_dec(dec, chunk.get(), int32_t(n), &o), 0);
            keep(out.data(), o.total_bytes);
            pos += n;
        } else {
            MP2L2_dec_FrameOutput o{};
            o.buffer = out.data();
            EXPECT_EQ(MP2L2_dec_Frame(dec, chunk.get(), int32_t(n), &o), 0);
            keep(out.data(), o.total_bytes);
            pos += n - size_t(o.bytes_left);
            carried = size_t(o.bytes_left);
        }
    }
    for (;;) {
        MP2L2_dec_FrameOutput o{};
        o.buffer = out.data();
        EXPECT_EQ(MP2L2_dec_Finish(dec, &o), 0);
        keep(out.data(), o.total_bytes);
        if (o.frame_count == 0) break;
    }
    MP2L2_dec_deInit(dec);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Comparison figures

struct Diff {
    double snr_db = 0;
    int32_t max_abs = 0;
    double mean = 0;  // mean of (decoded - reference)
    double rms = 0;
    double rms_ac = 0;  // RMS after removing the mean
    double gain = 0;    // least-squares g in decoded = g x reference
    size_t count = 0;
};

inline Diff compare_pcm(const int16_t *got, const int16_t *ref, size_t n) {
    Diff d;
    d.count = n;
    double sum = 0, sum2 = 0, sig = 0, cross = 0;
    for (size_t i = 0; i < n; ++i) {
        const double e = double(got[i]) - double(ref[i]);
        sum += e;
        sum2 += e * e;
        sig += double(ref[i]) * double(ref[i]);
        cross += double(got[i]) * double(ref[i]);
        d.max_abs = std::max(d.max_abs, int32_t(std::abs(int32_t(got[i]) - int32_t(ref[i]))));
    }
    if (n == 0) return d;
    d.mean = sum / double(n);
    d.rms = std::sqrt(sum2 / double(n));
    d.rms_ac = std::sqrt(std::max(0.0, sum2 / double(n) - d.mean * d.mean));
    d.snr_db = sum2 > 0 ? 10.0 * std::log10(sig / sum2) : 999.0;
    d.gain = sig > 0 ? cross / sig : 0.0;
    return d;
}

// Mean squared difference with the decoded signal delayed by `lag` interleaved positions.
inline double mse_at_lag(const Pcm &got, const Pcm &ref, long lag, size_t n) {
    double s = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const long j = long(i) + lag;
        if (j < 0 || size_t(j) >= n) continue;
        const double e = double(got[size_t(j)]) - double(ref[i]);
        s += e * e;
        ++count;
    }
    return count ? s / double(count) : 1e300;
}

}  // namespace mp2l2_test
