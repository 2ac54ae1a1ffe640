#!/usr/bin/env bash
# The whole test suite: the main build's ctest run, then every stage under .ci/stages in name
# order (sanitizers, Windows build under Wine, install and consumers, fuzzing, benchmark smoke run).
# Fails on the first failing step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# On a fresh machine the Debian packages come first (a no-op once they are installed).
bash scripts/install-deps.sh
jobs="$(nproc)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
for stage in .ci/stages/*.sh; do
  [[ -e "$stage" ]] || continue
  echo "=== stage $(basename "$stage")"
  bash "$stage"
done
echo "=== all stages passed"
