#!/usr/bin/env bash
# The layer check fails on each kind of include it exists to catch, and
# passes on a tree that keeps the layers.
set -uo pipefail
check="$(dirname "$0")/../../scripts/check-layers.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0

# case <name> <expected: pass|fail> <file below src/> <line>
case_of() {
  local name=$1 expected=$2 file=$3 line=$4
  rm -rf "$root/src"
  mkdir -p "$root/src/base" "$root/src/lib/stores" "$root/src/shell/web_extension" "$(dirname "$root/src/$file")"
  printf '#include <string>\n%s\n' "$line" > "$root/src/$file"
  local got=pass
  "$check" "$root/src" > /dev/null || got=fail
  if [[ $got != "$expected" ]]; then echo "FAIL $name: expected $expected, got $got"; failed=1; else echo "ok $name"; fi
}

case_of "stores include the shell's interface" fail lib/stores/a.cpp '#include <shell/shell.h>'
case_of "stores include a shell-private header" fail lib/stores/a.h '#include "shell_app.h"'
case_of "the library includes GTK" fail lib/commands/a.cpp '#include <gtk/gtk.h>'
case_of "the library includes GLib" fail lib/startup/a.cpp '  #  include <glib.h>'
case_of "the base includes WebKit" fail base/a.cpp '#include <webkit2/webkit2.h>'
case_of "the base includes the stores" fail base/a.h '#include "stores/result.h"'
case_of "the web extension includes a command" fail shell/web_extension/a.cpp '#include "commands/args.h"'
case_of "stores include the base" pass lib/stores/a.cpp '#include <base/result.h>'
case_of "commands include the shell's interface" pass lib/commands/a.cpp '#include <shell/shell.h>'
case_of "the shell includes GTK" pass shell/a.cpp '#include <gtk/gtk.h>'
case_of "the web extension includes the stores' ranged read" pass shell/web_extension/a.cpp '#include "stores/chunk_read.h"'

"$check" > /dev/null || { echo "FAIL the repository's own tree breaks a layer"; "$check"; failed=1; }
exit $failed
