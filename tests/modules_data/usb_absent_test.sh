#!/usr/bin/env bash
# Without the USB module, the USB commands end with a clear message (and
# exit code 1) instead of a TypeError on `false`.
set -u
BUILD=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
pass=0 fail=0
cp "$BUILD/kestun" "$T/kestun"
for cmd in -installUSB -uninstallUSB; do
  out=$("$T/kestun" $cmd 2>&1); code=$?
  if [ $code -eq 1 ] && [[ "$out" == *"USB access is not available: module 'bin/musb.so' could not be loaded"* ]] &&
     [[ "$out" != *TypeError* ]]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1)); echo "FAIL: $cmd gave $code: $out"
  fi
done
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
