#!/usr/bin/env bash
# Installs the built program as a desktop application under a prefix, or
# removes exactly what such an install put there.
#   desktop-install.sh install PREFIX     (after `make build`)
#   desktop-install.sh uninstall PREFIX
#
# The files come from the CMake install rules, staged first and then copied
# in one by one. The prefix's manifest (share/quenfel/install-manifest.txt)
# names them: `file` the files the install put there, `dir` the folders it
# created, `replaced` the files of others it found in its way (kept aside
# under share/quenfel/replaced/ and put back by uninstall), and `cache` the
# desktop caches an earlier version of this script created. Uninstall works
# from the manifest alone.
#
# Either run may be cut at any point (Ctrl+C, a full disk, a file that cannot
# be removed) and run again. So the manifest always names at least what is in
# the prefix: a line is written before the change it records, another's file
# is recorded before it is moved aside, and uninstall takes a line out only
# once its change is undone, and the manifest last of all.
#
# The desktop and icon caches of the prefix are refreshed where they exist
# and their tools do; none is ever made, because GTK trusts an icon cache
# until its folder changes (one made in a shared folder hides the icons other
# programs add there later), and a desktop cache or a MIME database once made
# goes stale the same way. The install adds no MIME types of its own, so it
# leaves the MIME database alone.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "$*" >&2; exit 1; }
(($# == 2)) && [[ -n $2 ]] || die "usage: $0 install|uninstall PREFIX (not empty)"
# A newline would split a manifest line, and the desktop entry cannot carry
# one in its Exec line either.
[[ $2 != *[[:cntrl:]]* ]] || die "the prefix may not contain a control character (a newline, a tab …)"
action=$1
prefix=$(realpath -m -- "$2")
[[ $prefix != *[[:cntrl:]]* ]] || die "the prefix may not contain a control character: it resolves to one"
manifest="$prefix/share/quenfel/install-manifest.txt"
apps=$prefix/share/applications
icons=$prefix/share/icons/hicolor
aside=$prefix/share/quenfel/replaced

have() { command -v "$1" >/dev/null; }

# Steps that must not be split (a folder made and recorded, the manifest and
# its folder removed) finish before a Ctrl+C takes effect.
holding= interrupted=
hold_signals() { holding=1; trap 'interrupted=1' INT TERM HUP; }
release_signals() {
  trap - INT TERM HUP
  holding=
  if [[ -n $interrupted ]]; then exit 130; fi
}

# Tests cut a run after a given number of changes, as Ctrl+C would there
# (a signal would not do: a run in the background ignores SIGINT).
changes=0
changed() {
  changes=$((changes + 1))
  if [[ ${QUENFEL_INSTALL_TEST_CUT_AFTER:-} == "$changes" ]]; then
    if [[ -n $holding ]]; then interrupted=1; else exit 130; fi
  fi
}

# The manifest in memory: its lines as keys.
declare -A lines=()
read_manifest() {
  local line
  if [[ -f $manifest ]]; then
    while IFS= read -r line; do if [[ -n $line ]]; then lines[$line]=1; fi; done < "$manifest"
  fi
  # Earlier versions listed the manifest itself; it goes last, on its own.
  unset 'lines["file $manifest"]'
  return 0
}
# Written whole and renamed into place, so a cut leaves the old or the new.
write_manifest() {
  if ((${#lines[@]})); then printf '%s\n' "${!lines[@]}" > "$manifest.tmp"
  else : > "$manifest.tmp"; fi
  mv -f -- "$manifest.tmp" "$manifest"
  changed
}
# Several lines at once, before the changes they record.
record() {
  local line
  for line in "$@"; do lines[$line]=1; done
  write_manifest
}
recorded() { [[ -n ${lines[$1]:-} ]]; }

refresh_desktop_cache() {
  if [[ -f $apps/mimeinfo.cache ]] && have update-desktop-database; then update-desktop-database -q "$apps"; fi
}
refresh_icon_cache() {
  if [[ -f $icons/icon-theme.cache ]] && have gtk-update-icon-cache; then gtk-update-icon-cache -q -t -f "$icons"; fi
}
refresh_caches() { refresh_desktop_cache; refresh_icon_cache; }

# The folders between the prefix and a path, outermost first.
folders_of() {
  local dir=${1%/*} chain=()
  while [[ $dir == "$prefix"/* ]]; do
    chain=("$dir" "${chain[@]}")
    dir=${dir%/*}
  done
  ((${#chain[@]})) && printf '%s\n' "${chain[@]}"
  return 0
}

# The folders of a path that do not exist yet, outermost first.
missing_folders() {
  local dir
  while IFS= read -r dir; do
    [[ -d $dir ]] || printf '%s\n' "$dir"
  done < <(folders_of "$1")
}

# Before the manifest exists there is nothing to record a folder in, so the
# manifest's own folders are made and recorded in one step.
start_manifest() {
  hold_signals
  rm -f -- "$manifest.tmp"
  read_manifest
  # The reader's own folder is its own whoever made it (a run cut before
  # its first manifest may have).
  lines["dir $prefix/share/quenfel"]=1
  local dir made=()
  if [[ ! -d $prefix ]]; then
    lines["dir $prefix"]=1
    mkdir -p -- "$prefix" || die "cannot make the folder $prefix"
    made+=("$prefix")
  fi
  while IFS= read -r dir; do
    if [[ -n $dir && ! -d $dir ]]; then
      lines["dir $dir"]=1
      if ! mkdir -- "$dir"; then
        local i
        for ((i = ${#made[@]} - 1; i >= 0; i--)); do rmdir -- "${made[i]}"; done
        die "cannot make the folder $dir"
      fi
      made+=("$dir")
    fi
  done < <(folders_of "$manifest")
  write_manifest
  release_signals
}

# Puts one staged file in place; another's file there is moved aside first.
# What it will change is recorded first, in one write: a line of the manifest
# for a change a cut has stopped short of costs nothing to undo.
install_file() {
  local file=$1 staged=$2 dir new=() folders=() move= kept=
  [[ -e $aside$file || -L $aside$file ]] && kept=1
  # Another's file: not the reader's, or recorded as the reader's by a run
  # cut before it moved the other's file aside.
  if [[ -e $file || -L $file ]] && { ! recorded "file $file" || { recorded "replaced $file" && [[ -z $kept ]]; }; }; then
    [[ -z $kept ]] || die "$file is in the way of the install, and a file it replaced is kept aside already: $aside$file"
    move=1
    new+=("replaced $file")
    while IFS= read -r dir; do folders+=("$dir"); done < <(missing_folders "$aside$file")
  fi
  while IFS= read -r dir; do folders+=("$dir"); done < <(missing_folders "$file")
  for dir in "${folders[@]}"; do new+=("dir $dir"); done
  recorded "file $file" || new+=("file $file")
  ((${#new[@]} == 0)) || record "${new[@]}"
  if ((${#folders[@]})); then mkdir -p -- "${folders[@]}"; changed; fi
  if [[ -n $move ]]; then mv -- "$file" "$aside$file"; changed; fi
  cp -P --preserve=mode,timestamps --remove-destination -- "$staged" "$file"
  changed
}

install_files() {
  [[ -x build/quenfel ]] || die "build/quenfel is missing: run \`make build\` first"
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  # With a DESTDIR the rules write every file, the desktop entry too, as it
  # will be under the prefix.
  DESTDIR="$stage" cmake --install build --prefix "$prefix" >/dev/null
  local staged=()
  while IFS= read -r file; do staged+=("$file"); done < <(cd "$stage" && find . ! -type d -printf '/%P\n' | LC_ALL=C sort)

  start_manifest
  local file
  for file in "${staged[@]}"; do
    [[ $file != "$manifest" ]] || die "the install rules may not write $manifest"
    install_file "$file" "$stage$file"
  done
  refresh_caches
  echo "installed under $prefix"
}

# Manifest paths as they reach the file system: their folders with the
# links and dot segments resolved, the last segment (a link itself, maybe)
# as it is; one path a line in, one out.
normalised() {
  local paths=() path name resolve=()
  mapfile -t paths
  ((${#paths[@]})) || return 0
  for path in "${paths[@]}"; do
    name=${path##*/}
    if [[ $name == . || $name == .. || -z $name ]]; then resolve+=("$path"); else resolve+=("${path%/*}/"); fi
  done
  local resolved=() i
  mapfile -t resolved < <(realpath -m -- "${resolve[@]}")
  for i in "${!paths[@]}"; do
    name=${paths[i]##*/}
    if [[ $name == . || $name == .. || -z $name ]]; then printf '%s\n' "${resolved[i]}"
    else printf '%s/%s\n' "${resolved[i]%/}" "$name"; fi
  done
}

inside() { [[ $1 == "$2"/* ]]; }
outside() { die "$manifest names a path outside the prefix: $1"; }

# Every line is checked before anything goes: a known kind, and a path
# (and for a replaced file, its kept copy too) inside the prefix. The lines
# are then held with their paths as they reach the file system.
check_manifest() {
  local line kinds=() paths=() places=() i
  for line in "${!lines[@]}"; do
    [[ $line == *" "* ]] || die "$manifest has a line that is no install record: $line"
    case ${line%% *} in
      file | dir | cache | replaced) ;;
      *) die "$manifest has a line that is no install record: $line" ;;
    esac
    [[ ${line#* } == /* ]] || outside "${line#* }"
    kinds+=("${line%% *}") paths+=("${line#* }")
  done
  ((${#paths[@]})) || return 0
  mapfile -t places < <(printf '%s\n' "${paths[@]}" | normalised)
  local kept=()
  for i in "${!places[@]}"; do
    inside "${places[i]}" "$prefix" || [[ ${kinds[i]} == dir && ${places[i]} == "$prefix" ]] || outside "${paths[i]}"
    if [[ ${kinds[i]} == replaced ]]; then kept+=("$aside${places[i]}"); fi
  done
  if ((${#kept[@]})); then
    while IFS= read -r line; do
      inside "$line" "$aside" || die "$manifest names a kept copy outside the prefix: $line"
    done < <(printf '%s\n' "${kept[@]}" | normalised)
  fi
  lines=()
  for i in "${!places[@]}"; do lines["${kinds[i]} ${places[i]}"]=1; done
}

# The manifest's lines of one kind, deepest path first.
lines_of() {
  local line
  for line in "${!lines[@]}"; do
    if [[ $line == "$1 "* ]]; then printf '%s\n' "${line#* }"; fi
  done | LC_ALL=C sort -r
  return 0
}

# Takes out the lines of one kind whose path is gone now.
unrecord_gone() {
  local path changed_lines=
  while IFS= read -r path; do
    [[ -n $path ]] || continue
    if [[ ! -e $path && ! -L $path ]]; then unset 'lines["$1 $path"]'; changed_lines=1; fi
  done < <(lines_of "$1")
  if [[ -n $changed_lines ]]; then write_manifest; fi
}

uninstall_files() {
  if [[ ! -f $manifest ]]; then
    # A run cut after the manifest went may leave the reader's empty folder.
    if [[ -d $prefix/share/quenfel ]]; then rmdir -- "$prefix/share/quenfel" 2>/dev/null || true; fi
    die "nothing to uninstall: no $manifest"
  fi
  read_manifest
  check_manifest
  local path kept failed=0
  # Another's file that the install replaced comes back as it was; once
  # back it is the other program's again and no longer the reader's file.
  while IFS= read -r path; do
    [[ -n $path ]] || continue
    kept=$aside$path
    if [[ -e $kept || -L $kept ]]; then
      if mv -f -- "$kept" "$path"; then
        changed
        unset 'lines["file $path"]' 'lines["replaced $path"]'
        write_manifest
      else
        echo "cannot put back $path from $kept" >&2
        failed=1
      fi
    else
      echo "the kept copy of $path is gone; $path is left as it is" >&2
      unset 'lines["file $path"]' 'lines["replaced $path"]'
      write_manifest
    fi
  done < <(lines_of replaced)
  # The reader's files, and the caches an earlier install made.
  local gone=()
  while IFS= read -r path; do if [[ -n $path ]]; then gone+=("$path"); fi; done < <(lines_of file; lines_of cache)
  if ((${#gone[@]})); then
    rm -f -- "${gone[@]}" || failed=1
    changed
    unrecord_gone file
    unrecord_gone cache
  fi
  refresh_caches
  # Folders the install made go when they are empty, deepest first; the
  # manifest's own ones after it.
  local folders=() keep=()
  while IFS= read -r path; do
    [[ -n $path ]] || continue
    if [[ $manifest == "$path"/* ]]; then keep+=("$path"); else folders+=("$path"); fi
  done < <(lines_of dir)
  if ((${#folders[@]})); then
    rmdir --ignore-fail-on-non-empty -- "${folders[@]}" 2>/dev/null || true
    changed
    unrecord_gone dir
  fi
  if ((failed)); then
    die "not everything could be removed; $manifest names what is left: run the uninstall again once it can go"
  fi
  hold_signals
  rm -f -- "$manifest" "$manifest.tmp"
  if ((${#keep[@]})); then rmdir --ignore-fail-on-non-empty -- "${keep[@]}" 2>/dev/null || true; fi
  release_signals
  echo "uninstalled from $prefix"
}

case $action in
  install) install_files ;;
  uninstall) uninstall_files ;;
  *) die "usage: $0 install|uninstall PREFIX" ;;
esac
