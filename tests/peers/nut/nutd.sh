#!/bin/bash
# Starts Debian's NUT server (upsd) with two dummy-ups devices on a free
# loopback port, for tests: "ups" (a UPS replaying ups.seq, a timed mains
# cut) and "pdu" (an 8-outlet PDU from pdu.dev). Everything lives in <dir>:
# configuration, state sockets, pids and logs.
# Usage: nutd.sh start <dir> | nutd.sh stop <dir>
# start prints the port and leaves the server and drivers running.
# NUTD_ADDR and NUTD_PORT move it off 127.0.0.1 and a free port (inside a
# network namespace of a test's own).
set -e
here=$(cd "$(dirname "$0")" && pwd)
cmd=$1
dir=$2
[ -n "$dir" ] || { echo "usage: $0 start|stop <dir>" >&2; exit 2; }
NUTBIN=${NUTBIN:-/lib/nut}

stop_pid() {
    local f=$1
    [ -f "$f" ] || return 0
    local pid
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$f"
}

if [ "$cmd" = stop ]; then
    stop_pid "$dir/upsd.pid"
    stop_pid "$dir/ups.pid"
    stop_pid "$dir/pdu.pid"
    exit 0
fi

mkdir -p "$dir/state"
chmod 0777 "$dir" "$dir/state"
addr=${NUTD_ADDR:-127.0.0.1}
port=${NUTD_PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
cp "$here/ups.seq" "$here/pdu.dev" "$dir/"
cat > "$dir/nut.conf" <<CONF
MODE=standalone
CONF
cat > "$dir/ups.conf" <<CONF
[ups]
    driver = dummy-ups
    port = ups.seq
    desc = "Test UPS"
[pdu]
    driver = dummy-ups
    port = pdu.dev
    desc = "Test PDU"
CONF
cat > "$dir/upsd.conf" <<CONF
LISTEN $addr $port
CONF
cat > "$dir/upsd.users" <<CONF
[monitor]
    password = "monitor-pass-1"
    upsmon secondary
CONF
chmod 0644 "$dir"/*.conf "$dir"/*.seq "$dir"/*.dev
chmod 0640 "$dir/upsd.users"
export NUT_CONFPATH=$dir NUT_STATEPATH=$dir/state
user=$(id -un)
for dev in ups pdu; do
    setsid "$NUTBIN/dummy-ups" -a "$dev" -F -u "$user" >"$dir/$dev.log" 2>&1 &
    echo $! > "$dir/$dev.pid"
done
setsid "$NUTBIN/upsd" -F -u "$user" >"$dir/upsd.log" 2>&1 &
echo $! > "$dir/upsd.pid"
# Ready once both devices publish through the server.
for _ in $(seq 100); do
    if upsc -l "$addr:$port" >/dev/null 2>&1 &&
       upsc "ups@$addr:$port" ups.status >/dev/null 2>&1 &&
       upsc "pdu@$addr:$port" outlet.count >/dev/null 2>&1; then
        echo "$port"
        exit 0
    fi
    sleep 0.1
done
echo "the NUT server did not start:" >&2
cat "$dir"/*.log >&2
"$0" stop "$dir"
exit 1
