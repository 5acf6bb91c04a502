#!/usr/bin/env bash
# Runs the benchmarks and prints their figures (nothing is asserted).
# The viewer benchmarks want the big fixtures: QUENFEL_BIG_FIXTURE=1 make bench.
set -uo pipefail
cd "$(dirname "$0")/.."
for b in build/bench/bench_*; do [[ -x "$b" ]] && "$b"; done
bash bench/startup.sh
node bench/read_chunk_bridge.mjs
node bench/viewer-open.mjs
node bench/viewer-search.mjs
node bench/viewer-memory.mjs
node bench/viewer-tabs.mjs
node bench/pdf-worker-cost.mjs
node bench/notes-text.mjs
