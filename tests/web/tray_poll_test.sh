#!/bin/sh
# The tray's notification poll answers a client on this computer without a
# session and anyone else only with one. Runs inside a network namespace of
# its own whose loopback also carries 192.0.2.1 (a documentation address),
# so a client can reach the agent from an address that is not a loopback
# one without any traffic leaving the namespace.
# Usage: tray_poll_test.sh <kestun executable>; exit 77 (skipped) when user
# and network namespaces are not available here.
. "$(dirname "$0")/../script/developer.sh"
set -u
KESTUN=$1
export KESTUN_TESTS=${KESTUN_TESTS:-$(cd "$(dirname "$0")/.." && pwd)}
if ! unshare -rn ip link set lo up 2>/dev/null; then
    echo "no network namespace available: skipped"
    exit 77
fi
exec unshare -rn sh -c '
    set -e
    ip link set lo up
    ip addr add 192.0.2.1/32 dev lo
    exec "$0" $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/web/tray_poll_test.js"' "$KESTUN"
