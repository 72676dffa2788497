#!/bin/sh
# The network card driver against the card simulator, inside a network
# namespace of its own: the card takes its fixed ports (80, 443, 4679) on
# 127.0.0.2, and nothing leaves the namespace.
# Usage: nmc_test.sh <kestun executable> <test script>; exit 77 (skipped)
# when user and network namespaces are not available here.
. "$(dirname "$0")/../script/developer.sh"
set -u
KESTUN=$1
SCRIPT=$2
export KESTUN_TESTS=${KESTUN_TESTS:-$(cd "$(dirname "$0")/.." && pwd)}
if ! unshare -rn true 2>/dev/null; then
    echo "no network namespace available: skipped"
    exit 77
fi
exec unshare -rn sh -c '
    ip link set lo up
    exec bash "$KESTUN_TESTS/script/run_script_test.sh" "$0" $KESTUN_DEV_OPTION -run "$1"' "$KESTUN" "$SCRIPT"
