#!/bin/sh
# The shutdown sequence on a running agent whose power source is the
# seeded simulated UPS: a test configuration with short periods, every scan
# and announcement off, and the power script replaced by a recorder that
# notes each call with the number of "executed" log rows already on disk,
# and refuses to hibernate.
# usage: agent_test.sh <build folder>
set -u
. "$KESTUN_TESTS/script/developer.sh"
build=$1
work=$(mktemp -d /tmp/kestun-shutdown.XXXXXX)
trap 'rm -rf "$work"' EXIT
app=$work/app
mkdir -p "$app/bin" "$app/configs"
cp "$build/kestun" "$app/"
cp "$build"/bin/*.so "$app/bin/"
cp "$KESTUN_TESTS/../configs/simulator.js" "$app/configs/"
cat > "$app/configs/config.js" <<'CFG'
cfg = {
  'acquisition': { 'initDispatch': 10, 'flushInterval': 500, 'schedulerPause': 50 },
  'simulator': { 'pollingRate': 250, 'allowHostShutdown': true },
  'shutdownSettings': { 'shutdownType': "shutdown", 'shutdownDuration': 3, 'shutdownTimer': 10 },
  'shutdownPeriods': { 'checkDelay': 100, 'checkInterval': 250, 'startDelay': 300, 'launchDelay': 500 },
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
rows=\$(sqlite3 -cmd '.timeout 5000' "$app/db/kestun.db" \
  "SELECT count(*) FROM logs WHERE module='ShutdownManager/shutdown' AND event LIKE '%/Log/Shutdown/Executed%';")
echo "\$* rows=\$rows" >> "$work/shutdown.calls"
case " \$* " in
    *" -hibernate "*) exit 1 ;;
esac
exit 0
REC
chmod +x "$work/shutdown.sh"
export KESTUN_SHUTDOWN_SCRIPT=$work/shutdown.sh
export KESTUN_SHUTDOWN_CALLS=$work/shutdown.calls
"$app/kestun" $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/shutdown/agent_test.js"
