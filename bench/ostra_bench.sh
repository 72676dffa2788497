#!/bin/bash
# Local UPS (serial protocol) figures, against the simulated UPS on a
# pseudo-terminal (tests/peers/ostra):
#  - time from a mains cut (or return) written in the simulator's control
#    file to "UPS.PowerSummary.PresentStatus.ACPresent" changing in the
#    node (median and worst of 20), with the fast status read every second;
#  - frames per second one port sustains (status requests, answered);
#  - CPU share of the agent watching one UPS at the fast period.
# A pseudo-terminal moves bytes at no line speed: the frame rate is what
# the agent and the transport manage, not what 9600 baud would allow
# (about 30 status exchanges a second).
# Usage: bench/ostra_bench.sh [build dir] [measure seconds]
. "$(dirname "$0")/../tests/script/developer.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
window=${2:-30}
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestun-bench.XXXXXX")
pid=
sim=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; [ -n "$sim" ] && kill $sim 2>/dev/null; rm -rf "$dir"' EXIT

echo '{"mains": 1, "load": 40, "fault": "none"}' > "$dir/control.json"
python3 "$root/tests/peers/ostra/ostra_ups.py" --link "$dir/ttyOSTRA" --control "$dir/control.json" \
    --baud 9600 > "$dir/sim.log" 2>&1 &
sim=$!
for i in $(seq 50); do [ -L "$dir/ttyOSTRA" ] && break; sleep 0.1; done

# The web servers on free loopback ports: other agents may hold the usual ones.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
app() {
    rm -rf "$dir/app"
    mkdir -p "$dir/app/bin" "$dir/app/configs"
    cp "$build/kestun" "$dir/app/"
    cp "$build"/bin/*.so "$dir/app/bin/"
    cat > "$dir/app/configs/config.js" <<CFG
cfg = {
  'httpServers': { 'http': { 'port': $(free_port) }, 'https': { 'port': $(free_port) } },
  'udpServices': { 'bindAddress': "127.0.0.1", 'notifyPort': 0, 'alarmPort': 0,
                   'broadcastAddress': "127.255.255.255", 'announce': false },
  'modules': { 'Shutdown': { 'enabled': false } },
  'acquisition': { 'initDispatch': 10 },
  'scan': { 'firstScan': true, 'autoScan': false, 'udpScan': false, 'serialScan': true, 'usbScan': false,
            'telmoScan': false, 'serialRange': "0", 'serialPorts': [ "$dir/ttyOSTRA" ] },
  'ostra': { 'fastStatusPeriod': 1000 },
  'telmo': { 'enabled': false, 'shutdown': false }
}
CFG
}

export OSTRA_WORK=$dir
app
(cd "$dir/app" && ./kestun $KESTUN_DEV_OPTION -run "$root/bench/ostra_latency_bench.js")
"$build/kestun" $KESTUN_DEV_OPTION -run "$root/bench/ostra_frames_bench.js"

app
"$dir/app/kestun" -start > /dev/null 2>&1 &
pid=$!
# The first discovery and the first full reads.
sleep 40
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' /proc/$pid/stat; }
c0=$(cpu)
sleep "$window"
c1=$(cpu)
nodes=$(sqlite3 "$dir/app/db/kestun.db" "select count(*) from nodes where nodeClass='ups_ostra';")
awk -v c=$((c1 - c0)) -v t="$ticks" -v w="$window" -v n="$nodes" 'BEGIN {
    printf "one local UPS (%d node) read every second: CPU %.2f %% of one core over %d s\n", n, 100 * c / t / w, w }'
kill $pid
wait $pid 2>/dev/null
pid=
