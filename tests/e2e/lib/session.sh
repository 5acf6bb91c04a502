#!/usr/bin/env bash
# Runs under `xvfb-run -a`: writes the display and X authority for the
# harness, then runs the program inside a private D-Bus session.
#   session.sh STATE_DIR PROGRAM [ARGS...]
set -u
state=$1; shift
# The display file tells the harness the display can be used, so the X
# authority it needs is written first.
printf '%s\n' "${XAUTHORITY:-}" > "$state/xauthority.tmp" && mv "$state/xauthority.tmp" "$state/xauthority"
printf '%s\n' "${DISPLAY:-}" > "$state/display.tmp" && mv "$state/display.tmp" "$state/display"
exec dbus-run-session -- bash "$(dirname "$0")/in-bus.sh" "$state" "$@"
