// One input of mp2dec: decoding to WAV or raw PCM (decode_job.cpp), or --info / --check
// (report_job.cpp). Jobs run on several threads; each keeps its own decoder instance and collects
// what it prints, so that the output of a run does not depend on how many threads ran it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "options.h"
#include "wav_writer.h"

namespace mp2dec {

// Shared counters for the progress line.
struct Progress {
    std::atomic<uint64_t> input_bytes{0};  // bytes read from all inputs so far
    std::atomic<uint64_t> audio_us{0};     // decoded audio, microseconds
};

// A file's identity: the same device and inode is the same file, whatever its names.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId &o) const { return dev == o.dev && ino == o.ino; }
};

// An input of the run with its identity (when it has one: not for a terminal or /dev/null).
struct InputFile {
    std::string name;  // as given; "-" for standard input
    bool has_id = false;
    FileId id;
};

struct Job {
    std::string input;   // path or "-"
    std::string output;  // path or "-" (with --split, the name both files are made from); empty with --info / --check
    Format format = Format::wav;

    // Filled in by run_job.
    int status = EXIT_OK;
    std::string out_text;  // for standard output (--info, --check reports)
    std::string err_text;  // for standard error (errors, warnings), whole lines
};

// What all jobs of a run share.
struct Run {
    const Options &opts;
    const std::vector<InputFile> &inputs;  // every input of the run, for the output checks
    Progress &progress;
};

void run_job(Job &job, const Run &run);

// "standard input" for "-", else the path.
std::string input_name(const std::string &path);

// Output name for an input when -o does not give one: IN.mp2 becomes IN.wav (IN.raw with
// --format raw); an input that already ends in .wav becomes IN.decoded.wav.
std::string default_output(const std::string &input, Format format);

// For --split: OUT.wav becomes OUT.left.wav and OUT.right.wav.
std::string split_name(const std::string &output, const char *side);

// For --segments: the n-th run of one format (0 first) goes to OUT.wav, OUT.2.wav, OUT.3.wav, ...
std::string segment_name(const std::string &output, size_t n);

// The files of the n-th run: one, or the two of --split.
std::vector<std::string> output_paths(const std::string &output, bool split, size_t n);

}  // namespace mp2dec
