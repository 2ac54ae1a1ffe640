#!/usr/bin/env bash
# The whole test suite: the lint tier (scripts/lint.sh: format and README), the main build's ctest
# run, then every stage under .ci/stages in name order (sanitizers, Windows build under Wine, cross
# targets under qemu-user, install and consumers, fuzzing, benchmark smoke run). Fails on the first
# failing step. MP2L2DEC_JOBS limits the parallel build and test jobs (default:
# one per core); MP2L2DEC_SHARED_DIR names the folder of the compliance streams and reference data.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/common.sh
# On a fresh machine the Debian packages come first (a no-op once they are installed).
bash scripts/install-deps.sh
jobs="$(build_jobs)"
# Format and README first: they take a second and need no build.
echo "=== lint"
bash scripts/lint.sh
# The test data folder, found once here and handed to the build and to every stage.
MP2L2DEC_SHARED_DIR="$(shared_dir)"
export MP2L2DEC_SHARED_DIR
echo "test data: $MP2L2DEC_SHARED_DIR"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMP2L2DEC_BUILD_TESTS=ON -DMP2L2DEC_SHARED_DIR="$MP2L2DEC_SHARED_DIR"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
for stage in .ci/stages/*.sh; do
  [[ -e "$stage" ]] || continue
  echo "=== stage $(basename "$stage")"
  bash "$stage"
done
echo "=== all stages passed"
