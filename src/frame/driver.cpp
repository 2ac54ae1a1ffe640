// The frame driver (driver.h): the frame policy, the audio data's bits, the decoding of one
// complete frame by the instance's kernels, the report and the callback.
#include "frame/driver.h"

#include <cstring>

#include "bitstream/bitreader.h"
#include "frame/report.h"
#include "instance.h"
#include "layer2/audio_bits.h"
#include "synth/synthesis.h"

namespace mp2l2 {

namespace {

// Decodes the complete frame held in the area into pcm (room for 1152 x channels samples); with
// `mute`, its audio data is read and then replaced by silence. Returns channels x 2304, the bytes
// written.
int32_t decode_frame(MP2L2_dec_State *st, int16_t *pcm, bool mute) {
    const FrameKernels &kernels = st->kernels;
    const Assembler &a = st->assembly;
    // A frame shorter than its header (a degenerate free-format measurement) gives a negative
    // length and so an empty reader: it decodes from zero bits.
    BitReader reader;
    bitreader_init(&reader, a.frame_start + 4, assembled(a) * 8 - 32);
    if (st->header.crc_present) (void)read_bits(&reader, 16);  // the CRC word is stepped over, not checked
    const int32_t blocks = kernels.audio_data(&reader, st->header, st->subband_samples);
    const int32_t channels = st->header.channels;
    // Silence into the synthesis: the frames before it ring out as they would into a quiet frame.
    if (mute) std::memset(st->subband_samples, 0, sizeof st->subband_samples);
    // Channel 0's blocks all come before channel 1's: the one rounding remainder passes from the
    // last sample of channel 0 to the first of channel 1, and on to the next frame.
    kernels.synthesis(synth_job(st->synth, st->subband_samples[0], blocks, channels, pcm));
    return channels * blocks * 64;
}

// Frames that the skip policy leaves out: Layer I, Layer III, and the reserved version bits 01.
inline bool skipped_by_policy(const MP2L2_dec_State *st) {
    return (st->settings.policy & MP2L2DEC_POLICY_SKIP_FOREIGN) != 0 &&
           (st->header.layer != 2 || st->header.version == 0);
}

// PCM bytes that the frame in the area writes when it is decoded.
inline int32_t pcm_bytes_of_ready_frame(const MP2L2_dec_State *st) {
    return skipped_by_policy(st) ? 0 : 2304 * st->header.channels;
}

// The frame callback, under the host's floating-point environment, with every export on this
// instance refused while it runs.
void call_back(MP2L2_dec_State *st, Feed &f, const MP2L2_dec_FrameReport &r) {
    f.env->as_host([&] {
        st->in_callback = 1;
        st->settings.frame_callback(st->settings.callback_user, &r);
        st->in_callback = 0;
    });
}

// Decodes (or, by the policy, skips) the frame in the area, reports it when asked and hands the
// area back to the assembler. Returns the PCM bytes written: 0 for a skipped frame.
int32_t complete_frame(MP2L2_dec_State *st, Feed &f) {
    const FrameHeader &header = st->header;
    Assembler &a = st->assembly;
    const bool reporting = st->settings.frame_callback != nullptr;
    const bool skip = skipped_by_policy(st);
    const bool mute_overrun = (st->settings.policy & MP2L2DEC_POLICY_MUTE_OVERRUN) != 0;
    const int32_t crc_bits = header.crc_present ? 16 : 0;
    const int32_t audio_bits = assembled(a) * 8 - 32 - crc_bits;
    AudioDataBits needed{0, 0};
    if (!skip && (reporting || mute_overrun))
        needed = layer2_audio_bits(header, a.frame_start + 4 + crc_bits / 8, audio_bits);
    const bool overrun = needed.side_info + needed.samples > (audio_bits > 0 ? audio_bits : 0);
    const bool mute = mute_overrun && overrun;
    const int32_t rc = skip ? 0 : decode_frame(st, f.out, mute);
    if (reporting) {
        MP2L2_dec_FrameReport r = frame_report(header, a, int32_t(f.out - f.buffer) * 2, rc);
        r.disposition = skip ? MP2L2DEC_FRAME_SKIPPED : mute ? MP2L2DEC_FRAME_MUTED : MP2L2DEC_FRAME_DECODED;
        r.audio_bits = audio_bits > 0 ? audio_bits : 0;
        r.side_info_bits = needed.side_info;
        r.sample_bits = needed.samples;
        call_back(st, f, r);
    }
    frame_taken(a);
    f.out += rc / 2;
    return rc;
}

}  // namespace

int32_t run_pass(MP2L2_dec_State *st, Feed &f, int64_t room) {
    assembly_step(st->assembly, st->header, f.in);
    if (!frame_ready(st->assembly)) return 0;
    if (pcm_bytes_of_ready_frame(st) > room) return NO_ROOM;
    return complete_frame(st, f);
}

int32_t complete_measurement_at_end(MP2L2_dec_State *st, Feed &f) {
    complete_measurement_at_end(st->assembly, st->header);
    return complete_frame(st, f);
}

}  // namespace mp2l2
