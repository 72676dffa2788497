#!/bin/sh
# The meta driver on a running agent against real peers on loopback: the
# Debian NUT server with a UPS replaying a mains cut and an 8-outlet PDU
# (dummy-ups), and Debian snmpd with the UPS MIB fixture. Every scan and
# announcement is off; the power script is a recorder that must stay silent.
# usage: agent_test.sh <build folder>
set -u
. "$KESTUN_TESTS/script/developer.sh"
build=$1
work=$(mktemp -d /tmp/kestun-meta.XXXXXX)
nut=$KESTUN_TESTS/peers/nut/nutd.sh
snmp=$KESTUN_TESTS/peers/snmp/snmpd.sh
trap '"$nut" stop "$work/nut"; "$snmp" stop "$work/snmp"; rm -rf "$work"' EXIT
mkdir -p "$work/nut" "$work/snmp"
nutPort=$("$nut" start "$work/nut") || { echo "FAIL the NUT server did not start"; exit 1; }
snmpPort=$("$snmp" start "$work/snmp") || { echo "FAIL snmpd did not start"; exit 1; }
app=$work/app
mkdir -p "$app/bin" "$app/configs"
cp "$build/kestun" "$app/"
cp "$build"/bin/*.so "$app/bin/"
cat > "$app/configs/config.js" <<CFG
cfg = {
  'acquisition': { 'initDispatch': 10, 'comLostTimeOut': 2, 'flushInterval': 500, 'schedulerPause': 50 },
  'scan': { 'firstScan': false, 'autoScan': false, 'udpScan': false, 'serialScan': false, 'usbScan': false,
            'telmoScan': false },
  'telmo': { 'enabled': false, 'shutdown': false },
  'xmlVARN': { 'tcpMode': false, 'udpMode': false, 'discovery': false },
  'nut': { 'discovery': false, 'requestPort': $nutPort, 'timeout': 3 },
  'snmp': { 'discoveryV1': false, 'discoveryV3': false, 'requestPort': $snmpPort, 'timeout': 2000 },
  'modules': { 'Shutdown': { 'enabled': false } }
}
CFG
cat > "$work/shutdown.sh" <<REC
#!/bin/sh
echo "\$@" >> "$work/shutdown.calls"
REC
chmod +x "$work/shutdown.sh"
export KESTUN_SHUTDOWN_SCRIPT=$work/shutdown.sh
export KESTUN_NUT_DIR=$work/nut
failures=0
(cd "$app" && ./kestun $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/meta/agent_test.js") || failures=1
[ -e "$work/shutdown.calls" ] && { echo "FAIL the power script ran"; failures=$((failures + 1)); }
exit $failures
