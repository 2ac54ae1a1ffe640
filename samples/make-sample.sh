#!/usr/bin/env bash
# Makes samples/sample.mp2, the bundled sample: four seconds of a generated signal (a chord of
# sine tones, a different one per channel, with a slow tremolo and fades; no dither, so the bytes repeat), encoded by twolame as
# MPEG-1 Layer II, 44.1 kHz, stereo, 128 kbit/s, with CRC words.
#
#   bash samples/make-sample.sh          # needs sox and twolame (Debian packages of the same names)
#
# The result is committed; sox and twolame give the same bytes on every run, so running this again
# only confirms it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in sox twolame; do
  command -v "$tool" >/dev/null || { echo "make-sample: $tool not found (apt-get install $tool)" >&2; exit 1; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# Left: A minor (220, 261.63, 329.63 Hz); right: F major (174.61, 220, 261.63 Hz).
sox -q -R -D -n -r 44100 -b 16 -c 1 "$tmp/left.wav"  synth 4 sine 220 sine 261.63 sine 329.63 channels 1 \
  tremolo 3 40 fade q 0.2 4 0.5 gain -n -6
sox -q -R -D -n -r 44100 -b 16 -c 1 "$tmp/right.wav" synth 4 sine 174.61 sine 220 sine 261.63 channels 1 \
  tremolo 2 30 fade q 0.5 4 0.2 gain -n -6
sox -q -R -D -M "$tmp/left.wav" "$tmp/right.wav" "$tmp/signal.wav"
twolame --quiet -b 128 -m s -p "$tmp/signal.wav" "$here/sample.mp2"
echo "made $here/sample.mp2 ($(stat -c %s "$here/sample.mp2") bytes)"
