#!/usr/bin/env bash
# Sanitizer stage: the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc, the shared library and the C tests included) and run by ctest, every report fatal; then
# the concurrency tests (tests/process/test_parallel_decode.cpp, test_first_init_threads.cpp)
# built with ThreadSanitizer and run, any data race fatal.
#
#   bash .ci/stages/20-sanitizers.sh
#
# Folders: build/asan/ and build/tsan/ (kept, so a rerun builds only what changed).
# Run time: about 5 minutes on 2 cores (mostly the ASan build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
asan="$root/build/asan"
tsan="$root/build/tsan"

stage_name=20-sanitizers
source "$root/.ci/lib/stage.sh"
jobs="$(build_jobs)"
need_tools gcc g++ cmake ctest

# The GStreamer plugin and the Python module stay out: the programs that load them (gst-inspect-1.0,
# GStreamer's plugin scanner, python3) carry no sanitizer runtime. The valgrind stage checks the
# element.
configure() {  # folder, sanitizer list, extra cmake arguments...
  local dir="$1" san="$2"
  shift 2
  # Every report is fatal: undefined behaviour aborts instead of printing and going on.
  local flags="-fsanitize=$san -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
  CC=gcc CXX=g++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$san" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$san" \
    -DMP2L2DEC_INSTALL=OFF -DMP2L2DEC_BUILD_GSTREAMER=OFF -DMP2L2DEC_BUILD_PYTHON=OFF "$@" >/dev/null \
    || fail "configuring $dir"
}

start=$(date +%s)
echo "--- AddressSanitizer + UndefinedBehaviorSanitizer: whole test suite ($asan)"
configure "$asan" address,undefined
cmake --build "$asan" -j "$jobs" >/dev/null || fail "the ASan+UBSan build"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$asan" --output-on-failure -j "$jobs" || fail "a test failed under ASan+UBSan"
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "--- ThreadSanitizer: concurrency tests ($tsan)"
configure "$tsan" thread -DMP2L2DEC_BUILD_TOOLS=OFF
thread_tests=(mp2l2dec_test_parallel_decode mp2l2dec_test_first_init_threads)
cmake --build "$tsan" -j "$jobs" --target "${thread_tests[@]}" >/dev/null || fail "the TSan build"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
for t in "${thread_tests[@]}"; do
  "$tsan/tests/$t" || fail "$t under ThreadSanitizer"
done

echo "20-sanitizers: ok ($(( $(date +%s) - start )) s)"
