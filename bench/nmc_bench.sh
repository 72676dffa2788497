#!/bin/sh
# Network card figures, against the card simulator in a network namespace of
# its own: time from a mains cut on the card to ACPresent 0 in the node, over
# the TCP alarm channel and over UDP (an alarm datagram, then the signed
# summary read it asks for), median and worst of 20; signed summaries
# fetched and verified per second. Prints figures; never fails on them.
# Usage: bench/nmc_bench.sh [build dir]   (default: build)
. "$(dirname "$0")/../tests/script/developer.sh"
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
BUILD=$(cd "$BUILD" && pwd)
export KESTUN_TESTS=$HERE/../tests
if ! unshare -rn true 2>/dev/null; then
    echo "nmc bench: no network namespace available"
    exit 0
fi
exec unshare -rn sh -c 'ip link set lo up; exec "$0" $KESTUN_DEV_OPTION -run "$1"' "$BUILD/kestun" "$HERE/nmc_bench.js"
