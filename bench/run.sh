#!/usr/bin/env bash
# Runs the benchmark against libmpg123, libavcodec and libmad and writes its figures into
# docs/performance.md (a Markdown table, the README's performance section) and a chart,
# docs/performance.svg (gnuplot). With valgrind at hand it adds a profile of this library's
# decoding: instruction counts per function from callgrind, which do not depend on the machine's
# load the way times do.
#
#   bash bench/run.sh [--seconds S] [--reps N] [--wav FILE] [--pin CPU] [--no-profile]
#
# Defaults: 300 s per stream of the generated music-like signal and of real music (Debian's
# wesnoth-1.16-music, left out with a note when not installed), 9 timed runs (best, median,
# spread). Also, with mingw-w64 and Wine at hand, the 32-bit Windows DLL under Wine against the
# x86-64 library on one stream (bench/library_bench.c, built for both), and the front ends end to
# end (bench/frontends.sh). --wav FILE
# encodes the generated streams from that file instead (any format ffmpeg reads). --pin CPU runs
# the timed benchmark on that logical CPU alone (taskset), which steadies the figures on a shared
# machine. Build folder: build-bench/ (the encoded streams are cached there). Every figure comes
# from one run on this machine; the run fails, and writes nothing, when a decoder delivers a wrong
# sample count, this library allocates while decoding, or its paths disagree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source "$root/scripts/common.sh"
build="$root/build-bench"
seconds=300
reps=9
wav=""
pin=""
profile=1
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --reps) reps="$2"; shift 2 ;;
    --wav) wav="$2"; shift 2 ;;
    --pin) pin="$2"; shift 2 ;;
    --no-profile) profile=0; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

fail() { echo "bench/run.sh: $*" >&2; exit 1; }
for tool in cmake pkg-config twolame gnuplot; do
  command -v "$tool" >/dev/null || fail "$tool not found (Debian: see .ci/packages.txt)"
done
[[ -z "$wav" || -r "$wav" ]] || fail "cannot read $wav"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_BENCH=ON -DMP2L2DEC_BUILD_TESTS=OFF \
  -DMP2L2DEC_BUILD_TOOLS=ON -DMP2L2DEC_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$(build_jobs)" >/dev/null
bench="$build/bench/mp2l2dec_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
args=(--seconds "$seconds" --reps "$reps" --cache "$build/streams")
[[ -n "$wav" ]] && args+=(--wav "$wav")

runner=()
if [[ -n "$pin" ]]; then
  command -v taskset >/dev/null || fail "taskset not found (Debian: util-linux)"
  runner=(taskset -c "$pin")
fi
echo "--- benchmark (${seconds} s per stream, best of ${reps}${pin:+, on CPU $pin})"
"${runner[@]}" "$bench" "${args[@]}" --check --markdown "$work/table.md" --tsv "$work/figures.tsv" | tee "$work/run.txt"
path="$(sed -n 's/^mp2l2dec path: //p' "$work/run.txt")"
music_stream="$build/streams/music-44k1-stereo-192-ffmpeg-${seconds}s.mp2"
cpu_pin="${pin:-$(( $(nproc) - 1 ))}"

# ---- the 32-bit Windows DLL under Wine against the x86-64 library: one harness built for both.
dll_md=""
if command -v i686-w64-mingw32-gcc-win32 >/dev/null && command -v wine >/dev/null && [[ -f "$music_stream" ]]; then
  echo "--- the 32-bit DLL under Wine"
  mingw="$root/build-bench-mingw"
  cmake -S . -B "$mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DMP2L2DEC_BUILD_BENCH=ON -DMP2L2DEC_BUILD_TESTS=OFF -DMP2L2DEC_BUILD_TOOLS=OFF -DMP2L2DEC_INSTALL=OFF >/dev/null
  cmake --build "$mingw" -j "$(build_jobs)" --target library_bench >/dev/null
  export WINEPREFIX="$mingw/wineprefix" WINEDEBUG=-all
  [[ -d "$WINEPREFIX" ]] || wineboot -i >/dev/null 2>&1
  lib_bench() {  # lib_bench PATH COMMAND...: "best median worst" ns per frame
    MP2L2DEC_CPU="$1" taskset -c "$cpu_pin" "${@:2}" --runs "$reps" | tr -d '\r' \
      | sed -n 's/.* best \([0-9]*\) median \([0-9]*\) worst \([0-9]*\).*/\1 \2 \3/p'
  }
  dll_md="| path | x86-64 library, ns per frame: best | median | 32-bit DLL under Wine: best | median | spread | DLL speed against the library (best) |
