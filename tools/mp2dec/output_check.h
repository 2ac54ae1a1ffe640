// Checks of an output before anything is written to it: never an input of the run (the same file
// under any name, standard input included), never a folder, an existing file only with --force.
#pragma once

#include <string>
#include <vector>

#include "job.h"

namespace mp2dec {

struct OutputCheck {
    bool ok = true;
    bool stream = false;  // an existing device or FIFO: written in place
    std::string err;      // when not ok
};

// A named output ("-" is checked by check_stdout).
OutputCheck check_output(const std::string &path, const std::vector<InputFile> &inputs, bool force);

// Standard output: refused when it is one of the inputs (mp2dec in.mp2 -o - 1<>in.mp2).
OutputCheck check_stdout(const std::vector<InputFile> &inputs);

// The identity of an open descriptor or a path, when it is a file that can be overwritten
// (anything but a character device such as a terminal or /dev/null).
bool identity_of_fd(int fd, FileId &id);
bool identity_of_path(const std::string &path, FileId &id);

}  // namespace mp2dec
