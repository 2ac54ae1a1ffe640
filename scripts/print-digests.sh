#!/usr/bin/env bash
# Prints the digest table of the fixture streams (tests/fixtures/*.mp2) in the form that
# tests/stream/test_digest.cpp reads: the SHA-256 of the PCM each fixture decodes to on the plain
# path, its frame count and PCM bytes (--accurate: in the accurate arithmetic). To change the
# committed output on purpose:
#
#   bash scripts/print-digests.sh > tests/fixtures/digests.txt
#   bash scripts/print-digests.sh --accurate > tests/fixtures/digests_accurate.txt
#   bash scripts/print-digests.sh --write-fixtures > tests/fixtures/digests.txt
#
# --write-fixtures first rewrites the fixture files from their recipes in test_digest.cpp (after a
# recipe was added or changed; one needs twolame). Review `git diff tests/fixtures`: every changed
# line is a change of the library's output, to be explained in the commit. The test then checks
# the table on every decoding path.
#
# Folder: build/ (the same build as scripts/test.sh; MP2L2DEC_BUILD_DIR chooses another).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${MP2L2DEC_BUILD_DIR:-$root/build}"
write_fixtures=0
variant=plain
case "${1:-}" in
  --write-fixtures) write_fixtures=1 ;;
  --accurate) variant=plain_accurate ;;
  "") ;;
  *) echo "usage: bash scripts/print-digests.sh [--write-fixtures | --accurate]" >&2; exit 2 ;;
esac

{
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" -j "$(nproc)" --target mp2l2dec_stream_tests
} >/dev/null || { echo "print-digests: the build failed" >&2; exit 1; }
tests="$build/tests/mp2l2dec_stream_tests"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

if ((write_fixtures)); then
  MP2L2DEC_WRITE_FIXTURES="$root/tests/fixtures" "$tests" --gtest_filter='StreamDigestFixtures.*' >/dev/null \
    || { echo "print-digests: writing the fixtures failed" >&2; exit 1; }
fi
MP2L2DEC_DIGESTS_OUT="$out" "$tests" --gtest_filter="Paths/StreamDigest.*/$variant" >/dev/null \
  || { echo "print-digests: decoding the fixtures failed (chunkings disagree?); run the test for details" >&2; exit 1; }
[[ -s "$out" ]] || { echo "print-digests: no table written" >&2; exit 1; }
cat "$out"
