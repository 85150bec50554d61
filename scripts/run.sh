#!/bin/sh
# Installs what is missing, builds the release program and starts it.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$here/build/release" -j"$(nproc)"
exec "$here/build/release/zarn"
