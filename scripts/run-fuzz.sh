#!/usr/bin/env bash
# Runs every libFuzzer target of build-fuzz/: first its committed regression
# cases (tests/fuzz/regressions/<target>/, each must pass), then a fuzzing
# run of FUZZ_SECONDS seconds (default 60) from its committed seeds
# (tests/fuzz/corpus/<target>/). New inputs go to build-fuzz/corpus/<target>/
# and crash inputs to build-fuzz/crashes/; a crash fails the run and its input
# belongs in the regression folder once the fault is mended.
set -uo pipefail
cd "$(dirname "$0")/.."
# Absolute paths throughout: some targets work inside a scratch folder of
# their own and change their working directory to it.
root=$PWD

seconds=${FUZZ_SECONDS:-60}
bin_dir=$root/build-fuzz/fuzz
work=$root/build-fuzz
# Inputs beyond 4 KiB add little for these parsers and slow every run; the
# regression cases, deeply nested JSON among them, are replayed whole.
max_len=${FUZZ_MAX_LEN:-4096}

shopt -s nullglob
targets=("$bin_dir"/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $bin_dir: run make fuzz-build first" >&2
  exit 1
fi

passed=0
failed=0
summary=()
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  regressions=("$root"/tests/fuzz/regressions/"$name"/*)
  if ((${#regressions[@]})); then
    if ! "$bin" "${regressions[@]}" >"$work/$name.regressions.log" 2>&1; then
      echo "$name: a regression case fails (see $work/$name.regressions.log)"
      tail -40 "$work/$name.regressions.log"
      failed=$((failed + 1))
      summary+=("$name: regression FAILED")
      continue
    fi
  fi

  mkdir -p "$work/corpus/$name" "$work/crashes"
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096
           -print_final_stats=1 -artifact_prefix="$work/crashes/$name-")
  [[ -f $root/tests/fuzz/dicts/$name.dict ]] && options+=(-dict="$root/tests/fuzz/dicts/$name.dict")
  log="$work/$name.log"
  started=$SECONDS
  "$bin" "${options[@]}" "$work/corpus/$name" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1
  status=$?
  took=$((SECONDS - started))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((status == 0)); then
    passed=$((passed + 1))
    summary+=("$name: ${runs:-?} runs in ${took} s, no fault")
  else
    failed=$((failed + 1))
    summary+=("$name: FAULT after ${runs:-?} runs in ${took} s (see $log)")
    grep -E 'ERROR: |fuzz check failed|runtime error|Test unit written|SUMMARY' "$log" | head -20
  fi
done

printf '%s\n' "${summary[@]}"
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
