#!/bin/sh
# Runs a script test beside the simulated UPS on a pseudo-terminal; the test
# finds the port, the control and the record files in OSTRA_WORK.
# usage: run_with_sim.sh <kestun> <test.js>
set -u
. "$KESTUN_TESTS/script/developer.sh"
work=$(mktemp -d /tmp/kestun-ostra.XXXXXX)
echo '{"mains": 1, "load": 40, "fault": "none"}' > "$work/control.json"
python3 "$KESTUN_TESTS/peers/ostra/ostra_ups.py" --link "$work/ttyOSTRA" --control "$work/control.json" \
    --record "$work/record.txt" --baud 9600 > "$work/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$work"' EXIT
for i in $(seq 50); do [ -L "$work/ttyOSTRA" ] && break; sleep 0.1; done
OSTRA_WORK=$work "$1" $KESTUN_DEV_OPTION -run "$2"
