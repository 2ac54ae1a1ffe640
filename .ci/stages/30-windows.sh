#!/usr/bin/env bash
# Windows stage: cross-builds mp2l2dec.dll for i686 with mingw-w64, checks its export and import
# tables, runs the host tests under Wine and checks that the PCM decoded there is identical, byte
# for byte, to what the native Linux build decodes from the same streams, and that the fixture
# streams (tests/fixtures) decode there to the committed digests (tests/fixtures/digests.txt); the
# decoding in both arithmetics (the accurate one: host_decode --accurate, digests_accurate.txt).
# Then the unit tests (tests/unit, with GoogleTest built from Debian's googletest sources) built
# for the same target run under Wine, among them the exactness test of the SIMD paths
# (tests/unit/test_fast_path.cpp): random and extreme blocks, random frames, and the same streams,
# each decoded by every path that the CPU runs (SSE2, AVX2, AVX-512: the 32-bit DLL has them all)
# and by the plain path of the same executable, which must give identical PCM. The host test runs
# once per path as well (MP2L2DEC_CPU, which Wine passes on), each run's PCM compared with Linux's.
#
#   bash .ci/stages/30-windows.sh      (from the repository root or anywhere)
#
# Folders: build-mingw/ (cross build of the DLL and its host programs, with native/ for the Linux
# side and unit/ for the unit tests, built with the posix thread model that GoogleTest needs); the
# streams, the PCM and the one Wine prefix live in build-mingw/run/ and are removed at the end
# (MP2L2DEC_KEEP=1 keeps them). The streams come from windows/make_streams.py with a fixed seed
# (MP2L2DEC_SEED overrides), with the fixtures and the compliance streams beside them.
# Run time: about 50 s on 2 cores (mostly the three builds and the first wineboot).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build-mingw"
native="$build/native"
unit="$build/unit"
work="$build/run"
gtest=/usr/src/googletest

stage_name=30-windows
source "$root/.ci/lib/stage.sh"
jobs="$(build_jobs)"

need_tools i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++-posix \
           i686-w64-mingw32-objdump wine wineboot wineserver twolame ffmpeg python3 cmake cmp sha256sum
[[ -f "$gtest/CMakeLists.txt" ]] || fail "GoogleTest sources not found at $gtest (Debian package googletest)"

