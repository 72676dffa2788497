#!/bin/bash
# Meta driver figures: conversions per second, and one whole pass over the
# Debian NUT server's 8-outlet PDU beside the server's own client (upsc)
# reading the same variables.
# Usage: bench/meta_bench.sh [build dir]
. "$(dirname "$0")/../tests/script/developer.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestun-bench.XXXXXX")
nut=$root/tests/peers/nut/nutd.sh
trap '"$nut" stop "$dir"; rm -rf "$dir"' EXIT
port=$("$nut" start "$dir") || port=
KESTUN_ROOT=$root KESTUN_NUT_PORT=$port "$build/kestun" $KESTUN_DEV_OPTION -run "$root/bench/meta_bench.js"
if [ -n "$port" ] && command -v hyperfine >/dev/null; then
    hyperfine -N -w 3 -r 20 "upsc pdu@127.0.0.1:$port" 2>/dev/null | grep -E "Time|Range"
fi
