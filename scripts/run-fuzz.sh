#!/usr/bin/env bash
# Runs every libFuzzer target of build-fuzz/: first its committed regression
# cases (tests/fuzz/regressions/<target>/, each must pass), then a fuzzing
# run of FUZZ_SECONDS seconds (default 60) from its committed seeds
# (tests/fuzz/corpus/<target>/). New inputs go to build-fuzz/corpus/<target>/
# and crash inputs to build-fuzz/crashes/; a crash fails the run and its input
# belongs in the regression folder once the fault is mended. A regression
# case gets FUZZ_CASE_SECONDS (default 5) and fails by its name when it takes
# longer.
# Every scratch folder of the targets lives in one of the run's own under
# /dev/shm, removed on every way out of the run.
#   FUZZ_BIN_DIR, FUZZ_REGRESSIONS_DIR, FUZZ_WORK_DIR, FUZZ_SCRATCH_BASE:
#   other folders for the targets, their regression cases, the logs and the
#   scratch folders (for testing this script).
set -uo pipefail
cd "$(dirname "$0")/.."
# Absolute paths throughout: some targets work inside a scratch folder of
# their own and change their working directory to it.
root=$PWD

seconds=${FUZZ_SECONDS:-60}
case_seconds=${FUZZ_CASE_SECONDS:-5}
bin_dir=${FUZZ_BIN_DIR:-$root/build-fuzz/fuzz}
regressions_dir=${FUZZ_REGRESSIONS_DIR:-$root/tests/fuzz/regressions}
work=${FUZZ_WORK_DIR:-$root/build-fuzz}
# Inputs beyond 4 KiB add little for these parsers and slow every run; the
# regression cases, deeply nested JSON among them, are replayed whole.
max_len=${FUZZ_MAX_LEN:-4096}

shopt -s nullglob
targets=("$bin_dir"/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $bin_dir: run make fuzz-build first" >&2
  exit 1
fi

# The targets make their scratch folders under TMPDIR. A target that
# crashes, times out or is killed never removes its own, so every folder
# lives inside one of this run's, which goes on any way out of the run.
scratch=$(mktemp -d "${FUZZ_SCRATCH_BASE:-$([[ -d /dev/shm ]] && echo /dev/shm || echo /tmp)}/quenfel-fuzz-run-XXXXXX") ||
  { echo "cannot make a scratch folder" >&2; exit 1; }
export TMPDIR=$scratch
child=
end_run() {
  if [[ -n $child ]]; then kill -TERM "$child" 2>/dev/null; wait "$child" 2>/dev/null; fi
  rm -rf -- "$scratch"
}
trap end_run EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a target in the background, so that a signal to this script reaches
# the trap at once and the target goes with the run.
run_target() {
  "$@" &
  child=$!
  wait "$child"
  local status=$?
  child=
  return "$status"
}

# Each case on its own, so the one that crashes or hangs is named.
replay_regressions() {
  local name=$1 bin=$2 case log=$work/$1.regressions.log status
  : >"$log"
  for case in "$regressions_dir/$name"/*; do
    echo "=== $(basename "$case")" >>"$log"
    # The case is in the repository already: no copy of it as an artifact.
    run_target "$bin" -timeout="$case_seconds" -rss_limit_mb=4096 -artifact_prefix="$scratch/" "$case" >>"$log" 2>&1
    status=$?
    ((status == 0)) && continue
    if grep -q 'libFuzzer: timeout' "$log"; then
      echo "$name: regression case $(basename "$case") takes longer than $case_seconds s (see $log)"
    else
      echo "$name: regression case $(basename "$case") fails (see $log)"
    fi
    tail -40 "$log"
    failed_case=$(basename "$case")
    return 1
  done
}

passed=0
failed=0
summary=()
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  mkdir -p "$work"
  if ! replay_regressions "$name" "$bin"; then
    failed=$((failed + 1))
    summary+=("$name: regression $failed_case FAILED")
    continue
  fi

  mkdir -p "$work/corpus/$name" "$work/crashes"
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096
           -print_final_stats=1 -artifact_prefix="$work/crashes/$name-")
  [[ -f $root/tests/fuzz/dicts/$name.dict ]] && options+=(-dict="$root/tests/fuzz/dicts/$name.dict")
  log="$work/$name.log"
  started=$SECONDS
  seeds=()
  [[ -d $root/tests/fuzz/corpus/$name ]] && seeds=("$root/tests/fuzz/corpus/$name")
  run_target "$bin" "${options[@]}" "$work/corpus/$name" "${seeds[@]}" >"$log" 2>&1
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
