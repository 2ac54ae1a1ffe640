#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer (the
# library instrumented too), and the seed corpus beside them.
#
#   fuzz/build.sh [BUILDDIR [ARCH]]      (default build-fuzz, x86_64)
#
# ARCH is x86_64 or i386. i386 is the product's first target, 32-bit x86, built with clang -m32
# -msse2 (the SSE2 baseline of the Windows DLL) against the i386 libFuzzer and sanitizer runtimes of
# libclang-rt-14-dev and the 32-bit C++ library of g++-12-multilib. Leaves BUILDDIR/fuzz/mp2l2dec_fuzz_*
# (one program per target of fuzz/CMakeLists.txt) and BUILDDIR/corpus/. Used by fuzz/soak.sh,
# fuzz/refresh-corpus.sh and .ci/stages/50-fuzz.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-fuzz}"
arch="${2:-x86_64}"
source "$root/scripts/common.sh"
jobs="$(build_jobs)"

for tool in clang clang++ cmake sox twolame ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "fuzz/build.sh: $tool not found (install .ci/packages.txt)" >&2; exit 1; }
done

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
case "$arch" in
  x86_64) link="" ;;
  i386) flags="-m32 -msse2 $flags"; link="-m32" ;;
  *) echo "fuzz/build.sh: ARCH is x86_64 or i386, not $arch" >&2; exit 1 ;;
esac
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMP2L2DEC_BUILD_FUZZ=ON -DMP2L2DEC_BUILD_TESTS=OFF -DMP2L2DEC_BUILD_TOOLS=OFF -DMP2L2DEC_INSTALL=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$link" >/dev/null
cmake --build "$build" -j "$jobs" --target mp2l2dec_fuzz_targets >/dev/null
rm -rf "$build/corpus"
bash "$root/fuzz/make-corpus.sh" "$build/corpus"
