/*
 * Turns the command line into an Options value and holds the long help text. The CLI11 options are
 * bound to the fields of Options or to local strings, so parsing fills these in directly, and the
 * words for format and channel become enum values afterwards. Rules that CLI11 can express
 * (ranges, allowed words, exclusions) are attached to the options, and the one left over is tested
 * after parsing. The caller either gets an exit status and stops, or gets nothing and goes on with
 * the run.
 */
#include "options.h"

#include <cstdio>
#include <thread>

#include <sched.h>

#include <CLI/CLI.hpp>

#include "mp2l2dec.h"
#include "mp2l2dec_reader.hpp"

namespace mp2dec {

namespace {

// Printed as it stands below the option list, line breaks and indentation included. It describes
// behaviour that lives in other places, such as the output names, the exit statuses and the
// refusal of --json style misuse, so a change there needs a change here.
constexpr const char *FOOTER = R"(Input:
  MPEG audio Layer II streams (MPEG-1, MPEG-2 and MPEG 2.5), raw or inside a RIFF/WAVE or RF64
  file of format 0x0050 (as broadcast WAV files carry it); a leading ID3v2 tag and trailing APE
  and ID3v1 tags are stepped over. With libavformat (see --version) also the MP2 track of an
  MPEG-TS (DVB recordings), MPEG-PS/VOB, Matroska, MP4 or AVI file (a transport or program
  stream also when cut anywhere; MP4 edit lists honoured): --info lists the audio
  tracks, --track N picks one (default: the first MP2 track). "-" reads standard input, also
  from a live pipe (PCM comes out as the frames come in).

Which frames are written:
  A frame is written once its neighbour confirms it: the next frame begins right where it ends,
  with the same MPEG version, layer and sampling frequency (the last frame is confirmed by the
  one before it). Frames that nothing confirms (false syncs in junk, tags or a cut first frame)
  are dropped and counted, and so is a false run: fewer than 4 linked frames ending in a
  resynchronisation, in another format than the long runs around it. Layer I and Layer III
  frames, the reserved version bits and free-format frames shorter than 48 bytes are never
  decoded; a stream made of them is refused. --all-frames writes every frame the library
  decodes, exactly as it decodes it.

Output:
  Without -o, IN.mp2 becomes IN.wav beside it (IN.decoded.wav for a .wav input); standard input
  goes to standard output. -o - writes to standard output; -o DIR/ (or an existing folder) puts
  the output there; with several inputs -o must name a folder. The format follows the output
  name (.wav, or .raw/.pcm for raw PCM) unless --format says; other extensions are refused.
  Raw PCM is signed 16-bit little-endian, channels interleaved. A WAV file gets exact sizes
  (an 80-byte header whose JUNK chunk becomes the ds64 chunk of RF64 when the data passes
  4 GiB); a pipe gets a 44-byte WAV header with both sizes 0xFFFFFFFF (unknown).
  A file is written under a temporary name in its folder and renamed when decoding succeeded;
  an existing file is replaced only with --force, an input of the run never. Devices and named
  pipes (/dev/null) are written in place. --split writes OUT.left.wav and OUT.right.wav.
  The output has the format of the first frame written. A later single-channel frame goes to
  both channels, a later two-channel frame is mixed to one (dual channel: its first channel).
  A change of sample rate ends the run with an error, unless --segments is given: then every
  run of one sample rate and channel count goes to a file of its own (OUT.wav, OUT.2.wav, ...).
  At most 96 bytes of PCM are written per input byte (plus each file's header).

Checking:
  With --check, mp2dec verifies the CRC-16 of every frame that carries one (ISO/IEC 11172-3:
  header bits 16-31, bit allocation, scale-factor selection), the bit rate against the channel
  mode, audio data that overruns its frame, and reports bytes skipped while resynchronising,
  dropped frames, a cut last frame and what a transport stream lost (continuity counters, PES
  lengths, timestamps): one line per problem, "FILE: byte OFFSET, frame N: TEXT". With --json
  it all goes into the record.

Exit status:
  0  every input decoded (or reported); also when a reader closed the output pipe
  1  an input was missing, unreadable, empty or held no MPEG audio Layer II stream, or an
     output could not be written (existing file, full disk, unwritable folder), or the
     sample rate changed without --segments
  2  unknown option or bad argument
  3  --check found problems in an input (and nothing failed)
  128+N  ended by signal N (Ctrl-C: 130); no temporary file is left

Examples:
  mp2dec news.mp2                      writes news.wav
  mp2dec -j 4 -o wav/ *.mp2            decodes many files, four at a time, into wav/
  mp2dec --split -o prog.wav prog.mp2  dual-channel programme: prog.left.wav, prog.right.wav
  mp2dec --track 2 rec.ts              the second audio track of a DVB recording
  curl -s URL | mp2dec - | aplay       decodes a stream from a pipe
  mp2dec --info --json *.mp2           one JSON object per line and file
)";

// A word of the command line that looks like an option but is none: most likely a file name.
bool looks_like_a_dashed_name(int argc, char **argv, const CLI::App &app) {
    // Runs only after parsing has failed and decides on nothing but a hint, so a wrong guess
    // alters the wording of the message and not the exit status.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return false;
        // A lone "-" is standard input, and a word without a leading dash cannot have been taken
        // for an option.
        if (a.size() < 2 || a[0] != '-') continue;
        // "--format=wav" is looked up as "--format", since options are registered without their
        // values.
        const std::string name = a.substr(0, a.find('='));
        bool known = false;
        for (const CLI::Option *o : app.get_options()) known = known || o->check_name(name);
        if (!known) return true;
    }
    return false;
}

}  // namespace

