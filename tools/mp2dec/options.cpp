#include "options.h"

#include <cstdio>
#include <thread>

#include <CLI/CLI.hpp>

#include "mp2l2dec.h"

namespace mp2dec {

namespace {

constexpr const char *FOOTER = R"(Input:
  MPEG audio streams (MPEG-1, MPEG-2 and MPEG 2.5, decoded as Layer II), also inside a RIFF/WAVE
  file of format 0x0050 (MPEG-in-WAV, as broadcast WAV files carry it). A leading ID3v2 tag and
  trailing APE and ID3v1 tags are stepped over. "-" reads standard input.

Output:
  Without -o, IN.mp2 becomes IN.wav beside it (IN.decoded.wav for a .wav input); standard input
  goes to standard output. -o - writes to standard output; with several inputs -o names a
  folder. The format follows the output name (.raw or .pcm: raw) unless --format says.
  Raw PCM is signed 16-bit little-endian, channels interleaved. A WAV file gets exact sizes
  (an 80-byte header whose JUNK chunk becomes the ds64 chunk of RF64 when the data passes
  4 GiB); a pipe gets a 44-byte WAV header with both sizes 0xFFFFFFFF (unknown).
  A file is written under a temporary name in its folder and renamed when decoding succeeded;
  an existing file is replaced only with --force, an input never. Devices and named pipes
  (/dev/null) are written in place. --split writes OUT.left.wav and OUT.right.wav.
  The output keeps the first frame's channel count and sample rate: a later single-channel
  frame goes to both channels, a later two-channel frame gives its left channel (a warning
  says so).

Checking:
  With --check, mp2dec verifies the CRC-16 of every frame that carries one (ISO/IEC 11172-3:
  header bits 16-31, bit allocation, scale-factor selection), the bit rate against the channel
  mode, and reports bytes skipped while resynchronising and a cut last frame: one line per problem,
  "FILE: byte OFFSET, frame N: TEXT".

Exit status:
  0  every input decoded (or reported); also when a reader closed the output pipe
  1  an input was missing, unreadable or held no MPEG audio frame, or an output could not be
     written (existing file, full disk, unwritable folder)
  2  unknown option or bad argument
  3  --check found problems in an input (and nothing failed)

Examples:
  mp2dec news.mp2                      writes news.wav
  mp2dec -j 4 -o wav/ *.mp2            decodes many files, four at a time, into wav/
  mp2dec --split -o prog.wav prog.mp2  dual-channel programme: prog.left.wav, prog.right.wav
  curl -s URL | mp2dec - | aplay       decodes a stream from a pipe
  mp2dec --info --json *.mp2           one JSON object per line and file
)";

}  // namespace

int parse_options(int argc, char **argv, Options &o) {
    CLI::App app{"mp2dec: decodes MPEG audio Layer II (MP2) streams to WAV or raw 16-bit PCM.", "mp2dec"};
    app.footer(FOOTER);
    app.set_version_flag(
        "--version", std::string("mp2dec " MP2L2DEC_VERSION_STRING ", decoder interface ") + MP2L2_dec_GetVersion());
    app.add_option("inputs", o.inputs, "MPEG audio files; - for standard input")
        ->required();
    app.add_option("-o,--output", o.output,
                   "Output file, - for standard output, or a folder when several inputs are given");
    app.add_option("--format", o.format, "Output format (default: from the output name, else wav)")
        ->check(CLI::IsMember({"wav", "raw"}));
    app.add_option("-j,--jobs", o.jobs, "Decode up to N inputs in parallel (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    auto *info = app.add_flag("--info", o.info, "Print what each stream holds; writes no PCM");
    app.add_flag("--json", o.json, "With --info: print it as JSON")->needs(info);
    app.add_flag("--check", o.check,
                 "Verify every frame (CRC, header consistency, resynchronisation); writes no PCM");
    std::string channel;
    auto *ch = app.add_option("--channel", channel, "Write one channel only")
                   ->check(CLI::IsMember({"left", "right"}));
    app.add_flag("--split", o.split, "Write the two channels to two mono files")->excludes(ch);
    app.add_flag("-f,--force", o.force, "Replace existing output files");
    app.add_flag("-q,--quiet", o.quiet, "Print nothing but errors");
    app.add_flag("--accurate", o.accurate,
                 "Accurate arithmetic: within rounding of a high-precision decoder (default: the legacy output)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "mp2dec: %s (see mp2dec --help)\n", e.what());
        return EXIT_USAGE;
    }
    if (channel == "left") o.channel = Channel::left;
    if (channel == "right") o.channel = Channel::right;
    if (o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());
    return -1;
}

}  // namespace mp2dec
