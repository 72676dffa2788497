#!/bin/bash
# Starts Debian's snmpd on a free loopback port with a pass_persist peer
# under the UPS MIB, for tests.
# Usage: snmpd.sh start <dir> [program [args...]] | snmpd.sh stop <dir>
# The peer is ups_subtree.py unless a program is given (ups_mib.py and its
# state file, for instance). start prints the port and leaves snmpd running
# (pid in <dir>/snmpd.pid).
# SNMPD_ADDR, SNMPD_PORT and SNMPD_CLIENTS (the source the communities
# accept, "default" for any) move it off 127.0.0.1 and a free port, inside a
# network namespace of a test's own.
set -e
here=$(cd "$(dirname "$0")" && pwd)
cmd=$1
dir=$2
shift 2 || true
peer_cmd="$*"
[ -n "$peer_cmd" ] || peer_cmd=$here/ups_subtree.py
[ -n "$dir" ] || { echo "usage: $0 start|stop <dir>" >&2; exit 2; }

if [ "$cmd" = stop ]; then
    if [ -f "$dir/snmpd.pid" ]; then
        pid=$(cat "$dir/snmpd.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        rm -f "$dir/snmpd.pid"
    fi
    exit 0
fi

mkdir -p "$dir/persist"
addr=${SNMPD_ADDR:-127.0.0.1}
clients=${SNMPD_CLIENTS:-127.0.0.1}
port=${SNMPD_PORT:-$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
cat > "$dir/snmpd.conf" <<CONF
agentAddress udp:$addr:$port
rocommunity public $clients
rwcommunity private $clients
createUser shaaes SHA "auth-pass-1" AES "priv-pass-1"
createUser md5des MD5 "auth-pass-2" DES "priv-pass-2"
createUser authonly SHA "auth-pass-3"
createUser noauth
rwuser shaaes priv
rwuser md5des priv
rouser authonly auth
rouser noauth noauth
sysContact ops@example.org
sysLocation test bench
pass_persist .1.3.6.1.2.1.33.1 $peer_cmd
CONF
SNMP_PERSISTENT_DIR="$dir/persist" MIBS="" MIBDIRS="$dir" \
    setsid snmpd -f -Lo -C -c "$dir/snmpd.conf" -p "$dir/snmpd.pid.tmp" >"$dir/snmpd.log" 2>&1 &
echo $! > "$dir/snmpd.pid"
# Ready once it answers a v1 get.
for _ in $(seq 100); do
    if snmpget -v1 -c public -On -t 0.2 -r 0 "$addr:$port" .1.3.6.1.2.1.33.1.1.1.0 >/dev/null 2>&1; then
        echo "$port"
        exit 0
    fi
    sleep 0.1
done
echo "snmpd did not start:" >&2
cat "$dir/snmpd.log" >&2
"$0" stop "$dir"
exit 1
