#!/bin/sh
# Serial module against a pseudo-terminal pair made by socat.
# Usage: serial_test.sh <kestun executable>
set -u
KESTUN=$1
DIR=$(mktemp -d)
export KESTUN_TESTS=${KESTUN_TESTS:-$(cd "$(dirname "$0")/.." && pwd)}
export PTY_A=$DIR/ttyA PTY_B=$DIR/ttyB
# -t: end soon after one side is closed, so the other side sees a hang-up.
socat -t 0.2 pty,raw,echo=0,link="$PTY_A" pty,raw,echo=0,link="$PTY_B" 2>"$DIR/socat.log" &
SOCAT=$!
trap 'kill $SOCAT 2>/dev/null; wait $SOCAT 2>/dev/null; rm -rf "$DIR"' EXIT
i=0
while [ ! -e "$PTY_A" ] || [ ! -e "$PTY_B" ]; do
    i=$((i + 1))
    [ $i -gt 100 ] && { echo "socat did not make the pair"; cat "$DIR/socat.log"; exit 1; }
    sleep 0.05
done
"$KESTUN" -run "$KESTUN_TESTS/modules_net/serial_test.js"
