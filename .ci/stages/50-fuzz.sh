#!/usr/bin/env bash
# Fuzz stage: builds the libFuzzer targets (clang, ASan+UBSan, fuzz/build.sh) twice, for x86-64 and
# for 32-bit x86 (clang -m32 -msse2), and runs every target of each build (every mp2l2dec_fuzz_*
# program that fuzz/CMakeLists.txt makes) with the header dictionary and a fixed seed, two at a
# time (four with four cores or more; one with MP2L2DEC_JOBS=1): MP2L2DEC_FUZZ_SECONDS (default
# 60) per x86-64 target, MP2L2DEC_FUZZ32_SECONDS (default 30) per 32-bit one. Each starts from the
# corpus kept in the repository (fuzz/corpus/<target>/) and the seed corpus that fuzz/build.sh
# makes. Any finding (crash, failed check, sanitizer report, a run over 10 s, memory over 2 GB)
# fails the stage; its input is printed as a hex dump and kept in build/fuzz/findings/ for replay.
#
#   bash .ci/stages/50-fuzz.sh
#
# Each target's line gives its executions and its coverage (features) when the corpus was loaded
# and at the end; inputs that found new coverage stay in build/fuzz/grown/<arch>/<target>/, and
# fuzz/refresh-corpus.sh build/fuzz/grown merges them into the kept corpus, to be committed.
# With seven targets: 7 x 60 + 7 x 30 = 630 s of fuzzing; run time about 6 minutes on 2 cores (two
# builds of half a minute or so, 340 s of fuzzing), about 3.5 minutes with four cores or more.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build/fuzz"
seed="${MP2L2DEC_FUZZ_SEED:-1}"
declare -A seconds=([x86_64]="${MP2L2DEC_FUZZ_SECONDS:-60}" [i386]="${MP2L2DEC_FUZZ32_SECONDS:-30}")
archs=(x86_64 i386)

stage_name=50-fuzz
source "$root/.ci/lib/stage.sh"
jobs="$(build_jobs)"
parallel=$(( jobs >= 4 ? 4 : jobs >= 2 ? 2 : 1 ))  # fuzzers at a time
command -v xxd >/dev/null || command -v od >/dev/null || fail "neither xxd nor od to print findings"

for arch in "${archs[@]}"; do
  echo "--- build the $arch fuzz targets and the seed corpus ($build/$arch)"
  bash fuzz/build.sh "$build/$arch" "$arch" || fail "building the $arch fuzz targets"
done
targets=()
for p in "$build/x86_64/fuzz/mp2l2dec_fuzz_"*; do
  [[ -x "$p" && -f "$p" ]] && targets+=("${p##*/mp2l2dec_fuzz_}")
done
((${#targets[@]} > 0)) || fail "no fuzz targets built"
rm -rf "$build/grown" "$build/findings" "$build/logs"
mkdir -p "$build/findings" "$build/logs"

run_one() {  # arch, target
  local arch="$1" t="$2"
  local corpora=("$build/grown/$arch/$t")
  [[ -d "fuzz/corpus/$t" ]] && corpora+=("fuzz/corpus/$t")
  corpora+=("$build/$arch/corpus")
  mkdir -p "$build/grown/$arch/$t"
  "$build/$arch/fuzz/mp2l2dec_fuzz_$t" -max_total_time="${seconds[$arch]}" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -seed="$seed" -print_final_stats=1 -dict=fuzz/mp2.dict \
    -artifact_prefix="$build/findings/$arch-$t-" "${corpora[@]}" >"$build/logs/$arch-$t.log" 2>&1
}

jobs_list=()
for arch in "${archs[@]}"; do
  for t in "${targets[@]}"; do jobs_list+=("$arch/$t"); done
done
echo "--- fuzzing: ${targets[*]}; x86_64 ${seconds[x86_64]} s and i386 ${seconds[i386]} s each," \
  "$parallel at a time, seed $seed"
start=$(date +%s)
declare -A pid
for j in "${jobs_list[@]}"; do
  while (( $(jobs -rp | wc -l) >= parallel )); do sleep 1; done
  run_one "${j%/*}" "${j#*/}" &
  pid[$j]=$!
done
failed=()
for j in "${jobs_list[@]}"; do
  if wait "${pid[$j]}"; then rc=0; else rc=$?; fi
  log="$build/logs/${j%/*}-${j#*/}.log"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  # libFuzzer's progress lines: "#N INITED cov: C ft: F corp: ..." once the corpus is loaded, and
  # "#N DONE cov: C ft: F ..." at the end (ft: features, its finer coverage measure).
  at_start="$(sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1 ft \2/p' "$log" | head -n 1)"
  at_end="$(sed -n 's/.*DONE *cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1 ft \2/p' "$log" | tail -n 1)"
  new="$(find "$build/grown/$j" -type f 2>/dev/null | wc -l)"
  printf '%-14s exit %d, %9s executions, %s -> %s, %d new inputs\n' "$j" "$rc" "${execs:-?}" \
    "${at_start:-?}" "${at_end:-?}" "$new"
  ((rc == 0)) || failed+=("$j")
done
echo "fuzzing took $(( $(date +%s) - start )) s"

if ((${#failed[@]} > 0)); then
  for j in "${failed[@]}"; do
    arch="${j%/*}" t="${j#*/}"
    echo "=== $j: last lines of the fuzzer's log"
    tail -n 60 "$build/logs/$arch-$t.log"
    for f in "$build/findings/$arch-$t-"*; do
      [[ -f "$f" ]] || continue
      echo "=== finding $f ($(stat -c %s "$f") bytes); replay: $build/$arch/fuzz/mp2l2dec_fuzz_$t $f"
      if command -v xxd >/dev/null; then xxd "$f"; else od -A x -t x1 "$f"; fi
    done
  done
  fail "findings in: ${failed[*]} (keep each input under tests/regressions/<target>/ once fixed)"
fi
echo "50-fuzz: ok: no findings in ${#targets[@]} targets x (${seconds[x86_64]} + ${seconds[i386]}) s of fuzzing"
