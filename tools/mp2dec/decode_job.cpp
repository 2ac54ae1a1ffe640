// Decoding one input to WAV or raw PCM: input, decoder, outputs, and what is said about it.
#include "job.h"
#include "job_input.h"
#include "pcm_router.h"
#include "report.h"
#include "text.h"

namespace mp2dec {

namespace {

// Both receivers of a decoding run: the PCM goes to the outputs, every frame into the summary.
class DecodeReceivers : public mp2l2dec::FrameHandler {
public:
    DecodeReceivers(PcmRouter &router, SummaryBuilder &summary) : router_(router), summary_(summary) {}
    bool audio(const InputFrame &f, const int16_t *pcm) override {
        return summary_.audio(f, pcm) && router_.frame(f, pcm);
    }
    void dropped(const InputFrame &f, Drop why) override { summary_.dropped(f, why); }

private:
    PcmRouter &router_;
    SummaryBuilder &summary_;
};

}  // namespace

void run_decode_job(Job &job, const Run &run) {
    const Options &opts = run.opts;
    const std::string name = input_name(job.input);
    auto fail = [&](const std::string &text) {
        if (!text.empty()) line(job.err_text, name, text);
        job.status = EXIT_FAILED;
    };
    JobInput in;
    std::string err;
    if (!in.open(job.input, reader_settings(opts), err)) return fail(err);
    PcmRouter router(job, run);
    if (!router.open()) return fail("");
    SummaryBuilder summary(in.payload_offset(), false);
    DecodeReceivers receivers(router, summary);
    const bool decoded = in.decode(
        receivers, run.progress, [&] { return router.push(); }, err);
    if (router.stopped_quietly()) {
        router.discard();
        return;
    }
    if (!decoded) {
        router.discard();
        return fail(err);
    }
    summary.finish(in.reader().stream_end());
    if (!opts.quiet)
        for (const std::string &w : stream_warnings(summary.summary())) line(job.err_text, name, "warning: " + w);
    if (!router.commit()) {
        if (router.stopped_quietly()) return;
        router.discard();
        return fail("");
    }
}

}  // namespace mp2dec
