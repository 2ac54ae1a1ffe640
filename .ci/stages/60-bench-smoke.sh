#!/usr/bin/env bash
# Benchmark smoke run: builds the benchmark against libmpg123, libavcodec and libmad, and runs it
# once on short streams, the real-music ones included (encoded by twolame and FFmpeg from Debian's
# wesnoth-1.16-music). It checks that the program works: every decoder delivers the expected
# number of samples, this library allocates nothing while decoding, and every path that the CPU
# runs gives the same PCM (--check); and the reader's rates on hostile patterns (bench/reader_rates.cpp).
# It never judges a time: the figures are printed, not tested.
#
#   bash .ci/stages/60-bench-smoke.sh
#
# Folder: build-bench-smoke/ (build and encoded streams). Run time: about 10 s on 2 cores, the
# build included.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build-bench-smoke"

stage_name=60-bench-smoke
source "$root/.ci/lib/stage.sh"
jobs="$(build_jobs)"
need_tools cmake pkg-config twolame ffmpeg

echo "--- build (Release, benchmark on, tests and tools off)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_BENCH=ON -DMP2L2DEC_BUILD_TESTS=OFF \
  -DMP2L2DEC_BUILD_TOOLS=OFF -DMP2L2DEC_INSTALL=OFF >/dev/null || fail "configure (are the peers' -dev packages installed?)"
cmake --build "$build" -j "$jobs" --target mp2l2dec_bench mp2l2dec_reader_rates >/dev/null || fail "build"

echo "--- short run: 2 s per stream, one timed pass"
out="$build/smoke.txt"
"$build/bench/mp2l2dec_bench" --seconds 2 --reps 1 --cache "$build/streams" --check | tee "$out" \
  || fail "the benchmark reported a wrong sample count, an allocation or a disagreement (see above)"

# The figures must be there: one row per stream and decoder, the summary and the length table.
rows="$(grep -c '^| MPEG-' "$out" || true)"
((rows >= 5 * 7)) || fail "expected at least 35 table rows (5 streams x 7 decoders), found $rows"
music="$(grep -c '^| music, ' "$out" || true)"
((music >= 2 * 7 + 2)) || fail "expected the two real-music streams (Debian: wesnoth-1.16-music), found $music rows"
grep -q '^| 100 s |' "$out" || fail "the cost-against-length table is missing"
grep -q '^Instance size: [0-9]* bytes' "$out" || fail "the instance size is missing"
echo "--- the reader on hostile patterns, 1 MB each (bench/reader_rates.cpp)"
MP2L2DEC_BENCH_MB=1 "$build/bench/mp2l2dec_reader_rates" | tee "$build/reader_rates.txt" || fail "the reader's rates"
(($(grep -c "MB/s" "$build/reader_rates.txt") >= 8)) || fail "the reader's rates are missing"
echo "60-bench-smoke: ok: $rows rows of figures (not judged)"
