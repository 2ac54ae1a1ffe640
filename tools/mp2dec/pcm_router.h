// Routes the PCM of the frames written to the outputs of a job, laid out as they want it: one
// channel picked (--channel), both split into two files (--split), a frame whose channel count
// differs from the output's made to fit, every run of one format in a file of its own
// (--segments), or the frames exactly as decoded (--all-frames).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "job.h"
#include "stream_summary.h"
#include "wav_writer.h"

namespace mp2dec {

class PcmRouter {
public:
    // Messages go to job.err_text.
    PcmRouter(Job &job, const Run &run);

    // Opens the outputs of the first run of frames; false with a message.
    bool open();
    // A frame to write and its PCM. False stops decoding (a message is in the job).
    bool frame(const InputFrame &f, const int16_t *pcm);
    // Hands the PCM buffered so far on to pipes and devices. False with a message.
    bool push();
    // Completes the headers and gives the files their names. False with a message.
    bool commit();
    // Removes every file this job started.
    void discard();

    uint64_t frames() const { return frames_; }
    // A reader closed the pipe: nothing more is wanted, and nothing is wrong.
    bool stopped_quietly() const { return quiet_stop_; }

private:
    struct Output {
        OutputFile sink;
        std::unique_ptr<PcmWriter> writer;
    };

    bool open_run(size_t n);
    bool start_run(const MP2L2_dec_FrameReport &r);
    bool put(const int16_t *pcm, const MP2L2_dec_FrameReport &r);
    bool write(size_t out, const int16_t *samples, size_t count);
    bool failed_on(Output &o, const std::string &err);
    void warn(const std::string &text);

    Job &job_;
    const Run &run_;
    std::string name_;
    std::deque<Output> outs_;  // of every run so far (OutputFile is neither copied nor moved)
    size_t run_first_ = 0;     // the current run's first output
    size_t runs_ = 0;          // runs started
    std::vector<int16_t> scratch_;
    uint64_t frames_ = 0;
    double seconds_ = 0;        // written so far
    int32_t rate_ = 0;          // of the current run
    int32_t channels_ = 0;      // of the current run's first frame
    int32_t out_channels_ = 0;  // of the current run's outputs
    bool channels_warned_ = false;
    bool quiet_stop_ = false;
};

}  // namespace mp2dec
