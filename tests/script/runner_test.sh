#!/usr/bin/env bash
# The script-test runner passes a script only on exit code 0 together with
# its closing "N passed, 0 failed" line.
set -u
BUILD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/developer.sh"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
pass=0 fail=0
run() {
  printf '%s\n' "include('$HERE/harness.js');" "$2" > "$T/case.js"
  bash "$HERE/run_script_test.sh" "$BUILD/kestun" $KESTUN_DEV_OPTION -run "$T/case.js" > "$T/out" 2>&1
  local got=$?
  if { [ "$1" = pass ] && [ $got -eq 0 ]; } || { [ "$1" = fail ] && [ $got -ne 0 ]; }; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1)); echo "FAIL: expected $1 for: $2"; cat "$T/out"
  fi
}
run pass "test('a', function () { check(1); }); done();"
run fail "test('a', function () { check(1); }); System.exit(0); done();"
run fail "test('a', function () { check(0); }); done();"
run fail "System.print('0 passed, 0 failed'); System.exit(0);"
run fail "test('a', function () {}); System.print('1 passed, 0 failed'); System.exit(2);"
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
