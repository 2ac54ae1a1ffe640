#!/usr/bin/env bash
# Valgrind stage: memcheck runs over a damaged stream (two twolame encodings of different format
# joined, then garbage, flipped bits, inserted and deleted bytes and a cut last frame, from a fixed
# seed): the command-line decoder mp2dec in each arithmetic (--accurate too), and gst-launch-1.0
# with the GStreamer element mp2l2dec
# (behind mpegaudioparse, and on the unparsed bytes) into fakesink. Any memcheck error, a definite
# or indirect leak of mp2dec, or one whose allocation passes through the element, fails the stage,
# and so does a run that decodes nothing. (GLib and GStreamer keep a few blocks of their own until
# exit, which valgrind counts as lost; those are listed, not fatal.)
#
#   bash .ci/stages/25-valgrind.sh      (MP2L2DEC_SEED sets the damage seed, default 25)
#
# Folders: build/valgrind/ (build of mp2dec and the plugin, RelWithDebInfo), build/valgrind/run/
# (stream, output, valgrind logs). Run time: about 55 seconds on 2 cores.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build/valgrind"
work="$build/run"
seed="${MP2L2DEC_SEED:-25}"

stage_name=25-valgrind
source "$root/.ci/lib/stage.sh"
jobs="$(build_jobs)"
need_tools valgrind cmake sox twolame python3 gst-launch-1.0 gst-inspect-1.0

echo "--- build mp2dec and the GStreamer plugin ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP2L2DEC_BUILD_TESTS=OFF -DMP2L2DEC_BUILD_TOOLS=ON \
  -DMP2L2DEC_BUILD_GSTREAMER=ON -DMP2L2DEC_BUILD_PYTHON=OFF -DMP2L2DEC_INSTALL=OFF >/dev/null \
  || fail "configuring $build (the plugin needs libgstreamer1.0-dev and libgstreamer-plugins-base1.0-dev)"
cmake --build "$build" -j "$jobs" --target mp2dec gstmp2l2dec >/dev/null || fail "building mp2dec and the plugin"
mp2dec="$(find "$build" -type f -name mp2dec -perm -u+x | head -n 1)"
[[ -n "$mp2dec" ]] || fail "no mp2dec executable in $build"

echo "--- damaged stream (seed $seed)"
rm -rf "$work"
mkdir -p "$work"
sox -n -r 44100 -c 2 -b 16 "$work/a.wav" synth 1.5 sine 330 sine 1200 whitenoise vol 0.4 2>/dev/null
sox -n -r 24000 -c 1 -b 16 "$work/b.wav" synth 1.0 sine 500 vol 0.5 2>/dev/null
twolame --quiet -b 192 -m j -p "$work/a.wav" "$work/a.mp2"
twolame --quiet -b 48 -m m "$work/b.wav" "$work/b.mp2"
python3 - "$work" "$seed" <<'PY'
import random, sys
work, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
data = bytearray(open(f"{work}/a.mp2", "rb").read() + open(f"{work}/b.mp2", "rb").read())
for _ in range(len(data) // 250):                      # scattered bit flips, headers included
    data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
at = rng.randrange(len(data) // 4, len(data) // 2)      # a run of garbage with sync-like bytes
data[at:at] = bytes(rng.choice((0xFF, 0xFD, 0xF4, rng.randrange(256))) for _ in range(700))
at = rng.randrange(len(data) // 2, 3 * len(data) // 4)  # bytes lost
del data[at:at + rng.randrange(1, 400)]
data = bytes(rng.randrange(256) for _ in range(123)) + data[: len(data) - 150]  # junk first, last frame cut
open(f"{work}/damaged.mp2", "wb").write(data)
print(f"damaged.mp2: {len(data)} bytes")
PY

# The two encodings differ in sample rate: --segments writes each to a file of its own.
for arithmetic in "" --accurate; do
  echo "--- valgrind memcheck: mp2dec --segments $arithmetic damaged.mp2 -o out.wav"
  rm -f "$work/valgrind.log"
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --track-origins=yes --log-file="$work/valgrind.log" \
    "$mp2dec" --force --segments $arithmetic "$work/damaged.mp2" -o "$work/out.wav" && rc=0 || rc=$?
  if [[ -s "$work/valgrind.log" ]]; then cat "$work/valgrind.log"; fi
  ((rc != 99)) || fail "valgrind reported errors (above)"
  ((rc == 0)) || fail "mp2dec $arithmetic exited with $rc on the damaged stream"
  [[ -s "$work/valgrind.log" ]] && fail "valgrind printed a report (above)"
  size="$(stat -c %s "$work/out.wav")"
  ((size > 44 + 4 * 1152)) || fail "out.wav holds no decoded frames ($size bytes)"
  [[ -s "$work/out.2.wav" ]] || fail "no out.2.wav for the second format"
done

# The plugin of this build, with a registry made beforehand, so that valgrind watches decoding and
# not GStreamer scanning its plugins; GLib's slice allocator and ORC's generated code would hide or
# fake errors.
export GST_PLUGIN_PATH="$build/gstreamer" GST_REGISTRY="$work/gst-registry.bin"
gst-inspect-1.0 mp2l2dec >/dev/null || fail "gst-inspect-1.0 does not load the element from $build/gstreamer"
pushed=()
for middle in "mpegaudioparse" "audio/mpeg,mpegversion=1,layer=2,parsed=false"; do
  echo "--- valgrind memcheck: gst-launch-1.0 filesrc ! $middle ! mp2l2dec ! fakesink"
  log="$work/valgrind-gst-${#pushed[@]}.log"
  G_SLICE=always-malloc G_DEBUG=gc-friendly ORC_CODE=backup GST_REGISTRY_UPDATE=no \
    valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=none --track-origins=yes --num-callers=40 --log-file="$log" \
    gst-launch-1.0 -v filesrc location="$work/damaged.mp2" ! "$middle" ! mp2l2dec ! fakesink silent=false \
    >"$work/gst.out" 2>&1 && rc=0 || rc=$?
  ((rc != 99)) || { cat "$log"; fail "valgrind reported errors (above)"; }
  ((rc == 0)) || { tail -n 20 "$work/gst.out"; fail "gst-launch-1.0 exited with $rc"; }
  python3 - "$log" <<'PY' || fail "memory lost through the element (above)"
import re, sys
text = open(sys.argv[1]).read()
records = re.split(r"^==\d+== ?\n", text, flags=re.M)
lost = [r for r in records if re.search(r"are (definitely|indirectly) lost", r)]
ours = [r for r in lost if re.search(r"libgstmp2l2dec|mp2l2dec_element|MP2L2_dec", r)]
for r in ours:
    print(r)
print(f"{len(lost) - len(ours)} lost block records of GLib and GStreamer themselves, {len(ours)} of the element")
sys.exit(1 if ours else 0)
PY
  n="$(grep -c "fakesink0: last-message = chain" "$work/gst.out" || true)"
  ((n > 0)) || fail "the element pushed no buffer"
  pushed+=("$n")
done

echo "25-valgrind: ok: no memcheck errors (mp2dec in both arithmetics), out.wav $size bytes; the element pushed ${pushed[*]} buffers, nothing lost"
