#!/usr/bin/env bash
# Installs the built program as a desktop application under a prefix, or
# removes exactly what such an install put there.
#   desktop-install.sh install PREFIX     (after `make build`)
#   desktop-install.sh uninstall PREFIX
#
# The files come from the CMake install rules, staged first (as the owner of
# the checkout, so a root install leaves nothing of root's in it) and then
# copied in one by one. The prefix's manifest
# (share/quenfel/install-manifest.txt) names them: `file` the files the
# install put there, `dir` the folders it created, `replaced` the files of
# others it found in its way (kept aside under share/quenfel/replaced/ and
# put back by uninstall), `cache` the desktop caches an earlier version of
# this script created, and for the prefix's handler list
# (share/applications/mimeapps.list) `list` when the install made it and
# `default:TYPE` / `added:TYPE` for each place it put the reader first.
# Uninstall works from the manifest alone.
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
# goes stale the same way. GIO reads which programs open a type only from a
# desktop cache or a mimeapps.list, so without a cache the reader's entry
# alone would make it nobody's handler: the install names it in the prefix's
# mimeapps.list, which every desktop reads with or without caches. The
# install adds no MIME types of its own, so it leaves the MIME database
# alone (and removes the one an earlier version made from no packages).
#
# The prefix is resolved once; below it, paths are the prefix's own names,
# and a folder of the prefix that is a link (a ~/.local/bin kept with the
# user's dotfiles) is followed as the user set it up. Only the reader's own
# folder, share/quenfel, is never a link: one found there is not the user's.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "$*" >&2; exit 1; }
(($# == 2)) && [[ -n $2 ]] || die "usage: $0 install|uninstall PREFIX (not empty)"
# A newline would split a manifest line, and the desktop entry cannot carry
# one in its Exec line either.
[[ $2 != *[[:cntrl:]]* ]] || die "the prefix may not contain a control character (a newline, a tab …)"
# Desktop entries are UTF-8: GLib does not load one whose Exec line is not.
utf8() { iconv -f UTF-8 -t UTF-8 <<<"$1" >/dev/null 2>&1; }
utf8 "$2" || die "the prefix must be UTF-8 text, as a desktop entry is"
action=$1
prefix=$(realpath -m -- "$2")
[[ $prefix != *[[:cntrl:]]* ]] || die "the prefix may not contain a control character: it resolves to one"
utf8 "$prefix" || die "the prefix must be UTF-8 text, as a desktop entry is: it resolves to a name that is not"
manifest="$prefix/share/quenfel/install-manifest.txt"
apps=$prefix/share/applications
icons=$prefix/share/icons/hicolor
own=$prefix/share/quenfel
aside=$own/replaced
handlers=$apps/mimeapps.list
# What the reader opens, as its desktop entry declares it, and the groups of
# a mimeapps.list it is named in: the default handler, and a handler at all.
reader_id=app.quenfel.desktop
reader_types=(application/pdf x-scheme-handler/quenfel)
declare -A handler_groups=([default]='Default Applications' [added]='Added Associations')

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
# Set when the manifest is one an earlier version wrote that listed itself
# (the versions that also made a MIME database).
listed_itself=
read_manifest() {
  local line file
  # A run killed between writing the next manifest and renaming it leaves
  # both: every whole line of either is a record (see write_manifest).
  for file in "$manifest" "$manifest.tmp"; do
    if [[ -f $file ]]; then
      while IFS= read -r line; do if [[ -n $line ]]; then lines[$line]=1; fi; done < "$file"
    fi
  done
  # Earlier versions listed the manifest itself; it goes last, on its own.
  if recorded "file $manifest"; then listed_itself=1; fi
  unset 'lines["file $manifest"]'
  return 0
}
# The lines in the order a cut write can stop in safely: a file of another's
# is named `replaced` before it is named the reader's `file`, a list the
# install made before the places in it.
ordered_lines() {
  local kind line
  for kind in 'replaced ' 'dir ' 'list ' default: added: 'cache ' 'file '; do
    for line in "${!lines[@]}"; do
      if [[ $line == "$kind"* ]]; then printf '%s\n' "$line"; fi
    done
  done
  # A line of no kind is kept for uninstall to refuse.
  for line in "${!lines[@]}"; do
    case $line in
      "replaced "* | "dir "* | "list "* | default:* | added:* | "cache "* | "file "*) ;;
      *) printf '%s\n' "$line" ;;
    esac
  done
}
# Written whole and renamed into place, so a cut leaves the old or the new
# (or, killed, the new one beside the old).
write_manifest() {
  local held=$holding
  [[ -n $held ]] || hold_signals
  if ((${#lines[@]})); then ordered_lines > "$manifest.tmp"
  else : > "$manifest.tmp"; fi
  mv -f -- "$manifest.tmp" "$manifest"
  [[ -n $held ]] || release_signals
  changed
}
# Several lines at once, before the changes they record.
record() {
  local line
  for line in "$@"; do lines[$line]=1; done
  write_manifest
}
recorded() { [[ -n ${lines[$1]:-} ]]; }

# The one rule for a path of the reader's, at install and at uninstall: the
# prefix's own name for it (below the prefix, no empty, . or .. segment),
# and no link on its way through the reader's own folder. Links anywhere
# else in the prefix are the user's and are followed.
place_ok() {
  local path=$1 rest dir
  [[ $path == "$prefix"/* ]] || return 1
  rest=/${path#"$prefix"/}/
  [[ $rest != *//* && $rest != */./* && $rest != */../* ]] || return 1
  [[ $path == "$own" || $path == "$own"/* ]] || return 0
  dir=${path%/*}
  [[ $path != "$own" ]] || dir=$own
  while [[ $dir == "$own"/* ]]; do
    [[ ! -L $dir ]] || return 1
    dir=${dir%/*}
  done
  [[ ! -L $own ]]
}

# The file the list's edits go to: the list, or the file it links to (the
# user's, kept elsewhere).
list_target() {
  if [[ -L $handlers ]]; then realpath -m -- "$handlers"; else printf '%s\n' "$handlers"; fi
}
# Whether a list (a file, maybe none) names the reader in the group and for
# the type of KIND:TYPE.
lists_reader() {
  [[ -f $1 ]] && awk -v op=has -v group="${handler_groups[${2%%:*}]}" -v key="${2#*:}" -v id="$reader_id" \
    -f scripts/mimeapps-list.awk "$1"
}
# Adds or removes the reader for each KIND:TYPE in the list: the result is
# written beside it and renamed into place, inside the hold, so the list is
# never half written and no copy is left by a Ctrl+C.
edit_handlers() {
  local op=$1 target=$2 spec scratch next
  shift 2
  next="${target%/*}/.${target##*/}.quenfel-new"
  scratch=$(mktemp -d)
  if [[ -f $target ]]; then cat -- "$target" > "$scratch/list"; else : > "$scratch/list"; fi
  for spec in "$@"; do
    awk -v op="$op" -v group="${handler_groups[${spec%%:*}]}" -v key="${spec#*:}" -v id="$reader_id" \
      -f scripts/mimeapps-list.awk "$scratch/list" > "$scratch/next"
    mv -f -- "$scratch/next" "$scratch/list"
  done
  hold_signals
  rm -f -- "$next"
  # The list keeps its owner and mode.
  if [[ -f $target ]]; then cp -p -- "$target" "$next"; fi
  cat -- "$scratch/list" > "$next"
  mv -f -- "$next" "$target"
  release_signals
  rm -rf -- "$scratch"
  changed
}

# The tools write their cache beside it and rename it into place; a Ctrl+C
# reaches the whole process group, so they run deaf to it, inside the hold,
# and a cut comes once the cache is whole.
unstoppable() { (trap '' INT TERM HUP; exec "$@"); }
refresh_caches() {
  hold_signals
  if [[ -f $apps/mimeinfo.cache ]] && have update-desktop-database; then unstoppable update-desktop-database -q "$apps"; fi
  if [[ -f $icons/icon-theme.cache ]] && have gtk-update-icon-cache; then unstoppable gtk-update-icon-cache -q -t -f "$icons"; fi
  release_signals
}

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

# The files update-mime-database makes in a MIME folder.
mime_database=(XMLnamespaces aliases generic-icons globs globs2 icons magic mime.cache subclasses treemagic types version)

# What earlier versions left in their own way, taken into this manifest:
# they listed the copy they kept aside of another's file as a file of the
# reader's and the reader's file in its place not at all; and the versions
# that listed the manifest itself made a MIME database where a prefix had a
# MIME packages folder, which they did not list. One made from no packages
# describes nothing and is theirs; it becomes a cache of the reader's, to go.
upgrade_earlier_layout() {
  local path name mime=$prefix/share/mime
  while IFS= read -r path; do
    if [[ -n $path ]] && recorded "file $aside$path"; then
      unset 'lines["file $aside$path"]'
      lines["file $path"]=1
    fi
  done < <(lines_of replaced)
  if [[ -n $listed_itself && -d $mime/packages ]] && ! compgen -G "$mime/packages/*.xml" >/dev/null; then
    for name in "${mime_database[@]}"; do
      if [[ -e $mime/$name ]]; then lines["cache $mime/$name"]=1; fi
    done
  fi
  return 0
}

# The MIME database recorded as the reader's goes: the reader has no MIME
# types, so no database of its own.
remove_mime_database() {
  local path gone=()
  while IFS= read -r path; do
    if [[ $path == "$prefix/share/mime/"* ]]; then gone+=("$path"); fi
  done < <(lines_of cache)
  if ((${#gone[@]})); then
    rm -f -- "${gone[@]}"
    changed
    unrecord_gone cache
  fi
}

# Before the manifest exists there is nothing to record a folder in, so the
# manifest's own folders are made and recorded in one step. An earlier
# version's manifest is taken over in the same step.
start_manifest() {
  hold_signals
  place_ok "$manifest" || die "$own is a link: the reader's own folder must be a folder of $prefix"
  read_manifest
  upgrade_earlier_layout
  # The reader's own folder is its own whoever made it (a run cut before
  # its first manifest may have).
  lines["dir $own"]=1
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
  remove_mime_database
}

# Puts one staged file in place; another's file there is moved aside first.
# What it will change is recorded first, in one write: a line of the manifest
# for a change a cut has stopped short of costs nothing to undo.
install_file() {
  local file=$1 staged=$2 dir new=() folders=() move= kept=
  place_ok "$file" || die "the install rules may not write $file: it is no path of the prefix's own"
  [[ -e $aside$file || -L $aside$file ]] && kept=1
  # Another's file: not the reader's, or recorded as the reader's by a run
  # cut before it moved the other's file aside.
  if [[ -e $file || -L $file ]] && { ! recorded "file $file" || { recorded "replaced $file" && [[ -z $kept ]]; }; }; then
    [[ -z $kept ]] || die "$file is in the way of the install, and a file it replaced is kept aside already: $aside$file"
    place_ok "$aside$file" || die "$aside$file cannot keep $file aside: a folder on its way is a link"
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

# The reader first among the programs for its types in the prefix's list,
# where it is not named yet.
register_handlers() {
  local target kind type spec todo=() new=()
  target=$(list_target)
  if [[ ! -e $handlers && ! -L $handlers ]]; then new+=("list $handlers"); fi
  for kind in default added; do
    for type in "${reader_types[@]}"; do
      spec=$kind:$type
      if lists_reader "$target" "$spec"; then continue; fi
      todo+=("$spec")
      recorded "$spec $handlers" || new+=("$spec $handlers")
    done
  done
  ((${#new[@]} == 0)) || record "${new[@]}"
  ((${#todo[@]} == 0)) || edit_handlers add "$target" "${todo[@]}"
}

# The rules are run as the owner of the checkout: they write into build/
# too (the desktop entry, CMake's list of what it installed), and a file of
# root's there would stop the owner's next build.
stage_files() {
  local owner group as_owner=()
  owner=$(stat -c %u .) group=$(stat -c %g .)
  if [[ $(id -u) == 0 && $owner != 0 ]]; then
    # Not under TMPDIR, which may be root's alone.
    stage=$(mktemp -d /tmp/quenfel-stage.XXXXXX)
    chown -- "$owner:$group" "$stage"
    as_owner=(setpriv --reuid="$owner" --regid="$group" --clear-groups --)
  else
    stage=$(mktemp -d)
  fi
  trap 'rm -rf "$stage"' EXIT
  # With a DESTDIR the rules write every file, the desktop entry too, as it
  # will be under the prefix.
  DESTDIR="$stage" "${as_owner[@]}" cmake --install build --prefix "$prefix" >/dev/null
}

install_files() {
  [[ -x build/quenfel ]] || die "build/quenfel is missing: run \`make build\` first"
  stage_files
  local staged=()
  while IFS= read -r file; do staged+=("$file"); done < <(cd "$stage" && find . ! -type d -printf '/%P\n' | LC_ALL=C sort)

  start_manifest
  local file
  for file in "${staged[@]}"; do
    [[ $file != "$manifest" ]] || die "the install rules may not write $manifest"
    install_file "$file" "$stage$file"
  done
  register_handlers
  refresh_caches
  echo "installed under $prefix"
}

outside() { die "$manifest names a path outside the prefix: $1"; }
no_record() { die "$manifest has a line that is no install record: $1"; }

# Every line is checked before anything goes: a known kind, and a path
# (and for a replaced file, its kept copy too) of the prefix's own, as the
# install judged it.
check_manifest() {
  local line kind path
  for line in "${!lines[@]}"; do
    [[ $line == *" "* ]] || no_record "$line"
    kind=${line%% *} path=${line#* }
    case $kind in
      file | dir | cache | replaced) ;;
      list | default:* | added:*)
        [[ $kind == list || " ${reader_types[*]} " == *" ${kind#*:} "* ]] || no_record "$line"
        [[ $path == "$handlers" ]] || outside "$path" ;;
      *) no_record "$line" ;;
    esac
    place_ok "$path" || [[ $kind == dir && $path == "$prefix" ]] || outside "$path"
    if [[ $kind == replaced ]] && ! place_ok "$aside$path"; then
      die "$manifest names a kept copy outside the prefix: $aside$path"
    fi
  done
  return 0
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

# The reader's places in the list go, and the list itself when the install
# made it and nothing else is in it now.
unregister_handlers() {
  local target spec present=() specs=()
  target=$(list_target)
  for spec in "${!lines[@]}"; do
    if [[ $spec == default:* || $spec == added:* ]]; then specs+=("${spec%% *}"); fi
  done
  # A run killed while it renamed its edit into place.
  rm -f -- "${target%/*}/.${target##*/}.quenfel-new"
  for spec in "${specs[@]}"; do
    if lists_reader "$target" "$spec"; then present+=("$spec"); fi
  done
  ((${#present[@]} == 0)) || edit_handlers remove "$target" "${present[@]}"
  if ((${#specs[@]})); then
    for spec in "${specs[@]}"; do unset 'lines["$spec $handlers"]'; done
    write_manifest
  fi
  if recorded "list $handlers"; then
    if [[ -f $handlers && ! -L $handlers && -z $(tr -d ' \t\n' < "$handlers") ]]; then
      rm -f -- "$handlers"
      changed
    fi
    unset 'lines["list $handlers"]'
    write_manifest
  fi
}

uninstall_files() {
  place_ok "$manifest" || die "$own is a link: the reader's own folder must be a folder of $prefix"
  if [[ ! -f $manifest && ! -f $manifest.tmp ]]; then
    # A run cut after the manifest went may leave the reader's empty folder.
    if [[ -d $own ]]; then rmdir -- "$own" 2>/dev/null || true; fi
    die "nothing to uninstall: no $manifest"
  fi
  read_manifest
  upgrade_earlier_layout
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
  unregister_handlers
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
