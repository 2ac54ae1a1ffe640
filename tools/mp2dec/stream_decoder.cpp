#include "stream_decoder.h"

namespace mp2dec {

namespace {

// Bytes per MP2L2_dec_Frame call, and the input size its output budget is asked for.
constexpr size_t CHUNK = 64 * 1024;

}  // namespace

StreamDecoder::~StreamDecoder() {
    if (dec_ != nullptr) MP2L2_dec_deInit(dec_);
}

void MP2L2DEC_CALL StreamDecoder::on_report(void *user, const MP2L2_dec_FrameReport *r) {
    static_cast<StreamDecoder *>(user)->reports_.push_back(*r);
}

bool StreamDecoder::init(std::string &err, bool accurate) {
    if (MP2L2_dec_init(&dec_) != 0) {
        err = "cannot create a decoder instance (out of memory)";
        return false;
    }
    if (accurate && MP2L2_dec_SetArithmetic(dec_, MP2L2DEC_ARITHMETIC_ACCURATE) != 0) {
        err = "the decoder refused the accurate arithmetic";
        return false;
    }
    int32_t room = 0;
    if (MP2L2_dec_GetSize(&dec_, uint32_t(CHUNK), &room) != 0 || room < 4608 ||
        MP2L2_dec_SetFrameCallback(dec_, &StreamDecoder::on_report, this) != 0) {
        err = "the decoder gave no output budget";
        return false;
    }
    pcm_.resize(size_t(room) / 2);
    reports_.reserve(size_t(room) / 2304);
    return true;
}

bool StreamDecoder::deliver() {
    for (const MP2L2_dec_FrameReport &r : reports_) {
        const Frame f{r};
        if (!sink_.frame(f, pcm_.data() + r.pcm_offset / 2)) return false;
    }
    reports_.clear();
    return true;
}

bool StreamDecoder::feed(const uint8_t *p, size_t n) {
    while (n > 0) {
        const int32_t len = int32_t(n < CHUNK ? n : CHUNK);
        MP2L2_dec_FrameOutput o{};
        o.buffer = pcm_.data();
        MP2L2_dec_Frame(dec_, p, len, &o);
        if (!deliver()) return false;
        const size_t used = size_t(len - o.bytes_left);
        p += used;
        n -= used;
    }
    return true;
}

bool StreamDecoder::finish() {
    for (;;) {
        MP2L2_dec_FrameOutput o{};
        o.buffer = pcm_.data();
        MP2L2_dec_Finish(dec_, &o);
        if (!deliver()) return false;
        if (o.frame_count == 0) break;
    }
    MP2L2_dec_StreamState s{};
    s.struct_size = sizeof s;
    MP2L2_dec_GetStreamState(dec_, &s);
    end_.consumed = s.bytes_consumed;
    end_.held_bytes = s.held_bytes;
    end_.cut_frame = s.assembly == MP2L2DEC_FILLING;
    end_.cut_position = s.frame_position;
    end_.cut_header = s.header;
    end_.cut_announced = s.announced_bytes;
    return true;
}

}  // namespace mp2dec