|---|---:|---:|---:|---:|---:|---:|"
  for p in avx512 avx2 sse2 plain; do
    read -r lb lm lw <<<"$(lib_bench "$p" "$build/library_bench" "$music_stream")"
    read -r wb wm ww <<<"$(lib_bench "$p" wine "$mingw/library_bench.exe" "Z:$music_stream")"
    [[ -n "$lb" && -n "$wb" ]] || fail "library_bench failed on the $p path"
    dll_md+="
| $p | $lb | $lm | $wb | $wm | $(awk -v b="$wb" -v w="$ww" -v m="$wm" 'BEGIN { printf "%.1f%%", 100 * (w - b) / m }') | $(awk -v l="$lb" -v w="$wb" 'BEGIN { printf "%.2f", l / w }') |"
  done
  wineserver -k 2>/dev/null || true
fi

# ---- the front ends end to end.
frontends_md=""
if [[ -f "$music_stream" ]]; then
  echo "--- the front ends"
  frontends_md="$(bash bench/frontends.sh "$build" "$music_stream" "$reps" "$cpu_pin")"
fi

# ---- chart: x real time per stream, one bar per decoder (MP2L2_dec_Frame decodes as MP2L2_dec).
awk -F'\t' 'NR > 1 && $2 != "mp2l2dec MP2L2_dec_Frame" {
    s = $1; sub(/^MPEG-1 /, "", s); sub(/ kbit\/s$/, "", s); sub(/ kHz/, "k", s); sub(/ stereo/, "", s)
    if (!(s in seen)) { seen[s] = 1; streams[++ns] = s }
    if (!($2 in dseen)) { dseen[$2] = 1; decs[++nd] = $2 }
    v[s, $2] = $3
  }
  END {
    printf "stream"; for (j = 1; j <= nd; j++) printf "\t%s", decs[j]; printf "\n"
    for (i = 1; i <= ns; i++) {
      printf "%s", streams[i]; for (j = 1; j <= nd; j++) printf "\t%.0f", v[streams[i], decs[j]]; printf "\n"
    }
  }' "$work/figures.tsv" >"$work/matrix.tsv"
ncols="$(head -1 "$work/matrix.tsv" | awk -F'\t' '{print NF}')"
gnuplot <<EOF
set terminal svg size 1000,560 dynamic font "sans,12" background rgb "white"
set output "$work/performance.svg"
set datafile separator "\t"
set title "Decoding speed, single thread: seconds of audio per second (higher is better)"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key outside bottom center horizontal maxrows 2 noenhanced
set ylabel "x real time"
set yrange [0:*]
set grid ytics
set xtics scale 0 noenhanced rotate by -20
plot for [i=2:$ncols] "$work/matrix.tsv" using i:xtic(1) title columnheader(i)
EOF

