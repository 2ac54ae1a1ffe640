/*
 * Derives output names from input names and opens the input of a job, while run_job hands the work
 * itself to one of the two functions declared below. The naming helpers work on strings alone and
 * touch no file, so a run can compare its planned names before anything is written. JobInput ties
 * a descriptor to a reader, and open() has to succeed before its input is decoded.
 */
#include "job.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job_input.h"

namespace mp2dec {

void run_decode_job(Job &job, const Run &run);  // decode_job.cpp
void run_report_job(Job &job, const Run &run);  // report_job.cpp

namespace {

// Only `s` is folded to lower case, so `tail` must be given in lower case: "A.WAV" ends with
// ".wav".
bool ends_with(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != tail[i]) return false;
    return true;
}

// Where the extension of the last path component begins (npos when it has none).
size_t extension_at(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts only within the last component and not as its first character: "a.b/c" and
    // "dir/.mp2" have no extension, "dir/c.mp2" has one at 5.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1))
        return std::string::npos;
    return dot;
}

std::string with_before_extension(const std::string &path, const std::string &insert) {
    const size_t dot = extension_at(path);
    if (dot == std::string::npos) return path + "." + insert;
    return path.substr(0, dot) + "." + insert + path.substr(dot);
}

}  // namespace

std::string input_name(const std::string &path) { return path == "-" ? "standard input" : path; }

std::string default_output(const std::string &input, Format format) {
    const char *ext = format == Format::raw ? ".raw" : ".wav";
    const size_t dot = extension_at(input);
    const std::string stem = dot == std::string::npos ? input : input.substr(0, dot);
    if (ends_with(input, ext)) return stem + ".decoded" + ext;
    return stem + ext;
}

std::string split_name(const std::string &output, const char *side) { return with_before_extension(output, side); }

std::string segment_name(const std::string &output, size_t n) {
    return n == 0 ? output : with_before_extension(output, std::to_string(n + 1));
}

std::vector<std::string> output_paths(const std::string &output, bool split, size_t n) {
    // The number goes in before the side: out.wav with n = 1 and split becomes out.2.wav, then
    // out.2.left.wav and out.2.right.wav.
    const std::string base = output == "-" ? output : segment_name(output, n);
    if (!split) return {base};
    return {split_name(base, "left"), split_name(base, "right")};
}

JobInput::~JobInput() {
    // The reader works on src_, which was made from fd_, so it goes before the descriptor is
    // closed. Standard input is not owned and stays open.
    reader_.reset();
    if (own_fd_) ::close(fd_);
}

const mp2l2dec::InputDescription &JobInput::description() const {
    static const mp2l2dec::InputDescription none;
    return reader_ ? reader_->description() : none;
}

bool JobInput::open(const std::string &path, const mp2l2dec::ReaderSettings &settings, std::string &err) {
    if (path == "-") {
        fd_ = 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            err = std::strerror(errno);
            return false;
        }
        // Set before the checks below, so that their early returns leave the closing to the
        // destructor.
        own_fd_ = true;
    }
    struct stat sb {};
    if (fstat(fd_, &sb) != 0) {
        err = std::strerror(errno);
        return false;
    }
    // Opening a directory read-only succeeds, so it has to be caught here.
    if (S_ISDIR(sb.st_mode)) {
        err = "is a directory";
        return false;
    }
    src_ = std::make_unique<mp2l2dec::FileSource>(fd_);
    reader_ = std::make_unique<mp2l2dec::Reader>(settings);
    if (reader_->open(*src_)) return true;
    // The reader is kept after a failure, so description() can still name the wrapper in the
    // message below.
    err = reader_->error();
    if (settings.track != 0 && err.rfind("a track is chosen", 0) == 0)
        err = "--track chooses a track of a container; this input is " +
              std::string(description().wrapper == mp2l2dec::Wrapper::none ? "an MPEG audio stream" : "a WAVE file");
    return false;
}

void run_job(Job &job, const Run &run) {
    if (run.opts.info || run.opts.check)
        run_report_job(job, run);
    else
        run_decode_job(job, run);
}

}  // namespace mp2dec
