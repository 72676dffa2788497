#!/usr/bin/env bash
# The main settings file: created by the agent's start only, never by the
# dispatcher reading the developer code; a damaged one is left as it is,
# and the agent's start reports it on the console and in the system log.
set -u
BUILD=$1
. "$(dirname "$0")/../script/developer.sh"
T=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$T"' EXIT
pass=0 fail=0
ok() { pass=$((pass + 1)); }
ko() { fail=$((fail + 1)); echo "FAIL: $*"; }
expect() { if [ "$2" == "$3" ]; then ok; else ko "$1: got [$2], expected [$3]"; fi; }
contains() { case "$2" in *"$3"*) ok ;; *) ko "$1: [$2] lacks [$3]" ;; esac; }

mkdir -p "$T/app/bin"
cp "$BUILD/kestun" "$T/app/kestun"
cp "$BUILD/kestun" "$T/app/kestun-setup"
cp "$BUILD"/bin/*.so "$T/app/bin/"
echo 'System.print("ran");' > "$T/app/probe.js"
cd "$T/app"

# Commands that read the developer code, under both names.
commands() {
  ./kestun '/?' > /dev/null
  ./kestun-setup '/?' > /dev/null
  ./kestun -debug '/?' > /dev/null
  out=$(./kestun $KESTUN_DEV_OPTION -run probe.js); expect "developer code read ($1)" "$out" "ran"
}

commands "no settings file"
expect "no configs folder made" "$(ls "$T/app")" $'bin\nkestun\nkestun-setup\nprobe.js'

mkdir configs
damaged=$'cfg = {\n  \'smtp\': { \'port\': 25,, }\n};\n'
printf '%s' "$damaged" > configs/config.js
commands "damaged settings file"
expect "damaged file untouched" "$(cat configs/config.js; echo .)" "$damaged."
expect "nothing beside it" "$(ls configs)" "config.js"

# The agent runs here on its defaults, which scan serial ports and announce
# it on the network: it runs in namespaces of its own, with no network but
# a loopback that is down and the host's serial ports replaced by /dev/null.
# Used in the background only: it replaces its subshell, so $! is the agent.
isolated() {
    exec unshare -rnm sh -c 'for f in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [ -e "$f" ] && mount --bind /dev/null "$f"; done; exec "$@"' sh "$@"
}
if ! unshare -rnm true 2>/dev/null; then
    echo "namespaces are not available here: the agent's start is not tried"
    echo "$pass passed, $fail failed"
    [ "$fail" -eq 0 ] && exit 77
    exit 1
fi

# The agent's start reports it on the console and in the system log.
socat -u UNIX-RECV:"$T/log.sock" CREATE:"$T/syslog.out" &
for i in $(seq 50); do [ -S "$T/log.sock" ] && break; sleep 0.1; done
KESTUN_SYSLOG_SOCKET="$T/log.sock" isolated ./kestun -start -debug > "$T/agent.out" 2>&1 &
pid=$!
for i in $(seq 100); do grep -q 'Agent started' "$T/agent.out" 2>/dev/null && break; sleep 0.1; done
kill -TERM $pid; wait $pid
msg="Settings file 'configs/config.js' cannot be read: line 2: expected a member name. Running on the defaults; settings are not saved until the file is fixed or removed."
contains "reported on the console" "$(grep -v ' | ' "$T/agent.out")" "$msg"
for i in $(seq 50); do [ -s "$T/syslog.out" ] && break; sleep 0.1; done
contains "reported in the system log" "$(cat "$T/syslog.out")" "<11>kestun[$pid]: $msg"
expect "damaged file untouched by the agent" "$(cat configs/config.js; echo .)" "$damaged."

# Removed, the agent's start makes it from the defaults.
rm configs/config.js
isolated ./kestun -start > /dev/null 2>&1 &
pid=$!
for i in $(seq 100); do [ -f configs/config.js ] && break; sleep 0.1; done
kill -TERM $pid; wait $pid
contains "made by the agent's start" "$(head -c 7 configs/config.js)" $'cfg =\n{'

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
