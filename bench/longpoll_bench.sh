#!/bin/bash
# Long poll figure: time from cutting (or restoring) mains in the simulated
# UPS's control file to the change delivered to a browser-like client
# waiting in the long poll of the last events, median and worst of 20. The
# agent runs with the web tests' configuration (tests/web/agent.sh: the
# simulator polls every 500 ms); the poll looks every 500 ms.
# Usage: bench/longpoll_bench.sh [build dir]
. "$(dirname "$0")/../tests/script/developer.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
KESTUN_TESTS=$root/tests KESTUN_BUILD=$build "$build/kestun" $KESTUN_DEV_OPTION -run "$root/bench/longpoll_bench.js"
