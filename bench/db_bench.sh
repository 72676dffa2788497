#!/bin/bash
# Data store figures: queueing and flushing 10,000 pending rows through DB,
# reading them back, and JSON text of event records.
# Usage: bench/db_bench.sh [build dir] [rows]
. "$(dirname "$0")/../tests/script/developer.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestun-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
KESTUN_ROOT=$root KESTUN_BENCH_DIR=$dir KESTUN_BENCH_ROWS=${2:-10000} \
    "$build/kestun" $KESTUN_DEV_OPTION -run "$root/bench/db_bench.js"
