#!/usr/bin/env bash
# `kestun -package NAME -path FOLDER` writes the same bytes as the build's
# packer, and the package runs.
set -u
BUILD=$1 SRC=$2
. "$(dirname "$0")/../script/developer.sh"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0
"$BUILD/kestun" -package "$T/pkg" -path "$SRC" > "$T/out" || { echo "FAIL: -package exited $?"; fail=1; }
grep -q "Package '$T/pkg' created" "$T/out" || { echo "FAIL: no confirmation"; cat "$T/out"; fail=1; }
cmp -s "$T/pkg" "$BUILD/kestun" || { echo "FAIL: the package differs from build/kestun"; fail=1; }
mkdir "$T/app" && cp "$T/pkg" "$T/app/kestun" && chmod +x "$T/app/kestun"
echo 'System.print("runs " + System.package.afs.fsd["scripts/run.js"].module);' > "$T/app/probe.js"
out=$("$T/app/kestun" $KESTUN_DEV_OPTION -run probe.js)
[ "$out" == "runs kestun" ] || { echo "FAIL: package run gave [$out]"; fail=1; }
echo "$((3 - fail)) passed, $fail failed"
exit $fail
