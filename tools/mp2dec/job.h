// One input of mp2dec: decoding to WAV or raw PCM, --info or --check. Jobs run on several threads;
// each keeps its own decoder instance and collects what it prints, so that the output of a run does
// not depend on how many threads ran it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "options.h"
#include "wav_writer.h"

namespace mp2dec {

// Shared counters for the progress line.
struct Progress {
    std::atomic<uint64_t> input_bytes{0};   // bytes read from all inputs so far
    std::atomic<uint64_t> audio_us{0};      // decoded audio, microseconds
};

struct Job {
    std::string input;            // path or "-"
    std::string output;           // path or "-"; empty with --info / --check
    std::string output_right;     // --split: the second mono file (output is the left one)
    Format format = Format::wav;

    // Filled in by run_job.
    int status = EXIT_OK;
    std::string out_text;         // for standard output (--info, --check reports)
    std::string err_text;         // for standard error (errors, warnings), whole lines
};

void run_job(Job &job, const Options &opts, Progress &progress);

// Output name for an input when -o does not give one: IN.mp2 becomes IN.wav (IN.raw with
// --format raw); an input that already ends in .wav becomes IN.decoded.wav.
std::string default_output(const std::string &input, Format format);

// For --split: OUT.wav becomes OUT.left.wav and OUT.right.wav.
std::string split_name(const std::string &output, const char *side);

}  // namespace mp2dec
