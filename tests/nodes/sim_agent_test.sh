#!/bin/sh
# The simulated UPS on a running agent, twice on one database: a test
# configuration with short periods and every scan and announcement off, the
# power script replaced by a recorder that must stay silent. The shutdown
# function is off: this test orders the switch-off itself.
# usage: sim_agent_test.sh <build folder>
set -u
. "$KESTUN_TESTS/script/developer.sh"
build=$1
work=$(mktemp -d /tmp/kestun-sim.XXXXXX)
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
  'simulator': { 'pollingRate': 500 },
  'scan': { 'firstScan': false, 'autoScan': false, 'udpScan': false, 'serialScan': false, 'usbScan': false,
            'telmoScan': false },
  'telmo': { 'enabled': false, 'shutdown': false },
  'xmlVARN': { 'tcpMode': false, 'udpMode': false, 'discovery': false },
  'nut': { 'discovery': false },
  'snmp': { 'discoveryV1': false, 'discoveryV3': false },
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
for phase in first restart; do
    KESTUN_PHASE=$phase "$app/kestun" $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/nodes/sim_agent_test.js" || {
        echo "FAIL phase $phase"
        failures=$((failures + 1))
    }
done
grep -q "'enabled': false" "$app/configs/simulator.js" || { echo "FAIL the simulator switch stayed on"; failures=$((failures + 1)); }
[ -e "$work/shutdown.calls" ] && { echo "FAIL the power script ran"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "sim agent: all passed"
exit $failures
