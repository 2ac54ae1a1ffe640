#!/usr/bin/env bash
# The front ends end to end, each against its counterparts, on one real-music stream: mp2dec
# against ffmpeg and mpg123 (a 10 s file, one hour, and a batch of 8 files with 4 jobs), the
# GStreamer element against mpg123audiodec and avdec_mp2float, the Python module's decode_file
# against python3-soundfile (libsndfile's MPEG decoder). Prints a Markdown section; a front end
# or a counterpart that is not at hand is named as left out. Wall-clock seconds of whole
# commands, best and median of RUNS, the single-file rows pinned to CPU PIN, the batch to four
# CPUs from PIN - 3.
#
#   bash bench/frontends.sh BUILD STREAM RUNS PIN     (bench/run.sh calls it)
#
# BUILD holds mp2dec, gstreamer/libgstmp2l2dec.so and python/mp2l2dec*.so (a build with tools on).
set -euo pipefail
build="$1" stream="$2" runs="$3" pin="$4"
work="$(mktemp -d /dev/shm/mp2l2dec-frontends.XXXXXX 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT

# seconds CMD...: best and median wall-clock seconds of RUNS runs, as "best median".
seconds() {
  local t=() r s e
  for ((r = 0; r < runs; r++)); do
    s=$(date +%s%N); "$@" >/dev/null 2>&1 || { echo "failed"; return; }; e=$(date +%s%N)
    t+=($(( e - s )))
  done
  printf '%s\n' "${t[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f", v[1] / 1e9, m / 1e9 }'
}
row() {  # row LABEL DECODER "best median" [REFERENCE "best median"]
  local b m rb
  read -r b m <<<"$3"
  if [[ "$b" == failed ]]; then echo "| $1 | $2 | failed | | |"; return; fi
  rb="${4:-}"
  if [[ -n "$rb" ]]; then
    read -r rb _ <<<"$rb"
    echo "| $1 | $2 | $b | $m | $(awk -v a="$b" -v r="$rb" 'BEGIN { printf "%.2fx", a / r }') |"
  else
    echo "| $1 | $2 | $b | $m | reference |"
  fi
}
one=(taskset -c "$pin")
batch_cpus="$((pin - 3))-$pin"

ffmpeg -nostdin -v error -i "$stream" -c copy -t 10 "$work/short.mp2"
for i in $(seq 12); do cat "$stream"; done >"$work/hour.mp2"
mkdir -p "$work/batch" "$work/out-mp2dec" "$work/out-ffmpeg" "$work/out-mpg123"
for i in $(seq 8); do cp "$stream" "$work/batch/track$i.mp2"; done
hour_s="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/hour.mp2" | cut -d. -f1)"

echo "### The front ends, end to end"
echo
echo "Whole commands, wall-clock seconds (best and median of $runs runs; the single files on one CPU, the"
echo "batch on four), each writing 16-bit WAV (mpg123: raw PCM) to standard output or to files in"
echo "memory; the last column is the time over the first row's. Input: $(basename "$stream") (one hour: it"
echo "twelve times, ${hour_s} s)."
echo
echo "| input | program | best (s) | median (s) | time against the first |"
echo "|---|---|---:|---:|---:|"
if [[ -x "$build/mp2dec" ]]; then
  for input in short hour; do
    f="$work/$input.mp2"
    label="$([[ $input == short ]] && echo "10 s file" || echo "one hour")"
    ref="$(seconds "${one[@]}" "$build/mp2dec" -q -f -o - "$f")"
    row "$label" "mp2dec" "$ref"
    row "$label" "ffmpeg" "$(seconds "${one[@]}" ffmpeg -nostdin -v error -i "$f" -f wav -)" "$ref"
    row "$label" "mpg123" "$(seconds "${one[@]}" mpg123 -q -s "$f")" "$ref"
  done
  ref="$(seconds taskset -c "$batch_cpus" "$build/mp2dec" -q -f -j 4 -o "$work/out-mp2dec/" "$work"/batch/*.mp2)"
  row "8 files, 4 jobs" "mp2dec -j 4" "$ref"
  ff() { ffmpeg -nostdin -v error -y -i "$1" "$2/$(basename "$1" .mp2).wav"; }
  mp() { mpg123 -q -w "$2/$(basename "$1" .mp2).wav" "$1"; }
  export -f ff mp
  row "8 files, 4 jobs" "ffmpeg, xargs -P 4" \
    "$(seconds taskset -c "$batch_cpus" bash -c "ls $work/batch/*.mp2 | xargs -P 4 -I{} bash -c 'ff {} $work/out-ffmpeg'")" "$ref"
  row "8 files, 4 jobs" "mpg123, xargs -P 4" \
    "$(seconds taskset -c "$batch_cpus" bash -c "ls $work/batch/*.mp2 | xargs -P 4 -I{} bash -c 'mp {} $work/out-mpg123'")" "$ref"
else
  echo "| | mp2dec not built (CLI11 missing): left out | | | |"
fi

plugin="$build/gstreamer"
if [[ -f "$plugin/libgstmp2l2dec.so" ]] && command -v gst-launch-1.0 >/dev/null; then
  gst() {
    GST_PLUGIN_PATH="$plugin" "${one[@]}" gst-launch-1.0 -q filesrc location="$work/hour.mp2" ! mpegaudioparse ! "$@" \
      ! audioconvert ! audio/x-raw,format=S16LE ! fakesink
  }
  ref="$(seconds gst mp2l2dec)"
  row "one hour, GStreamer" "mp2l2dec element" "$ref"
  for e in mpg123audiodec avdec_mp2float; do
    if gst-inspect-1.0 "$e" >/dev/null 2>&1; then
      row "one hour, GStreamer" "$e" "$(seconds gst "$e")" "$ref"
    else
      echo "| one hour, GStreamer | $e not installed: left out | | | |"
    fi
  done
fi

module="$(ls "$build"/python/mp2l2dec*.so 2>/dev/null | head -n 1 || true)"
if [[ -n "$module" ]]; then
  py() { PYTHONPATH="$(dirname "$module")" "${one[@]}" /usr/bin/python3 -c "$1" "$work/hour.mp2"; }
  ref="$(seconds py 'import sys, mp2l2dec; mp2l2dec.decode_file(sys.argv[1])')"
  row "one hour, Python" "mp2l2dec.decode_file" "$ref"
  if /usr/bin/python3 -c 'import soundfile' 2>/dev/null; then
    row "one hour, Python" "soundfile.read (int16)" \
      "$(seconds py 'import sys, soundfile; soundfile.read(sys.argv[1], dtype="int16")')" "$ref"
  else
    echo "| one hour, Python | python3-soundfile not installed: left out | | | |"
  fi
fi
