#!/usr/bin/env bash
# Runs one script test and passes only when the script exits with 0 and its
# last line is the harness's closing count with at least one case passed and
# none failed: a script that stops early (System.exit(0) in the middle, a
# thread that ends the process) fails even with a clean exit code.
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
last=$(grep -v '^[[:space:]]*$' "$out" | tail -n 1)
if [ "$rc" -ne 0 ]; then
  echo "script test: exit code $rc"
  exit 1
fi
if ! [[ "$last" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]; then
  echo "script test: no closing \"N passed, 0 failed\" line (last line: \"$last\")"
  exit 1
fi
