#!/usr/bin/env bash
# Install stage: builds the library and mp2dec, installs them into a temporary prefix other than
# the configured one (so the CMake package and the pkg-config file must be relocatable), checks the
# installed tree (libraries, package files, mp2dec with its man page and bash completion, licence,
# changelog and README), and builds and runs the example consumers (examples/consumer, in C and in
# C++ through the C++ header) against it both ways: through find_package(mp2l2dec) with the shared
# and the static target, and through pkg-config, the C++ consumer there as C++17 and as C++20 with
# g++ and with clang++ (and once without exceptions), -pedantic and warnings as errors. The example
# split_by_format splits two fixtures by format. Last, it loads the installed GStreamer plugin and
# Python module.
#
#   bash .ci/stages/40-install.sh
#
# Folders: build-install/ (build), build-install/stage/ (prefix and consumer builds, removed at the
# end; MP2L2DEC_KEEP=1 keeps it). Run time: about 50 seconds on 2 cores (mostly the builds of
# mp2dec and the Python module).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build-install"
stage="$build/stage"
prefix="$stage/prefix"

stage_name=40-install
source "$root/.ci/lib/stage.sh"
jobs="$(build_jobs)"
need_tools cmake cc c++ clang++ pkg-config readelf nm help2man cmp
cleanup() { if [[ "${MP2L2DEC_KEEP:-0}" != 1 ]]; then rm -rf "$stage"; fi; }
trap cleanup EXIT

echo "--- build and install into $prefix"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/opt/mp2l2dec-not-here \
  -DMP2L2DEC_BUILD_TESTS=OFF -DMP2L2DEC_BUILD_TOOLS=ON -DMP2L2DEC_INSTALL=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
