#!/usr/bin/env bash
# Start-up benchmark (not a test): launch -> page mounted, median of RUNS
# runs (default 7), under a virtual display and a private session bus.
#   bench/startup.sh [path/to/quenfel]
set -euo pipefail
cd "$(dirname "$0")/.."
exec xvfb-run -a dbus-run-session -- node bench/startup.mjs "${1:-build/quenfel}"
