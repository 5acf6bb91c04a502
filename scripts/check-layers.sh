#!/usr/bin/env bash
# Fails when a native layer includes one above it or beside it that it must
# not see (docs/architecture.md draws the layers):
#   src/base              includes nothing of the program's but src/base, and no GTK/WebKit/GLib
#   src/lib               includes no GTK, WebKit, GLib or X11 header
#   src/lib/stores        includes no shell header
#   src/shell/web_extension includes none of the library's commands
# Usage: scripts/check-layers.sh [source root] (default: this repository's src/).
set -uo pipefail
src=${1:-"$(dirname "$0")/../src"}

toolkit='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](gtk|gdk|gdk-pixbuf|glib|gio|gobject|webkit2|webkit|jsc|libsoup|X11)/|^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]glib(-object)?\.h'
shell_header='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](shell/|shell_app\.h|gobject_ptr\.h|main_thread\.h|scheme_response\.h)'
program_header='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](shell|commands|stores|startup|config|debug)/'
commands_header='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]commands/'

broken=0
# refuse <what> <pattern> <folder>: every include line in the folder's C++
# sources that matches the pattern is a broken layer.
refuse() {
  local what=$1 pattern=$2 folder=$3
  [[ -d $folder ]] || return 0
  local found
  found=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' "$pattern" "$folder")
  if [[ -n $found ]]; then
    echo "$what:"
    echo "$found"
    broken=1
  fi
}

refuse "src/base includes a toolkit header" "$toolkit" "$src/base"
refuse "src/base includes a header of a layer above it" "$program_header" "$src/base"
refuse "src/lib includes a toolkit header" "$toolkit" "$src/lib"
refuse "src/lib/stores includes a shell header" "$shell_header" "$src/lib/stores"
refuse "the web extension includes the library's commands" "$commands_header" "$src/shell/web_extension"

if ((broken)); then
  echo "native layers: broken (see docs/architecture.md)"
  exit 1
fi
echo "native layers: as drawn"
