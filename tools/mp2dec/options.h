// Command line of mp2dec.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wav_writer.h"

namespace mp2dec {

// Exit statuses, also listed in --help.
enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,    // an input could not be read or decoded, or an output could not be written
    EXIT_USAGE = 2,     // unknown option or bad argument
    EXIT_PROBLEMS = 3,  // --check found problems (and nothing failed)
};

enum class Channel {
    both,
    left,
    right
};

struct Options {
    std::vector<std::string> inputs;
    std::string output;            // empty: beside each input
    std::optional<Format> format;  // unset: from the output name
    unsigned jobs = 0;             // 0: one per core the process may run on
    bool info = false;
    bool json = false;
    bool check = false;
    bool all_frames = false;
    bool segments = false;
    int track = 0;  // 0: the first MPEG audio Layer II track of a container
    Channel channel = Channel::both;
    bool split = false;
    bool force = false;
    bool quiet = false;
    bool accurate = false;  // the library's accurate arithmetic instead of the legacy one
};

// Parses the command line. Returns the exit status to end with (after --help or --version, 0;
// after a mistake, EXIT_USAGE with its message printed), or nothing when the run goes on.
std::optional<int> parse_options(int argc, char **argv, Options &opts);

// Cores this process may run on (its CPU affinity), at least 1.
unsigned usable_cores();

}  // namespace mp2dec
