// Parts of mp2dec tested directly: the WAV and RF64 headers (more than 4 GiB of data cannot go
// through the program in a test, so a sparse file of that size stands in for the data and
// libsndfile reads the header back), the output names, and the cores the default -j counts.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <sched.h>
#include <sys/wait.h>

#include "job.h"
#include "options.h"
#include "wav_writer.h"

namespace {

namespace fs = std::filesystem;

uint32_t le32(const std::vector<uint8_t> &b, size_t i) {
    // Each byte is widened before its shift, since a plain uint8_t becomes a signed int and a byte
    // of 0x80 or more would overflow at << 24. Indexes are unchecked, so callers confirm the
    // vector's size first.
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
}
// The upper half must be 64 bits wide before it moves up, because shifting a 32-bit value by 32 is
// undefined.
uint64_t le64(const std::vector<uint8_t> &b, size_t i) { return le32(b, i) | uint64_t(le32(b, i + 4)) << 32; }
std::string id(const std::vector<uint8_t> &b, size_t i) {
    return std::string(b.begin() + long(i), b.begin() + long(i) + 4);
}

// The file header's size is fixed (80 bytes), so a RIFF header can become RF64 in place.
constexpr uint64_t HEADER = 80;
// The RIFF size field counts everything after its own 8 bytes, so 72 header bytes share its 32
// bits with the data. The largest data size is 4294967295 - 72 = 4294967223.
constexpr uint64_t LARGEST_RIFF_DATA = 0xFFFFFFFFull - (HEADER - 8);

struct HeaderCase {
    uint64_t data_bytes;
    int32_t channels, rate;
    bool rf64;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HeaderCase.
void PrintTo(const HeaderCase &c, std::ostream *os) {
    *os << c.data_bytes << " bytes, " << c.channels << " ch, " << c.rate << " Hz";
}

class WavHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeader, FieldsAndRf64Threshold) {
    const HeaderCase c = GetParam();
    const std::vector<uint8_t> h = mp2dec::wav_header(c.channels, c.rate, c.data_bytes, false);
    // An ASSERT, because the checks below read up to byte 79 of the vector.
    ASSERT_EQ(h.size(), HEADER);
    EXPECT_EQ(id(h, 0), c.rf64 ? "RF64" : "RIFF");
    EXPECT_EQ(le32(h, 4), c.rf64 ? 0xFFFFFFFFu : uint32_t(c.data_bytes + HEADER - 8));
    EXPECT_EQ(id(h, 8), "WAVE");
    // Both chunks carry 28 bytes, so "fmt " starts at 12 + 8 + 28 = 48 in either form and nothing
    // behind it moves.
    EXPECT_EQ(id(h, 12), c.rf64 ? "ds64" : "JUNK");
    EXPECT_EQ(le32(h, 16), 28u);
    if (c.rf64) {
        EXPECT_EQ(le64(h, 20), c.data_bytes + HEADER - 8);
        EXPECT_EQ(le64(h, 28), c.data_bytes);
        // The count is in sample frames of 2 bytes per channel: 5 GiB of stereo is 5368709120 / 4
        // = 1342177280.
        EXPECT_EQ(le64(h, 36), c.data_bytes / uint64_t(2 * c.channels));
    }
    EXPECT_EQ(id(h, 48), "fmt ");
    EXPECT_EQ(le32(h, 52), 16u);
    // Two 16-bit fields are compared as one word, PCM tag 1 low and channels high: stereo gives
    // 0x00020001.
    EXPECT_EQ(le32(h, 56), 1u | uint32_t(c.channels) << 16);
    EXPECT_EQ(le32(h, 60), uint32_t(c.rate));
    EXPECT_EQ(le32(h, 64), uint32_t(c.rate * 2 * c.channels));
    // Again two fields in one word, bytes per frame low and bits per sample high: stereo gives
    // 0x00100004.
    EXPECT_EQ(le32(h, 68), uint32_t(2 * c.channels) | 16u << 16);
    EXPECT_EQ(id(h, 72), "data");
    EXPECT_EQ(le32(h, 76), c.rf64 ? 0xFFFFFFFFu : uint32_t(c.data_bytes));
}

// The limit itself is no multiple of 4, so -3 and +1 are the neighbouring whole stereo frames
// around it. 4294967220 + 72 still fits in 32 bits, while 4294967224 + 72 is exactly 2^32 and
// needs RF64.
INSTANTIATE_TEST_SUITE_P(Sizes, WavHeader,
                         ::testing::Values(HeaderCase{0, 2, 44100, false}, HeaderCase{4608, 1, 8000, false},
                                           HeaderCase{LARGEST_RIFF_DATA - 3, 2, 48000, false},
                                           HeaderCase{LARGEST_RIFF_DATA + 1, 2, 48000, true},
                                           HeaderCase{5ull << 30, 2, 44100, true},
                                           HeaderCase{5ull << 30, 1, 22050, true}));

TEST(WavHeader, StreamingHeaderMarksSizesUnknown) {
    const std::vector<uint8_t> h = mp2dec::wav_header(2, 44100, 0, true);
    // Without the 36-byte reserved chunk (8 + 28) the header shrinks from 80 to 44 bytes, and
    // "data" moves from 72 to 36.
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(id(h, 0), "RIFF");
    EXPECT_EQ(le32(h, 4), 0xFFFFFFFFu);
    EXPECT_EQ(id(h, 36), "data");
    EXPECT_EQ(le32(h, 40), 0xFFFFFFFFu);
}

// libsndfile reads the headers back with more than 4 GiB behind them: a sparse file takes no room.
TEST(WavHeader, SndfileReadsRf64AndRiffBack) {
    const fs::path dir = fs::temp_directory_path();
    struct Case {
        uint64_t data;
        int major;
    };
    for (const Case c : {Case{5ull << 30, SF_FORMAT_RF64}, Case{1ull << 20, SF_FORMAT_WAV}}) {
        std::string path = (dir / "mp2dec-rf64-XXXXXX").string();
        // mkstemp replaces the X's in place, so path holds the real name afterwards.
        const int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> h = mp2dec::wav_header(2, 48000, c.data, false);
        ASSERT_EQ(write(fd, h.data(), h.size()), ssize_t(h.size()));
        const bool sized = ftruncate(fd, off_t(HEADER + c.data)) == 0;
        close(fd);
        // GTEST_SKIP returns from the test, so the file has to be removed before it.
        if (!sized) {
            unlink(path.c_str());
            GTEST_SKIP() << "no sparse file of " << c.data << " bytes here";
        }
        SF_INFO info{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
        // An EXPECT, so that a failed open still reaches the unlink below.
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        if (f != nullptr) {
            EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(info.samplerate, 48000);
            EXPECT_EQ(uint64_t(info.frames), c.data / 4);
            sf_close(f);
        }
        unlink(path.c_str());
    }
}

TEST(OutputNames, DefaultAndSplit) {
    using mp2dec::Format;
    struct Case {
        const char *in;
        Format f;
        const char *out;
    };
    // Only the last extension is replaced, a dot in a folder name or at the start of a file name
    // does not count as one, and ".decoded" keeps the output from taking the input's name,
    // whatever its case.
    for (const Case c : {Case{"a.mp2", Format::wav, "a.wav"}, Case{"dir.x/a", Format::wav, "dir.x/a.wav"},
                         Case{"a.b.MP2", Format::raw, "a.b.raw"}, Case{"a.WAV", Format::wav, "a.decoded.wav"},
                         Case{"a.raw", Format::raw, "a.decoded.raw"}, Case{".hidden", Format::wav, ".hidden.wav"}})
        EXPECT_EQ(mp2dec::default_output(c.in, c.f), c.out) << c.in;
    EXPECT_EQ(mp2dec::split_name("x/lang.wav", "left"), "x/lang.left.wav");
    EXPECT_EQ(mp2dec::split_name("x.y/lang", "right"), "x.y/lang.right");
}

TEST(OutputNames, Segments) {
    // The index counts from 0 but names count from 1: the first segment keeps the plain name and
    // index 1 becomes ".2".
    EXPECT_EQ(mp2dec::segment_name("x/prog.wav", 0), "x/prog.wav");
    EXPECT_EQ(mp2dec::segment_name("x/prog.wav", 1), "x/prog.2.wav");
    EXPECT_EQ(mp2dec::output_paths("prog.wav", true, 2),
              (std::vector<std::string>{"prog.3.left.wav", "prog.3.right.wav"}));
}

// The default -j follows the CPU affinity: a process allowed one core counts one, whatever the
// machine has (tried in a child, so that the test process keeps its own affinity).
TEST(Cores, FollowTheAffinity) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the parent. Status 1 means a wrong count, 2 that the affinity could not be set.
        _exit(mp2dec::usable_cores() == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(mp2dec::usable_cores(), unsigned(CPU_COUNT(&mine)));
}

}  // namespace
