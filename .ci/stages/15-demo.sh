#!/usr/bin/env bash
# Demo stage: the README's first command, scripts/demo.sh, as a user runs it (the build in build/
# is the one scripts/test.sh made, so only the check is new); then the decoded sample must be a
# WAV file of the sample's length and --info must have described it, and `cmake --install` of the
# demo's build must give a working mp2dec.
#
#   bash .ci/stages/15-demo.sh
#
# Folders: build/ (shared with scripts/test.sh), out/, build/demo-install/ (removed at the end).
# Run time: a few seconds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
stage_name=15-demo
source "$root/.ci/lib/stage.sh"
log="$(bash scripts/demo.sh 2>&1)" || { echo "$log"; fail "scripts/demo.sh failed"; }
echo "$log"
grep -q "MPEG-1 Layer II, 44100 Hz" <<<"$log" || fail "no --info report in the demo's output"
[[ -s out/sample.wav ]] || fail "out/sample.wav is missing"
# 154 frames of 1152 stereo 16-bit samples behind the 80-byte header.
size="$(stat -c %s out/sample.wav)"
((size == 80 + 154 * 1152 * 4)) || fail "out/sample.wav has $size bytes, not $((80 + 154 * 1152 * 4))"

prefix="$root/build/demo-install"
trap 'rm -rf "$prefix"' EXIT
rm -rf "$prefix"
cmake --install build --prefix "$prefix" >/dev/null || fail "cmake --install of the demo's build"
version="$("$prefix/bin/mp2dec" --version)" || fail "the installed mp2dec does not run"
[[ "$version" == "mp2dec "* ]] || fail "the installed mp2dec --version says: $version"
echo "15-demo: ok: out/sample.wav $size bytes; installed: $(sed "s|^$prefix/||" build/install_manifest.txt | tr '\n' ' ')"
