# What scripts/lint.sh checks and scripts/format.sh rewrites; sourced by both.

# Every C++ source of the project, tracked or new, but not what git ignores (build trees).
cpp_sources() {
  git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | while read -r f; do
    [ -f "$f" ] && echo "$f"
  done
}

# The page (web/), the JavaScript tests and the tool configurations written in JavaScript.
prettier_paths="web tests/js tests/browser eslint.config.js prettier.config.js vite.config.js"
