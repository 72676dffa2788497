#!/bin/sh
# Loopback figures for the Socket module: bulk TCP throughput (MB/s) and
# request/response round trips per second with one-byte reads, the way the
# web server reads requests. Prints figures; never fails on them.
# Usage: bench/socket_bench.sh [build dir]   (default: build)
. "$(dirname "$0")/../tests/script/developer.sh"
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
BUILD=$(cd "$BUILD" && pwd)
"$BUILD/kestun" $KESTUN_DEV_OPTION -run "$HERE/socket_bench.js" "$HERE/../scripts/libs/core/socket.js"
