// This library and libmpg123 fed as hosts feed them in other patterns than the main table's one
// reused buffer and 4096-byte chunks: each call's PCM into a new place of one buffer as large as
// the whole stream's PCM (cold in the caches, as a host's fresh buffers are), and chunks of other
// sizes (down to one byte, or exactly one frame per call).
#include <cstring>
#include <vector>

#include <mpg123.h>

#include "alloc_hook.h"
#include "decoders.h"
#include "mp2l2dec.h"

namespace bench {

namespace {

// The output of one whole decoding, allocated and touched before the timing starts.
struct WholeOutput {
    std::vector<int16_t> pcm;
    explicit WholeOutput(size_t samples) : pcm(samples) { std::memset(pcm.data(), 1, pcm.size() * 2); }
};

}  // namespace

DecodeResult decode_mp2l2dec_fed(const StreamData &s, Sink &sink, const FeedPattern &feed) {
    DecodeResult r;
    MP2L2_dec_State *dec = nullptr;
    if (MP2L2_dec_init(&dec) != 0) {
        r.error = "MP2L2_dec_init failed";
        return r;
    }
    const size_t largest = feed.frames ? 4096 : feed.chunk;
    // Room for the largest call; fresh output: the whole stream's PCM plus one call's room.
    const size_t room = size_t(MP2L2DEC_ROOM_BYTES(largest)) / 2;
    WholeOutput out_buffer(feed.fresh_output ? feed.expected_samples + room : room);
    int16_t *out = out_buffer.pcm.data();
    {
        AllocScope scope;
        size_t at = 0, frame = 0;
        while (at < s.size) {
            size_t n = feed.chunk;
            if (feed.frames) n = frame + 1 < feed.frames->size() ? (*feed.frames)[frame + 1] - at : s.size - at;
            if (n > s.size - at) n = s.size - at;
            MP2L2_dec_Output o{};
            o.buffer = out;
            if (MP2L2_dec(dec, s.data + at, int32_t(n), &o) != 0) {
                r.error = "MP2L2_dec failed";
                break;
            }
            sink.put(out, size_t(o.total_bytes) / 2);
            if (feed.fresh_output) out += o.total_bytes / 2;
            at += n;
            ++frame;
        }
        r.allocs = scope.count();
    }
    MP2L2_dec_deInit(dec);
    r.ok = r.error.empty();
    return r;
}

DecodeResult decode_mpg123_fed(const StreamData &s, Sink &sink, const FeedPattern &feed) {
    DecodeResult r;
    mpg123_init();
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    if (mh == nullptr) {
        r.error = "mpg123_new failed";
        return r;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    mpg123_format(mh, s.rate, s.channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(mh) != MPG123_OK) {
        mpg123_delete(mh);
        r.error = "mpg123_open_feed failed";
        return r;
    }
    const size_t room = 1152 * 2 * 16;  // samples: what one call may deliver
    WholeOutput out_buffer(feed.fresh_output ? feed.expected_samples + room : room);
    int16_t *out = out_buffer.pcm.data();
    {
        AllocScope scope;
        size_t at = 0, frame = 0;
        auto deliver = [&](size_t done) {
            sink.put(out, done / 2);
            if (feed.fresh_output) out += done / 2;
        };
        while (at < s.size && r.error.empty()) {
            size_t n = feed.chunk;
            if (feed.frames) n = frame + 1 < feed.frames->size() ? (*feed.frames)[frame + 1] - at : s.size - at;
            if (n > s.size - at) n = s.size - at;
            size_t done = 0;
            int ret = mpg123_decode(mh, s.data + at, n, reinterpret_cast<unsigned char *>(out), room * 2, &done);
            deliver(done);
            while (ret != MPG123_NEED_MORE) {
                if (ret == MPG123_ERR) {
                    r.error = std::string("mpg123: ") + mpg123_strerror(mh);
                    break;
                }
                ret = mpg123_decode(mh, nullptr, 0, reinterpret_cast<unsigned char *>(out), room * 2, &done);
                deliver(done);
            }
            at += n;
            ++frame;
        }
        r.allocs = scope.count();
    }
    mpg123_delete(mh);
    r.ok = r.error.empty();
    return r;
}

}  // namespace bench