cache="$build/CMakeCache.txt"
rm -rf "$stage"
mkdir -p "$stage"
cmake --install "$build" --prefix "$prefix" >"$stage/install.log"
grep -v "^-- Install configuration" "$stage/install.log" | sed "s|$prefix|<prefix>|"
while read -r f; do
  [[ "$f" == "$prefix"/* ]] || fail "installed outside the prefix: $f"
done <"$build/install_manifest.txt"

echo "--- installed tree"
lib="$prefix/lib"
for f in include/mp2l2dec.h include/mp2l2dec.hpp include/mp2l2dec_reader.hpp lib/libmp2l2dec.a lib/libmp2l2dec_reader.a \
         lib/pkgconfig/mp2l2dec.pc lib/cmake/mp2l2dec/mp2l2decConfig.cmake \
         lib/cmake/mp2l2dec/mp2l2decConfigVersion.cmake lib/cmake/mp2l2dec/mp2l2decTargets.cmake; do
  [[ -f "$prefix/$f" ]] || fail "missing $f"
done
real="$(readlink -f "$lib/libmp2l2dec.so")"
[[ "$(basename "$real")" =~ ^libmp2l2dec\.so\.1\.[0-9]+\.[0-9]+$ ]] || fail "libmp2l2dec.so is not a link to a versioned file"
[[ "$(readlink -f "$lib/libmp2l2dec.so.1")" == "$real" ]] || fail "libmp2l2dec.so.1 does not lead to $real"
soname="$(readelf -d "$real" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
[[ "$soname" == libmp2l2dec.so.1 ]] || fail "SONAME is '$soname', want libmp2l2dec.so.1"
exported="$(nm -D --defined-only "$real" | awk '{print $NF}' | LC_ALL=C sort | tr '\n' ' ')"
want="MP2L2_dec MP2L2_dec_Finish MP2L2_dec_Frame MP2L2_dec_GetSize MP2L2_dec_GetStreamState MP2L2_dec_GetVersion"
want+=" MP2L2_dec_SetArithmetic MP2L2_dec_SetFrameCallback MP2L2_dec_SetFramePolicy MP2L2_dec_deInit MP2L2_dec_flush"
want+=" MP2L2_dec_init"
want+=" MP2L2_dec_reset "
[[ "$exported" == "$want" ]] || fail "the shared library exports: $exported"
echo "$(basename "$real"), SONAME $soname, exports: $exported"

echo "--- mp2dec, its man page and completion, the documents"
version="$(sed -n 's/^#define MP2L2DEC_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/mp2l2dec.h")"
[[ -n "$version" ]] || fail "no MP2L2DEC_VERSION_STRING in the installed header"
doc="$prefix/share/doc/mp2l2dec"
man="$prefix/share/man/man1/mp2dec.1"
completion="$prefix/share/bash-completion/completions/mp2dec"
for f in "$doc/LICENSE" "$doc/CHANGELOG.md" "$doc/README.md" "$prefix/bin/mp2dec" "$man" "$completion"; do
  [[ -s "$f" ]] || fail "missing ${f#"$prefix/"}"
done
grep -q "^BSD 2-Clause License" "$doc/LICENSE" || fail "LICENSE is not the BSD 2-Clause licence"
grep -qx "## $version" "$doc/CHANGELOG.md" || fail "CHANGELOG.md has no section for $version"
mp2dec_version="$("$prefix/bin/mp2dec" --version)" || fail "the installed mp2dec does not run"
[[ "$mp2dec_version" == "mp2dec $version, "* ]] || fail "mp2dec --version says '$mp2dec_version', not $version"
mp2dec_lib="$(ldd "$prefix/bin/mp2dec" | sed -n 's/.*libmp2l2dec\.so\.1 => \(.*\) (.*/\1/p')"
[[ -n "$mp2dec_lib" && "$(readlink -f "$mp2dec_lib")" == "$real" ]] || fail "mp2dec does not use the installed library"
grep -q "^\.TH MP2DEC \"1\" .* \"mp2l2dec $version\"" "$man" || fail "the man page's title line does not name $version"
for option in $("$prefix/bin/mp2dec" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
  grep -qF -- "${option//-/\\-}" "$man" || fail "the man page does not mention $option"
done
bash tests/tools/test_completion.sh "$prefix/bin/mp2dec" "$completion" || fail "the installed completion"

echo "--- consumer through find_package(mp2l2dec)"
cmake -S examples/consumer -B "$stage/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >/dev/null || fail "configuring the consumer against the CMake package"
cmake --build "$stage/consumer-cmake" >/dev/null || fail "building the consumer against the CMake package"
"$stage/consumer-cmake/consumer_shared" || fail "consumer_shared"
"$stage/consumer-cmake/consumer_static" || fail "consumer_static"
"$stage/consumer-cmake/consumer_cpp" || fail "consumer_cpp"
# read_any: the installed reader gives what the installed mp2dec writes.
"$stage/consumer-cmake/read_any" samples/sample.mp2 "$stage/read_any.raw" || fail "read_any"
"$prefix/bin/mp2dec" -q --format raw samples/sample.mp2 -o "$stage/mp2dec.raw" || fail "mp2dec on the sample"
cmp -s "$stage/read_any.raw" "$stage/mp2dec.raw" || fail "read_any and mp2dec differ on the sample"
# split_by_format: the frames of each format in a file of their own, the noise of Layer I and III
# frames muted. Expected: "<file> <frames> <muted> <bytes>" per output.
split_check() {  # fixture, expected lines...
  local fixture="$1" out="$stage/split/$1" line name frames muted bytes
  shift
  mkdir -p "$stage/split"
  "$stage/consumer-cmake/split_by_format" "tests/fixtures/$fixture.mp2" "$out" >"$out.txt" \
    || fail "split_by_format $fixture"
  [[ "$(ls "$out".*.raw | wc -l)" == "$#" ]] || fail "split_by_format $fixture: $(ls "$out".*.raw | wc -l) files, want $#"
  for line in "$@"; do
    read -r name frames muted bytes <<<"$line"
    grep -q "^$out.$name: $frames frames ($muted muted)" "$out.txt" || fail "split_by_format $fixture: $(cat "$out.txt")"
    [[ "$(stat -c %s "$out.$name")" == "$bytes" ]] || fail "split_by_format $fixture: $name is not $bytes bytes"
    if ((muted == frames)); then cmp -s -n "$bytes" "$out.$name" /dev/zero || fail "$fixture: $name is not silent"; fi
  done
  sed "s|$stage/split/||" "$out.txt"
}
split_check mixed_mono_stereo "48000-1.raw 5 0 11520" "48000-2.raw 4 0 18432"
split_check layer1_layer3_headers "44100-2.raw 3 3 13824" "22050-2.raw 3 3 13824" "48000-2.raw 2 0 9216"
if command -v ldd >/dev/null; then
  # grep reads the whole text: with pipefail, grep -q ending a pipe early would fail the pipe.
  grep -q "$real\|$lib/libmp2l2dec.so.1" <<<"$(ldd "$stage/consumer-cmake/consumer_shared")" \
    || fail "consumer_shared does not use the installed shared library"
  ! grep -q libmp2l2dec <<<"$(ldd "$stage/consumer-cmake/consumer_static")" \
    || fail "consumer_static needs the shared library"
fi

# The version file: a later major version must not be taken for this one.
mkdir -p "$stage/version-check"
cat >"$stage/version-check/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(version_check NONE)
find_package(mp2l2dec 1.0 REQUIRED)
find_package(mp2l2dec 2 QUIET)
if(mp2l2dec_FOUND)
  message(FATAL_ERROR "version 2 requested, yet mp2l2dec ${mp2l2dec_VERSION} accepted")
endif()
EOF
cmake -S "$stage/version-check" -B "$stage/version-check/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null \
  || fail "the package version file"

echo "--- consumer through pkg-config"
export PKG_CONFIG_PATH="$lib/pkgconfig"
pkg-config --exists --print-errors mp2l2dec || fail "pkg-config does not find mp2l2dec"
echo "mp2l2dec $(pkg-config --modversion mp2l2dec): $(pkg-config --cflags --libs mp2l2dec)"
pc_libdir="$(readlink -f "$(pkg-config --variable=libdir mp2l2dec)")"
[[ "$pc_libdir" == "$(readlink -f "$lib")" ]] || fail "pkg-config libdir $pc_libdir is not the installed one"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror examples/consumer/consumer.c -o "$stage/consumer_pc" \
  $(pkg-config --cflags --libs mp2l2dec) -Wl,-rpath,"$pc_libdir" || fail "building with pkg-config"
"$stage/consumer_pc" || fail "consumer built with pkg-config"
# shellcheck disable=SC2046
cc -std=c99 -static examples/consumer/consumer.c -o "$stage/consumer_pc_static" \
  $(pkg-config --static --cflags --libs mp2l2dec) || fail "static link with pkg-config --static"
"$stage/consumer_pc_static" || fail "statically linked consumer built with pkg-config"
for build in "c++ -std=c++17" "c++ -std=c++20" "clang++ -std=c++17" "clang++ -std=c++20" "c++ -std=c++17 -fno-exceptions"; do
  # shellcheck disable=SC2046,SC2086
  $build -Wall -Wextra -pedantic -Werror -DMP2L2DEC_EXPECTED_VERSION="\"$(pkg-config --modversion mp2l2dec)\"" \
    examples/consumer/consumer.cpp -o "$stage/consumer_pc_cpp" $(pkg-config --cflags --libs mp2l2dec) \
    -Wl,-rpath,"$pc_libdir" || fail "building the C++ consumer with pkg-config: $build"
  "$stage/consumer_pc_cpp" >/dev/null || fail "C++ consumer built with pkg-config: $build"
  echo "C++ consumer built with pkg-config, $build: ok"
done

echo "--- the GStreamer plugin and the Python module"
# Where the packages are there the build has both; they are installed under the prefix where
# GStreamer and Debian's python3 look below /usr and /usr/local.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
not_built() {  # what, its packages: a failure in CI, a note elsewhere
  [[ "${CI:-}" != true ]] || fail "$1 was not built ($2)"
  echo "$1 was not built (its packages are missing): not checked"
}
if [[ "$(cache_value MP2L2DEC_BUILD_GSTREAMER)" == ON ]]; then
  plugin="$prefix/$(cache_value MP2L2DEC_GST_PLUGIN_DIR)/libgstmp2l2dec.so"
  [[ -f "$plugin" ]] || fail "missing ${plugin#"$prefix/"}"
  inspect="$(GST_PLUGIN_PATH="$(dirname "$plugin")" GST_REGISTRY="$stage/gst-registry.bin" gst-inspect-1.0 mp2l2dec)" \
    || fail "gst-inspect-1.0 does not load the installed plugin"
  grep -q "Filename *$plugin$" <<<"$inspect" || fail "gst-inspect-1.0 loaded another plugin than $plugin"
  grep -q "Version *$version$" <<<"$inspect" || fail "the installed plugin is not version $version"
  ! grep -q libmp2l2dec <<<"$(ldd "$plugin")" || fail "the plugin needs the shared library"
  echo "${plugin#"$prefix/"}: loads, version $version"
else
  not_built "the GStreamer plugin" "libgstreamer1.0-dev, libgstreamer-plugins-base1.0-dev"
fi
if [[ "$(cache_value MP2L2DEC_BUILD_PYTHON)" == ON ]]; then
  python="$(cache_value MP2L2DEC_PYTHON_EXECUTABLE)"
  site="$prefix/$(cache_value MP2L2DEC_PYTHON_INSTALL_DIR)"
  module="$(find "$site" -maxdepth 1 -name 'mp2l2dec.cpython-*.so')"
  [[ -n "$module" ]] || fail "no mp2l2dec module in ${site#"$prefix/"}"
  PYTHONPATH="$site" "$python" - "$module" "$version" samples/sample.mp2 <<'PY' || fail "the installed module"
import sys
import mp2l2dec
module, version, sample = sys.argv[1:]
assert mp2l2dec.__file__ == module, mp2l2dec.__file__
assert mp2l2dec.__version__ == version, mp2l2dec.__version__
pcm, rate = mp2l2dec.decode_file(sample)
assert rate == 44100 and pcm.shape[1] == 2 and len(pcm) > 0, (rate, pcm.shape)
PY
  ! grep -q libmp2l2dec <<<"$(ldd "$module")" || fail "the Python module needs the shared library"
  echo "${module#"$prefix/"}: imports and decodes, version $version"
else
  not_built "the Python module" "python3-dev, pybind11-dev"
fi

echo "40-install: ok"
