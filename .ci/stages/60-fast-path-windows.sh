#!/usr/bin/env bash
# Fast path on the Windows target: cross-builds the exactness test of the SIMD paths
# (tests/unit/test_fast_path.cpp, with GoogleTest built from Debian's googletest sources) for
# 32-bit Windows with -msse2, and runs it under Wine: random and extreme blocks, random frames,
# and the Windows comparison streams (windows/make_streams.py, the fixture streams of
# tests/fixtures, and the compliance streams when present), each decoded by the SSE2 path and the
# plain path of the same executable, which must give identical PCM. The AVX2 path does not exist on this target and shows as skipped.
#
#   bash .ci/stages/60-fast-path-windows.sh
#
# Folder: build-mingw-fast/ (cross build, test executable, streams, Wine prefix; the streams and
# the prefix are removed at the end unless MP2L2DEC_KEEP=1). Run time: about a minute on 2 cores
# (the GoogleTest build and the first wineboot).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
jobs="$(nproc)"
build="$root/build-mingw-fast"
work="$build/run"
# The posix thread model variant: GoogleTest needs std::mutex, which the win32 variant lacks. The
# library's code is the same in both; the test links everything statically.
cxx=i686-w64-mingw32-g++-posix
gtest=/usr/src/googletest/googletest

stage_name=60-fast-path-windows
source "$root/.ci/lib/stage.sh"
need_tools "$cxx" wine wineboot wineserver twolame ffmpeg python3 cmake
[[ -f "$gtest/src/gtest-all.cc" ]] || fail "GoogleTest sources not found at $gtest (Debian package googletest)"

cleanup() {
  stop_wine
  if [[ "${MP2L2DEC_KEEP:-0}" != 1 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

echo "--- cross build of the library internals (mingw-w64 i686, posix threads, -msse2)"
cmake -S . -B "$build/lib" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DMP2L2DEC_MINGW_THREADS=posix -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_TESTS=OFF -DMP2L2DEC_BUILD_TOOLS=OFF \
  -DMP2L2DEC_INSTALL=OFF >/dev/null
cmake --build "$build/lib" -j "$jobs" --target mp2l2dec_internal >/dev/null
lib="$build/lib/libmp2l2dec_internal.a"
[[ -f "$lib" ]] || fail "libmp2l2dec_internal.a was not built"

echo "--- GoogleTest and the exactness test for Windows"
flags=(-std=c++20 -O2 -msse2 -DNDEBUG)
if [[ ! -f "$build/gtest-all.o" || ! -f "$build/gtest_main.o" ]]; then
  "$cxx" "${flags[@]}" -I"$gtest/include" -I"$gtest" -c "$gtest/src/gtest-all.cc" -o "$build/gtest-all.o" &
  "$cxx" "${flags[@]}" -I"$gtest/include" -I"$gtest" -c "$gtest/src/gtest_main.cc" -o "$build/gtest_main.o" &
  wait %1 && wait %2 || fail "building GoogleTest for mingw-w64"
fi
"$cxx" "${flags[@]}" -Wall -Wextra -I"$root/src" -I"$root/include" -I"$root/tests/unit" -I"$root/tests/support" -I"$gtest/include" \
  tests/unit/test_fast_path.cpp "$build/gtest_main.o" "$build/gtest-all.o" "$lib" -static -o "$build/fast_path_test.exe" \
  || fail "building the exactness test for mingw-w64"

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

echo "--- exactness test under Wine"
out="$work/test.txt"
(cd "$work" && MP2L2DEC_FAST_STREAMS="Z:$work/streams" timeout 1200 wine "$build/fast_path_test.exe") \
  | tr -d '\r' | tee "$out" || fail "the exactness test failed under Wine"
grep -q '^\[  PASSED  \]' "$out" || fail "no PASSED line from the test"
grep -q 'OK \] Paths/FastPath.StreamsDecodeAsOnThePlainPath/SSE2' "$out" || fail "the SSE2 stream comparison did not run"
grep -q '^\[  FAILED  \]' "$out" && fail "a test failed"
echo "60-fast-path-windows: ok: the SSE2 path of the Windows build matches its plain path"
