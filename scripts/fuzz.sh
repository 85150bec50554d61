#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$here/build/fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_FUZZ=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address,undefined \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -DBUILD_TESTING=ON >/dev/null
targets=${ZARN_FUZZ_TARGETS:-"app_scheme_fuzz bridge_message_fuzz url_pattern_fuzz cookie_fuzz store_file_fuzz http_parsers_fuzz"}
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets >/dev/null
# Two targets at a time, one per core of the machines the suite runs on; each is single-threaded.
# An input may legitimately take seconds: the URL pattern target waits for JavaScriptCore to give
# up on a search that backtracks, which on a busy machine can take several seconds of wall time.
run() {
  t=$1
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  if "$build/tests/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=0 "$corpus" >"$build/$t.log" 2>&1; then
    echo "fuzz $t: ok ($(grep -c . "$build/$t.log") log lines, $(ls "$corpus" | wc -l) corpus entries)" >"$build/$t.result"
  else
    { echo "fuzz $t: FAILED"; tail -n 40 "$build/$t.log"; } >"$build/$t.result"
  fi
}
# shellcheck disable=SC2086
set -- $targets
while [ $# -gt 0 ]; do
  run "$1" &
  first=$!
  if [ $# -gt 1 ]; then run "$2"; shift; fi
  wait "$first"
  shift
done
status=0
for t in $targets; do
  cat "$build/$t.result"
  grep -q ": ok (" "$build/$t.result" || status=1
done
exit $status
