#!/usr/bin/env bash
# Start-up benchmark (not a test): launch -> page mounted, median of RUNS
# runs (default 7), under a virtual display and a private session bus.
#   bench/startup.sh [path/to/quenfel]
set -euo pipefail
cd "$(dirname "$0")/.."
# The debug bridge's port has room for one program: take turns with the
# end-to-end suites through their lock file.
lock="${TMPDIR:-/tmp}/quenfel-e2e-14310.lock"
exec flock -w 600 "$lock" xvfb-run -a dbus-run-session -- node bench/startup.mjs "${1:-build/quenfel}"
