#!/bin/bash
# SQLite inserts per second through the SQLite module's query, one
# transaction per run, and the time to read one large result set.
# Usage: bench/sqlite_bench.sh [build dir] [rows] [rows read]
. "$(dirname "$0")/../tests/script/developer.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestun-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
KESTUN_ROOT=$root KESTUN_BENCH_DB=$dir/bench.db KESTUN_BENCH_ROWS=${2:-20000} KESTUN_BENCH_READ=${3:-100000} \
    "$build/kestun" $KESTUN_DEV_OPTION -run "$root/bench/sqlite_bench.js"
