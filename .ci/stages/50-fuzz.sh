#!/usr/bin/env bash
# Fuzz stage: builds the libFuzzer targets (clang, ASan+UBSan, fuzz/build.sh) and runs each of
# them for MP2L2DEC_FUZZ_SECONDS (default 60) from the seed corpus with the header dictionary and a
# fixed seed, two at a time (four with four cores or more; one with MP2L2DEC_JOBS=1). Any finding
# (crash, failed check, sanitizer report, a run over 10 s, memory over 2 GB) fails the stage; its
# input is printed as a hex dump and kept in build/fuzz/findings/ for replay.
#
#   bash .ci/stages/50-fuzz.sh
#
# In all 6 x 60 s = 360 s of fuzzing; run time about 3.5 minutes on 2 cores (build, corpus and three
# rounds of 60 s), 2.5 minutes with four cores or more. Folders: build/fuzz/ (build, corpus,
# findings, logs); the corpus that a run grows is dropped at the start of the next.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build/fuzz"
seconds="${MP2L2DEC_FUZZ_SECONDS:-60}"
seed="${MP2L2DEC_FUZZ_SEED:-1}"
targets=(stream frame reuse paths resync tool)

stage_name=50-fuzz
source "$root/.ci/lib/stage.sh"
jobs="$(build_jobs)"
parallel=$(( jobs >= 4 ? 4 : jobs >= 2 ? 2 : 1 ))  # fuzzers at a time
command -v xxd >/dev/null || command -v od >/dev/null || fail "neither xxd nor od to print findings"

echo "--- build the fuzz targets and the seed corpus ($build)"
bash fuzz/build.sh "$build" || fail "building the fuzz targets"
rm -rf "$build/grown" "$build/findings" "$build/logs"
mkdir -p "$build/findings" "$build/logs"

run_one() {
  local t="$1"
  mkdir -p "$build/grown/$t"
  "$build/fuzz/mp2l2dec_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -seed="$seed" -print_final_stats=1 -dict=fuzz/mp2.dict -artifact_prefix="$build/findings/$t-" \
    "$build/grown/$t" "$build/corpus" >"$build/logs/$t.log" 2>&1
}

echo "--- fuzzing: ${#targets[@]} targets x $seconds s, $parallel at a time, seed $seed"
start=$(date +%s)
declare -A pid
for t in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= parallel )); do sleep 1; done
  run_one "$t" &
  pid[$t]=$!
done
failed=()
for t in "${targets[@]}"; do
  if wait "${pid[$t]}"; then rc=0; else rc=$?; fi
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")"
  echo "$t: exit $rc, ${execs:-?} executions"
  ((rc == 0)) || failed+=("$t")
done
echo "fuzzing took $(( $(date +%s) - start )) s"

if ((${#failed[@]} > 0)); then
  for t in "${failed[@]}"; do
    echo "=== $t: last lines of the fuzzer's log"
    tail -n 60 "$build/logs/$t.log"
    for f in "$build/findings/$t-"*; do
      [[ -f "$f" ]] || continue
      echo "=== finding $f ($(stat -c %s "$f") bytes); replay: $build/fuzz/mp2l2dec_fuzz_$t $f"
      if command -v xxd >/dev/null; then xxd "$f"; else od -A x -t x1 "$f"; fi
    done
  done
  fail "findings in: ${failed[*]} (keep each input under tests/regressions/<target>/ once fixed)"
fi
echo "50-fuzz: ok: no findings in $(( ${#targets[@]} * seconds )) s of fuzzing"