# ---- profile: this library alone under callgrind, forced to the AVX2 path (valgrind runs no
# AVX-512): every stream for the shares by function, then the first stream alone for the
# instructions per frame by part of the decoder.
functions_md=""
parts_md=""
profile_path=""
if ((profile)) && command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
  echo "--- profile (callgrind, AVX2 path, 10 s per stream)"
  cg() {  # cg OUT [ARGS...]: callgrind of the decoding calls; the benchmark's output to stdout
    MP2L2DEC_CPU=avx2 valgrind --tool=callgrind --callgrind-out-file="$1" --toggle-collect='bench::decode_mp2l2dec(*' \
      "$bench" --seconds 10 --reps 1 --cache "$build/streams" --profile "${@:2}" 2>"$work/cg.log" \
      || fail "callgrind run failed (see $work/cg.log)"
  }
  cg "$work/cg.out" >"$work/cg-run.txt"
  profile_path="$(sed -n 's/^mp2l2dec path: //p' "$work/cg-run.txt")"
  cg "$work/cg1.out" --stream 44k1-stereo-192 >"$work/cg1-run.txt"
  frames="$(sed -n 's/^profile: \([0-9]*\) frames.*/\1/p' "$work/cg1-run.txt")"
  functions_md="$(callgrind_annotate "$work/cg.out" 2>/dev/null | python3 bench/callgrind_table.py functions)"
  parts_md="$(callgrind_annotate "$work/cg1.out" 2>/dev/null | python3 bench/callgrind_table.py parts "$frames")"
fi

# ---- the page
# (awk stops at the first match itself: a pipe into head could end the script by SIGPIPE.)
cpu="$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
flags="$(awk -F': ' '/^flags/ { print $2; exit }' /proc/cpuinfo)"
features=""
for f in sse2 avx2 fma bmi2 avx512f avx512bw avx512dq avx512vl avx512_vnni avx512vbmi; do
  [[ " $flags " == *" $f "* ]] && features+="${features:+, }${f}"
