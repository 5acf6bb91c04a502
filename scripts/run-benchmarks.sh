#!/usr/bin/env bash
# Runs the benchmarks and prints their figures (nothing is asserted).
set -uo pipefail
cd "$(dirname "$0")/.."
for b in build/bench/bench_*; do [[ -x "$b" ]] && "$b"; done
for s in bench/*.mjs bench/*.sh; do
  [[ -f "$s" ]] || continue
  case "$s" in *.mjs) node "$s" ;; *.sh) bash "$s" ;; esac
done
