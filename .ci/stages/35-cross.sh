#!/usr/bin/env bash
# Cross targets: the library with its unit tests and stream tests (the fixture digests among them)
# cross-built with Debian's cross compilers for s390x, a big-endian target, and for aarch64, a
# little-endian one that is not x86, and run under qemu-user. Neither has a decoding path but the
# plain one (the SIMD paths show as skipped). The PCM is in the host's byte order; the tests compare
# sample values, and read every reference (compliance PCM, FFmpeg's, mpg123's, the digests of
# tests/fixtures/digests.txt) as the little-endian samples it holds, so the same tests hold on both
# byte orders. The encoders and reference decoders (twolame, ffmpeg, mpg123) are the host's x86
# programs, which the emulated test programs start as they start them natively.
#
#   bash .ci/stages/35-cross.sh
#
# Folders: build-cross/<arch>/ (the cross builds, with GoogleTest built from Debian's googletest
# sources, and the test logs). Run time: about 2.5 min on 2 cores (the two builds, then the s390x
# stream tests, the longest run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
gtest=/usr/src/googletest
# Architecture and the byte order its ELF header must state (readelf's words).
targets=("s390x:big endian" "aarch64:little endian")

stage_name=35-cross
source "$root/.ci/lib/stage.sh"
jobs="$(build_jobs)"
need_tools cmake readelf twolame ffmpeg mpg123
for t in "${targets[@]}"; do need_tools "${t%%:*}-linux-gnu-g++" "qemu-${t%%:*}"; done
[[ -f "$gtest/CMakeLists.txt" ]] || fail "GoogleTest sources not found at $gtest (Debian package googletest)"

for t in "${targets[@]}"; do
  arch="${t%%:*}"
  build="$root/build-cross/$arch"
  echo "--- cross build for $arch (unit and stream tests)"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-cross.cmake" -DMP2L2DEC_CROSS_ARCH="$arch" \
    -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_TOOLS=OFF -DMP2L2DEC_INSTALL=OFF \
    -DMP2L2DEC_GTEST_SOURCE_DIR="$gtest" >/dev/null || fail "configuring the $arch build"
  cmake --build "$build" -j "$jobs" --target mp2l2dec_unit_tests mp2l2dec_stream_tests >/dev/null \
    || fail "building the $arch tests"
  for program in unit stream; do
    exe="$build/tests/mp2l2dec_${program}_tests"
    readelf -h "$exe" | grep -q "Data:.*${t#*:}" || fail "$exe is not ${t#*:}"
  done
done

# The programs run side by side, at most $jobs at a time, the longest first.
runs=(s390x:stream aarch64:stream s390x:unit aarch64:unit)
run_one() {
  local arch="${1%%:*}" program="${1#*:}"
  local log="$root/build-cross/$arch/${program}_tests.log"
  local rc=0
  qemu-"$arch" -L "/usr/$arch-linux-gnu" "$root/build-cross/$arch/tests/mp2l2dec_${program}_tests" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$log.rc"
}
echo "--- tests under qemu-user: ${runs[*]}"
rm -f build-cross/*/*_tests.log build-cross/*/*_tests.log.rc
for r in "${runs[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_one "$r" &
done
wait

failed=0
for r in "${runs[@]}"; do
  log="$root/build-cross/${r%%:*}/${r#*:}_tests.log"
  passed="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$log")"
  if [[ "$(cat "$log.rc")" != 0 || -z "$passed" ]]; then
    grep -B20 '^\[  FAILED  \]' "$log" | head -n 200 || tail -n 50 "$log"
    echo "$r: FAILED (log: $log)"
    failed=1
    continue
  fi
  skipped="$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:/\1/p' "$log")"
  # Only the SIMD paths, which these targets lack, may be skipped.
  others="$(sed -n '/^\[  SKIPPED \] [0-9]* tests\?, listed below:/,$p' "$log" | sed -n 's/^\[  SKIPPED \] //p' \
            | grep -Ev '^[0-9]+ tests?, listed below:|/(sse2|avx2|avx512)(_accurate)?$' || true)"
  if [[ -n "$others" ]]; then
    echo "$r: skipped on the cross target:"; echo "$others"
    failed=1
    continue
  fi
  echo "$r: $passed passed, ${skipped:-0} skipped (the SIMD paths this target lacks)"
done
((failed == 0)) || fail "a test failed on a cross target"
for arch in s390x aarch64; do
  for digest in plain plain_accurate; do
    grep -q "OK \] Paths/StreamDigest.EveryChunkingGivesTheCommittedDigest/$digest " "build-cross/$arch/stream_tests.log" \
      || fail "$arch: the fixture digests ($digest) did not run"
  done
done
echo "35-cross: ok: unit and stream tests pass on s390x (big-endian) and aarch64 under qemu-user; fixtures at their digests"
