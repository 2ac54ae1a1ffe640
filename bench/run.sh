#!/usr/bin/env bash
# Runs the benchmark against libmpg123, libavcodec and libmad and writes its figures into
# docs/performance.md (a Markdown table, the README's performance section) and a chart,
# docs/performance.svg (gnuplot). With valgrind at hand it adds a profile of this library's
# decoding: instruction counts per function from callgrind, which do not depend on the machine's
# load the way times do.
#
#   bash bench/run.sh [--seconds S] [--reps N] [--wav FILE] [--no-profile]
#
# Defaults: 60 s of the generated music-like signal per stream, best of 5 timed runs. --wav FILE
# encodes the streams from that file instead (any format ffmpeg reads). Build folder: build-bench/
# (the encoded streams are cached there). Every figure comes from one run on this machine; the
# run fails, and writes nothing, when a decoder delivers a wrong sample count, this library
# allocates while decoding, or its fast and plain paths disagree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source "$root/scripts/common.sh"
build="$root/build-bench"
seconds=60
reps=5
wav=""
profile=1
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --reps) reps="$2"; shift 2 ;;
    --wav) wav="$2"; shift 2 ;;
    --no-profile) profile=0; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

fail() { echo "bench/run.sh: $*" >&2; exit 1; }
for tool in cmake pkg-config twolame gnuplot; do
  command -v "$tool" >/dev/null || fail "$tool not found (Debian: see .ci/packages.txt)"
done
[[ -z "$wav" || -r "$wav" ]] || fail "cannot read $wav"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_BENCH=ON -DMP2L2DEC_BUILD_TESTS=OFF \
  -DMP2L2DEC_BUILD_TOOLS=OFF -DMP2L2DEC_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$(build_jobs)" --target mp2l2dec_bench >/dev/null
bench="$build/bench/mp2l2dec_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
args=(--seconds "$seconds" --reps "$reps" --cache "$build/streams")
[[ -n "$wav" ]] && args+=(--wav "$wav")

echo "--- benchmark (${seconds} s per stream, best of ${reps})"
"$bench" "${args[@]}" --check --markdown "$work/table.md" --tsv "$work/figures.tsv" | tee "$work/run.txt"
path="$(sed -n 's/^mp2l2dec path: //p' "$work/run.txt")"

# ---- chart: x real time per stream, one bar per decoder (MP2L2_dec_Frame decodes as MP2L2_dec).
awk -F'\t' 'NR > 1 && $2 != "mp2l2dec MP2L2_dec_Frame" {
    s = $1; sub(/^MPEG-1 /, "", s); sub(/ kbit\/s$/, "", s); sub(/ kHz/, "k", s)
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
set xtics scale 0 noenhanced
plot for [i=2:$ncols] "$work/matrix.tsv" using i:xtic(1) title columnheader(i)
EOF

# ---- profile: this library alone, every stream once, under callgrind.
profile_md=""
if ((profile)) && command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
  echo "--- profile (callgrind, 10 s per stream)"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" --toggle-collect='bench::decode_mp2l2dec(*' \
    "$bench" --seconds 10 --reps 1 --cache "$build/streams" --profile >/dev/null 2>"$work/cg.log" \
    || fail "callgrind run failed (see $work/cg.log)"
  profile_md="$(callgrind_annotate "$work/cg.out" 2>/dev/null | python3 -c '
