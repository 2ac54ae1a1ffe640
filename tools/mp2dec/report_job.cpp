// --info and --check of one input: the stream decoded as for writing it, its frames summed up, no
// PCM written.
#include "job.h"
#include "job_input.h"
#include "report.h"
#include "text.h"

namespace mp2dec {

// Both reports come from one decoding pass. A failure ends the job through fail(), so its
// EXIT_FAILED is not replaced by EXIT_PROBLEMS below.
void run_report_job(Job &job, const Run &run) {
    const Options &opts = run.opts;
    const std::string name = input_name(job.input);
    JobInput in;
    bool opened = false;
    std::string err;
    SummaryBuilder summary(0, opts.check);
    bool decoding = false;
    // Captures by reference, so it sees how far the job had come: the input is described once
    // opened or known as a container, the summary added once decoding began.
    auto fail = [&](const std::string &text) {
        job.status = EXIT_FAILED;
        if (opts.json)
            job.out_text += json_record(name, opened || in.opened_container() ? &in : nullptr,
                                        decoding ? &summary.summary() : nullptr, nullptr, text);
        else
            line(job.err_text, name, text);
    };
    opened = in.open(job.input, reader_settings(opts), err);
    if (!opened) return fail(err);
    // Replaces the first builder because the payload offset is known only after opening.
    summary = SummaryBuilder(in.payload_offset(), opts.check);
    decoding = true;
    if (!in.decode(
            summary, run.progress, [] { return true; }, err))
        return fail(err);
    // Must precede the reading of the summary and the problems.
    summary.finish(in.reader().stream_end());
    const StreamSummary &s = summary.summary();
    const std::vector<Problem> &problems = summary.problems();
    if (opts.check && !problems.empty()) job.status = EXIT_PROBLEMS;
    // One record serves --info and --check alike.
    if (opts.json) {
        job.out_text += json_record(name, &in, &s, opts.check ? &problems : nullptr, "");
        return;
    }
    if (opts.info) job.out_text += info_text(name, in, s);
    if (opts.check) job.out_text += check_text(name, s, problems, opts.quiet);
}

}  // namespace mp2dec
