// mp2dec: decodes MPEG audio Layer II streams to WAV or raw PCM with the mp2l2dec library, through
// its public interface only (the frame reports tell what each decoded frame was).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "job.h"
#include "mp2l2dec_reader.hpp"
#include "options.h"
#include "output_check.h"
#include "wav_writer.h"

namespace {

using namespace mp2dec;

// Standard error is shared by the progress line and the jobs' messages.
std::mutex stderr_mutex;
bool progress_shown = false;  // under stderr_mutex: the progress line is on the screen

void clear_progress_locked() {
    if (progress_shown) std::fprintf(stderr, "\r%-64s\r", "");
    progress_shown = false;
}

extern "C" void on_signal(int sig) {
    remove_temporary_files_now();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool is_directory(const std::string &path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int usage_error(const std::string &text) {
    std::fprintf(stderr, "mp2dec: %s (see mp2dec --help)\n", text.c_str());
    return EXIT_USAGE;
}

// The format an output name asks for: .wav, or .raw and .pcm for raw PCM; a name without an
// extension (a device, a pipe) gets WAV. Nothing for another extension.
std::optional<Format> format_of_name(const std::string &output) {
    const std::string name = base_name(output);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return Format::wav;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "wav") return Format::wav;
    if (ext == "raw" || ext == "pcm") return Format::raw;
    return std::nullopt;
}

// Builds one job per input; returns a usage error status, or nothing when the run can go on.
std::optional<int> plan_jobs(const Options &o, std::vector<Job> &jobs) {
    const bool writes_pcm = !o.info && !o.check;
    if (!writes_pcm && !o.output.empty())
        return usage_error("--info and --check write no PCM; -o has no use with them");
    if (std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) > 1)
        return usage_error("standard input can be read only once");
    if (std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) == 1 && isatty(0))
        return usage_error("standard input is a terminal; pipe a stream into mp2dec or name a file");
    const bool several = o.inputs.size() > 1;
    const bool into_folder = !o.output.empty() && o.output != "-" && (o.output.back() == '/' || is_directory(o.output));
    if (writes_pcm && into_folder && !is_directory(o.output)) return usage_error(o.output + ": no such folder");
    if (writes_pcm && several && !o.output.empty() && !into_folder)
        return usage_error("with several inputs, -o must name an existing folder");
    if (o.split && o.output == "-") return usage_error("--split writes two files, not standard output");
    if (o.segments && o.output == "-") return usage_error("--segments may write several files, not standard output");
    std::set<std::string> seen;
    for (const std::string &in : o.inputs) {
        Job j;
        j.input = in;
        if (writes_pcm) {
            std::string out;
            if (into_folder) {
                if (in == "-") return usage_error("standard input into a folder needs an output file name");
                std::string folder = o.output;
                while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
                out =
                    (folder == "/" ? "" : folder) + "/" + base_name(default_output(in, o.format.value_or(Format::wav)));
            } else if (!o.output.empty()) {
                out = o.output;
            } else if (in == "-") {
                if (o.split || o.segments)
                    return usage_error(std::string(o.split ? "--split" : "--segments") +
                                       " of standard input needs -o to name the files");
                out = "-";
            } else {
                out = default_output(in, o.format.value_or(Format::wav));
            }
            if (o.format) {
                j.format = *o.format;
            } else if (out == "-") {
                j.format = Format::wav;
            } else if (const std::optional<Format> f = format_of_name(out)) {
                j.format = *f;
            } else {
                return usage_error(out +
                                   ": unknown output format; name a .wav, .raw or .pcm file, or choose "
                                   "with --format wav|raw");
            }
            j.output = out;
            for (const std::string &p : output_paths(out, o.split, 0)) {
                if (p == "-") continue;
                if (!seen.insert(p).second) return usage_error("two inputs would both write " + p);
            }
        }
        jobs.push_back(std::move(j));
    }
    return std::nullopt;
}

// The inputs of the run with their identities, so that no output is one of them.
std::vector<InputFile> input_files(const Options &o) {
    std::vector<InputFile> files;
    for (const std::string &in : o.inputs) {
        InputFile f;
        f.name = in;
        f.has_id = in == "-" ? identity_of_fd(0, f.id) : identity_of_path(in, f.id);
        files.push_back(f);
    }
    return files;
}

