#!/bin/bash
# Node manager figures:
#  - NodeManager.set calls per second through the whole path;
#  - time from writing "mains" in a simulated UPS's control file to the
#    change in the last-events list (median and worst of 20);
#  - RSS and CPU share of an agent watching 1,000 simulated UPSs polled
#    every 10 s.
# Usage: bench/nodes_bench.sh [build dir] [measure seconds]
. "$(dirname "$0")/../tests/script/developer.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
window=${2:-60}
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestun-bench.XXXXXX")
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$dir"' EXIT

KESTUN_ROOT=$root KESTUN_BENCH_DB=$dir/set.db "$build/kestun" $KESTUN_DEV_OPTION -run "$root/bench/nodes_set_bench.js"

# An application folder of its own, with scans and announcements off.
app() {
    rm -rf "$dir/app"
    mkdir -p "$dir/app/bin" "$dir/app/configs"
    cp "$build/kestun" "$dir/app/"
    cp "$build"/bin/*.so "$dir/app/bin/"
    cat > "$dir/app/configs/config.js" <<CFG
cfg = {
  'acquisition': { 'initDispatch': 10 },
  'simulator': { 'pollingRate': $1 },
  'scan': { 'firstScan': false, 'autoScan': false, 'udpScan': false, 'serialScan': false, 'usbScan': false,
            'telmoScan': false },
  'telmo': { 'enabled': false, 'shutdown': false },
  'udpServices': { 'bindAddress': "127.0.0.1", 'notifyPort': 0, 'alarmPort': 0,
                   'broadcastAddress': "127.255.255.255", 'announce': false }
}
CFG
    cat > "$dir/app/configs/simulator.js" <<SIM
cfg = { 'enabled': true, 'nodeGenerator': { 'nodeClass': "sim_ups", 'prefix': "SIM", 'first': 1, 'count': $2, 'digits': 4 } }
SIM
}

app 1000 1
(cd "$dir/app" && ./kestun $KESTUN_DEV_OPTION -run "$root/bench/nodes_latency_bench.js")

app 10000 1000
"$dir/app/kestun" -start > /dev/null 2>&1 &
pid=$!
# Let every node start and settle (they start spread over 10 s).
sleep 20
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' /proc/$pid/stat; }
c0=$(cpu)
sleep "$window"
c1=$(cpu)
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
nodes=$(sqlite3 "$dir/app/db/kestun.db" 'select count(*) from nodes;')
awk -v c=$((c1 - c0)) -v t="$ticks" -v w="$window" -v r="$rss" -v n="$nodes" 'BEGIN {
    printf "1,000 simulated UPSs polled every 10 s (%d nodes): RSS %.1f MiB, CPU %.1f %% of one core over %d s\n",
           n, r / 1024, 100 * c / t / w, w }'
kill $pid
wait $pid 2>/dev/null
pid=
