#!/bin/sh
# The USB test: the protocol simulator on a socket, the emulated USB device
# in front of it, the test inside the device's testbed.
# usage: run_usb.sh <ostra_ups_device> <kestun>
set -u
. "$KESTUN_TESTS/script/developer.sh"
work=$(mktemp -d /tmp/kestun-ostra-usb.XXXXXX)
echo '{"mains": 1, "load": 40, "fault": "none"}' > "$work/control.json"
python3 "$KESTUN_TESTS/peers/ostra/ostra_ups.py" --socket "$work/sim.sock" --control "$work/control.json" \
    --record "$work/record.txt" > "$work/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$work"' EXIT
for i in $(seq 50); do [ -S "$work/sim.sock" ] && break; sleep 0.1; done
OSTRA_WORK=$work "$1" "$KESTUN_TESTS/ostra/ostra_ups.umockdev" "$work/sim.sock" -- \
    "$2" $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/ostra/usb_test.js"
