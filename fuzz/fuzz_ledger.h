// The fuzz targets' stream-wide checks: the output per input byte, the frame reports against the
// bytes they describe, and the stream state, after every call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "frame/driver.h"
#include "fuzz_input.h"
#include "mp2l2dec.h"
#include "test_hooks.h"

namespace mp2l2_fuzz {

// What one instance has decoded, checked after every call against the stream it is fed (the whole
// stream, in order, so that stream positions index it):
//   - the whole-stream resource figure: however the stream is cut, N consumed bytes complete at most
//     (N + 1) / 4 + 1 frames (the single-call bound of MP2L2_dec over the stream), so the PCM stays
//     within 4608 bytes per 4 input bytes plus one frame;
//   - with reports registered, every report against the bytes it describes: its header is the word
//     at its position, its fields are that header's, every consumed byte lies in a decoded frame,
//     is passed over before the next one or is still held, and the PCM of a call's frames lies back
//     to back and adds up to the call's total_bytes.
class StreamLedger {
public:
    StreamLedger(MP2L2_dec_State *st, const uint8_t *stream, size_t size, bool reports, uint32_t policy = 0)
        : st_(st),
          stream_(stream),
          size_(size),
          reports_(reports),
          policy_(policy) {
        if (reports) require(MP2L2_dec_SetFrameCallback(st, &StreamLedger::on_frame, this) == 0, "callback set");
        require(MP2L2_dec_SetFramePolicy(st, policy) == 0, "policy set");
    }

    void before_call() { call_bytes_ = 0; }

    void after_call(int32_t total_bytes) {
        MP2L2_dec_StreamState s{};
        s.struct_size = sizeof s;
        require(MP2L2_dec_GetStreamState(st_, &s) == 0 && s.struct_size == sizeof s, "MP2L2_dec_GetStreamState");
        require(s.bytes_consumed <= size_, "consumed within the stream", (long long)s.bytes_consumed, (long long)size_);
        require(s.held_bytes == uint64_t(mp2l2::held_bytes(mp2l2::assembly_of(st_))) &&
                    s.held_bytes <= MP2L2DEC_MAX_HELD_BYTES,
                "held bytes", (long long)s.held_bytes, 0);
        pcm_bytes_ += uint64_t(total_bytes);
        const uint64_t most_frames = (s.bytes_consumed + 1) / 4 + 1;
        require(s.frames_decoded <= most_frames, "frames per input byte within the documented figure",
                (long long)s.frames_decoded, (long long)s.bytes_consumed);
        // Skipped frames count in frames_decoded but write nothing.
        require(pcm_bytes_ <= s.frames_decoded * uint64_t(mp2l2::MAX_FRAME_PCM_BYTES) &&
                    (pcm_bytes_ >= s.frames_decoded * 2304 || (policy_ & MP2L2DEC_POLICY_SKIP_FOREIGN) != 0),
                "PCM bytes fit the frames decoded", (long long)pcm_bytes_, (long long)s.frames_decoded);
        if (!reports_) return;
        require(call_bytes_ == total_bytes, "reported PCM adds up to total_bytes", call_bytes_, total_bytes);
        require(s.frames_decoded == frames_, "frames_decoded counts the reports", (long long)s.frames_decoded,
                (long long)frames_);
        require(s.bytes_consumed == next_at_ + s.skipped_bytes + s.held_bytes,
                "every consumed byte decoded, passed over or held", (long long)s.bytes_consumed,
                (long long)(next_at_ + s.skipped_bytes + s.held_bytes));
    }

    uint64_t pcm_bytes() const { return pcm_bytes_; }

private:
    static void MP2L2DEC_CALL on_frame(void *user, const MP2L2_dec_FrameReport *r) {
        static_cast<StreamLedger *>(user)->check(*r);
    }

