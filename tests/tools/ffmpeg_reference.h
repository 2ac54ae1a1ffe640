// FFmpeg as an independent reference, linked in (libavformat's MPEG audio demuxer and libavcodec's
// decoder): what it makes of a stream held in memory, as `ffmpeg -f mp3 -i STREAM` would, without
// a process per stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace mp2dec_test {

// Feeds a byte vector through FFmpeg's demuxer and decoder and totals what comes out. A read
// callback serves the bytes to the demuxer, its packets go to the decoder, and a drain step adds
// up the decoded frames. Rate and channel count are those of the last frame decoded.
struct FfmpegResult {
    int sample_rate = 0;
    int channels = 0;
    int64_t samples = 0;  // per channel
};

// Empty when the input cannot be opened, has no stream or no decoder starts; a decoder that starts
// but yields no frame gives a result of zeros.
inline std::optional<FfmpegResult> ffmpeg_decode_memory(const std::vector<uint8_t> &stream) {
    struct Memory {
        const std::vector<uint8_t> *data;
        size_t pos;
    } mem{&stream, 0};
    auto read = [](void *opaque, uint8_t *buf, int n) -> int {
        auto *m = static_cast<Memory *>(opaque);
        const size_t left = m->data->size() - m->pos;
        if (left == 0) return AVERROR_EOF;
        // A 40000-byte stream asked for 32768 bytes at a time gives 32768, then 7232, then end of
        // file.
        const size_t k = std::min(left, size_t(n));
        std::memcpy(buf, m->data->data() + m->pos, k);
        m->pos += k;
        return int(k);
    };
    av_log_set_level(AV_LOG_QUIET);
    constexpr int IO = 32768;
    auto *buffer = static_cast<unsigned char *>(av_malloc(IO));
    // No seek callback, so the demuxer can only read forward.
    AVIOContext *io = avio_alloc_context(buffer, IO, 0, &mem, read, nullptr, nullptr);
    AVFormatContext *fmt = avformat_alloc_context();
    fmt->pb = io;
    std::optional<FfmpegResult> result;
    AVCodecContext *dec = nullptr;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    if (avformat_open_input(&fmt, nullptr, av_find_input_format("mp3"), nullptr) == 0) {
        if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
            const AVCodecParameters *par = fmt->streams[0]->codecpar;
            const AVCodec *codec = avcodec_find_decoder(par->codec_id);
            dec = codec ? avcodec_alloc_context3(codec) : nullptr;
            if (dec != nullptr && avcodec_parameters_to_context(dec, par) >= 0 &&
                avcodec_open2(dec, codec, nullptr) == 0) {
                FfmpegResult r;
                auto drain = [&] {
                    while (avcodec_receive_frame(dec, frame) == 0) {
                        r.samples += frame->nb_samples;
                        r.sample_rate = frame->sample_rate;
                        r.channels = frame->ch_layout.nb_channels;
                    }
                };
                while (av_read_frame(fmt, pkt) >= 0) {
                    // The return value is ignored, so a packet the decoder rejects adds no samples
                    // and decoding goes on.
                    avcodec_send_packet(dec, pkt);
                    av_packet_unref(pkt);
                    drain();
                }
                // A null packet flushes the decoder, so frames it still holds are counted too.
                avcodec_send_packet(dec, nullptr);
                drain();
                result = r;
            }
        }
        avformat_close_input(&fmt);
    } else {
        fmt = nullptr;  // freed by avformat_open_input
    }
    avcodec_free_context(&dec);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    // Freed through the context because libavformat may have replaced the buffer allocated above;
    // closing the input leaves a caller-supplied context alone.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return result;
}

}  // namespace mp2dec_test
