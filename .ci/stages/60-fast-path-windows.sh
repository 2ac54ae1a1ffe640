#!/usr/bin/env bash
# Fast path on the Windows target: cross-builds the unit tests (tests/unit, with GoogleTest built
# from Debian's googletest sources) for 32-bit Windows with -msse2 through the toolchain file, and
# runs them under Wine. Among them the exactness test of the SIMD paths
# (tests/unit/test_fast_path.cpp): random and extreme blocks, random frames, and the Windows
# comparison streams (windows/make_streams.py, the fixture streams of tests/fixtures, and the
# compliance streams when present), each decoded by the SSE2 path and the plain path of the same
# executable, which must give identical PCM. The AVX2 and AVX-512 paths do not exist on this
# target and show as skipped.
#
#   bash .ci/stages/60-fast-path-windows.sh
#
# Folder: build-mingw-fast/ (cross build, streams, Wine prefix; the streams and the prefix are
# removed at the end unless MP2L2DEC_KEEP=1). Run time: about a minute on 2 cores (the GoogleTest
# build and the first wineboot).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build-mingw-fast"
work="$build/run"
gtest=/usr/src/googletest

stage_name=60-fast-path-windows
source "$root/.ci/lib/stage.sh"
jobs="$(build_jobs)"
need_tools i686-w64-mingw32-g++-posix wine wineboot wineserver twolame ffmpeg python3 cmake
[[ -f "$gtest/CMakeLists.txt" ]] || fail "GoogleTest sources not found at $gtest (Debian package googletest)"

cleanup() {
  stop_wine
  if [[ "${MP2L2DEC_KEEP:-0}" != 1 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# The posix thread model variant: GoogleTest needs std::mutex, which the win32 variant lacks. The
# library's code is the same in both; -static puts the C++ runtime into the test program.
echo "--- cross build of the unit tests (mingw-w64 i686, posix threads, -msse2)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DMP2L2DEC_MINGW_THREADS=posix -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_TOOLS=OFF -DMP2L2DEC_INSTALL=OFF \
  -DMP2L2DEC_GTEST_SOURCE_DIR="$gtest" -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null \
  || fail "configuring the Windows test build"
cmake --build "$build" -j "$jobs" --target mp2l2dec_unit_tests >/dev/null || fail "building the unit tests for Windows"
exe="$build/tests/mp2l2dec_unit_tests.exe"

echo "--- streams"
rm -rf "$work"
mkdir -p "$work/streams"
python3 windows/make_streams.py "$work/streams" >/dev/null
cp tests/fixtures/*.mp2 "$work/streams/"
vectors="${MP2L2DEC_VECTORS_DIR:-$(shared_dir)/vectors}"
if compgen -G "$vectors/*.bit" >/dev/null; then
  cp "$vectors"/*.bit "$work/streams/"
  echo "  with the compliance streams from $vectors"
else
  echo "  NOTE: no compliance streams at $vectors; the generated streams only"
fi
echo "  $(ls "$work/streams" | wc -l) streams"

echo "--- Wine prefix (first boot may take a while)"
boot_wine_prefix "$work/wineprefix"

echo "--- unit tests under Wine"
out="$work/test.txt"
(cd "$work" && MP2L2DEC_FAST_STREAMS="Z:$work/streams" timeout 1200 wine "$exe") \
  | tr -d '\r' | tee "$out" || fail "a unit test failed under Wine"
grep -q '^\[  PASSED  \]' "$out" || fail "no PASSED line from the test"
grep -q 'OK \] Paths/FastPath.StreamsDecodeAsOnThePlainPath/sse2' "$out" || fail "the SSE2 stream comparison did not run"
grep -q '^\[  FAILED  \]' "$out" && fail "a test failed"
echo "60-fast-path-windows: ok: the unit tests pass on the Windows build; its SSE2 path matches its plain path"
