#!/bin/sh
# Checks, and changes nothing: the C++ sources against .clang-format, the page's script and the
# JavaScript tests against ESLint's recommended rules, and web/ and the JavaScript tests against
# Prettier. Names every finding and exits non-zero when there is any. scripts/format.sh mends
# what the two formatters report.
#   scripts/lint.sh
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
. "$here/scripts/lint-files.sh"

status=0
echo "clang-format: $(cpp_sources | wc -l) C++ files"
cpp_sources | xargs -d '\n' clang-format-14 --dry-run -Werror --ferror-limit=1 --style=file || status=1
echo "eslint"
npx --no-install eslint --max-warnings 0 . || status=1
echo "prettier"
npx --no-install prettier --check --log-level warn $prettier_paths || status=1
[ "$status" = 0 ] && echo "lint: clean" || echo "lint: findings above"
exit $status