import re, sys
# "1,234 (12.34%)  file:function(args) [binary]": the function without its argument list.
for line in sys.stdin:
    m = re.match(r"\s*([0-9,]+) \(\s*([0-9.]+)%\)\s+(.*)", line)
    if not m or "PROGRAM TOTALS" in line or float(m.group(2)) < 0.5:
        continue
    f = re.sub(r" \[/[^]]*\]$", "", m.group(3).strip())
    f = f.split(":", 1)[1] if f.startswith("???:") or f.startswith("/") or f.startswith(".") else f
    f = f.replace("(anonymous namespace)::", "").replace("mp2l2::", "")
    depth, cut = 0, len(f)
    for i in range(len(f) - 1, -1, -1):  # the last top-level parenthesis group is the argument list
        depth += {")": 1, "(": -1}.get(f[i], 0)
        if depth == 0 and f[i] == "(":
            cut = i
            break
    f = re.sub(r"^void ", "", f[:cut])
    f = f.replace("(Out)0", "mono").replace("(Out)1", "left").replace("(Out)2", "right")
    print("| `%s` | %s%% |" % (f, m.group(2)))
')"
fi

# ---- the fragment
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
cxx_version="$("$cxx" --version | head -1)"
peers="libmpg123 $(pkg-config --modversion libmpg123), libavcodec $(pkg-config --modversion libavcodec), libmad $(pkg-config --modversion mad)"
source_text="a generated music-like signal (tones with envelopes, bass, noise, drum-like transients; seed 1)"
[[ -n "$wav" ]] && source_text="$(basename "$wav")"
{
  cat <<EOF
## Performance

Decoding speed of this library against libmpg123, FFmpeg's libavcodec (fixed-point \`mp2\` and
\`mp2float\`) and libmad, single-threaded, all in one run on the same in-memory streams. The
streams are ${seconds} s of ${source_text}, encoded with twolame. Every decoder is fed in 4096-byte
chunks and delivers 16-bit interleaved PCM (conversion from float or 28-bit fixed point
included); each figure is the best of ${reps} runs, the decoders taking turns. "speed-up" is the
peer's time over this library's (\`MP2L2_dec\`); the difference columns compare each decoder's PCM
with this library's (the peers round differently, this library reproduces its own reference bit
for bit).

Machine: ${cpu}, $(nproc) logical CPUs; ${cxx_version}, Release build; ${peers}; $(date -u +%Y-%m-%d).
This library's path: ${path} (the plain path is the reference that the fast paths reproduce).
Regenerate with \`bash bench/run.sh\` (options: \`--seconds\`, \`--reps\`, \`--wav FILE\`).

![Decoding speed, x real time](docs/performance.svg)

The fast path is exact: it produces the same PCM as the plain path bit for bit, on every input.
The synthesis runs the 32-point DCT on eight blocks at once (one per AVX2 lane, four with SSE2),
forms the windowed sums with 16-bit multiply-adds, and turns the carried rounding into prefix
sums (see \`src/synth/synth_simd.h\`); the Layer II decoding folds each subband's dequantiser into
one multiplication, addition and shift per part and reads the codes through a 64-bit window.
AVX2 is chosen at run time on x86-64 CPUs that have it, SSE2 otherwise (and on the 32-bit Windows
target); the plain path remains the reference, and \`tests/unit/test_fast_path.cpp\` requires
identical output from both on random and extreme blocks, random frames and real streams, on
Linux and under Wine. Decoding allocates nothing; the instance is the only allocation.

EOF
  cat "$work/table.md"
  if [[ -n "$profile_md" ]]; then
    cat <<EOF

### Where the time goes

Instructions executed by this library's decoding of all five streams (10 s each, path ${path}),
by function, from callgrind; each line counts the function's own code. \`decode_layer2_fast\` is
the reading of the side information and the sample codes with their dequantisation;
\`run_channel\` the windowing, carried rounding and PCM output of one channel (per output mode),
with the ring update; \`dct32_lanes\` the 32-point DCT, eight blocks at a time (\`Sse\`: the
four left over of each frame's 36).

| function | share |
|---|---:|
${profile_md}
EOF
  fi
} >"$work/performance.md"

mkdir -p docs
cp "$work/performance.svg" docs/performance.svg
cp "$work/performance.md" docs/performance.md
echo "--- wrote docs/performance.md and docs/performance.svg"
python3 scripts/make-readme.py
echo "--- README.md reassembled"
