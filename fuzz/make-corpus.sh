#!/usr/bin/env bash
# Builds the fuzz seed corpus in OUTDIR (default build-fuzz/corpus): the committed synthetic seeds,
# the kept regression inputs, short twolame and ffmpeg encodings across rates, modes, bit rates,
# CRC, padding and free format, and damaged variants of them (bytes changed, cut, spliced). Every
# file stays below 6 KB; the fuzzers read at most their first 4 KB (-max_len). No file from outside
# the repository is used.
#
# Usage: fuzz/make-corpus.sh [OUTDIR]    (MP2_CORPUS_SEED sets the seed of the damage, default 7)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here/../build-fuzz/corpus}"
seed="${MP2_CORPUS_SEED:-7}"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

cp "$here"/seeds/* "$out"/
# Inputs that once failed reach corners that the fuzzers find only slowly: seeds for every target.
for d in "$here"/../tests/regressions/*/; do
  for f in "$d"*; do
    [[ -f "$f" ]] && cp "$f" "$out/regression-$(basename "$d")-$(basename "$f")"
  done
done

limit=6000
# Input signals: 0.12 s of a chord with noise, at the rates the encoders take.
for rate in 16000 22050 24000 32000 44100 48000; do
  sox -n -r "$rate" -c 2 -b 16 "$tmp/in$rate.wav" synth 0.12 sine 440 sine 1250 whitenoise vol 0.5 2>/dev/null
done

n=0
encode_twolame() {  # rate, then twolame options
  local rate="$1"; shift
  local name="twolame-$rate$(printf '%s' "$*" | tr -d ' -')"
  if twolame --quiet "$@" "$tmp/in$rate.wav" "$tmp/$name.mp2" 2>/dev/null; then
    head -c "$limit" "$tmp/$name.mp2" > "$out/$name.mp2"
    n=$((n + 1))
  fi
}
encode_twolame 44100 -b 192 -m s
encode_twolame 44100 -b 128 -m j -p
encode_twolame 48000 -b 384 -m d
encode_twolame 48000 -b 64 -m m -a
encode_twolame 32000 -b 32 -m m -a -d
encode_twolame 32000 -b 256 -m s -p -d
encode_twolame 44100 -b 160 -m j --freeformat
encode_twolame 48000 -b 80 -m m -a --freeformat -p
encode_twolame 24000 -b 64 -m s
encode_twolame 22050 -b 32 -m j -p
encode_twolame 16000 -b 8 -m m -a
encode_twolame 16000 -b 160 -m s -d
encode_twolame 24000 -b 96 -m j --freeformat

for enc in "44100 224k 2" "48000 48k 1" "22050 64k 2" "16000 32k 1" "24000 160k 2"; do
  set -- $enc
  name="ffmpeg-$1-$2-$3ch"
  if ffmpeg -nostdin -v error -y -i "$tmp/in$1.wav" -ac "$3" -c:a mp2 -b:a "$2" -f mp2 "$tmp/$name.mp2"; then
    head -c "$limit" "$tmp/$name.mp2" > "$out/$name.mp2"
    n=$((n + 1))
  fi
done
echo "make-corpus.sh: $n encoder streams"

# Damaged variants of the encoder streams.
python3 - "$out" "$seed" <<'PY'
import os, random, sys
out, seed = sys.argv[1], int(sys.argv[2])
print(f"make-corpus.sh: damage seed {seed} (override with MP2_CORPUS_SEED)")
rng = random.Random(seed)
names = sorted(f for f in os.listdir(out) if f.startswith(("twolame-", "ffmpeg-")))
made = 0
for name in names:
    data = open(os.path.join(out, name), "rb").read()
    stem = name[:-4]
    flipped = bytearray(data)
    for _ in range(max(1, len(data) // 300)):
        i = rng.randrange(len(flipped))
        flipped[i] ^= 1 << rng.randrange(8)
    cut = data[: rng.randrange(4, len(data))] + data[rng.randrange(len(data)):]
    other = open(os.path.join(out, rng.choice(names)), "rb").read()
    splice = data[: len(data) // 2] + other[rng.randrange(len(other)) :]
    for kind, d in (("flipped", flipped), ("cut", cut), ("spliced", splice)):
        with open(os.path.join(out, f"{stem}-{kind}.mp2"), "wb") as f:
            f.write(bytes(d[:6000]))
        made += 1
print(f"make-corpus.sh: {made} damaged variants")
PY
echo "make-corpus.sh: $(ls "$out" | wc -l) files in $out"
