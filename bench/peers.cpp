// The established decoders, used as black boxes through their public interfaces, each in the
// configuration a host would pick for speed with 16-bit output. Conversion to 16-bit interleaved
// PCM is part of the measured work wherever a decoder delivers another format.
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <mad.h>
#include <mpg123.h>
}

#include "alloc_hook.h"
#include "decoders.h"

namespace bench {

// ---- libmpg123: the default (fastest) decoder for this CPU, output fixed to 16-bit at the
// stream's own rate and channel count, fed through its feeder interface.

std::string mpg123_decoder_name() {
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    std::string name = mh ? mpg123_current_decoder(mh) : "?";
    if (mh) mpg123_delete(mh);
    return name;
}

DecodeResult decode_mpg123(const StreamData &s, Sink &sink) {
    DecodeResult r;
    mpg123_init();
    int err = 0;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) {
        r.error = "mpg123_new failed";
        return r;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    mpg123_format(mh, s.rate, s.channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(mh) != MPG123_OK) {
        r.error = "mpg123_open_feed failed";
        mpg123_delete(mh);
        return r;
    }
    std::vector<int16_t> pcm(1152 * 2 * 16);
    const size_t cap = pcm.size() * sizeof(int16_t);
    {
        AllocScope scope;
        for (size_t at = 0; at < s.size && r.error.empty(); at += CHUNK_BYTES) {
            const size_t n = s.size - at < CHUNK_BYTES ? s.size - at : CHUNK_BYTES;
            size_t done = 0;
            int ret = mpg123_decode(mh, s.data + at, n, reinterpret_cast<unsigned char *>(pcm.data()), cap, &done);
            sink.put(pcm.data(), done / 2);
            while (ret != MPG123_NEED_MORE) {
                if (ret == MPG123_ERR) {
                    r.error = std::string("mpg123: ") + mpg123_strerror(mh);
                    break;
                }
                ret = mpg123_decode(mh, nullptr, 0, reinterpret_cast<unsigned char *>(pcm.data()), cap, &done);
                sink.put(pcm.data(), done / 2);
            }
        }
        r.allocs = scope.count();
    }
    mpg123_delete(mh);
    r.ok = r.error.empty();
    return r;
}

// ---- libavcodec: its MPEG audio parser splits the stream into frames; the fixed-point decoder
// delivers 16-bit samples (requested interleaved), the float decoder planar floats that are
// converted here with rounding and saturation.

namespace {

inline int16_t float_to_s16(float x) {
    const float v = x * 32768.0f;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(std::lrintf(v));
}

void put_frame(const AVFrame *f, int channels, std::vector<int16_t> &pcm, Sink &sink) {
    const int n = f->nb_samples;
    if (size_t(n * channels) > pcm.size()) pcm.resize(size_t(n * channels));
    int16_t *out = pcm.data();
    switch (f->format) {
        case AV_SAMPLE_FMT_S16: std::memcpy(out, f->data[0], size_t(n * channels) * sizeof(int16_t)); break;
        case AV_SAMPLE_FMT_S16P:
            for (int c = 0; c < channels; ++c) {
                const int16_t *src = reinterpret_cast<const int16_t *>(f->extended_data[c]);
                for (int i = 0; i < n; ++i) out[i * channels + c] = src[i];
            }
            break;
        case AV_SAMPLE_FMT_FLTP:
            for (int c = 0; c < channels; ++c) {
                const float *src = reinterpret_cast<const float *>(f->extended_data[c]);
                for (int i = 0; i < n; ++i) out[i * channels + c] = float_to_s16(src[i]);
            }
            break;
        case AV_SAMPLE_FMT_FLT: {
            const float *src = reinterpret_cast<const float *>(f->data[0]);
            for (int i = 0; i < n * channels; ++i) out[i] = float_to_s16(src[i]);
            break;
        }
        default: return;
    }
    sink.put(out, size_t(n * channels));
}

DecodeResult decode_avcodec(const char *codec_name, const StreamData &s, Sink &sink) {
    DecodeResult r;
    const AVCodec *codec = avcodec_find_decoder_by_name(codec_name);
    if (codec == nullptr) {
        r.error = std::string("libavcodec has no decoder ") + codec_name;
        return r;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        r.error = std::string("avcodec_open2 failed for ") + codec_name;
        avcodec_free_context(&ctx);
        return r;
    }
    AVCodecParserContext *parser = av_parser_init(codec->id);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::vector<int16_t> pcm(1152 * 2);
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            put_frame(frame, frame->ch_layout.nb_channels, pcm, sink);
            av_frame_unref(frame);
        }
    };
    {
        AllocScope scope;
        for (size_t at = 0; at < s.size; at += CHUNK_BYTES) {
            const uint8_t *p = s.data + at;
            int left = int(s.size - at < CHUNK_BYTES ? s.size - at : CHUNK_BYTES);
            while (left > 0) {
                const int used =
                    av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (used < 0) break;
                p += used;
                left -= used;
                if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) drain();
            }
        }
        // End of stream: the parser holds the last frame until it is told there is no more.
        av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) drain();
        avcodec_send_packet(ctx, nullptr);
        drain();
        r.allocs = scope.count();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    r.ok = true;
    return r;
}

}  // namespace

DecodeResult decode_avcodec_mp2(const StreamData &s, Sink &sink) { return decode_avcodec("mp2", s, sink); }
DecodeResult decode_avcodec_mp2float(const StreamData &s, Sink &sink) { return decode_avcodec("mp2float", s, sink); }

// ---- libmad: the low-level interface over the stream in place (it reads the stream from memory
// with the guard bytes it asks for after the end); its 28-bit fixed-point output is rounded to
// 16 bits and saturated.

namespace {

inline int16_t mad_to_s16(mad_fixed_t v) {
    v += mad_fixed_t(1) << (MAD_F_FRACBITS - 16);  // round to nearest
    if (v >= MAD_F_ONE) v = MAD_F_ONE - 1;
    if (v < -MAD_F_ONE) v = -MAD_F_ONE;
    return int16_t(v >> (MAD_F_FRACBITS + 1 - 16));
}

}  // namespace

DecodeResult decode_mad(const StreamData &s, Sink &sink) {
    DecodeResult r;
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    std::vector<int16_t> pcm(1152 * 2);
    {
        AllocScope scope;
        mad_stream_buffer(&stream, s.data, s.size + STREAM_GUARD);
        for (;;) {
            if (mad_frame_decode(&frame, &stream) != 0) {
                if (MAD_RECOVERABLE(stream.error)) continue;
                break;  // MAD_ERROR_BUFLEN: the end of the stream
            }
            mad_synth_frame(&synth, &frame);
            const int n = synth.pcm.length;
            const int ch = synth.pcm.channels;
            int16_t *out = pcm.data();
            if (ch == 1) {
                for (int i = 0; i < n; ++i) out[i] = mad_to_s16(synth.pcm.samples[0][i]);
            } else {
                for (int i = 0; i < n; ++i) {
                    out[2 * i] = mad_to_s16(synth.pcm.samples[0][i]);
                    out[2 * i + 1] = mad_to_s16(synth.pcm.samples[1][i]);
                }
            }
            sink.put(out, size_t(n * ch));
        }
        r.allocs = scope.count();
    }
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    r.ok = true;
    return r;
}

}  // namespace bench