done
cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
cxx_version="$("$cxx" --version | sed -n 1p)"
peers="libmpg123 $(pkg-config --modversion libmpg123), libavcodec $(pkg-config --modversion libavcodec), libmad $(pkg-config --modversion mad)"
source_text="a generated music-like signal (tones with envelopes, bass, noise, drum-like transients; seed 1)"
[[ -n "$wav" ]] && source_text="$(basename "$wav")"
music_text="real music, the first ${seconds} s of five tracks of Debian's \`wesnoth-1.16-music\` back to back
  (\`main_menu\`, ten seconds of \`silence\`, \`sad\`, \`victory\`, \`defeat\`), encoded with twolame
  and with FFmpeg's own Layer II encoder"
if grep -q '^note: no real-music streams' "$work/run.txt"; then
  music_text="no real music (Debian's \`wesnoth-1.16-music\` was not installed for this run)"
fi
pinned=""
[[ -n "$pin" ]] && pinned=", on logical CPU ${pin} alone (taskset)"
{
  cat <<EOF
## Performance

Decoding speed of this library against libmpg123, FFmpeg's libavcodec (fixed-point \`mp2\` and
\`mp2float\`) and libmad, single-threaded, all in one run on the same in-memory streams:

- ${seconds} s of ${source_text}, encoded with twolame at five rates and channel modes;
- ${music_text}.

The streams are encoded when the benchmark runs, never stored. Every decoder is fed in 4096-byte
chunks and delivers 16-bit interleaved PCM (conversion from float or 28-bit fixed point
included) into one reused buffer; the rows "new buffer per call" write each call's PCM into a new
place of one buffer as large as the stream's PCM (cold in the caches, as a host's fresh buffers
are). Each decoder runs ${reps} times, the decoders taking turns${pinned}: "best" is the fastest
run, "median" the middle one, "spread" the slowest less the fastest over the median.
"speed-up" is the peer's best time over this library's (\`MP2L2_dec\`); the difference columns
compare each decoder's PCM with this library's (the peers round differently, this library
reproduces its own reference bit for bit).

Machine: ${cpu}, $(nproc) logical CPUs, with ${features};
${cxx_version}, Release build; ${peers}; $(date -u +%Y-%m-%d).
This library's path: ${path} (\`MP2L2_dec\`, \`MP2L2_dec_Frame\`); the rows "... path" decode on
the other paths that this CPU runs, the plain one being the reference that the others reproduce.
The rows "accurate ..." decode in the accurate arithmetic (\`MP2L2_dec_SetArithmetic\`) on the same
paths; their difference column compares them with the first of them.
Regenerate with \`bash bench/run.sh\` (options: \`--seconds\`,
\`--reps\`, \`--wav FILE\`, \`--pin CPU\`; \`MP2L2DEC_CPU=avx2\` in front makes another path the
first row).

![Decoding speed, x real time](docs/performance.svg)

Every path is exact: it produces the plain path's PCM bit for bit, on every input
(\`tests/unit/test_fast_path.cpp\` on random and extreme blocks, random frames and real streams,
on Linux and under Wine; the paths fuzz target; the digests of the fixture streams on every path).
Each instance takes the fastest path at init (\`src/simd/dispatch.cpp\`):

- Layer II (\`src/layer2/decode_layer2_lanes.h\`; SSE2, AVX2, AVX-512): the frame is copied into a
  zero-padded buffer, so every read is an unchecked load; a plan made per frame gives every
  transmitted subband its bit offset within each group of codes before any code is read; the codes
  go into 32-bit slots (read 32 bits at a time where 32 bits hold them), and every sample is then dequantised as floor(code x m + a) in double
  precision, a block of 32 subbands per step, which is exact (\`double_step\` in
  \`src/layer2/dequant.h\`; a test checks every class, scale-factor index and code).
- Synthesis (\`src/synth/synth_lanes.h\`, one template on lane types): the DCT of all channels of a
  frame at once, one block per lane (16 lanes with AVX-512, 8 with AVX2, 4 with SSE2), unrolled
  from one generated table; the windowed sums with 16-bit multiply-adds; the carried rounding as
  prefix sums (see \`src/synth/synth_simd.h\`), the carries of all of a frame's blocks as one
  running total, and block n of both channels formed together and stored whole, interleaved.
- The accurate arithmetic (\`src/synth/synth_accurate_lanes.h\`, one template whose one-lane
  instance is the plain path): the same DCT structure in single precision on as many blocks at a
  time, the windowed sums as single-precision products and sums in one fixed order, sixteen
  positions per vector. Its Layer II decoding is the same plan with 28-bit step sizes
  (\`src/layer2/dequant_accurate.h\`).

Decoding allocates nothing; the instance is the only allocation.

EOF
  cat "$work/table.md"
  if [[ -n "$dll_md" ]]; then
    cat <<EOF

### The 32-bit Windows DLL

\`mp2l2dec.dll\` (mingw-w64, i686) under Wine against the x86-64 shared library on this CPU, the
same harness built for both (\`bench/library_bench.c\`: \`MP2L2_dec\` in 4096-byte chunks, one
reused buffer), $(basename "$music_stream"), ${reps} runs each, on logical CPU ${cpu_pin}; the
path forced by \`MP2L2DEC_CPU\`. The DLL has every path of the x86-64 library; 32-bit code has
eight vector registers and 32-bit general registers.

${dll_md}
EOF
  fi
  if [[ -n "$frontends_md" ]]; then
    echo
    echo "$frontends_md"
  fi
  if [[ -n "$parts_md" ]]; then
    cat <<EOF

### Where the time goes

Instructions executed by this library's decoding on the ${profile_path} path, from callgrind
(valgrind cannot run AVX-512; instruction counts do not depend on the machine's load the way times
do). Per frame of the first stream (MPEG-1 44.1 kHz stereo 192 kbit/s, 10 s), by part:

| part | instructions per frame | share |
|---|---:|---:|
${parts_md}

By function, over every stream (10 s each); each line counts the function's own code with what is
inlined into it:

| function | share |
|---|---:|
${functions_md}
EOF
  fi
  echo
  cat bench/performance-notes.md
} >"$work/performance.md"

mkdir -p docs
cp "$work/performance.svg" docs/performance.svg
cp "$work/performance.md" docs/performance.md
echo "--- wrote docs/performance.md and docs/performance.svg"
python3 scripts/make-readme.py
echo "--- README.md reassembled"