// The progress line: share of the input bytes read, and speed as a multiple of real time.
class ProgressLine {
public:
    ProgressLine(Progress &p, uint64_t total_bytes) : p_(p), total_(total_bytes) {}

    void start() {
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(stderr_mutex);
        clear_progress_locked();
    }

private:
    void loop() {
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(m_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double audio = double(p_.audio_us.load()) / 1e6;
            const double speed = elapsed > 0 ? audio / elapsed : 0;
            std::lock_guard<std::mutex> err_lock(stderr_mutex);
            if (total_ > 0) {
                const double pct = 100.0 * double(p_.input_bytes.load()) / double(total_);
                std::fprintf(stderr, "\rmp2dec: %5.1f%%  %8.1f s decoded  x%.1f real time ", std::min(pct, 100.0),
                             audio, speed);
            } else {
                std::fprintf(stderr, "\rmp2dec: %8.1f s decoded  x%.1f real time ", audio, speed);
            }
            std::fflush(stderr);
            progress_shown = true;
        }
    }

    Progress &p_;
    uint64_t total_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Prints each job's text in input order, as soon as it and all before it are done.
class OrderedPrinter {
public:
    explicit OrderedPrinter(std::vector<Job> &jobs) : jobs_(jobs), done_(jobs.size(), false) {}
    void done(size_t i) {
        std::lock_guard<std::mutex> lock(m_);
        done_[i] = true;
        while (next_ < jobs_.size() && done_[next_]) {
            const Job &j = jobs_[next_];
            if (!j.out_text.empty()) {
                std::fwrite(j.out_text.data(), 1, j.out_text.size(), stdout);
                std::fflush(stdout);
            }
            if (!j.err_text.empty()) {
                std::lock_guard<std::mutex> err_lock(stderr_mutex);
                clear_progress_locked();
                std::fwrite(j.err_text.data(), 1, j.err_text.size(), stderr);
                std::fflush(stderr);
            }
            ++next_;
        }
    }

private:
    std::vector<Job> &jobs_;
    std::vector<bool> done_;
    size_t next_ = 0;
    std::mutex m_;
};

}  // namespace

int main(int argc, char **argv) {
    Options opts;
    if (const std::optional<int> done = parse_options(argc, argv, opts)) return *done;

    std::vector<Job> jobs;
    if (const std::optional<int> error = plan_jobs(opts, jobs)) return *error;
    for (const Job &j : jobs)
        if (j.output == "-" && isatty(1))
            return usage_error("standard output is a terminal; name a file with -o, or redirect it");
    const std::vector<InputFile> inputs = input_files(opts);

    // A closed pipe shows as EPIPE on write, so that decoding ends quietly; a file-size limit as
    // EFBIG, so that it is reported like any failed write; a run ended by any signal that ends a
    // process leaves no temporary file (the process still ends by that signal).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig :
         {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR})
        std::signal(sig, on_signal);

    Progress progress;
    uint64_t total_bytes = 0;
    bool sizes_known = true;
    for (const Job &j : jobs) {
        struct stat sb {};
        if (j.input != "-" && ::stat(j.input.c_str(), &sb) == 0 && S_ISREG(sb.st_mode))
            total_bytes += uint64_t(sb.st_size);
        else
            sizes_known = false;
    }
    const bool show_progress = !opts.quiet && !opts.info && !opts.check && isatty(2);
    ProgressLine progress_line(progress, sizes_known ? total_bytes : 0);
    if (show_progress) progress_line.start();

    const Run run{opts, inputs, progress};
    OrderedPrinter printer(jobs);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            run_job(jobs[i], run);
            printer.done(i);
        }
    };
    const size_t threads = std::min<size_t>(opts.jobs, jobs.size());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool) t.join();
    if (show_progress) progress_line.stop();

    int status = EXIT_OK;
    for (const Job &j : jobs) {
        if (j.status == EXIT_FAILED)
            status = EXIT_FAILED;
        else if (j.status == EXIT_PROBLEMS && status == EXIT_OK)
            status = EXIT_PROBLEMS;
    }
    return status;
}
