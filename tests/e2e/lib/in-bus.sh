#!/usr/bin/env bash
# Runs inside dbus-run-session: writes the bus address so that a second
# launch can join the same session, then becomes the program.
set -u
state=$1; shift
printf '%s\n' "${DBUS_SESSION_BUS_ADDRESS:-}" > "$state/bus.tmp" && mv "$state/bus.tmp" "$state/bus"
exec "$@"
