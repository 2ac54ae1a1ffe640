#!/usr/bin/env bash
# Keeps what fuzzing found: merges grown corpora into the kept corpus fuzz/corpus/<target>/ with
# libFuzzer's -merge=1, so that the next CI run and the next soak start where these stopped.
#
#   fuzz/refresh-corpus.sh DIR...
#
# DIR holds one folder per target (<target>/, or <arch>/<target>/): build/fuzz/grown after the CI
# stage, build-fuzz/soak/corpus and build-fuzz-i386/soak/corpus after a soak. For every target the
# merge starts from the seed corpus (which fuzz/make-corpus.sh makes anew each time, so it is never
# committed), takes the kept corpus and the grown inputs, smallest first, wherever they add coverage,
# and keeps in fuzz/corpus/<target>/ only the inputs beyond the seed corpus. So the kept corpus is
# minimised again each time: an input that a later one covers is dropped. The x86-64 targets in
# build-fuzz (MP2L2DEC_FUZZ_BUILD names another build, as build/fuzz/x86_64 of the CI stage)
# measure the coverage; MP2L2DEC_SKIP_BUILD=1 uses them as built. Prints per target the kept corpus
# before and after; commit fuzz/corpus/ when it changed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MP2L2DEC_FUZZ_BUILD:-$root/build-fuzz}"
(($# > 0)) || { echo "usage: fuzz/refresh-corpus.sh DIR... (grown corpora, one folder per target)" >&2; exit 2; }
for d in "$@"; do [[ -d "$d" ]] || { echo "fuzz/refresh-corpus.sh: no folder $d" >&2; exit 1; }; done
[[ "${MP2L2DEC_SKIP_BUILD:-0}" == 1 ]] || bash "$root/fuzz/build.sh" "$build" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
summary() {  # folder: "N files, K bytes"
  if [[ -d "$1" ]]; then
    echo "$(find "$1" -type f | wc -l) files, $(find "$1" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}') bytes"
  else
    echo "0 files, 0 bytes"
  fi
}

for p in "$build/fuzz/mp2l2dec_fuzz_"*; do
  [[ -x "$p" && -f "$p" ]] || continue
  t="${p##*/mp2l2dec_fuzz_}"
  kept="$root/fuzz/corpus/$t"
  grown=()
  for d in "$@"; do
    while IFS= read -r g; do grown+=("$g"); done < <(find "$d" -mindepth 1 -maxdepth 2 -type d -name "$t")
  done
  before="$(summary "$kept")"
  rm -rf "$work/merged"
  mkdir -p "$work/merged"
  cp "$build/corpus/"* "$work/merged/"
  inputs=()
  [[ -d "$kept" ]] && inputs+=("$kept")
  inputs+=("${grown[@]}")
  if ((${#inputs[@]} > 0)); then
    "$p" -merge=1 -use_counters=0 -max_len=4096 -timeout=10 -rss_limit_mb=2048 "$work/merged" "${inputs[@]}" \
      >"$work/$t.log" 2>&1 || { tail -n 30 "$work/$t.log" >&2; echo "fuzz/refresh-corpus.sh: merge for $t failed" >&2; exit 1; }
  fi
  rm -rf "$kept"
  for f in "$work/merged/"*; do
    [[ -e "$build/corpus/${f##*/}" ]] && continue
    mkdir -p "$kept"
    cp "$f" "$kept/"
  done
  printf '%-8s kept corpus %s -> %s (from %d grown folders)\n' "$t" "$before" "$(summary "$kept")" "${#grown[@]}"
done
echo "refresh-corpus.sh: total $(summary "$root/fuzz/corpus"); commit fuzz/corpus/ if it changed"
