#!/usr/bin/env bash
# Runs every suite in turn and fails when any of them failed.
set -uo pipefail
cd "$(dirname "$0")/.."

failed=()
suite() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

# The native layers as docs/architecture.md draws them (no stores on the shell, no GTK in src/lib).
suite layers scripts/check-layers.sh
suite native ctest --test-dir build --output-on-failure -j"$(nproc)"
suite page npx vitest run
suite install tests/install/desktop-install.test.sh
# A few seconds per fuzz target, so a regression of a mended fault fails here.
suite fuzz env FUZZ_SECONDS="${FUZZ_SMOKE_SECONDS:-3}" scripts/run-fuzz.sh
[[ -f tests/browser/run.mjs ]] && suite browser node tests/browser/run.mjs
[[ -f tests/e2e/run.mjs ]] && suite e2e node tests/e2e/run.mjs

if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
