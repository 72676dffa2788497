#!/bin/sh
# Range scan figure: 254 addresses (192.0.2.1 to .254) scanned by a running
# agent inside a network namespace of its own where the whole range is
# local, snmpd on .1 and the NUT server (a UPS and a PDU) on .2; every other
# address refuses TCP and leaves SNMP unanswered, so each empty address
# costs one SNMP time-out. Prints the scan's wall time, the agent's CPU
# time during the scan and what was found, for two SNMP time-outs.
# Usage: bench/scan_bench.sh [build dir]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ "${KESTUN_IN_NAMESPACE:-}" != 1 ]; then
    if ! unshare -rn true 2>/dev/null; then
        echo "scan bench: no network namespace available here"
        exit 0
    fi
    KESTUN_IN_NAMESPACE=1 exec unshare -rn sh "$0" "$build"
fi
. "$root/tests/script/developer.sh"
ip link set lo up
ip route add local 192.0.2.0/24 dev lo table local
work=$(mktemp -d "${TMPDIR:-/tmp}/kestun-scan-bench.XXXXXX")
nut=$root/tests/peers/nut/nutd.sh
snmp=$root/tests/peers/snmp/snmpd.sh
trap '"$nut" stop "$work/nut"; "$snmp" stop "$work/snmp"; rm -rf "$work"' EXIT
mkdir -p "$work/nut" "$work/snmp"
SNMPD_ADDR=192.0.2.1 SNMPD_PORT=161 SNMPD_CLIENTS=default "$snmp" start "$work/snmp" >/dev/null
NUTD_ADDR=192.0.2.2 NUTD_PORT=3493 unshare -U --map-user=65534 --map-group=65534 "$nut" start "$work/nut" >/dev/null
for timeout in 1000 3000; do
    app=$work/app-$timeout
    mkdir -p "$app/bin" "$app/configs"
    cp "$build/kestun" "$app/"
    cp "$build"/bin/*.so "$app/bin/"
    cat > "$app/configs/config.js" <<CFG
cfg = {
  'httpServers': { 'http': { 'port': 8079 }, 'https': { 'port': 8443 } },
  'scan': { 'firstScan': false, 'autoScan': false, 'udpScan': false, 'serialScan': false, 'usbScan': false },
  'telmo': { 'enabled': false, 'shutdown': false },
  'xmlVARN': { 'discovery': true },
  'udpServices': { 'bindAddress': "192.0.2.255", 'broadcastAddress': "192.0.2.255" },
  'nut': { 'discovery': true, 'timeout': 3 },
  'snmp': { 'discoveryV1': true, 'timeout': $timeout },
  'modules': { 'Shutdown': { 'enabled': false } }
}
CFG
    (cd "$app" && KESTUN_SHUTDOWN_SCRIPT=/bin/true ./kestun $KESTUN_DEV_OPTION -run "$root/bench/scan_bench.js")
done
