// End-to-end decoding of real encoders' output (twolame, FFmpeg) and of MPEG 2.5 streams, compared
// with FFmpeg's independent Layer II decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "encoders.h"
#include "frame_walker.h"
#include "host_loops.h"
#include "layer2_writer.h"
#include "pcm_compare.h"
#include "programs.h"
#include "test_files.h"

namespace mp2l2_test {
namespace {

// Honest fixed-point rounding stays well inside these (measured against FFmpeg, whose own output is
// rounded too: SNR 59 to 62 dB, RMS after removing the mean 3.2 to 4.5 LSB, largest difference
// below 30 LSB; the rounding leaves a mean of about -5.5 LSB, which sets the SNR). A wrong allocation or quantiser
// table, a swapped channel or a block shifted by 32 samples costs tens of dB and thousands of LSB.
constexpr double MIN_SNR_DB = 50.0;
constexpr double MAX_RMS_AC_LSB = 6.0;
constexpr int32_t MAX_DIFF_LSB = 48;

bool tools_present(const std::vector<std::string> &names, std::string *missing) {
    for (const std::string &n : names)
        if (!have_program(n)) {
            *missing = n;
            return false;
        }
    return true;
}

// Compares our decode with the reference over our length: figures printed, bounds asserted, and the
// difference must be smallest without delay (a shifted output would fit better at another lag).
void expect_close(const Pcm &ours, const Pcm &ref, int32_t channels, const std::string &what) {
    ASSERT_LE(ours.size(), ref.size()) << what;
    ASSERT_GT(ours.size(), 0u) << what;
    const Diff d = compare_pcm(ours.data(), ref.data(), ours.size());
    std::printf("[ figures  ] %-36s SNR %5.1f dB, max diff %3d, mean %+.2f, RMS after mean %.2f LSB\n", what.c_str(),
                d.snr_db, d.max_abs, d.mean, d.rms_ac);
    EXPECT_GE(d.snr_db, MIN_SNR_DB) << what;
    EXPECT_LT(d.rms_ac, MAX_RMS_AC_LSB) << what;
    EXPECT_LE(d.max_abs, MAX_DIFF_LSB) << what;
    const size_t n = std::min<size_t>(ours.size(), 48000);
    const double at_zero = mse_at_lag(ours, ref, 0, n);
    for (long lag : {-1152L, -64L, -32L, -2L, -1L, 1L, 2L, 32L, 64L, 1152L}) {
        const long shift = lag * channels;
        EXPECT_LT(at_zero, mse_at_lag(ours, ref, shift, n)) << what << ": fits better delayed by " << lag;
    }
}

std::string case_name(const testing::TestParamInfo<EncodeRecipe> &info) { return recipe_name(info.param); }

EncodeRecipe twolame(int32_t rate, char mode, int32_t kbps, bool crc, bool padding = false) {
    EncodeRecipe s;
    s.rate = rate;
    s.mode = mode;
    s.channels = mode == 'm' ? 1 : 2;
    s.kbps = kbps;
    s.crc = crc;
    s.padding = padding;
    return s;
}

EncodeRecipe ffmpeg_enc(int32_t rate, int32_t channels, int32_t kbps) {
    EncodeRecipe s;
    s.encoder = "ffmpeg";
    s.rate = rate;
    s.channels = channels;
    s.mode = channels == 1 ? 'm' : 's';
    s.kbps = kbps;
    return s;
}

std::vector<EncodeRecipe> mpeg1_cases() {
    std::vector<EncodeRecipe> v;
    for (int32_t rate : {32000, 44100, 48000}) {
        const bool pad = rate == 44100;  // only the 44.1 kHz family needs padding
        // The lowest and highest rate that each mode allows in Layer II; CRC alternates.
        v.push_back(twolame(rate, 's', 64, true, pad));
        v.push_back(twolame(rate, 's', 384, false, pad));
        v.push_back(twolame(rate, 'j', 64, false, pad));
        v.push_back(twolame(rate, 'j', 384, true, pad));
        v.push_back(twolame(rate, 'd', 64, true, pad));
        v.push_back(twolame(rate, 'd', 384, false, pad));
        v.push_back(twolame(rate, 'm', 32, false, pad));
        v.push_back(twolame(rate, 'm', 192, true, pad));
    }
    v.push_back(twolame(44100, 's', 192, false, false));  // every frame 626 bytes
    v.push_back(ffmpeg_enc(44100, 2, 192));
    v.push_back(ffmpeg_enc(48000, 1, 64));
    v.push_back(ffmpeg_enc(32000, 2, 384));
    return v;
}

std::vector<EncodeRecipe> lsf_cases() {
    std::vector<EncodeRecipe> v;
    for (int32_t rate : {16000, 22050, 24000}) {
        const bool pad = rate == 22050;
        v.push_back(twolame(rate, 'm', 8, false, pad));
        v.push_back(twolame(rate, 's', 8, true, pad));
        v.push_back(twolame(rate, 'j', 160, true, pad));
        v.push_back(twolame(rate, 'm', 160, false, pad));
        v.push_back(twolame(rate, 'd', 64, false, pad));
    }
    v.push_back(ffmpeg_enc(22050, 2, 64));
    v.push_back(ffmpeg_enc(16000, 1, 32));
    return v;
}

class EncodedStream : public testing::TestWithParam<EncodeRecipe> {};

// Frame count, sampling frequency and channel count as the encoder wrote them; PCM close to FFmpeg's.
TEST_P(EncodedStream, DecodesLikeAnIndependentDecoder) {
    const EncodeRecipe &s = GetParam();
    std::string missing;
    if (!tools_present({s.encoder, "ffmpeg"}, &missing)) MP2L2_SKIP_OR_FAIL(missing + " is not installed");
    const std::optional<Bytes> stream = encode(s);
    ASSERT_TRUE(stream) << s.encoder << " failed for " << recipe_name(s);
    const std::vector<WalkedFrame> frames = walk_frames(*stream);
    ASSERT_GT(frames.size(), 10u);
    const ReferenceHeader &h = frames[0].header;
    EXPECT_EQ(h.sample_rate, s.rate);
    EXPECT_EQ(h.channels, s.channels);

    const Decoded d = decode_whole(*stream);
    EXPECT_EQ(d.total_bytes, int64_t(frames.size()) * 2304 * s.channels);
    EXPECT_EQ(d.sample_rate_hz, s.rate);
    EXPECT_EQ(d.num_channels, s.channels);
    EXPECT_EQ(d.block_align, 2 * s.channels);
    EXPECT_EQ(d.bits_per_sample, 16);

    const std::optional<Pcm> ref = ffmpeg_decode(*stream, recipe_name(s));
    ASSERT_TRUE(ref) << "ffmpeg could not decode " << recipe_name(s);
    expect_close(d.pcm, *ref, s.channels, recipe_name(s));
}

INSTANTIATE_TEST_SUITE_P(Mpeg1, EncodedStream, testing::ValuesIn(mpeg1_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Mpeg2, EncodedStream, testing::ValuesIn(lsf_cases()), case_name);

// Free format: twolame's free-format frames decode exactly like the same frames re-headed with the
// fixed bit-rate index of their rate. Once the first frame is measured, every later frame is framed
// by that length, the last one included.
// twolame codes some free-format streams against another allocation table than the standard gives
// for their rate (here at 32 and 44.1 kHz; every decoder, FFmpeg's and mpg123's included, turns them
// into noise), so those are checked for framing and for equality with the re-headed stream only.
struct FreeCase {
    EncodeRecipe recipe;
    uint32_t bitrate_index;
    bool content_fits_rate;
};

void PrintTo(const FreeCase &c, std::ostream *os) { *os << recipe_name(c.recipe); }

class StreamFreeFormatEncoded : public testing::TestWithParam<FreeCase> {};

TEST_P(StreamFreeFormatEncoded, DecodesLikeTheSameFramesAtFixedRate) {
    const FreeCase &c = GetParam();
    std::string missing;
    if (!tools_present({"twolame", "ffmpeg"}, &missing)) MP2L2_SKIP_OR_FAIL(missing + " is not installed");
    EncodeRecipe s = c.recipe;
    s.free_format = true;
    const std::optional<Bytes> stream = encode(s);
    ASSERT_TRUE(stream);
    const std::vector<WalkedFrame> frames = walk_free_format(*stream);
    ASSERT_GT(frames.size(), 10u);
    ASSERT_EQ(frames[0].header.bitrate_kbps, 0) << "not a free-format stream";

    const Bytes fixed = rehead(*stream, frames, ~0x0000F000u, c.bitrate_index << 12);
    // The re-headed stream must frame the same way: its fixed lengths equal the measured ones.
    const std::vector<WalkedFrame> fixed_frames = walk_frames(fixed);
    ASSERT_GE(fixed_frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(fixed_frames[i].length, frames[i].length) << "frame " << i;

    const Decoded free_dec = decode_whole(*stream);
    const Decoded fixed_dec = decode_whole(fixed);
    EXPECT_EQ(free_dec.total_bytes, int64_t(frames.size()) * 2304 * s.channels);
    EXPECT_EQ(free_dec.sample_rate_hz, s.rate);
    EXPECT_EQ(free_dec.num_channels, s.channels);
    ASSERT_LE(free_dec.pcm.size(), fixed_dec.pcm.size());
    EXPECT_TRUE(std::equal(free_dec.pcm.begin(), free_dec.pcm.end(), fixed_dec.pcm.begin()))
        << "free-format PCM differs from the fixed-rate PCM of the same frames";

    if (!c.content_fits_rate) return;
    const std::optional<Pcm> ref = ffmpeg_decode(fixed, recipe_name(s) + "_fixed");
    ASSERT_TRUE(ref);
    expect_close(fixed_dec.pcm, *ref, s.channels, recipe_name(s) + " re-headed");
}

std::string free_name(const testing::TestParamInfo<FreeCase> &info) { return recipe_name(info.param.recipe); }

INSTANTIATE_TEST_SUITE_P(Twolame, StreamFreeFormatEncoded,
                         testing::Values(FreeCase{twolame(48000, 's', 192, false), 10, true},
                                         FreeCase{twolame(32000, 'm', 64, true), 4, false},
                                         FreeCase{twolame(44100, 'j', 128, false, true), 8, false},
                                         FreeCase{twolame(24000, 's', 96, false), 10, true}),
                         free_name);

// MPEG 2.5, which no common encoder writes: twolame's MPEG-2 frames re-headed with the version bits of
// MPEG 2.5 and half the bit rate keep their length and audio data, so they must decode to the same
// PCM at half the sampling frequency, and FFmpeg agrees.
struct Mpeg25Case {
    EncodeRecipe recipe;  // the MPEG-2 stream
    uint32_t half_index;  // bit-rate index of half its rate
};

void PrintTo(const Mpeg25Case &c, std::ostream *os) { *os << recipe_name(c.recipe); }

class StreamMpeg25FromMpeg2 : public testing::TestWithParam<Mpeg25Case> {};

TEST_P(StreamMpeg25FromMpeg2, DecodesLikeTheMpeg2Frames) {
    const Mpeg25Case &c = GetParam();
    std::string missing;
    if (!tools_present({"twolame", "ffmpeg"}, &missing)) MP2L2_SKIP_OR_FAIL(missing + " is not installed");
    const std::optional<Bytes> mpeg2 = encode(c.recipe);
    ASSERT_TRUE(mpeg2);
    const std::vector<WalkedFrame> frames = walk_frames(*mpeg2);
    ASSERT_GT(frames.size(), 10u);
    const Bytes mpeg25 = rehead(*mpeg2, frames, ~0x0010F000u, c.half_index << 12);
    const std::vector<WalkedFrame> frames25 = walk_frames(mpeg25);
    ASSERT_EQ(frames25.size(), frames.size());
    EXPECT_EQ(frames25[0].header.version, 25);
    EXPECT_EQ(frames25[0].header.sample_rate, c.recipe.rate / 2);

    const Decoded d2 = decode_whole(*mpeg2);
    const Decoded d25 = decode_whole(mpeg25);
    EXPECT_EQ(d25.sample_rate_hz, c.recipe.rate / 2);
    EXPECT_EQ(d25.num_channels, c.recipe.channels);
    EXPECT_EQ(d25.total_bytes, int64_t(frames.size()) * 2304 * c.recipe.channels);
    EXPECT_EQ(d25.pcm, d2.pcm);

    const std::optional<Pcm> ref = ffmpeg_decode(mpeg25, recipe_name(c.recipe) + "_25");
    ASSERT_TRUE(ref);
    expect_close(d25.pcm, *ref, c.recipe.channels, recipe_name(c.recipe) + " as MPEG 2.5");
}

std::string mpeg25_name(const testing::TestParamInfo<Mpeg25Case> &info) { return recipe_name(info.param.recipe); }

INSTANTIATE_TEST_SUITE_P(Twolame, StreamMpeg25FromMpeg2,
                         testing::Values(Mpeg25Case{twolame(16000, 's', 64, true), 4},         // 8 kHz, 32 kbit/s
                                         Mpeg25Case{twolame(22050, 'm', 16, false, true), 1},  // 11.025 kHz, 8
                                         Mpeg25Case{twolame(24000, 'j', 160, false), 9}),      // 12 kHz, 80
                         mpeg25_name);

// MPEG 2.5 frames from the test's own writer at the three frequencies, including the 2880-byte frame
// (160 kbit/s at 8 kHz) that the decoder cuts at 1792 bytes: the cut frames decode exactly like the
// same audio data in frames short enough to be held whole, and FFmpeg agrees with them.
TEST(StreamMpeg25Writer, CutFramesDecodeLikeWholeOnes) {
    if (!have_program("ffmpeg")) MP2L2_SKIP_OR_FAIL("ffmpeg is not installed");
    Rng rng(test_seed(2025));
    struct Case {
        int32_t sr_index, mode, long_index, short_index, long_len, short_len;
    };
    // long_len: the frame length at bit-rate index long_index (cut when above 1792).
    const Case cases[] = {
        {2, 0, 14, 8, 2880, 1152},  // 8 kHz stereo: 160 kbit/s cut, 64 kbit/s whole
        {0, 3, 14, 8, 2089, 835},   // 11.025 kHz single channel (no padding)
        {1, 1, 13, 8, 1728, 768},   // 12 kHz joint stereo, 144 kbit/s held whole
    };
    for (const Case &c : cases) {
        HeaderFields lh{25, 2, c.long_index, c.sr_index, c.sr_index == 1, 0, c.mode, 1};
        HeaderFields sh = lh;
        sh.bitrate_index = c.short_index;
        ASSERT_EQ(reference_header(header_word(lh)).length, c.long_len);
        ASSERT_EQ(reference_header(header_word(sh)).length, c.short_len);
        const int32_t channels = c.mode == 3 ? 1 : 2;
        Bytes long_stream, short_stream;
        for (int i = 0; i < 12; ++i) {
            const int32_t room = (c.short_len - 4 - (sh.crc ? 2 : 0)) * 8;
            const AudioContent a = random_content(4, channels, bound_for(sh, 4), room, rng);
            const Bytes lf = write_frame(lh, a, c.long_len);
            const Bytes sf = write_frame(sh, a, c.short_len);
            long_stream.insert(long_stream.end(), lf.begin(), lf.end());
            short_stream.insert(short_stream.end(), sf.begin(), sf.end());
        }
        const Decoded dl = decode_whole(long_stream);
        const Decoded ds = decode_whole(short_stream);
        EXPECT_EQ(dl.total_bytes, 12 * 2304 * channels) << "sr_index " << c.sr_index;
        EXPECT_EQ(dl.sample_rate_hz, reference_header(header_word(lh)).sample_rate);
        EXPECT_EQ(dl.num_channels, channels);
        EXPECT_EQ(dl.pcm, ds.pcm) << "sr_index " << c.sr_index;
        const std::string stem = "writer25_" + std::to_string(c.sr_index);
        const std::optional<Pcm> ref = ffmpeg_decode(short_stream, stem);
        ASSERT_TRUE(ref);
        expect_close(ds.pcm, *ref, channels, stem);
    }
}

}  // namespace
}  // namespace mp2l2_test
