#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer (the
# library instrumented too), and the seed corpus beside them.
#
#   fuzz/build.sh [BUILDDIR]      (default build-fuzz)
#
# Leaves BUILDDIR/fuzz/mp2l2dec_fuzz_{stream,frame,reuse,paths,resync} and BUILDDIR/corpus/. Used by
# fuzz/soak.sh and .ci/stages/50-fuzz.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-fuzz}"
source "$root/scripts/common.sh"
jobs="$(build_jobs)"

for tool in clang clang++ cmake sox twolame ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "fuzz/build.sh: $tool not found (install .ci/packages.txt)" >&2; exit 1; }
done

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMP2L2DEC_BUILD_FUZZ=ON -DMP2L2DEC_BUILD_TESTS=OFF -DMP2L2DEC_BUILD_TOOLS=OFF -DMP2L2DEC_INSTALL=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs" --target mp2l2dec_fuzz_targets >/dev/null
rm -rf "$build/corpus"
bash "$root/fuzz/make-corpus.sh" "$build/corpus"
