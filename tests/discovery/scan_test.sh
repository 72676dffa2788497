#!/bin/sh
# Network discovery on a running agent, inside a network namespace of its
# own where all of 192.0.2.0/24 (a documentation range) is local: snmpd with
# the UPS-MIB fixture on 192.0.2.1:161, the NUT server with a UPS and a PDU
# on 192.0.2.2:3493, the card simulator on 192.0.2.3 (the test starts it),
# the agent's UDP services on 192.0.2.100 and its broadcasts pointed at
# 192.0.2.9, where the test listens. Nothing leaves the namespace.
# Usage: scan_test.sh <build folder>; exit 77 (skipped) when user and
# network namespaces are not available here.
set -u
build=$1
export KESTUN_TESTS=${KESTUN_TESTS:-$(cd "$(dirname "$0")/.." && pwd)}
. "$KESTUN_TESTS/script/developer.sh"
if [ "${KESTUN_IN_NAMESPACE:-}" != 1 ]; then
    if ! unshare -rn true 2>/dev/null; then
        echo "no network namespace available: skipped"
        exit 77
    fi
    KESTUN_IN_NAMESPACE=1 exec unshare -rn sh "$0" "$build"
fi

ip link set lo up
ip route add local 192.0.2.0/24 dev lo table local
work=$(mktemp -d /tmp/kestun-discovery.XXXXXX)
nut=$KESTUN_TESTS/peers/nut/nutd.sh
snmp=$KESTUN_TESTS/peers/snmp/snmpd.sh
trap '"$nut" stop "$work/nut"; "$snmp" stop "$work/snmp"; rm -rf "$work"' EXIT
mkdir -p "$work/nut" "$work/snmp"
SNMPD_ADDR=192.0.2.1 SNMPD_PORT=161 SNMPD_CLIENTS=default "$snmp" start "$work/snmp" >/dev/null ||
    { echo "FAIL snmpd did not start"; exit 1; }
# NUT refuses to start as root without changing groups, which a user
# namespace forbids: it runs as "nobody" in a namespace of its own.
NUTD_ADDR=192.0.2.2 NUTD_PORT=3493 unshare -U --map-user=65534 --map-group=65534 "$nut" start "$work/nut" >/dev/null ||
    { echo "FAIL the NUT server did not start"; exit 1; }
app=$work/app
mkdir -p "$app/bin" "$app/configs"
cp "$build/kestun" "$app/"
cp "$build"/bin/*.so "$app/bin/"
# A first start (firstScan), with broadcasts allowed to be asked for but
# not asked; serial and USB scans off.
cat > "$app/configs/config.js" <<CFG
cfg = {
  'httpServers': { 'http': { 'port': 8079 }, 'https': { 'port': 8443 } },
  'acquisition': { 'initDispatch': 10, 'flushInterval': 500, 'schedulerPause': 50 },
  'scan': { 'firstScan': true, 'autoScan': false, 'udpScan': true, 'serialScan': false, 'usbScan': false,
            'telmoScan': false },
  'telmo': { 'enabled': false, 'shutdown': false },
  'xmlVARN': { 'tcpMode': true, 'udpMode': false, 'discovery': true, 'username': "admin", 'password': "c&rd<pw>" },
  'udpServices': { 'bindAddress': "192.0.2.100", 'broadcastAddress': "192.0.2.9", 'tftpPort': 6969 },
  'nut': { 'discovery': true, 'timeout': 3 },
  'snmp': { 'discoveryV1': true, 'discoveryV3': false, 'defaultCommunityName': "public", 'timeout': 1000 },
  'modules': { 'Shutdown': { 'enabled': false } }
}
CFG
cat > "$work/shutdown.sh" <<REC
#!/bin/sh
echo "\$@" >> "$work/shutdown.calls"
REC
chmod +x "$work/shutdown.sh"
export KESTUN_SHUTDOWN_SCRIPT=$work/shutdown.sh
failures=0
(cd "$app" && bash "$KESTUN_TESTS/script/run_script_test.sh" ./kestun $KESTUN_DEV_OPTION \
    -run "$KESTUN_TESTS/discovery/scan_test.js") || failures=1
[ -e "$work/shutdown.calls" ] && { echo "FAIL the power script ran"; failures=$((failures + 1)); }
exit $failures
