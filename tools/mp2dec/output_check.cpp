/*
 * Decides from stat results, before an output is opened, whether it may be written. Inputs and
 * outputs are matched by device and inode number, so a symbolic link, a hard link or a redirected
 * descriptor is recognised under whatever name it was given. A result starts out as ok, and a
 * refusal clears that flag and supplies the text to print after the output's name.
 */
#include "output_check.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace mp2dec {

namespace {

bool identity(const struct stat &sb, FileId &id) {
    // Without this exception, a run that reads from and writes to the same terminal would be
    // refused as overwriting its own input.
    if (S_ISCHR(sb.st_mode)) return false;
    id = {sb.st_dev, sb.st_ino};
    return true;
}

// The input that `id` is, if any.
const InputFile *input_with(const std::vector<InputFile> &inputs, const FileId &id) {
    for (const InputFile &in : inputs)
        if (in.has_id && in.id == id) return &in;
    return nullptr;
}

std::string clash(const InputFile &in) {
    return (in.name == "-" ? std::string("is this run's standard input") : "is the input " + in.name + " of this run") +
           "; refusing to write over it";
}

}  // namespace

bool identity_of_fd(int fd, FileId &id) {
    struct stat sb {};
    return fstat(fd, &sb) == 0 && identity(sb, id);
}

bool identity_of_path(const std::string &path, FileId &id) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && identity(sb, id);
}

OutputCheck check_output(const std::string &path, const std::vector<InputFile> &inputs, bool force) {
    OutputCheck r;
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) {
        // A path that does not exist yet is the normal case and passes; other stat failures, such
        // as a missing search permission, are reported.
        if (errno != ENOENT) {
            r.ok = false;
            r.err = std::strerror(errno);
        }
        return r;
    }
    FileId id;
    // This comes before the tests of type and of force, so neither --force nor being a FIFO lets
    // an input through.
    const InputFile *in = identity(sb, id) ? input_with(inputs, id) : nullptr;
    if (in != nullptr) {
        r.ok = false;
        r.err = clash(*in);
    } else if (S_ISDIR(sb.st_mode)) {
        r.ok = false;
        r.err = "is a directory";
    } else if (S_ISCHR(sb.st_mode) || S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode)) {
        r.stream = true;
    } else if (!force) {
        r.ok = false;
        r.err = "exists (use --force to replace it)";
    }
    return r;
}

OutputCheck check_stdout(const std::vector<InputFile> &inputs) {
    OutputCheck r;
    FileId id;
    const InputFile *in = identity_of_fd(1, id) ? input_with(inputs, id) : nullptr;
    if (in != nullptr) {
        r.ok = false;
        r.err = clash(*in);
    }
    return r;
}

}  // namespace mp2dec
