#!/usr/bin/env bash
# Installs what building, running and testing Quenfel needs on Debian 12:
# the Debian packages that are missing (apt-get, as root or through sudo) and
# the npm packages from the committed lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config make
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  nlohmann-json3-dev libxxhash-dev libcpp-httplib-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm
  xvfb xauth dbus dbus-x11 x11-utils xdotool imagemagick chromium
  qpdf poppler-utils cmark xxhash
  python3-fusepy fuse3
  desktop-file-utils libglib2.0-bin python3-gi xdg-utils exo-utils x11-xkb-utils file gtk-update-icon-cache
  fonts-wqy-microhei fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # node may come from elsewhere than Debian's package
    if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null; then continue; fi
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page build (Vite 8) needs Node.js 20.19 or later; Debian 12's own
# nodejs package is older.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "Node.js $(node --version) is too old: the page build needs Node.js 20.19 or later" >&2
  exit 1
fi

# npm packages: reinstall when the lock changed since the last install.
if [[ ! -f node_modules/.package-lock.json ]] || ! cmp -s package-lock.json node_modules/.quenfel-lock; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.quenfel-lock
fi
