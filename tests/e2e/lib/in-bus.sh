#!/usr/bin/env bash
# Runs inside dbus-run-session: writes the bus address so that a second
# launch can join the same session, starts the launch's bus helper (if any)
# and waits for it to be ready, then becomes the program.
set -u
state=$1; shift
printf '%s\n' "${DBUS_SESSION_BUS_ADDRESS:-}" > "$state/bus.tmp" && mv "$state/bus.tmp" "$state/bus"
if [[ -f "$state/bus-helper" ]]; then
  mapfile -d '' -t helper < "$state/bus-helper"
  "${helper[@]}" > "$state/bus-helper.out" 2>&1 &
  for _ in $(seq 100); do
    grep -qx ready "$state/bus-helper.out" && break
    kill -0 $! 2>/dev/null || { echo "bus helper ended: $(cat "$state/bus-helper.out")" >&2; exit 1; }
    sleep 0.1
  done
fi
exec "$@"
