#!/bin/sh
# A simulated UPS on a pseudo-terminal found, watched, switched off, pulled
# out and plugged back through the running agent: a test configuration with
# every broadcast, scan and announcement off except the serial scan, pointed
# at the simulator's port only; the power script replaced by a recorder.
# usage: agent_test.sh <build folder>
set -u
. "$KESTUN_TESTS/script/developer.sh"
build=$1
work=$(mktemp -d /tmp/kestun-ostra.XXXXXX)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
app=$work/app
mkdir -p "$app/bin" "$app/configs"
cp "$build/kestun" "$app/"
cp "$build"/bin/*.so "$app/bin/"
echo '{"mains": 1, "load": 40, "fault": "none"}' > "$work/control.json"
python3 "$KESTUN_TESTS/peers/ostra/ostra_ups.py" --link "$work/ttyOSTRA" --control "$work/control.json" \
    --record "$work/record.txt" --baud 9600 > "$work/sim.log" 2>&1 &
sim_pid=$!
for i in $(seq 50); do [ -L "$work/ttyOSTRA" ] && break; sleep 0.1; done
# The web servers on free loopback ports: other agents may hold the usual ones.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
cat > "$app/configs/config.js" <<CFG
cfg = {
  'httpServers': { 'http': { 'port': $(free_port) }, 'https': { 'port': $(free_port) } },
  'udpServices': { 'bindAddress': "127.0.0.1", 'notifyPort': 0, 'alarmPort': 0,
                   'broadcastAddress': "127.255.255.255", 'announce': false },
  // The switch-off is ordered by the test itself, never by a countdown.
  'modules': { 'Shutdown': { 'enabled': false } },
  'acquisition': { 'initDispatch': 10, 'comLostTimeOut': 2, 'flushInterval': 500, 'schedulerPause': 50,
                   'pollingRate': 2000, 'powerLinksDelay': 500, 'powerLinksInterval': 1000 },
  'scan': { 'firstScan': true, 'autoScan': false, 'udpScan': false, 'serialScan': true, 'usbScan': false,
            'telmoScan': false, 'serialRange': "0", 'serialPorts': [ "$work/ttyOSTRA" ] },
  'ostra': { 'fastStatusPeriod': 1000 },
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
export OSTRA_WORK=$work
failures=0
(cd "$app" && ./kestun $KESTUN_DEV_OPTION -run "$KESTUN_TESTS/ostra/agent_test.js") || failures=1
[ -e "$work/shutdown.calls" ] && { echo "FAIL the power script ran"; failures=$((failures + 1)); }
exit $failures
