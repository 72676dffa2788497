#!/bin/bash
# HID UPS figures:
#  - time from a mains cut in the simulated HID UPS to ACPresent 0 in the
#    node (median and worst of 20), over emulated USB and over the serial
#    HID link, with the driver at its real periods;
#  - GET_REPORT requests per summary;
#  - parse time of a large report descriptor.
# Usage: bench/hid_bench.sh [build dir]
. "$(dirname "$0")/../tests/script/developer.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sim=$build/tests/hid/hid_ups_sim
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestun-hidbench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export KESTUN_ROOT=$root
[ -x "$sim" ] || { echo "no simulator ($sim): build with umockdev"; exit 1; }

for transport in usb link; do
  mkdir -p "$dir/$transport"
  KESTUN_BENCH_DIR=$dir/$transport "$sim" --$transport HB0001 --control "$dir/$transport.ctl" \
    --log "$dir/$transport.log" -- "$build/kestun" $KESTUN_DEV_OPTION -run "$root/bench/hid_latency_bench.js"
done
"$build/kestun" $KESTUN_DEV_OPTION -run "$root/bench/hid_parse_bench.js"
