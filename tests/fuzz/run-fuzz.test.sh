#!/usr/bin/env bash
# The fuzz runner against stand-in libFuzzer targets: a regression case that
# hangs fails the run by its name within its few seconds, and no scratch
# folder of a target outlives the run, whether the target crashed, hung or
# the run was stopped by a signal.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../scripts/run-fuzz.sh

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Makes a scratch folder under TMPDIR the way the real targets do, then acts on
# the input: "hang" never returns, "crash" aborts, anything else passes. With
# SLOW set every input takes a while, so a fuzzing run is still going when a
# signal comes.
cat >"$top/stand_in.c" <<'EOF'
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int made;
    if (!made) {
        char pattern[4096];
        const char* tmp = getenv("TMPDIR");
        snprintf(pattern, sizeof pattern, "%s/quenfel-fuzz-XXXXXX", tmp ? tmp : "/tmp");
        if (!mkdtemp(pattern)) abort();
        made = 1;
    }
    if (getenv("SLOW")) usleep(100000);
    if (size == 4 && memcmp(data, "hang", 4) == 0) for (;;) pause();
    if (getenv("CRASH") || (size == 5 && memcmp(data, "crash", 5) == 0)) abort();
    return 0;
}
EOF
mkdir -p "$top/bin"
clang -g -fsanitize=fuzzer -o "$top/bin/stand_in_fuzz" "$top/stand_in.c" || { echo "cannot build the stand-in target" >&2; exit 1; }

# A fresh scratch base and regression folder for the next run, in $base.
fresh() {
  base=$(mktemp -d "$top/run-XXXXXX")
  mkdir -p "$base/shm" "$base/regressions/stand_in_fuzz"
}
# The runner on the stand-in, with the given variables set besides; a run
# that should end by itself gets an outer bound, so that a broken runner
# cannot stall this test.
bound=(timeout 60)
run_fuzz() {
  exec "${bound[@]}" env FUZZ_BIN_DIR="$top/bin" FUZZ_REGRESSIONS_DIR="$base/regressions" FUZZ_WORK_DIR="$base/work" \
    FUZZ_SCRATCH_BASE="$base/shm" FUZZ_CASE_SECONDS=2 FUZZ_SECONDS=1 "$@" "$runner"
}
left_behind() { find "$base/shm" -mindepth 1 -print -quit; }

# A hanging regression case fails the run by its name, in its few seconds.
fresh
printf 'fine' >"$base/regressions/stand_in_fuzz/a-fine-case"
printf 'hang' >"$base/regressions/stand_in_fuzz/b-case-that-hangs"
output=$(run_fuzz 2>&1)
status=$?
((status != 0 && status != 124)) || fail "a hanging case did not fail the run by itself (status $status)"
grep -q 'regression case b-case-that-hangs takes longer than 2 s' <<<"$output" || fail "the hanging case is not named: $output"
grep -q 'case a-fine-case' <<<"$output" && fail "the passing case is named as failing: $output"
[[ -z $(left_behind) ]] || fail "after a hanging case: $(left_behind) is left"

# A crashing regression case: named, and nothing left.
printf 'crash' >"$base/regressions/stand_in_fuzz/b-case-that-hangs"
output=$(run_fuzz 2>&1)
(($? != 0)) || fail "a crashing case passed"
grep -q 'regression case b-case-that-hangs fails' <<<"$output" || fail "the crashing case is not named: $output"
[[ -z $(left_behind) ]] || fail "after a crashing case: $(left_behind) is left"

# A crash while fuzzing leaves nothing.
fresh
output=$(run_fuzz CRASH=1 2>&1)
(($? != 0)) || fail "a crash while fuzzing passed"
grep -q 'FAULT' <<<"$output" || fail "a crash while fuzzing is not reported: $output"
[[ -z $(left_behind) ]] || fail "after a crash while fuzzing: $(left_behind) is left"

# A run stopped by a signal while a target fuzzes: the target goes too, and so
# does its folder.
target_folder() { find "$base/shm" -mindepth 2 -name 'quenfel-fuzz-*' -print -quit; }
bound=()
for signal in TERM INT HUP; do
  fresh
  # In a process group of its own, as a run started from a terminal is, so
  # that SIGINT is not ignored by it.
  set -m
  (run_fuzz FUZZ_SECONDS=600 SLOW=1) >"$base/output" 2>&1 &
  runner_pid=$!
  set +m
  # The target's own folder inside the run's shows that it is fuzzing.
  while [[ -z $(target_folder) ]] && kill -0 "$runner_pid" 2>/dev/null; do sleep 0.05; done
  [[ -n $(target_folder) ]] || fail "$signal: the target never started: $(cat "$base/output")"
  kill -"$signal" "$runner_pid"
  wait "$runner_pid"
  (($? != 0)) || fail "$signal: a stopped run reports success"
  pgrep -f "$top/bin/stand_in_fuzz" >/dev/null && fail "$signal: the target outlives the run"
  [[ -z $(left_behind) ]] || fail "after $signal: $(left_behind) is left"
done

((failures == 0)) && echo "run-fuzz: all cases hold"
((failures == 0))
