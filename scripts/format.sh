#!/bin/sh
# Rewrites the C++ sources with clang-format and web/ and the JavaScript tests with Prettier, in
# place; scripts/lint.sh checks the same files without changing them.
#   scripts/format.sh
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
. "$here/scripts/lint-files.sh"

cpp_sources | xargs -d '\n' clang-format-14 -i --style=file
npx --no-install prettier --write --log-level warn $prettier_paths
