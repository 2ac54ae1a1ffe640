#!/usr/bin/env bash
# The first command on a fresh machine: installs the Debian packages that building the library
# and mp2dec needs (.ci/packages-build.txt; apt-get when run as root, otherwise it names them and
# stops), builds the libraries and mp2dec, decodes the bundled sample to out/sample.wav and prints
# what the sample holds. Afterwards `cmake --install build --prefix DIR` installs what was built.
#
#   bash scripts/demo.sh
#
# Folders: build/ (the same build as scripts/test.sh; MP2L2DEC_BUILD_DIR chooses another), out/.
# MP2L2DEC_JOBS limits the parallel build jobs (default: one per core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/common.sh
build="${MP2L2DEC_BUILD_DIR:-$root/build}"
jobs="$(build_jobs)"

bash scripts/install-deps.sh build
echo "--- build ($build)"
# A new build folder gets no tests, whose packages the demo does not install; a folder that
# scripts/test.sh configured keeps them.
settings=(-DCMAKE_BUILD_TYPE=Release)
[[ -f "$build/CMakeCache.txt" ]] || settings+=(-DMP2L2DEC_BUILD_TESTS=OFF)
cmake -S . -B "$build" "${settings[@]}" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
mp2dec="$build/mp2dec"

echo "--- mp2dec samples/sample.mp2 -o out/sample.wav"
mkdir -p out
"$mp2dec" --force samples/sample.mp2 -o out/sample.wav
echo "decoded: out/sample.wav ($(stat -c %s out/sample.wav) bytes)"
echo "--- mp2dec --info samples/sample.mp2"
"$mp2dec" --info samples/sample.mp2
