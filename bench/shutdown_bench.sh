#!/bin/bash
# Shutdown manager figure: time from cutting mains in the simulated UPS's
# control file to the countdown's first publication ("Local.RunTimeToShutdown"
# on the power source), median and worst of 20, with the shipped check
# period (5 s) and simulator poll (1 s), then with a 250 ms check. The
# publication steps are shortened so that each cut publishes at once, and
# the timer is long so nothing is launched; the power script is a recorder.
# Usage: bench/shutdown_bench.sh [build dir]
. "$(dirname "$0")/../tests/script/developer.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestun-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
printf '#!/bin/sh\necho "$*" >> "%s/shutdown.calls"\n' "$dir" > "$dir/shutdown.sh"
chmod +x "$dir/shutdown.sh"
export KESTUN_SHUTDOWN_SCRIPT=$dir/shutdown.sh

# An application folder of its own, with scans and announcements off.
app() {
    rm -rf "$dir/app"
    mkdir -p "$dir/app/bin" "$dir/app/configs"
    cp "$build/kestun" "$dir/app/"
    cp "$build"/bin/*.so "$dir/app/bin/"
    cp "$root/configs/simulator.js" "$dir/app/configs/"
    cat > "$dir/app/configs/config.js" <<CFG
cfg = {
  'acquisition': { 'initDispatch': 10 },
  'simulator': { 'pollingRate': 1000 },
  'shutdownSettings': { 'shutdownTimer': 3600 },
  'shutdownPeriods': { 'checkInterval': $1, 'startDelay': 500, 'publishSteps': [ 0, 0, 0 ] },
  'scan': { 'firstScan': false, 'autoScan': false, 'udpScan': false, 'serialScan': false, 'usbScan': false,
            'telmoScan': false },
  'telmo': { 'enabled': false, 'shutdown': false },
  'xmlVARN': { 'tcpMode': false, 'udpMode': false, 'discovery': false },
  'nut': { 'discovery': false },
  'snmp': { 'discoveryV1': false, 'discoveryV3': false }
}
CFG
}

for check in 5000 250; do
    app $check
    (cd "$dir/app" && KESTUN_CHECK=$check ./kestun $KESTUN_DEV_OPTION -run "$root/bench/shutdown_latency_bench.js")
done
[ -e "$dir/shutdown.calls" ] && echo "(the power script was called: the figures are not valid)"
exit 0