cleanup() {
  stop_wine
  if [[ "${MP2L2DEC_KEEP:-0}" != 1 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# The paths that this CPU runs, by the flags that the CPU tests of src/simd/x86/cpu.h ask for.
flags=" $(awk -F': ' '/^flags/ { print $2; exit }' /proc/cpuinfo) "
has_flags() { local f; for f; do [[ "$flags" == *" $f "* ]] || return 1; done; }
paths=(plain sse2)
has_flags avx2 fma bmi2 && paths+=(avx2)
has_flags avx2 fma bmi2 avx512f avx512bw avx512dq avx512vl && paths+=(avx512)

echo "--- cross build (mingw-w64 i686, win32 threads, -msse2)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_TESTS=OFF -DMP2L2DEC_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
dll="$build/mp2l2dec.dll"
[[ -f "$dll" && -f "$build/mp2l2dec.lib" ]] || fail "mp2l2dec.dll or its import library mp2l2dec.lib is missing"

echo "--- export and import tables of mp2l2dec.dll"
pe="$(i686-w64-mingw32-objdump -p "$dll")"
grep -q 'pei-i386' <<<"$pe" || fail "not a 32-bit x86 PE file"
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$pe" | awk '/\[ *[0-9]+\]/ {print $NF}' | sort)"
want="$(printf '%s\n' MP2L2_dec MP2L2_dec_Frame MP2L2_dec_GetSize MP2L2_dec_GetVersion MP2L2_dec_deInit \
        MP2L2_dec_flush MP2L2_dec_init MP2L2_dec_reset \
        MP2L2_dec_Finish MP2L2_dec_GetStreamState MP2L2_dec_SetFrameCallback MP2L2_dec_SetArithmetic MP2L2_dec_SetFramePolicy | sort)"
if [[ "$exports" != "$want" ]]; then
  echo "exports:"; echo "$exports"
  fail "the DLL must export exactly the MP2L2_dec_* functions by their plain names"
fi
imports="$(awk '/DLL Name:/ {print $3}' <<<"$pe" | sort -u)"
while read -r d; do
  case "${d,,}" in
    kernel32.dll|msvcrt.dll) ;;
    *) fail "the DLL imports $d: only system DLLs are allowed (C++ runtime linked in statically)" ;;
  esac
done <<<"$imports"
echo "exports: $(tr '\n' ' ' <<<"$exports")"
echo "imports: $(tr '\n' ' ' <<<"$imports")"

# The posix thread model variant: GoogleTest needs std::mutex, which the win32 variant lacks. The
# library's code is the same in both; -static puts the C++ runtime into the test program.
echo "--- cross build of the unit tests (mingw-w64 i686, posix threads, -msse2)"
cmake -S . -B "$unit" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DMP2L2DEC_MINGW_THREADS=posix -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_TOOLS=OFF -DMP2L2DEC_INSTALL=OFF \
  -DMP2L2DEC_GTEST_SOURCE_DIR="$gtest" -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null \
  || fail "configuring the Windows test build"
cmake --build "$unit" -j "$jobs" --target mp2l2dec_unit_tests >/dev/null || fail "building the unit tests for Windows"

echo "--- native build of the same library and host driver"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_TESTS=OFF -DMP2L2DEC_BUILD_TOOLS=OFF \
  -DMP2L2DEC_INSTALL=OFF >/dev/null
cmake --build "$native" -j "$jobs" --target host_decode >/dev/null

echo "--- test streams"
rm -rf "$work"
mkdir -p "$work/streams" "$work/pcm-linux" "$work/pcm-linux-accurate"
python3 windows/make_streams.py "$work/streams"
for f in tests/fixtures/*.mp2; do cp "$f" "$work/streams/fixture-$(basename "$f")"; done
vectors="${MP2L2DEC_VECTORS_DIR:-$(shared_dir)/vectors}"
if compgen -G "$vectors/*.bit" >/dev/null; then
  cp "$vectors"/*.bit "$work/streams/"
  echo "  with the compliance streams from $vectors"
else
  echo "  NOTE: no compliance streams at $vectors; the generated streams and the fixtures only"
fi
mapfile -t streams < <(cd "$work/streams" && ls)
echo "  ${#streams[@]} streams"

echo "--- Linux run"
(cd "$work/streams" && "$native/host_decode" --library "$native/libmp2l2dec.so.1" ../pcm-linux "${streams[@]}") \
  >"$work/linux.txt" || fail "native host test failed"
cat "$work/linux.txt"
(cd "$work/streams" && "$native/host_decode" --library "$native/libmp2l2dec.so.1" --accurate ../pcm-linux-accurate \
  "${streams[@]}") >"$work/linux-accurate.txt" || fail "native host test (accurate) failed"

echo "--- Wine prefix (first boot may take a while)"
boot_wine_prefix "$work/wineprefix"

echo "--- Windows run under Wine"
cp "$dll" "$build/host_decode.exe" "$build/consumer_import.exe" "$work/"
(cd "$work" && timeout 600 wine consumer_import.exe) | tr -d '\r' || fail "consumer_import.exe failed"
# Once per path that the CPU runs.
for p in "${paths[@]}"; do
  mkdir -p "$work/pcm-windows-$p" "$work/pcm-windows-$p-accurate"
  (cd "$work/streams" && MP2L2DEC_CPU=$p timeout 1200 wine ../host_decode.exe ../pcm-windows-$p "${streams[@]}") \
    | tr -d '\r' >"$work/windows-$p.txt" || fail "host_decode.exe failed under Wine on the $p path"
  (cd "$work/streams" && MP2L2DEC_CPU=$p timeout 1200 wine ../host_decode.exe --accurate ../pcm-windows-$p-accurate \
    "${streams[@]}") | tr -d '\r' >"$work/windows-$p-accurate.txt" \
    || fail "host_decode.exe --accurate failed under Wine on the $p path"
done
echo "  host test on the paths: ${paths[*]}"

echo "--- Windows install tree: consumer through find_package(mp2l2dec), under Wine"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/mp2l2dec.dll lib/mp2l2dec.lib lib/mp2l2dec.def lib/libmp2l2dec_static.a include/mp2l2dec.h \
         include/mp2l2dec.hpp lib/cmake/mp2l2dec/mp2l2decConfig.cmake lib/pkgconfig/mp2l2dec.pc \
         share/doc/mp2l2dec/LICENSE; do
  [[ -f "$work/prefix/$f" ]] || fail "the Windows install tree lacks $f"
done
# -static: the static consumer carries the C++ runtime the library needs instead of its DLLs.
cmake -S examples/consumer -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -Dmp2l2dec_DIR="$work/prefix/lib/cmake/mp2l2dec" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$work/consumer" >/dev/null || fail "cross-building the consumer against the Windows package"
cp "$work/prefix/bin/mp2l2dec.dll" "$work/consumer/"
grep -q 'DLL Name: mp2l2dec.dll' <<<"$(i686-w64-mingw32-objdump -p "$work/consumer/consumer_shared.exe")" \
  || fail "consumer_shared.exe does not import mp2l2dec.dll"
static_pe="$(i686-w64-mingw32-objdump -p "$work/consumer/consumer_static.exe")"
! grep -q 'DLL Name: mp2l2dec.dll' <<<"$static_pe" || fail "consumer_static.exe imports mp2l2dec.dll"
# The static library carries no export attribute: a program or DLL that links it exports nothing of it.
! grep -q 'MP2L2_dec' <<<"$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$static_pe")" \
  || fail "consumer_static.exe exports the decoder's functions"
for exe in consumer_shared consumer_static consumer_cpp; do
  (cd "$work/consumer" && timeout 600 wine "$exe.exe") | tr -d '\r' | tail -n 1 || fail "$exe.exe under Wine"
done

echo "--- unit tests under Wine"
(cd "$work" && MP2L2DEC_FAST_STREAMS="Z:$work/streams" timeout 1200 wine "$unit/tests/mp2l2dec_unit_tests.exe") \
  | tr -d '\r' >"$work/unit.txt" || { tail -n 50 "$work/unit.txt"; fail "a unit test failed under Wine"; }
grep '^\[  PASSED  \]\|^\[  SKIPPED \] [0-9]\|^\[ streams  \]' "$work/unit.txt"
grep -q '^\[  PASSED  \]' "$work/unit.txt" || fail "no PASSED line from the unit tests"
grep -q '^\[  FAILED  \]' "$work/unit.txt" && { grep -B20 '^\[  FAILED  \]' "$work/unit.txt"; fail "a unit test failed"; }
for p in "${paths[@]:1}"; do
  grep -q "OK \] Paths/FastPath.StreamsDecodeAsOnThePlainPath/$p " "$work/unit.txt" \
    || fail "the $p stream comparison did not run"
done

echo "--- comparison"
n=0
fixtures=0
for p in "${paths[@]}"; do
  for variant in "" -accurate; do
    diff -u "$work/linux$variant.txt" "$work/windows-$p$variant.txt" \
      || fail "the Windows summary on the $p path${variant:+ ($variant)} differs from the Linux one"
    for f in "$work/pcm-linux$variant"/*.pcm; do
      b="$(basename "$f")"
      [[ -s "$f" ]] || fail "$b: no PCM decoded"
      cmp "$f" "$work/pcm-windows-$p$variant/$b" \
        || fail "$b${variant:+ ($variant)}: Windows PCM on the $p path differs from Linux PCM"
      n=$((n + 1))
    done
  done
done
((n == 2 * ${#paths[@]} * ${#streams[@]})) || fail "expected 2 x ${#paths[@]} x ${#streams[@]} PCM files, compared $n"

# Streams that differ only in their headers carry the same audio data and must decode alike: a
# free-format frame measured right, an MPEG 2.5 header read right.
same() { cmp "$work/pcm-linux/$1.pcm" "$work/pcm-linux/$2.pcm" || fail "$1 and $2 should decode alike"; }
same free_48k_joint_reheaded mpeg1_48k_joint
same mpeg25_12k_joint mpeg2_24k_joint
same mpeg25_8k_mono mpeg2_16k_mono
same mpeg25_11k_stereo mpeg2_22k_stereo_ffmpeg

# The fixtures' PCM through the DLL's exports on every path, against the committed tables: digest,
# PCM bytes and the frames that MP2L2_dec_Frame counted (host_decode's summary line).
for p in "${paths[@]}"; do
  for variant in "" _accurate; do
    table="tests/fixtures/digests$variant.txt"
    run="$p${variant//_/-}"
    listed=0
    while read -r name frames bytes digest; do
      [[ -z "$name" || "$name" == \#* ]] && continue
      pcm="$work/pcm-windows-$run/fixture-$name.pcm"
      [[ -f "$pcm" ]] || fail "fixture $name: no PCM from the Windows run ($run)"
      got="$(sha256sum "$pcm" | cut -d' ' -f1)"
      [[ "$got" == "$digest" ]] || fail "fixture $name ($run): SHA-256 of the Windows PCM is $got, $table says $digest"
      grep -q "^fixture-$name: [0-9]* input bytes, $frames frames, $bytes PCM bytes," "$work/windows-$run.txt" \
        || fail "fixture $name: the Windows run ($run) does not report $frames frames and $bytes PCM bytes"
      listed=$((listed + 1))
    done <"$table"
    ((listed == $(ls tests/fixtures/*.mp2 | wc -l))) || fail "$table lists $listed fixtures, not one per file"
    fixtures=$((fixtures + listed))
  done
done

echo "30-windows: ok: $n decodings (both arithmetics; paths ${paths[*]}), PCM identical on Windows (Wine) and Linux; $fixtures fixture decodings at their digests; the unit tests pass on the Windows build, its fast paths matching its plain path"
