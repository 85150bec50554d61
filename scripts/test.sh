#!/bin/sh
# Installs what is missing, builds the test configuration and runs every test: the format and
# lint checks, C++ unit and integration tests (CTest), the page's unit tests (node), browser
# tests, end-to-end tests in the real window, and the fuzzers for a bounded time. Starts Xvfb,
# D-Bus, the keyring and every server it needs, and stops them. Exits non-zero when anything failed.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/deps.sh" --test

build="$here/build/test"
logs="$here/build/test-logs"
export ZARN_ARTIFACTS="$here/build/artifacts"
rm -rf "$logs"
mkdir -p "$build" "$logs" "$ZARN_ARTIFACTS"

# A throw-away certificate authority that the test build alone trusts, for loopback TLS servers.
# Kept for a day (its certificates live two), so repeated runs need not rebuild the roots.
if [ -z "$(find "$build/test-ca/ca.pem" -mmin -1440 2>/dev/null)" ]; then
  rm -rf "$build/test-ca"
  "$here/tests/servers/make_test_pki.sh" "$build/test-ca" >/dev/null
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_AUTOMATION=ON \
  -DZARN_TEST_CA="$build/test-ca/ca.pem" >"$logs/configure.log"
cmake --build "$build" -j2 2>&1 | tail -n 3

status=0
step() {
  name=$1; shift
  echo "== $name"
  if "$@" >"$logs/$name.log" 2>&1; then tail -n 4 "$logs/$name.log"; else status=1; cat "$logs/$name.log"; fi
}

export ZARN_BINARY="$build/zarn"
step lint scripts/lint.sh
step ctest scripts/with-desktop.sh ctest --test-dir "$build" --output-on-failure -j2 --timeout 600
# Two test files at a time: each has its own browser, servers and build of the page.
step node scripts/with-desktop.sh node --test --test-concurrency=2 tests/js/ tests/browser/
step fuzz scripts/fuzz.sh 30

# One closing line for the whole run, from the runners' own summaries.
ctest_line=$(grep -E "tests passed, [0-9]+ tests failed out of" "$logs/ctest.log" || true)
ctest_total=$(echo "$ctest_line" | sed -E 's/.*out of ([0-9]+).*/\1/;t;s/.*/0/')
ctest_failed=$(echo "$ctest_line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/;t;s/.*/0/')
node_pass=$(sed -nE 's/^# pass ([0-9]+)$/\1/p' "$logs/node.log" | tail -n 1)
node_fail=$(sed -nE 's/^# fail ([0-9]+)$/\1/p' "$logs/node.log" | tail -n 1)
node_skip=$(sed -nE 's/^# skipped ([0-9]+)$/\1/p' "$logs/node.log" | tail -n 1)
passed=$(( ${ctest_total:-0} - ${ctest_failed:-0} + ${node_pass:-0} ))
failed=$(( ${ctest_failed:-0} + ${node_fail:-0} ))
[ "$status" = 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "$passed passed, $failed failed, ${node_skip:-0} skipped"
exit $status
