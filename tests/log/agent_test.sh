#!/bin/sh
# The log manager in a running agent with the simulated UPS: short periods,
# every scan and announcement off, the power script replaced by a recorder.
# usage: agent_test.sh <build folder>
set -u
. "$KESTUN_TESTS/script/developer.sh"
build=$1
work=$(mktemp -d /tmp/kestun-log.XXXXXX)
trap 'rm -rf "$work"' EXIT
app=$work/app
mkdir -p "$app/bin" "$app/configs"
cp "$build/kestun" "$app/"
cp "$build"/bin/*.so "$app/bin/"
cp "$KESTUN_TESTS/../configs/simulator.js" "$app/configs/"
cat > "$app/configs/config.js" <<'CFG'
cfg = {
  'acquisition': { 'initDispatch': 10, 'comLostTimeOut': 2, 'flushInterval': 500, 'schedulerPause': 50,
                   'powerLinksDelay': 500, 'powerLinksInterval': 1000 },
  'logManager': { 'schedulerPause': 50, 'statsInterval': 300, 'conversionPause': 10 },
  'simulator': { 'pollingRate': 300 },
  'scan': { 'firstScan': false, 'autoScan': false, 'udpScan': false, 'serialScan': false, 'usbScan': false,
            'telmoScan': false },
  'telmo': { 'enabled': false, 'shutdown': false },
  'xmlVARN': { 'tcpMode': false, 'udpMode': false, 'discovery': false },
  'nut': { 'discovery': false },
  'snmp': { 'discoveryV1': false, 'discoveryV3': false }
}
CFG
cat > "$work/shutdown.sh" <<REC
#!/bin/sh
echo "\$@" >> "$work/shutdown.calls"
REC
chmod +x "$work/shutdown.sh"
export KESTUN_SHUTDOWN_SCRIPT=$work/shutdown.sh
"$app/kestun" $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/log/agent_test.js"
