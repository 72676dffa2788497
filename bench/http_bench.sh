#!/usr/bin/env bash
# The web server of a running agent on loopback: requests per second for a
# static file with 2 and with 50 connections (wrk, 5 s each), the latency of
# one normal client while 50 slow clients hold connections, and the time
# from the agent's start to its first HTTP answer (median of 5 starts).
# Usage: bench/http_bench.sh [build dir]
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
T=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$T"' EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
P=$(port)
PS=$(port)
A=$T/app
mkdir -p "$A/bin" "$A/configs" "$A/html"
cp "$BUILD/kestun" "$A/"
cp "$BUILD"/bin/*.so "$A/bin/"
head -c 4096 /dev/urandom | base64 > "$A/html/page.html"
echo "({'httpServers': {'http': {'port': $P}, 'https': {'port': $PS}}, 'scan': {'firstScan': false, 'serialScan': false, 'usbScan': false}, 'udpServices': {'bindAddress': \"127.0.0.1\", 'notifyPort': 0, 'alarmPort': 0, 'announce': false}})" > "$A/configs/config.js"
U=http://127.0.0.1:$P/page.html

start() {
  (cd "$A" && exec ./kestun -start > "$T/out" 2>&1) &
  agent=$!
}
stop() { kill "$agent" 2>/dev/null; wait "$agent" 2>/dev/null; }

# The first start makes the HTTPS key and certificate: not timed.
start
until curl -s -o /dev/null "$U"; do sleep 0.05; done

for c in 2 50; do
  rps=$(wrk -t2 -c$c -d5s "$U" | awk '/Requests\/sec/ {print $2}')
  echo "static file (5.4 KB), $c connections: $rps requests/s"
done

python3 "$ROOT/tests/http/rawreq.py" slow "$P" 50 > "$T/slow" &
slow=$!
until grep -q holding "$T/slow"; do sleep 0.05; done
sleep 0.3
p99=$(wrk -t1 -c1 -d5s --latency "$U" | awk '$1 == "99%" {print $2}')
echo "one client while 50 slow clients hold connections: p99 latency $p99"
wait "$slow"
stop

times=()
for i in 1 2 3 4 5; do
  s=$(date +%s%N)
  start
  until curl -s -o /dev/null "$U"; do sleep 0.005; done
  e=$(date +%s%N)
  times+=($(( (e - s) / 1000000 )))
  stop
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
echo "agent start to first HTTP answer: $median ms (median of 5: ${times[*]})"