// The affinity mask counts the cores this process may run on, which can be fewer than the machine
// has: bound to 2 cores of 8, it gives 2. The call can fail, for one when the kernel's mask is
// larger than cpu_set_t, and then the hardware count serves. That count may be 0 when unknown,
// hence the floor of 1.
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// A returned value means stop with that status, and it may be 0, as after --help; callers must
// test whether there is a value, not whether it is nonzero. `o` is complete only when nothing is
// returned.
std::optional<int> parse_options(int argc, char **argv, Options &o) {
    CLI::App app{"mp2dec: decodes MPEG audio Layer II (MP2) streams to WAV or raw 16-bit PCM.", "mp2dec"};
    app.footer(FOOTER);
    app.set_version_flag("--version", std::string("mp2dec " MP2L2DEC_VERSION_STRING ", decoder interface ") +
                                          MP2L2_dec_GetVersion() + ", containers: " + mp2l2dec::container_support());
    app.add_option("inputs", o.inputs, "MPEG audio files; - for standard input")->required();
    app.add_option("-o,--output", o.output,
                   "Output file, - for standard output, or a folder (DIR/; needed with several inputs)");
    // Kept as text because CLI11 checks it against a list of words. It stays empty when the option
    // is absent, and it must live until parse() has run, since the option holds a reference to it.
    std::string format;
    app.add_option("--format", format, "Output format (default: from the output name, else wav)")
        ->check(CLI::IsMember({"wav", "raw"}));
    // The range applies only to a number given by the user, so 0 is refused here and stays free to
    // mean "not given" until the end of this function.
    app.add_option("-j,--jobs", o.jobs, "Decode up to N inputs in parallel (default: one per usable core)")
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("--info", o.info, "Print what each stream holds; writes no PCM");
    app.add_flag("--check", o.check, "Verify every frame (CRC, header consistency, resynchronisation); writes no PCM");
    app.add_flag("--json", o.json, "With --info or --check: one JSON record per input instead of text");
    // Counting starts at 1 because a track of 0 stands for no choice when the input is opened.
    app.add_option("--track", o.track, "The audio track of a container to decode, 1 for the first (see --info)")
        ->check(CLI::Range(1, 65535));
    auto *all = app.add_flag("--all-frames", o.all_frames,
                             "Write every frame the library decodes, unconfirmed and non-Layer II ones too");
    std::string channel;
    auto *ch = app.add_option("--channel", channel, "Write one channel only")->check(CLI::IsMember({"left", "right"}));
    // An exclusion works in both directions, so it is enough to state it on one of the two
    // options.
    auto *split = app.add_flag("--split", o.split, "Write the two channels to two mono files")->excludes(ch);
    auto *seg = app.add_flag("--segments", o.segments,
                             "Write every run of one sample rate and channel count to a file of its own");
    // Stated here and not where --all-frames is added, because the other three options did not
    // exist yet at that point. --split and --segments may still be combined with each other.
    all->excludes(ch)->excludes(split)->excludes(seg);
    app.add_flag("-f,--force", o.force, "Replace existing output files");
    app.add_flag("-q,--quiet", o.quiet, "Print nothing but errors");
    app.add_flag("--accurate", o.accurate,
                 "Accurate arithmetic: within rounding of a high-precision decoder (default: the legacy output)");
    try {
        // The help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one, or --help would be reported as a usage
        // error. app.exit() prints the requested text and returns 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // The status is set here and not taken from app.exit(), which would return CLI11's own
        // error codes in place of the documented 2.
        std::string text = e.what();
        if (looks_like_a_dashed_name(argc, argv, app)) text += "; use -- before file names that begin with -";
        std::fprintf(stderr, "mp2dec: %s (see mp2dec --help)\n", text.c_str());
        return EXIT_USAGE;
    }
    // Either of two options satisfies --json, while CLI11's needs() called for both would demand
    // them together, so the test is made by hand.
    if (o.json && !o.info && !o.check) {
        std::fprintf(stderr, "mp2dec: --json needs --info or --check (see mp2dec --help)\n");
        return EXIT_USAGE;
    }
    // Without --format neither line applies and o.format stays empty, which leaves plan_jobs to
    // choose by the output name.
    if (format == "raw") o.format = Format::raw;
    if (format == "wav") o.format = Format::wav;
    if (channel == "left") o.channel = Channel::left;
    if (channel == "right") o.channel = Channel::right;
    // Resolved last, so that the affinity is asked for only when no -j was given; main then starts
    // no more threads than there are inputs.
    if (o.jobs == 0) o.jobs = usable_cores();
    return std::nullopt;
}

}  // namespace mp2dec
