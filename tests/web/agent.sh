#!/bin/sh
# A running agent in a folder of its own, for the web tests and benchmarks:
#   agent.sh prepare APP BUILD NODES  copies the executable and its modules
#                                     into APP, picks two free loopback ports
#                                     (APP/ports: "HTTP HTTPS") and writes a
#                                     test configuration: no broadcast, scan
#                                     or discovery, NODES simulated UPSs
#   agent.sh start APP [OWNER]        starts the agent, returns once both
#                                     servers listen (or fails after 60 s);
#                                     with OWNER (a pid) the agent is killed
#                                     when that process ends, so a test that
#                                     dies leaves no agent behind
#   agent.sh stop APP                 stops it (SIGTERM, then SIGKILL)
# Extra settings for one start go in APP/extra.cfg (lines of the settings
# object, e.g. "'userSessions': { 'maxAge': 2 },").
set -eu
cmd=$1
app=$2

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

write_config() {
    read http https < "$app/ports"
    extra=
    [ -f "$app/extra.cfg" ] && extra=$(cat "$app/extra.cfg")
    cat > "$app/configs/config.js" <<CFG
cfg = {
    'httpServers': { 'http': { 'port': $http }, 'https': { 'port': $https } },
    'scan': { 'autoScan': false, 'firstScan': false, 'udpScan': false, 'serialScan': false,
              'usbScan': false, 'telmoScan': false },
    'xmlVARN': { 'tcpMode': false, 'udpMode': false, 'discovery': false },
    'xmlProxy': { 'tcpMode': false, 'udpMode': false },
    'nut': { 'discovery': false },
    'snmp': { 'discoveryV1': false, 'discoveryV3': false },
    'telmo': { 'enabled': false, 'shutdown': false },
    'simulator': { 'pollingRate': 500 },
    'acquisition': { 'flushInterval': 500, 'powerLinksDelay': 600000 },
    $extra
    'modules': { 'Maps': { 'enabled': true } }
}
CFG
}

case $cmd in
prepare)
    build=$3
    nodes=${4:-1}
    mkdir -p "$app/bin" "$app/configs/images/maps"
    cp "$build/kestun" "$app/"
    cp "$build"/bin/*.so "$app/bin/"
    echo "$(free_port) $(free_port)" > "$app/ports"
    cat > "$app/configs/simulator.js" <<CFG
cfg = { 'enabled': true,
        'nodeGenerator': { 'nodeClass': "sim_ups", 'prefix': "SIM", 'first': 1, 'count': $nodes, 'digits': 4 } }
CFG
    printf '#!/bin/sh\necho "$@" >> "%s/shutdown.calls"\n' "$app" > "$app/shutdown.sh"
    chmod +x "$app/shutdown.sh"
    ;;
start)
    write_config
    : > "$app/out"
    (cd "$app" && KESTUN_SHUTDOWN_SCRIPT="$app/shutdown.sh" setsid ./kestun -start ${KESTUN_AGENT_DEBUG:-} > "$app/out" 2>&1 &
     echo $! > "$app/pid")
    i=0
    while [ "$(grep -c 'Web interface:' "$app/out" 2>/dev/null)" -lt 2 ]; do
        i=$((i + 1))
        if [ $i -gt 600 ] || ! kill -0 "$(cat "$app/pid")" 2>/dev/null; then
            echo "agent did not start:"; cat "$app/out"; exit 1
        fi
        sleep 0.1
    done
    if [ -n "${3:-}" ]; then
        owner=$3
        agent=$(cat "$app/pid")
        (while kill -0 "$owner" 2>/dev/null && kill -0 "$agent" 2>/dev/null; do sleep 1; done
         kill -KILL "$agent" 2>/dev/null) > /dev/null 2>&1 &
    fi
    ;;
stop)
    [ -f "$app/pid" ] || exit 0
    pid=$(cat "$app/pid")
    kill -TERM "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$app/pid"
    ;;
esac
