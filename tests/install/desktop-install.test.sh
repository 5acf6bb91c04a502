#!/usr/bin/env bash
# The desktop install and uninstall, cut at every step and run again: every
# other program's file in the prefix ends byte for byte as it was, and
# nothing of the reader's is left. Needs `make build`.
set -uo pipefail
cd "$(dirname "$0")/../.."
script=$PWD/scripts/desktop-install.sh
[[ -x build/quenfel ]] || { echo "build/quenfel is missing: run \`make build\` first" >&2; exit 1; }

work=$(mktemp -d)
immutable=()
cleanup() {
  local path
  for path in "${immutable[@]}"; do chattr -i "$path" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

# A prefix where another program is installed: its entry, its icon, its
# choices in the prefix's handler list, a desktop cache, and two files where
# the reader puts files of its own.
make_another_prefix() {
  local prefix=$1
  mkdir -p "$prefix/bin" "$prefix/share/applications" "$prefix/share/icons/hicolor/48x48/apps"
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true %%f\nIcon=other\nMimeType=text/plain;application/pdf;\n' \
    > "$prefix/share/applications/other.desktop"
  printf '[Default Applications]\ntext/plain=other.desktop;\napplication/pdf=other.desktop;\n\n[Added Associations]\ntext/plain=other.desktop;\n' \
    > "$prefix/share/applications/mimeapps.list"
  printf 'another program\n' > "$prefix/bin/quenfel"
  chmod 755 "$prefix/bin/quenfel"
  cp icons/16x16.png "$prefix/share/icons/hicolor/48x48/apps/other.png"
  printf 'another icon\n' > "$prefix/share/icons/hicolor/48x48/apps/app.quenfel.png"
  update-desktop-database -q "$prefix/share/applications"
}
make_another_prefix "$work/template"
# Each case starts from a copy of it.
another_prefix() {
  local prefix=$work/$1
  rm -rf "$prefix"
  cp -a "$work/template" "$prefix"
  echo "$prefix"
}

# Every path under a folder with its kind, mode and bytes.
snapshot() {
  (cd "$1" && find . -printf '%y %m %p %l\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}

# What differs is shown.
same_as() {
  local prefix=$1 expected=$2
  diff "$expected" <(snapshot "$prefix") >&2
}

# What GIO takes for the handler of a type, with the prefix as the user's
# data folder in front of the system's.
gio_handler() {
  XDG_DATA_HOME=$1/share XDG_DATA_DIRS=/usr/share XDG_CONFIG_HOME=$work/no-config XDG_CONFIG_DIRS=$work/no-config \
    gio mime "$2" 2>/dev/null | sed -n 's/^Default application for .*: //p'
}
# The reader the handler of its types, and other.desktop still that of its.
handles() {
  [[ $(gio_handler "$1" application/pdf) == app.quenfel.desktop &&
    $(gio_handler "$1" x-scheme-handler/quenfel) == app.quenfel.desktop &&
    $(gio_handler "$1" text/plain) == other.desktop ]]
}

# The reader fully in place.
installed() {
  local prefix=$1
  cmp -s build/quenfel "$prefix/bin/quenfel" &&
    cmp -s icons/48x48.png "$prefix/share/icons/hicolor/48x48/apps/app.quenfel.png" &&
    grep -q '^application/pdf=app.quenfel.desktop;' "$prefix/share/applications/mimeinfo.cache" &&
    grep -qxF "Exec=$prefix/bin/quenfel %U" "$prefix/share/applications/app.quenfel.desktop" &&
    handles "$prefix"
}

quiet() { "$@" >/dev/null 2>&1; }
cut_at() { QUENFEL_INSTALL_TEST_CUT_AFTER=$1 "$script" "${@:2}" >/dev/null 2>&1; }

# A case's prefix, and what it holds before the reader comes, in "$before".
before=$work/before
start_case() {
  prefix=$(another_prefix "$1")
  world=$prefix
  snapshot "$prefix" > "$before"
}

# Install cut after each change, then run again to its end, and uninstalled.
# Also cut and then uninstalled at once. Each case comes from MAKE_CASE
# (which sets prefix, the world compared and what it holds in "$before"),
# and IN_PLACE tells the reader fully there.
test_install_cut_at_every_step() {
  local make_case=$1 in_place=$2 step=1 prefix world status
  while :; do
    $make_case cut-install
    cut_at "$step" install "$prefix"
    status=$?
    ((status == 0)) && break
    check "$make_case: install cut at $step: the run reports the cut" test "$status" -ne 0
    check "$make_case: install cut at $step, run again: installs" quiet "$script" install "$prefix"
    check "$make_case: install cut at $step, run again: everything in place" "$in_place" "$prefix"
    check "$make_case: install cut at $step, then uninstall: succeeds" quiet "$script" uninstall "$prefix"
    check "$make_case: install cut at $step, run again, uninstalled: as it was" same_as "$world" "$before"

    $make_case cut-install
    cut_at "$step" install "$prefix"
    check "$make_case: install cut at $step, uninstalled at once: succeeds" quiet "$script" uninstall "$prefix"
    check "$make_case: install cut at $step, uninstalled at once: as it was" same_as "$world" "$before"
    step=$((step + 1))
  done
  check "$make_case: the install has steps to cut" test "$step" -gt 10
  echo "$make_case: install cut at each of $((step - 1)) steps"
}

# Uninstall cut after each change, then run again.
test_uninstall_cut_at_every_step() {
  local make_case=$1 step=1 prefix world status
  while :; do
    $make_case cut-uninstall
    quiet "$script" install "$prefix" || fail "$make_case: install before the uninstall cut at $step"
    cut_at "$step" uninstall "$prefix"
    status=$?
    if ((status == 0)); then
      check "$make_case: uninstall run to its end: as it was" same_as "$world" "$before"
      break
    fi
    check "$make_case: uninstall cut at $step, run again: succeeds" quiet "$script" uninstall "$prefix"
    check "$make_case: uninstall cut at $step, run again: as it was" same_as "$world" "$before"
    step=$((step + 1))
  done
  check "$make_case: the uninstall has steps to cut" test "$step" -gt 3
  echo "$make_case: uninstall cut at each of $((step - 1)) steps"
}

make_immutable() { chattr +i "$1" 2>/dev/null && immutable+=("$1"); }
make_mutable() { chattr -i "$1"; }

# Files and folders that cannot be changed (immutable even to root).
test_unchangeable_files() {
  local probe=$work/probe prefix
  touch "$probe"
  if ! make_immutable "$probe"; then
    echo "skipped: this file system has no immutable files"
    return
  fi
  make_mutable "$probe"

  # An installed file that cannot be removed: the rest goes, another's file
  # comes back, and the manifest stays until the file can go too.
  start_case stuck-file
  quiet "$script" install "$prefix" || fail "install before the stuck file"
  make_immutable "$prefix/share/icons/hicolor/64x64/apps/app.quenfel.png"
  check "uninstall with a stuck file fails" test "$(quiet "$script" uninstall "$prefix"; echo $?)" -ne 0
  check "another's file is back though" cmp -s "$prefix/bin/quenfel" <(printf 'another program\n')
  check "the manifest is kept" test -f "$prefix/share/quenfel/install-manifest.txt"
  check "a second uninstall still fails" test "$(quiet "$script" uninstall "$prefix"; echo $?)" -ne 0
  check "and leaves another's file alone" cmp -s "$prefix/bin/quenfel" <(printf 'another program\n')
  make_mutable "$prefix/share/icons/hicolor/64x64/apps/app.quenfel.png"
  check "once it can go, uninstall succeeds" quiet "$script" uninstall "$prefix"
  check "the prefix as it was after a stuck file" same_as "$prefix" "$before"

  # Another's file that cannot be moved aside stops the install; uninstall
  # then leaves it where it is.
  start_case stuck-other
  make_immutable "$prefix/share/icons/hicolor/48x48/apps/app.quenfel.png"
  check "install over a stuck file of another's fails" test "$(quiet "$script" install "$prefix"; echo $?)" -ne 0
  check "uninstall after it succeeds" quiet "$script" uninstall "$prefix"
  check "the prefix as it was after a stuck file of another's" same_as "$prefix" "$before"
  make_mutable "$prefix/share/icons/hicolor/48x48/apps/app.quenfel.png"

  # A folder that cannot be written stops the install part way.
  start_case stuck-folder
  make_immutable "$prefix/share/applications"
  check "install into an unwritable folder fails" test "$(quiet "$script" install "$prefix"; echo $?)" -ne 0
  make_mutable "$prefix/share/applications"
  check "install once it is writable succeeds" quiet "$script" install "$prefix"
  check "uninstall succeeds" quiet "$script" uninstall "$prefix"
  check "the prefix as it was after an unwritable folder" same_as "$prefix" "$before"
}

test_manifest_records() {
  local prefix manifest output
  # A kept copy that is gone: reported, and its path left alone.
  prefix=$(another_prefix gone-copy)
  quiet "$script" install "$prefix" || fail "install before the kept copy goes"
  rm "$prefix/share/quenfel/replaced$prefix/bin/quenfel"
  printf 'the user put this here\n' > "$prefix/bin/quenfel"
  output=$("$script" uninstall "$prefix" 2>&1)
  check "a gone kept copy: uninstall succeeds" test $? -eq 0
  check "a gone kept copy is reported" grep -q "kept copy of $prefix/bin/quenfel is gone" <<<"$output"
  check "its path is left alone" cmp -s "$prefix/bin/quenfel" <(printf 'the user put this here\n')

  # A kept copy reached through a link out of the prefix is refused.
  prefix=$(another_prefix link-out)
  quiet "$script" install "$prefix" || fail "install before the link out"
  mkdir -p "$work/outside/bin"
  printf 'not the reader\x27s\n' > "$work/outside/bin/quenfel"
  rm -rf "$prefix/share/quenfel/replaced$prefix"
  ln -s "$work/outside" "$prefix/share/quenfel/replaced$prefix"
  output=$("$script" uninstall "$prefix" 2>&1)
  check "a kept copy outside the prefix: uninstall refuses" test $? -ne 0
  check "and says why" grep -q "outside the prefix" <<<"$output"
  check "nothing outside was moved" cmp -s "$work/outside/bin/quenfel" <(printf 'not the reader\x27s\n')
  check "nothing inside was removed" cmp -s build/quenfel "$prefix/bin/quenfel"

  # A cache an earlier install recorded as its own goes with the uninstall.
  start_case old-cache
  quiet "$script" install "$prefix" || fail "install before the old cache"
  manifest=$prefix/share/quenfel/install-manifest.txt
  gtk-update-icon-cache -q -t -f "$prefix/share/icons/hicolor"
  printf 'cache %s\n' "$prefix/share/icons/hicolor/icon-theme.cache" >> "$manifest"
  check "an install refreshes the recorded cache" quiet "$script" install "$prefix"
  check "the refreshed cache names the reader" grep -q app.quenfel "$prefix/share/icons/hicolor/icon-theme.cache"
  grep -q "^cache " "$manifest" || fail "the reinstall kept the cache line: $(cat "$manifest")"
  check "uninstall with an old cache succeeds" quiet "$script" uninstall "$prefix"
  check "the old cache is gone with it" same_as "$prefix" "$before"
}

test_prefixes() {
  local prefix
  # A fresh prefix, and one with MIME packages but no database: no cache is made.
  prefix=$work/fresh/usr
  mkdir -p "$prefix/share/mime/packages"
  check "install into a fresh prefix" quiet "$script" install "$prefix"
  check "no desktop cache is made" test ! -e "$prefix/share/applications/mimeinfo.cache"
  check "no icon cache is made" test ! -e "$prefix/share/icons/hicolor/icon-theme.cache"
  check "no MIME database is made" test -z "$(ls -A "$prefix/share/mime" | grep -vx packages)"
  check "without caches GIO has the reader for PDF files" test "$(gio_handler "$prefix" application/pdf)" = app.quenfel.desktop
  check "without caches GIO has the reader for its links" test "$(gio_handler "$prefix" x-scheme-handler/quenfel)" = app.quenfel.desktop
  local side
  for side in 16 24 32 48 64 128 256 512; do
    check "the ${side} px icon is installed" test -s "$prefix/share/icons/hicolor/${side}x${side}/apps/app.quenfel.png"
  done
  check "the entry validates" quiet desktop-file-validate "$prefix/share/applications/app.quenfel.desktop"
  check "an ordinary prefix is not quoted" grep -qxF "Exec=$prefix/bin/quenfel %U" "$prefix/share/applications/app.quenfel.desktop"
  check "uninstall from the fresh prefix" quiet "$script" uninstall "$prefix"
  check "the fresh prefix is as it was" test -z "$(cd "$work/fresh" && find . -mindepth 1 ! -path ./usr ! -path ./usr/share ! -path ./usr/share/mime ! -path ./usr/share/mime/packages)"

  # A prefix with a space is quoted, as the desktop entry rules ask.
  prefix="$work/with space/usr"
  check "install under a prefix with a space" quiet "$script" install "$prefix"
  check "the spaced prefix is quoted" grep -qxF "Exec=\"$prefix/bin/quenfel\" %U" "$prefix/share/applications/app.quenfel.desktop"
  check "the quoted entry validates" quiet desktop-file-validate "$prefix/share/applications/app.quenfel.desktop"
  check "uninstall from the spaced prefix" quiet "$script" uninstall "$prefix"
  check "the spaced prefix is gone" test ! -e "$prefix"

  # A control character, or a name that is not UTF-8 (which no desktop entry
  # can hold), is refused before anything is made.
  local bad
  for bad in "$work/new"$'\n'"line" "$work/tab"$'\t'"bed" "$work/bell"$'\a' "$work/latin1-"$'\xe9'; do
    check "a prefix with a control character or not UTF-8 is refused: ${bad@Q}" test "$(quiet "$script" install "$bad"; echo $?)" -ne 0
    check "and nothing is made: ${bad@Q}" test ! -e "$bad"
  done
}

# The user's dotfiles hold the prefix's bin and share/applications folders
# (relative links, so a copy of the case is the same case), with a script
# of the user's named quenfel and the user's handler list. The folder that
# holds both is what is compared.
make_linked_template() {
  local world=$work/linked-template
  mkdir -p "$world/dotfiles/bin" "$world/dotfiles/applications" "$world/usr/share"
  printf '#!/bin/sh\necho the user\x27s own\n' > "$world/dotfiles/bin/quenfel"
  chmod 755 "$world/dotfiles/bin/quenfel"
  printf '[Default Applications]\ntext/plain=other.desktop;\n' > "$world/dotfiles/applications/mimeapps.list"
  ln -s ../dotfiles/bin "$world/usr/bin"
  ln -s ../../dotfiles/applications "$world/usr/share/applications"
}
make_linked_template
linked_case() {
  world=$work/$1
  rm -rf "$world"
  cp -a "$work/linked-template" "$world"
  prefix=$world/usr
  snapshot "$world" > "$before"
}

test_linked_folders() {
  local world prefix
  linked_case linked
  check "install into linked folders" quiet "$script" install "$prefix"
  check "the program is in the user's folder" cmp -s build/quenfel "$world/dotfiles/bin/quenfel"
  check "the links are as they were" test "$(readlink "$prefix/bin")" = ../dotfiles/bin
  check "the reader handles PDF files through the linked folder" test "$(gio_handler "$prefix" application/pdf)" = app.quenfel.desktop
  check "install again into linked folders" quiet "$script" install "$prefix"
  check "uninstall from linked folders" quiet "$script" uninstall "$prefix"
  check "linked folders: the user's script is back, nothing of the reader's left" same_as "$world" "$before"
  check "a second uninstall finds nothing to do" test "$(quiet "$script" uninstall "$prefix"; echo $?)" -ne 0
  check "and changes nothing" same_as "$world" "$before"

  # The reader's own folder as a link is not the user's: refused both ways.
  linked_case linked-own
  mkdir -p "$world/elsewhere" "$prefix/share"
  ln -s ../../elsewhere "$prefix/share/quenfel"
  check "install with the reader's own folder a link is refused" test "$(quiet "$script" install "$prefix"; echo $?)" -ne 0
  check "and writes nothing through it" test -z "$(ls -A "$world/elsewhere")"
}

# The reader in place in the linked folders: in the user's own.
linked_in_place() { cmp -s build/quenfel "$1/bin/quenfel" && test "$(gio_handler "$1" application/pdf)" = app.quenfel.desktop; }

# A killed run (no trap runs) between writing the next manifest and
# renaming it: either run again finishes from both.
test_killed_manifest_write() {
  local prefix manifest
  start_case killed
  quiet "$script" install "$prefix" || fail "install before the killed write"
  manifest=$prefix/share/quenfel/install-manifest.txt
  mv "$manifest" "$manifest.tmp"
  check "uninstall after a kill that left only the next manifest" quiet "$script" uninstall "$prefix"
  check "killed write: the prefix as it was" same_as "$prefix" "$before"
}

# A Ctrl+C reaches the whole process group, the cache tool too: the refresh
# ends whole and leaves no temporary file, and the run stops after it.
test_interrupted_cache_refresh() {
  local prefix fake=$work/fake-tools status
  mkdir -p "$fake"
  printf '#!/bin/sh\nkill -TERM 0\nexec /usr/bin/update-desktop-database "$@"\n' > "$fake/update-desktop-database"
  chmod 755 "$fake/update-desktop-database"
  start_case interrupted-refresh
  quiet "$script" install "$prefix" || fail "install before the interrupted refresh"
  PATH=$fake:$PATH setsid -w "$script" uninstall "$prefix" >/dev/null 2>&1
  status=$?
  check "an uninstall interrupted in its refresh says so" test "$status" -ne 0
  check "and leaves no temporary cache" test -z "$(find "$prefix" -name '.mimeinfo.cache.*')"
  check "the cache it refreshed is whole" grep -q '^text/plain=other.desktop;' "$prefix/share/applications/mimeinfo.cache"
  check "the uninstall run again finishes" quiet "$script" uninstall "$prefix"
  check "interrupted refresh: the prefix as it was" same_as "$prefix" "$before"
}

# An earlier version's install, as it laid a prefix out: it moved another's
# file aside and listed the kept copy as its own file (the file in its
# place not at all), listed the manifest itself, and made a MIME database
# in a MIME folder with no packages, listing none of it.
old_install() {
  local prefix=$1 file stage=$work/old-stage staged=()
  local aside=$prefix/share/quenfel/replaced manifest=$prefix/share/quenfel/install-manifest.txt folders_before
  rm -rf "$stage"
  DESTDIR=$stage cmake --install build --prefix "$prefix" >/dev/null
  mapfile -t staged < <(cd "$stage" && find . ! -type d -printf '/%P\n')
  folders_before=$(cd "$prefix" && find . -type d | LC_ALL=C sort)
  {
    echo "file $manifest"
    for file in "${staged[@]}"; do
      if [[ -e $file ]]; then
        mkdir -p "$(dirname "$aside$file")"
        mv "$file" "$aside$file"
        echo "replaced $file"
        echo "file $aside$file"
      else
        echo "file $file"
      fi
    done
  } > "$work/old-manifest"
  cmake --install build --prefix "$prefix" >/dev/null
  update-mime-database "$prefix/share/mime" 2>/dev/null
  LC_ALL=C comm -13 <(echo "$folders_before") <(cd "$prefix" && find . -type d | LC_ALL=C sort) |
    sed "s|^\.|dir $prefix|" >> "$work/old-manifest"
  cp "$work/old-manifest" "$manifest"
}

test_upgrade_from_earlier_layout() {
  local prefix
  start_case upgrade
  mkdir -p "$prefix/share/mime/packages"
  snapshot "$prefix" > "$before"
  old_install "$prefix"
  check "the earlier version made a MIME database" test -f "$prefix/share/mime/mime.cache"
  check "install over the earlier layout" quiet "$script" install "$prefix"
  check "over the earlier layout: everything in place" installed "$prefix"
  check "the kept copy is still the other program's" cmp -s "$prefix/share/quenfel/replaced$prefix/bin/quenfel" <(printf 'another program\n')
  check "the earlier MIME database is gone" test -z "$(ls -A "$prefix/share/mime" | grep -vx packages)"
  check "uninstall after the upgrade" quiet "$script" uninstall "$prefix"
  check "upgraded, uninstalled: the prefix as before the earlier install" same_as "$prefix" "$before"

  # Uninstalled by this version straight away, too.
  start_case upgrade-uninstall
  mkdir -p "$prefix/share/mime/packages"
  snapshot "$prefix" > "$before"
  old_install "$prefix"
  check "uninstall of the earlier layout" quiet "$script" uninstall "$prefix"
  check "earlier layout uninstalled: the prefix as before it" same_as "$prefix" "$before"
}

# `make install` as root in a checkout an ordinary user owns: with nothing
# built it builds nothing and says to build first; with the program built
# it installs, and leaves no file of root's in the checkout.
test_root_install_from_users_checkout() {
  if (($(id -u) != 0)); then
    echo "skipped: the root install needs root"
    return
  fi
  local checkout prefix=$work/root-install/usr output user=65534
  # Under /tmp, which the user can reach, whatever TMPDIR is.
  checkout=$(mktemp -d /tmp/quenfel-checkout.XXXXXX)
  chmod 755 "$checkout"
  git ls-files -z | xargs -0 cp --parents -t "$checkout"
  cp -a dist "$checkout/dist"
  chown -R "$user:$user" "$checkout"
  as_user() { setpriv --reuid=$user --regid=$user --clear-groups -- "$@"; }
  as_user env HOME="$checkout" cmake -S "$checkout" -B "$checkout/build" -G Ninja -DQUENFEL_TESTS=OFF -DQUENFEL_BENCH=OFF >/dev/null ||
    fail "configuring the user's checkout"

  output=$(make -C "$checkout" install PREFIX="$prefix" 2>&1)
  check "root's install with nothing built fails" test $? -ne 0
  check "and says to build first" grep -q 'run `make build` first' <<<"$output"
  check "and builds nothing" test ! -e "$checkout/build/quenfel"
  check "and leaves nothing of root's in the checkout" test -z "$(find "$checkout" ! -user $user -print -quit)"

  as_user cp build/quenfel "$checkout/build/quenfel"
  as_user mkdir -p "$checkout/build/web-extensions"
  as_user cp build/web-extensions/libquenfel-web-extension.so "$checkout/build/web-extensions/"
  check "root's install of what the user built" quiet make -C "$checkout" install PREFIX="$prefix"
  check "root's install: the program in place" cmp -s build/quenfel "$prefix/bin/quenfel"
  check "root's install: the installed files are root's" test -z "$(find "$prefix" ! -user 0 -print -quit)"
  check "root's install leaves nothing of root's in the checkout" test -z "$(find "$checkout" ! -user $user -print -quit)"
  check "root's uninstall" quiet make -C "$checkout" uninstall PREFIX="$prefix"
  check "root's uninstall leaves nothing" test ! -e "$prefix"
  rm -rf "$checkout"
}

test_install_cut_at_every_step start_case installed
test_uninstall_cut_at_every_step start_case
test_linked_folders
test_install_cut_at_every_step linked_case linked_in_place
test_uninstall_cut_at_every_step linked_case
test_killed_manifest_write
test_interrupted_cache_refresh
test_upgrade_from_earlier_layout
test_root_install_from_users_checkout
test_unchangeable_files
test_manifest_records
test_prefixes

if ((failures)); then
  echo "$failures install checks failed" >&2
  exit 1
fi
echo "install checks passed"