    void check(const MP2L2_dec_FrameReport &r) {
        require(r.struct_size == sizeof r, "report struct_size", r.struct_size, sizeof r);
        require(r.frame_index == frames_, "frame_index", (long long)r.frame_index, (long long)frames_);
        require(r.position == next_at_ + r.skipped_bytes, "position follows the last frame and the skipped bytes",
                (long long)r.position, (long long)(next_at_ + r.skipped_bytes));
        require(r.position + 4 <= size_, "header within the stream", (long long)r.position, (long long)size_);
        const uint8_t *p = stream_ + r.position;
        const uint32_t h = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        require(r.header == h, "report header is the word at its position", r.header, h);
        require((h & 0xFFE00000u) == 0xFFE00000u, "header sync");
        static constexpr int32_t VERSIONS[4] = {25, 0, 2, 1};
        require(r.version == VERSIONS[(h >> 19) & 3], "version", r.version, (h >> 19) & 3);
        require(r.layer == int32_t(4 - ((h >> 17) & 3)) && r.layer <= 3, "layer", r.layer, 0);
        require(r.bitrate_index == int32_t((h >> 12) & 15) && r.bitrate_index <= 14, "bitrate_index", r.bitrate_index,
                0);
        // Free format: from the measured length, in whole kbit/s (0 for frames of a few bytes).
        require(r.bitrate_index != 0 ? r.bit_rate > 0 : r.bit_rate >= 0 && r.bit_rate % 1000 == 0, "bit_rate",
                r.bit_rate, r.bitrate_index);
        static constexpr int32_t BASE_RATES[3] = {44100, 48000, 32000};
        const uint32_t sr = (h >> 10) & 3;
        require(sr < 3, "sampling index");
        const int32_t shift = r.version == 1 ? 0 : r.version == 2 ? 1 : 2;
        require(r.sample_rate == BASE_RATES[sr] >> shift, "sample_rate", r.sample_rate, 0);
        require(r.mode == int32_t((h >> 6) & 3) && r.mode_extension == int32_t((h >> 4) & 3), "mode fields");
        require(r.channels == (r.mode == 3 ? 1 : 2), "channels", r.channels, r.mode);
        require(r.crc_present == int32_t(((h >> 16) & 1) ^ 1) && r.padding == int32_t((h >> 9) & 1) &&
                    r.private_bit == int32_t((h >> 8) & 1) && r.copyright == int32_t((h >> 3) & 1) &&
                    r.original == int32_t((h >> 2) & 1) && r.emphasis == int32_t(h & 3),
                "header flags");
        if (r.crc_present)
            require(r.crc == (r.crc_stored == r.crc_computed ? MP2L2DEC_CRC_OK : MP2L2DEC_CRC_MISMATCH), "crc status",
                    r.crc, 0);
        else
            require(r.crc == MP2L2DEC_CRC_NONE && r.crc_stored == 0 && r.crc_computed == 0, "no crc", r.crc, 0);
        require(r.announced_bytes >= 1, "announced_bytes", r.announced_bytes, 0);
        require(r.assembled_bytes >= 1 && r.assembled_bytes <= mp2l2::MAX_FRAME_BYTES &&
                    r.assembled_bytes >= std::min(r.announced_bytes, mp2l2::MAX_FRAME_BYTES) &&
                    r.assembled_bytes <= std::max(r.announced_bytes, 4),
                "assembled_bytes: the announced length cut at 1792, at least the header", r.assembled_bytes,
                r.announced_bytes);
        // What the policy made of the frame, and the bits of its audio data.
        const bool foreign = r.layer != 2 || r.version == 0;
        const bool skip = (policy_ & MP2L2DEC_POLICY_SKIP_FOREIGN) != 0 && foreign;
        const int32_t audio_bits = std::max(r.assembled_bytes * 8 - 32 - 16 * r.crc_present, 0);
        require(r.audio_bits == audio_bits, "audio_bits", r.audio_bits, audio_bits);
        require(skip ? r.side_info_bits == 0 && r.sample_bits == 0 : r.side_info_bits > 0 && r.sample_bits >= 0,
                "side_info_bits and sample_bits", r.side_info_bits, r.sample_bits);
        const bool overrun = r.side_info_bits + r.sample_bits > r.audio_bits;
        const int32_t disposition = skip                                                       ? MP2L2DEC_FRAME_SKIPPED
                                    : (policy_ & MP2L2DEC_POLICY_MUTE_OVERRUN) != 0 && overrun ? MP2L2DEC_FRAME_MUTED
                                                                                               : MP2L2DEC_FRAME_DECODED;
        require(r.disposition == disposition, "disposition", r.disposition, disposition);
        require(r.pcm_bytes == (skip ? 0 : 2304 * r.channels), "pcm_bytes", r.pcm_bytes, r.channels);
        require(r.pcm_offset == call_bytes_, "PCM of a call's frames back to back", r.pcm_offset, call_bytes_);
        ++frames_;
        next_at_ = r.position + uint64_t(r.assembled_bytes);
        call_bytes_ += r.pcm_bytes;
    }

    MP2L2_dec_State *st_;
    const uint8_t *stream_;
    size_t size_;
    bool reports_;
    uint32_t policy_;         // the instance's MP2L2DEC_POLICY_* flags
    uint64_t frames_ = 0;     // frames reported
    uint64_t next_at_ = 0;    // position behind the last reported frame
    int32_t call_bytes_ = 0;  // PCM reported in the current call
    uint64_t pcm_bytes_ = 0;  // PCM written over all calls
};

}  // namespace mp2l2_fuzz
