#!/usr/bin/env bash
# Long fuzz session (hours, not for CI): every target for SECONDS, PARALLEL targets at a time, each
# in libFuzzer's fork mode with one worker that goes on past a finding. The corpus grows in
# SOAKDIR/corpus/<target>/ (from the kept corpus fuzz/corpus/<target>/ and the seed corpus) and is
# reused by the next soak; findings land in SOAKDIR/findings/. fuzz/refresh-corpus.sh SOAKDIR/corpus
# keeps what it found in the repository.
#
#   fuzz/soak.sh [SECONDS [PARALLEL]]     (default 3600 s per target, 2 targets at a time)
#
# Environment: MP2L2DEC_FUZZ_ARCH (x86_64, the default, or i386: 32-bit x86, see fuzz/build.sh),
# MP2L2DEC_SOAK_DIR (default build-fuzz/soak, or build-fuzz-i386/soak), MP2L2DEC_FUZZ_TARGETS
# (default: every target built), MP2L2DEC_FUZZ_SEED (default 1), MP2L2DEC_SKIP_BUILD=1 to use the
# targets already built. The fuzzers run under nice, so that a shared machine stays usable.
# Prints per target the time, executions, coverage, corpus size and findings; exits 1 if anything
# was found.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-3600}"
parallel="${2:-2}"
arch="${MP2L2DEC_FUZZ_ARCH:-x86_64}"
build="$root/build-fuzz"
[[ "$arch" == x86_64 ]] || build="$root/build-fuzz-$arch"
soak="${MP2L2DEC_SOAK_DIR:-$build/soak}"
seed="${MP2L2DEC_FUZZ_SEED:-1}"

[[ "${MP2L2DEC_SKIP_BUILD:-0}" == 1 ]] || bash "$root/fuzz/build.sh" "$build" "$arch"
if [[ -n "${MP2L2DEC_FUZZ_TARGETS:-}" ]]; then
  targets=($MP2L2DEC_FUZZ_TARGETS)
else
  targets=()
  for p in "$build/fuzz/mp2l2dec_fuzz_"*; do [[ -x "$p" && -f "$p" ]] && targets+=("${p##*/mp2l2dec_fuzz_}"); done
fi
mkdir -p "$soak/findings" "$soak/logs"
echo "soak: ${#targets[@]} $arch targets x ${seconds} s, ${parallel} at a time, seed $seed, in $soak"

run_one() {
  local t="$1"
  local corpora=("$soak/corpus/$t")
  [[ -d "$root/fuzz/corpus/$t" ]] && corpora+=("$root/fuzz/corpus/$t")
  mkdir -p "$soak/corpus/$t"
  nice -n 10 "$build/fuzz/mp2l2dec_fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -seed="$seed" \
    -dict="$root/fuzz/mp2.dict" -artifact_prefix="$soak/findings/$t-" \
    "${corpora[@]}" "$build/corpus" >"$soak/logs/$t.log" 2>&1
}

start=$(date +%s)
pids=()
for t in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= parallel )); do sleep 1; done
  echo "soak: $t started $(date -u +%H:%M:%S)"
  run_one "$t" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
echo "soak: done after $(( $(date +%s) - start )) s wall time"

found=0
for t in "${targets[@]}"; do
  # Fork mode's progress lines: "#EXECS: cov: C ft: F corp: N exec/s .. oom/timeout/crash: a/b/c time: Ts ..."
  last="$(grep -E '^#[0-9]+: cov:' "$soak/logs/$t.log" | tail -n 1 || true)"
  execs="$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")"
  cov="$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \/ \2/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")"
  otc="$(sed -n 's|.*oom/timeout/crash: \([0-9/]*\).*|\1|p' <<<"$last")"
  secs="$(sed -n 's/.* time: \([0-9]*\)s.*/\1/p' <<<"$last")"
  n="$(find "$soak/findings" -name "$t-*" -type f | wc -l)"
  found=$((found + n))
  printf 'soak: %-7s %6s s  %10s executions  cov/ft %s  corpus %5s  oom/timeout/crash %s  findings %d\n' \
    "$t" "${secs:-?}" "${execs:-?}" "${cov:-?}" "${corp:-?}" "${otc:-?}" "$n"
done
if (( found > 0 )); then
  echo "soak: findings in $soak/findings (replay: $build/fuzz/mp2l2dec_fuzz_<target> FILE):"
  ls -l "$soak/findings"
  exit 1
fi
(( status == 0 )) || { echo "soak: a fuzzer exited with an error; see $soak/logs" >&2; exit 1; }
echo "soak: no findings"
