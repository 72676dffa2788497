#!/bin/sh
# sendTo("*") broadcasts: run inside a network namespace of our own (a veth
# pair, nothing else), so the broadcast never leaves this test.
# Usage: broadcast_test.sh <kestun executable>; exit 77 (skipped) when user
# and network namespaces are not available here.
. "$(dirname "$0")/../script/developer.sh"
set -u
KESTUN=$1
export KESTUN_TESTS=${KESTUN_TESTS:-$(cd "$(dirname "$0")/.." && pwd)}
if ! unshare -rn ip link add v0 type veth peer name v1 2>/dev/null; then
    echo "no network namespace available: skipped"
    exit 77
fi
exec unshare -rn sh -c '
    set -e
    ip link set lo up
    ip link add v0 type veth peer name v1
    ip addr add 10.77.0.1/24 dev v0
    ip link set v1 up
    ip link set v0 up
    ip route add default dev v0
    exec "$0" $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/modules_net/broadcast_test.js"' "$KESTUN"
