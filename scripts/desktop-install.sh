#!/usr/bin/env bash
# Installs the built program as a desktop application under a prefix, or
# removes exactly what such an install put there.
#   desktop-install.sh install PREFIX     (after `make build`)
#   desktop-install.sh uninstall PREFIX
# The files come from the CMake install rules; the install writes a manifest
# into the prefix (share/quenfel/install-manifest.txt) naming the files, the
# folders it had to create and the desktop caches it created, and uninstall
# works from that manifest alone. The desktop, MIME and icon caches of the
# prefix are refreshed where their tools exist.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "$*" >&2; exit 1; }
(($# == 2)) && [[ -n $2 ]] || die "usage: $0 install|uninstall PREFIX (not empty)"
action=$1
prefix=$(realpath -m -- "$2")
manifest="$prefix/share/quenfel/install-manifest.txt"
caches=("$prefix/share/applications/mimeinfo.cache" "$prefix/share/icons/hicolor/icon-theme.cache")

have() { command -v "$1" >/dev/null; }

refresh_caches() {
  local apps="$prefix/share/applications" mime="$prefix/share/mime" icons="$prefix/share/icons/hicolor"
  if [[ -d $apps ]] && have update-desktop-database; then update-desktop-database -q "$apps"; fi
  # Only a prefix that already holds MIME packages has a database to refresh.
  if [[ -d $mime/packages ]] && have update-mime-database; then update-mime-database "$mime"; fi
  if [[ -d $icons ]] && have gtk-update-icon-cache; then gtk-update-icon-cache -q -t -f "$icons"; fi
}

# The folders of a path between the prefix and the path, deepest last.
folders_of() {
  local dir
  dir=$(dirname -- "$1")
  local chain=()
  while [[ $dir != "$prefix" && $dir == "$prefix"/* ]]; do
    chain=("$dir" "${chain[@]}")
    dir=$(dirname -- "$dir")
  done
  printf '%s\n' "${chain[@]}"
}

install_files() {
  [[ -x build/quenfel ]] || die "build/quenfel is missing: run \`make build\` first"
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  # A staged run first, to learn which files and folders the install makes.
  DESTDIR="$stage" cmake --install build --prefix "$prefix" >/dev/null
  local files=()
  # Paths below the stage are the prefix's own (links too, as a library's).
  while IFS= read -r file; do files+=("$file"); done < <(cd "$stage" && find . ! -type d -printf '/%P\n' | sort)
  files+=("$manifest")

  # What an earlier install made stays this install's own: its folders and
  # caches, and a file this version no longer installs.
  local made=()
  if [[ -f $manifest ]]; then mapfile -t made < "$manifest"; fi
  local file dir cache
  [[ -e $prefix ]] || made+=("dir $prefix")
  for file in "${files[@]}"; do
    while IFS= read -r dir; do
      [[ -n $dir && ! -e $dir ]] && made+=("dir $dir")
    done < <(folders_of "$file")
  done
  for cache in "${caches[@]}"; do [[ -e $cache ]] || made+=("cache $cache"); done

  cmake --install build --prefix "$prefix"
  mkdir -p "$(dirname -- "$manifest")"
  {
    printf 'file %s\n' "${files[@]}"
    printf '%s\n' "${made[@]}"
  } | grep -v '^$' | sort -u > "$manifest.tmp"
  mv "$manifest.tmp" "$manifest"
  refresh_caches
  echo "installed under $prefix"
}

# Folders the install created go when they are empty, deepest first.
remove_empty_made_folders() {
  local path
  while IFS= read -r path; do
    if [[ -n $path ]]; then rmdir -- "$path" 2>/dev/null || true; fi
  done < <(printf '%s\n' "$@" | sort -r)
}

uninstall_files() {
  [[ -f $manifest ]] || die "nothing to uninstall: no $manifest"
  local kind path dirs=() made_caches=()
  while IFS=' ' read -r kind path; do
    [[ $path == "$prefix"/* || $path == "$prefix" ]] || die "$manifest names a path outside the prefix: $path"
    case $kind in
      file) rm -f -- "$path" ;;
      dir) dirs+=("$path") ;;
      cache) made_caches+=("$path") ;;
    esac
  done < "$manifest"
  refresh_caches
  remove_empty_made_folders "${dirs[@]}"
  # A cache the install created goes again when nothing else is left beside it.
  for path in "${made_caches[@]}"; do
    if [[ -f $path && -z $(find "$(dirname -- "$path")" -mindepth 1 ! -path "$path" -print -quit) ]]; then
      rm -f -- "$path"
    fi
  done
  remove_empty_made_folders "${dirs[@]}"
  echo "uninstalled from $prefix"
}

case $action in
  install) install_files ;;
  uninstall) uninstall_files ;;
  *) die "usage: $0 install|uninstall PREFIX" ;;
esac
