// Compliance streams with the reference decoder's PCM: every stream of the vectors folder decoded in
// both arithmetics and scored against its reference over the decoded length, in LSB of 16-bit PCM.
// The table goes to MP2L2DEC_COMPLIANCE_REPORT, or compliance.md next to the test binary, and to
// stdout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "frame_walker.h"
#include "host_loops.h"
#include "pcm_compare.h"
#include "test_files.h"

namespace mp2l2_test {
namespace {

namespace fs = std::filesystem;

// Bounds of the legacy arithmetic that a wrong table, a lost or shifted block or a swapped channel
// breaks at once, and that its rounding meets with margin. The rounding leaves a small negative
// offset, so the RMS bound applies after removing the mean; the raw RMS is reported.
constexpr double MAX_GAIN_ERROR = 0.001;
constexpr double MAX_RMS_AC_LSB = 4.6;
constexpr double MAX_OFFSET_LSB = 8.0;
constexpr int32_t MAX_DIFF_LSB = 40;

// The accurate arithmetic differs from the reference decoder's high precision only where a sample
// lies within a rounding error of a half: by at most 1 LSB, in a small share of the samples, with
// no offset.
constexpr double ACCURATE_MAX_RMS_LSB = 0.1;
constexpr int32_t ACCURATE_MAX_DIFF_LSB = 1;
constexpr double ACCURATE_MAX_OFFSET_LSB = 0.05;

// ISO/IEC 11172-4 accuracy classes, in LSB of 16-bit PCM (full scale 2^15 LSB): full accuracy is
// an RMS difference below 2^-15 / sqrt(12) of full scale with no difference above 2^-14 of it,
// limited accuracy an RMS difference below 2^-11 / sqrt(12).
const char *iso_accuracy(const Diff &d) {
    if (d.rms < 1.0 / std::sqrt(12.0) && d.max_abs <= 2) return "full";
    if (d.rms < 16.0 / std::sqrt(12.0)) return "limited";
    return "neither";
}

// Streams whose reference output does not apply: they carry Layer I and Layer III headers, which
// the decoder frames by their own length rules but decodes as Layer II.
const std::set<std::string> FRAMING_ONLY = {"ILL2_layer1", "ILL2_layer3"};

fs::path report_path() {
    if (const char *p = std::getenv("MP2L2DEC_COMPLIANCE_REPORT")) return p;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("compliance.md") : exe.parent_path() / "compliance.md";
}

std::string fmt(const char *f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The table gives both arithmetics side by side: mean, RMS, RMS after removing the mean, largest
// difference and ISO/IEC 11172-4 class of each.
TEST(StreamCompliance, EveryVectorMatchesItsReference) {
    const fs::path dir = MP2L2DEC_VECTORS_DIR;
    std::vector<fs::path> streams;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".bit") streams.push_back(e.path());
    if (ec || streams.empty()) MP2L2_SKIP_OR_FAIL("no compliance vectors in " + dir.string());
    std::sort(streams.begin(), streams.end());

    std::ostringstream table;
    table << "| stream | frames | rate (Hz) | channels | legacy: mean | RMS | RMS after mean | max | ISO/IEC 11172-4 "
             "| accurate: mean | RMS | max | ISO/IEC 11172-4 |\n"
          << "|---|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---|\n";
    for (const fs::path &bit : streams) {
        const std::string name = bit.stem().string();
        const Bytes stream = read_file(bit);
        const Decoded d = decode_whole(stream, 4);
        ASSERT_GT(d.num_channels, 0) << name << ": nothing decoded";
        const int64_t frame_bytes = 2304 * int64_t(d.num_channels);
        const int64_t frames = d.total_bytes / frame_bytes;
        EXPECT_EQ(d.total_bytes % frame_bytes, 0) << name;
        // The decoder frames the stream as an independent walk by the standard's length rules does.
        const std::vector<WalkedFrame> walked = walk_frames(stream);
        EXPECT_EQ(frames, int64_t(walked.size())) << name;
        // And the result does not depend on the chunking.
        EXPECT_EQ(decode_with_dec(stream, fixed_chunks(1)).pcm, d.pcm) << name;
        Decoded accurate;
        {
            ArithmeticScope scope(MP2L2DEC_ARITHMETIC_ACCURATE);
            accurate = decode_whole(stream, 4);
        }
        EXPECT_EQ(accurate.total_bytes, d.total_bytes) << name;

        table << "| " << name << " | " << frames << " | " << d.sample_rate_hz << " | " << d.num_channels << " | ";
        const fs::path ref_path = fs::path(bit).replace_extension(".pcm");
        if (FRAMING_ONLY.count(name) || !fs::exists(ref_path)) {
            table << "framing only | | | | | | | | |\n";
            continue;
        }
        const Pcm ref = pcm_from_bytes(read_file(ref_path));
        ASSERT_GE(ref.size(), d.pcm.size()) << name << ": reference shorter than the decode";
        const Diff diff = compare_pcm(d.pcm.data(), ref.data(), d.pcm.size());
        const Diff acc = compare_pcm(accurate.pcm.data(), ref.data(), accurate.pcm.size());
        table << fmt("%+.2f", diff.mean) << " | " << fmt("%.2f", diff.rms) << " | " << fmt("%.2f", diff.rms_ac) << " | "
              << diff.max_abs << " | " << iso_accuracy(diff) << " | " << fmt("%+.3f", acc.mean) << " | "
              << fmt("%.3f", acc.rms) << " | " << acc.max_abs << " | " << iso_accuracy(acc) << " |\n";
        EXPECT_NEAR(diff.gain, 1.0, MAX_GAIN_ERROR) << name;
        EXPECT_LT(diff.rms_ac, MAX_RMS_AC_LSB) << name;
        EXPECT_LT(std::fabs(diff.mean), MAX_OFFSET_LSB) << name;
        EXPECT_LT(diff.max_abs, MAX_DIFF_LSB) << name;
        EXPECT_LE(acc.rms, ACCURATE_MAX_RMS_LSB) << name << ", accurate";
        EXPECT_LE(acc.max_abs, ACCURATE_MAX_DIFF_LSB) << name << ", accurate";
        EXPECT_LE(std::fabs(acc.mean), ACCURATE_MAX_OFFSET_LSB) << name << ", accurate";
        EXPECT_STREQ(iso_accuracy(acc), "full") << name << ", accurate";
    }
    const std::string text = table.str();
    std::printf("%s", text.c_str());
    const fs::path out = report_path();
    std::ofstream(out) << text;
    std::printf("[ report   ] %s\n", out.string().c_str());
}

}  // namespace
}  // namespace mp2l2_test
