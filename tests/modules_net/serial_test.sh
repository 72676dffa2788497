#!/bin/sh
# Serial module against a pseudo-terminal pair made by socat.
# Usage: serial_test.sh <kestun executable>
. "$(dirname "$0")/../script/developer.sh"
set -u
KESTUN=$1
DIR=$(mktemp -d)
export KESTUN_TESTS=${KESTUN_TESTS:-$(cd "$(dirname "$0")/.." && pwd)}
export PTY_A=$DIR/ttyA PTY_B=$DIR/ttyB
export SERIAL_CTL=$DIR
socat pty,raw,echo=0,link="$PTY_A" pty,raw,echo=0,link="$PTY_B" 2>"$DIR/socat.log" &
SOCAT=$!
# The far end goes away when the script asks: socat is stopped, and the
# script is told once it has gone.
(
    while [ ! -e "$DIR/stop-peer" ]; do sleep 0.05; done
    kill $SOCAT
    # Gone or a zombie: either way its descriptors are closed.
    while [ -d /proc/$SOCAT ] && ! grep -q '^State:[[:space:]]*Z' /proc/$SOCAT/status 2>/dev/null; do
        sleep 0.05
    done
    echo gone > "$DIR/peer-gone"
) &
WATCH=$!
trap 'kill $SOCAT $WATCH 2>/dev/null; wait 2>/dev/null; rm -rf "$DIR"' EXIT
i=0
while [ ! -e "$PTY_A" ] || [ ! -e "$PTY_B" ]; do
    i=$((i + 1))
    [ $i -gt 100 ] && { echo "socat did not make the pair"; cat "$DIR/socat.log"; exit 1; }
    sleep 0.05
done
"$KESTUN" $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/modules_net/serial_test.js"
rc=$?
exit $rc
