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

# A prefix where another program is installed: its entry, its icon, a desktop
# cache, and two files where the reader puts files of its own.
make_another_prefix() {
  local prefix=$1
  mkdir -p "$prefix/bin" "$prefix/share/applications" "$prefix/share/icons/hicolor/48x48/apps"
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other %%f\nIcon=other\nMimeType=text/plain;\n' \
    > "$prefix/share/applications/other.desktop"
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

# The reader fully in place.
installed() {
  local prefix=$1
  cmp -s build/quenfel "$prefix/bin/quenfel" &&
    cmp -s icons/48x48.png "$prefix/share/icons/hicolor/48x48/apps/app.quenfel.png" &&
    grep -q '^application/pdf=app.quenfel.desktop;' "$prefix/share/applications/mimeinfo.cache" &&
    grep -qxF "Exec=$prefix/bin/quenfel %U" "$prefix/share/applications/app.quenfel.desktop"
}

quiet() { "$@" >/dev/null 2>&1; }
cut_at() { QUENFEL_INSTALL_TEST_CUT_AFTER=$1 "$script" "${@:2}" >/dev/null 2>&1; }

# A case's prefix, and what it holds before the reader comes, in "$before".
before=$work/before
start_case() {
  prefix=$(another_prefix "$1")
  snapshot "$prefix" > "$before"
}

# Install cut after each change, then run again to its end, and uninstalled.
# Also cut and then uninstalled at once.
test_install_cut_at_every_step() {
  local step=1 prefix status
  while :; do
    start_case cut-install
    cut_at "$step" install "$prefix"
    status=$?
    ((status == 0)) && break
    check "install cut at $step: the run reports the cut" test "$status" -ne 0
    check "install cut at $step, run again: installs" quiet "$script" install "$prefix"
    check "install cut at $step, run again: everything in place" installed "$prefix"
    check "install cut at $step, then uninstall: succeeds" quiet "$script" uninstall "$prefix"
    check "install cut at $step, run again, uninstalled: the prefix as it was" same_as "$prefix" "$before"

    prefix=$(another_prefix cut-install)
    cut_at "$step" install "$prefix"
    check "install cut at $step, uninstalled at once: succeeds" quiet "$script" uninstall "$prefix"
    check "install cut at $step, uninstalled at once: the prefix as it was" same_as "$prefix" "$before"
    step=$((step + 1))
  done
  check "the install has steps to cut" test "$step" -gt 10
  echo "install cut at each of $((step - 1)) steps"
}

# Uninstall cut after each change, then run again.
test_uninstall_cut_at_every_step() {
  local step=1 prefix status
  while :; do
    start_case cut-uninstall
    quiet "$script" install "$prefix" || fail "install before the uninstall cut at $step"
    cut_at "$step" uninstall "$prefix"
    status=$?
    if ((status == 0)); then
      check "uninstall run to its end: the prefix as it was" same_as "$prefix" "$before"
      break
    fi
    check "uninstall cut at $step, run again: succeeds" quiet "$script" uninstall "$prefix"
    check "uninstall cut at $step, run again: the prefix as it was" same_as "$prefix" "$before"
    step=$((step + 1))
  done
  check "the uninstall has steps to cut" test "$step" -gt 3
  echo "uninstall cut at each of $((step - 1)) steps"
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

  # A control character is refused before anything is made.
  local bad
  for bad in "$work/new"$'\n'"line" "$work/tab"$'\t'"bed" "$work/bell"$'\a'; do
    check "a prefix with a control character is refused: ${bad@Q}" test "$(quiet "$script" install "$bad"; echo $?)" -ne 0
    check "and nothing is made: ${bad@Q}" test ! -e "$bad"
  done
}

test_install_cut_at_every_step
test_uninstall_cut_at_every_step
test_unchangeable_files
test_manifest_records
test_prefixes

if ((failures)); then
  echo "$failures install checks failed" >&2
  exit 1
fi
echo "install checks passed"
