#!/usr/bin/env bash
# Installs the built program as a desktop application under a prefix, or
# removes exactly what such an install put there.
#   desktop-install.sh install PREFIX     (after `make build`)
#   desktop-install.sh uninstall PREFIX
# The files come from the CMake install rules; the install writes a manifest
# into the prefix (share/quenfel/install-manifest.txt) naming the files and
# folders it created, the files of others it replaced (kept aside under
# share/quenfel/replaced/ and put back by uninstall) and the desktop caches
# it created, and uninstall works from that manifest alone. The desktop, MIME
# and icon caches of the prefix are refreshed where they already exist and
# their tools do; a cache is made only in a folder the install made, because
# GTK trusts an icon cache until its folder changes, so one made in a shared
# folder hides the icons other programs add there later.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "$*" >&2; exit 1; }
(($# == 2)) && [[ -n $2 ]] || die "usage: $0 install|uninstall PREFIX (not empty)"
action=$1
prefix=$(realpath -m -- "$2")
manifest="$prefix/share/quenfel/install-manifest.txt"
apps=$prefix/share/applications
icons=$prefix/share/icons/hicolor
aside=$prefix/share/quenfel/replaced

have() { command -v "$1" >/dev/null; }

refresh_desktop_cache() { update-desktop-database -q "$apps"; }
refresh_icon_cache() { gtk-update-icon-cache -q -t -f "$icons"; }

# The caches that exist; only a prefix that already holds MIME packages has
# a MIME database to refresh.
refresh_caches() {
  if [[ -f $apps/mimeinfo.cache ]] && have update-desktop-database; then refresh_desktop_cache; fi
  if [[ -d $prefix/share/mime/packages ]] && have update-mime-database; then update-mime-database "$prefix/share/mime"; fi
  if [[ -f $icons/icon-theme.cache ]] && have gtk-update-icon-cache; then refresh_icon_cache; fi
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

# Whether the manifest lines in `made` hold this one.
recorded() { printf '%s\n' "${made[@]}" | grep -qxF -- "$1"; }

install_files() {
  [[ -x build/quenfel ]] || die "build/quenfel is missing: run \`make build\` first"
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  # A staged run first, to learn which files and folders the install makes.
  DESTDIR="$stage" cmake --install build --prefix "$prefix" >/dev/null
  local staged=()
  # Paths below the stage are the prefix's own (links too, as a library's).
  while IFS= read -r file; do staged+=("$file"); done < <(cd "$stage" && find . ! -type d -printf '/%P\n' | sort)

  # What an earlier install made stays this install's own: its folders,
  # caches and replaced files, and a file this version no longer installs.
  local made=()
  if [[ -f $manifest ]]; then mapfile -t made < "$manifest"; fi
  local file dir files=("$manifest") replaced=()
  for file in "${staged[@]}"; do
    # Replaced by an earlier install: what it replaced is aside already.
    if recorded "replaced $file"; then continue; fi
    if [[ (-e $file || -L $file) ]] && ! recorded "file $file"; then
      replaced+=("$file")
      files+=("$aside$file")
    else
      files+=("$file")
    fi
  done
  [[ -e $prefix ]] || made+=("dir $prefix")
  for file in "${files[@]}"; do
    while IFS= read -r dir; do
      [[ -n $dir && ! -e $dir ]] && made+=("dir $dir")
    done < <(folders_of "$file")
  done
  local new_caches=()
  if [[ ! -e $apps/mimeinfo.cache ]] && recorded "dir $apps" && have update-desktop-database; then new_caches+=("$apps/mimeinfo.cache"); fi
  if [[ ! -e $icons/icon-theme.cache ]] && recorded "dir $icons" && have gtk-update-icon-cache; then new_caches+=("$icons/icon-theme.cache"); fi

  for file in "${replaced[@]}"; do
    mkdir -p -- "$(dirname -- "$aside$file")"
    mv -- "$file" "$aside$file"
  done
  cmake --install build --prefix "$prefix"
  mkdir -p "$(dirname -- "$manifest")"
  {
    printf 'file %s\n' "${files[@]}"
    ((${#replaced[@]})) && printf 'replaced %s\n' "${replaced[@]}"
    ((${#new_caches[@]})) && printf 'cache %s\n' "${new_caches[@]}"
    printf '%s\n' "${made[@]}"
  } | grep -v '^$' | sort -u > "$manifest.tmp"
  mv "$manifest.tmp" "$manifest"
  refresh_caches
  for file in "${new_caches[@]}"; do
    if [[ ! -e $file ]]; then
      case $file in
        */mimeinfo.cache) refresh_desktop_cache ;;
        */icon-theme.cache) refresh_icon_cache ;;
      esac
    fi
  done
  echo "installed under $prefix"
}

# Folders the install created go when they are empty, deepest first.
remove_empty_made_folders() {
  local path
  while IFS= read -r path; do
    if [[ -n $path ]]; then rmdir -- "$path" 2>/dev/null || true; fi
  done < <(printf '%s\n' "$@" | sort -r)
}

# A manifest path as it reaches the file system: its folder with the links
# and dot segments resolved, the last segment (a link itself, maybe) as it is.
normalised() {
  local name
  name=$(basename -- "$1")
  if [[ $name == . || $name == .. || $1 == */ ]]; then realpath -m -- "$1"
  else printf '%s/%s\n' "$(realpath -m -- "$(dirname -- "$1")")" "$name"
  fi
}

uninstall_files() {
  [[ -f $manifest ]] || die "nothing to uninstall: no $manifest"
  # Every line is checked before anything goes.
  local kind path entries=()
  while IFS=' ' read -r kind path; do
    [[ -n $kind ]] || continue
    case $kind in
      file | dir | cache | replaced) ;;
      *) die "$manifest has a line that is no install record: $kind $path" ;;
    esac
    local place
    place=$(normalised "$path")
    [[ $place == "$prefix"/* || ($kind == dir && $place == "$prefix") ]] ||
      die "$manifest names a path outside the prefix: $path"
    entries+=("$kind $place")
  done < "$manifest"

  local entry dirs=() made_caches=()
  # A file of another's that the install replaced comes back as it was.
  for entry in "${entries[@]}"; do
    kind=${entry%% *} path=${entry#* }
    [[ $kind == replaced ]] || continue
    if [[ -e $aside$path || -L $aside$path ]]; then mv -f -- "$aside$path" "$path"; else rm -f -- "$path"; fi
  done
  for entry in "${entries[@]}"; do
    kind=${entry%% *} path=${entry#* }
    case $kind in
      file) rm -f -- "$path" ;;
      dir) dirs+=("$path") ;;
      cache) made_caches+=("$path") ;;
    esac
  done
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
