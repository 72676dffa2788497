#!/usr/bin/env bash
# Agent start: time from process start to the idle loop (the "Agent
# started" trace line), and the resident memory once started.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
T=$(mktemp -d)
# Every run is waited for, so usually no job is left; a bare `kill` would
# then fail and, under set -e, turn the benchmark's exit status into a failure.
cleanup() {
  local left
  left=$(jobs -p)
  if [ -n "$left" ]; then kill $left 2>/dev/null || true; fi
  rm -rf "$T"
}
trap cleanup EXIT
mkdir -p "$T/app/bin"
cp "$BUILD/kestun" "$T/app/"
cp "$BUILD"/bin/*.so "$T/app/bin/"
# No scans, no announcement, web and UDP ports of its own: a benchmark
# probes no serial port and sends nothing beyond loopback.
mkdir -p "$T/app/configs"
echo "({'httpServers': {'http': {'port': 0}, 'https': {'port': 0}}, 'scan': {'firstScan': false, 'serialScan': false, 'usbScan': false}, 'udpServices': {'bindAddress': \"127.0.0.1\", 'notifyPort': 0, 'alarmPort': 0, 'announce': false}})" > "$T/app/configs/config.js"
runs=10 total=0 rss=0
for i in $(seq $runs); do
  rm -f "$T/app"/run_*.log "$T/out"
  s=$(date +%s%N)
  "$T/app/kestun" -start -debug > "$T/out" 2>&1 &
  pid=$!
  until grep -q 'Agent started' "$T/out" 2>/dev/null; do sleep 0.002; done
  e=$(date +%s%N)
  total=$((total + (e - s) / 1000))
  r=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
  rss=$((rss + r))
  kill $pid; wait $pid 2>/dev/null || true
done
echo "agent start to idle loop: $((total / runs / 1000)).$(( (total / runs) % 1000 / 100 )) ms (mean of $runs, debug trace on)"
echo "RSS after start: $((rss / runs)) KiB"
