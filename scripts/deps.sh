#!/bin/sh
# Installs what building (and, with --test, testing) needs on Debian 12: apt packages once,
# then the npm packages from the lock file. Runs as root, or through sudo.
#   scripts/deps.sh [--test]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)

build_packages="cmake g++ make pkg-config ca-certificates libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  libsecret-1-dev libcurl4-openssl-dev libbrotli-dev nlohmann-json3-dev libpsl-dev libicu-dev dpkg-dev file"
run_packages="gnome-keyring xdg-utils"
test_packages="libgtest-dev googletest xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools webkit2gtk-driver
  python3 python3-selenium python3-xlib xclip nginx-light tinyproxy openssl clang libclang-rt-14-dev appstream
  desktop-file-utils valgrind chromium chromium-driver clang-format python3-gi python3-dbus x11-utils
  fonts-wqy-microhei"

packages="$build_packages $run_packages"
[ "${1:-}" = --test ] && packages="$packages $test_packages"

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "deps: installing$missing"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# Node.js 20 or newer builds the front end; Debian 12's own is older, so fall back to the
# registry's packaged build when needed.
node_major() { node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0; }
if [ "$(node_major)" -lt 20 ]; then
  command -v npm >/dev/null 2>&1 || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm >/dev/null
  as_root npm install -g --no-audit --no-fund node@20 >/dev/null
  hash -r
fi

cd "$here"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
