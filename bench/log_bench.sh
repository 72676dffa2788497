#!/bin/bash
# Log manager figures: insertLog rate (queued, and with the periodic
# flushes), paged event-list queries over 500,000 rows, and one statistics
# pass over 30,000 rows and measures.
# Usage: bench/log_bench.sh [build dir] [rows]
. "$(dirname "$0")/../tests/script/developer.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestun-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
KESTUN_ROOT=$root KESTUN_BENCH_DIR=$dir KESTUN_BENCH_ROWS=${2:-500000} \
    "$build/kestun" $KESTUN_DEV_OPTION -run "$root/bench/log_bench.js"
