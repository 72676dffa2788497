#!/bin/bash
# Alarm relay figures on a running agent serving its simulated UPS (polled
# every 100 ms), with client agents played by tests/peers/relay_client.py:
# time from a mains cut in the UPS's control file to the signed ALARM at one
# client, and the fan-out to 100 subscribed clients (first to last, and cut
# to last), median and worst of 20 cuts each. Loopback and free ports only.
# Usage: bench/relay_bench.sh [build dir]
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
exec python3 "$root/bench/relay_bench.py" "$build"
