#!/bin/bash
# UPS-MIB driver figure: time from a mains cut on the SNMP agent (the UPS MIB
# peer's state file rewritten) to "UPS.PowerSummary.PresentStatus.ACPresent"
# 0 on the node, median and worst of 20, through the 2 s status poll, then
# with the status poll off through a trap sent at the cut (snmptrap, as the
# agent would). The full poll stays at 60 s. snmpd on loopback.
# Usage: bench/snmp_bench.sh [build dir]
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export KESTUN_TESTS=$root/tests
work=$(mktemp -d "${TMPDIR:-/tmp}/kestun-bench.XXXXXX")
trap '"$KESTUN_TESTS/peers/snmp/snmpd.sh" stop "$work/snmpd"; rm -rf "$work"' EXIT
. "$KESTUN_TESTS/snmp/ups_agent_env.sh"
(cd "$app" && ./kestun $KESTUN_DEV_OPTION -run "$root/bench/snmp_latency_bench.js")
[ -e "$work/shutdown.calls" ] && echo "(the power script was called: the figures are not valid)"
exit 0
