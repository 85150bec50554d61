#!/bin/sh
# Builds the front end into $1 (called by the CMake build; installs the npm packages on first use).
#   scripts/build-web.sh <out-dir> <registration-url> [automation: ON|OFF]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out=$1
cd "$here"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
rm -rf "$out"
ZARN_WEB_OUT="$out" ZARN_REGISTRATION_URL="$2" ZARN_AUTOMATION="${3:-OFF}" \
  node node_modules/vite/bin/vite.js build --logLevel warn
touch "$out/.stamp"
