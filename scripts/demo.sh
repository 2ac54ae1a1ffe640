#!/usr/bin/env bash
# The first command on a fresh machine: installs the Debian packages that are missing (apt-get when
# run as root; otherwise it names them and stops), builds the library and mp2dec, decodes the
# bundled sample to out/sample.wav and prints what the sample holds.
#
#   bash scripts/demo.sh
#
# Folders: build/ (the same build as scripts/test.sh; MP2L2DEC_BUILD_DIR chooses another), out/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${MP2L2DEC_BUILD_DIR:-$root/build}"

bash scripts/install-deps.sh
echo "--- build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target mp2dec >/dev/null
mp2dec="$build/mp2dec"

echo "--- mp2dec samples/sample.mp2 -o out/sample.wav"
mkdir -p out
"$mp2dec" --force samples/sample.mp2 -o out/sample.wav
echo "decoded: out/sample.wav ($(stat -c %s out/sample.wav) bytes)"
echo "--- mp2dec --info samples/sample.mp2"
"$mp2dec" --info samples/sample.mp2
