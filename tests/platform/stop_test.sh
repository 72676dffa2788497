#!/bin/sh
# The agent's stop: every way out runs stop() once, and a stop that hangs
# is cut at its bound (the serviceControl.stopTimeout setting).
#  - the daemon (-service outside a service manager) on SIGTERM, SIGINT
#    and SIGQUIT: stop() traced, pid file removed;
#  - a second signal during a slow stop in the console: stop() still once;
#  - a stop stuck in script, as a daemon and under a notify socket: the
#    process ends at the bound, the pid file removed, exit code 1.
# usage: stop_test.sh <path of kestun>
set -u
. "$KESTUN_TESTS/script/developer.sh"
kestun=$1
dev=$KESTUN_DEV_OPTION
fx=$KESTUN_TESTS/platform/fixtures
work=$(mktemp -d /tmp/kestun-stop.XXXXXX)
failures=0
lpid=
cleanup() {
    [ -n "$lpid" ] && kill "$lpid" 2>/dev/null
    [ -f "$work/run/pid" ] && kill -KILL "$(cat "$work/run/pid")" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

# wait_for FILE TEXT: up to 20 s for a line with TEXT to appear.
wait_for() {
    i=0
    while [ $i -lt 200 ]; do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

# gone PID: up to 20 s for the process to end.
gone() {
    i=0
    while kill -0 "$1" 2>/dev/null; do
        [ $i -ge 200 ] && return 1
        sleep 0.1
        i=$((i + 1))
    done
    return 0
}

# count FILE TEXT: lines holding TEXT.
count() {
    grep -c -- "$2" "$1" 2>/dev/null
}

# A copy of the build whose settings put the pid file in the scratch folder
# and bound the stop to a second.
app=$work/app
mkdir -p "$app/bin" "$app/configs" "$work/run"
cp "$kestun" "$app/kestun"
for m in "$(dirname "$kestun")"/bin/*.so; do [ -f "$m" ] && cp "$m" "$app/bin/"; done
echo "({'scan': {'firstScan': false, 'serialScan': false, 'usbScan': false}, 'serviceControl': {'pidFolder': \"$work/run\", 'stopTimeout': 1000}})" > "$app/configs/config.js"
pidfile=$work/run/Brantic-SLV.pid

# The daemon's pid: from its pid file, once written.
daemon_pid() {
    wait_for "$pidfile" . || return 1
    cat "$pidfile"
}

# ---- the daemon on each stop signal ----
for sig in TERM INT QUIT; do
    rm -f "$app"/run_*.log
    "$app/kestun" -service -debug > /dev/null 2>&1
    rc=$?
    [ $rc -eq 0 ] || fail "daemon ($sig): the starting process gave $rc"
    if ! dpid=$(daemon_pid); then
        fail "daemon ($sig): no pid file"
        continue
    fi
    log=$(ls "$app"/run_*.log 2>/dev/null | head -1)
    wait_for "$log" "Agent started" || fail "daemon ($sig): not started"
    kill -$sig "$dpid"
    gone "$dpid" || { fail "daemon ($sig): still running"; kill -KILL "$dpid"; }
    [ -f "$pidfile" ] && fail "daemon ($sig): pid file left"
    n=$(count "$log" "Agent stopped")
    [ "$n" = 1 ] || fail "daemon ($sig): stop() ran $n times"
    grep -q "Ending program with message: 'SIG$sig'" "$log" || fail "daemon ($sig): the stop message was not traced"
done

# ---- a second signal during a slow stop ----
echo "({'scan': {'firstScan': false, 'serialScan': false, 'usbScan': false}, 'serviceControl': {'pidFolder': \"$work/run\", 'stopTimeout': 20000}})" > "$app/configs/config.js"
out=$work/slow.out
printed=$work/slow.printed
KESTUN_OUT=$out KESTUN_STOP_HOOK=slow KESTUN_CONSOLE=1 "$app/kestun" $dev -debug -run "$fx/stop_hook.js" > "$printed" 2>&1 &
kpid=$!
wait_for "$printed" "Agent started" || fail "slow stop: not started"
kill -TERM "$kpid"
wait_for "$out" "node stop" || fail "slow stop: stop() did not run"
kill -INT "$kpid"
wait "$kpid"
rc=$?
[ $rc -eq 0 ] || fail "slow stop: exit code $rc"
n=$(count "$out" "node stop")
[ "$n" = 1 ] || fail "slow stop: the node manager was stopped $n times"
n=$(count "$printed" "Agent stopped")
[ "$n" = 1 ] || fail "slow stop: stop() ended $n times"

# ---- a stop that never ends ----
echo "({'scan': {'firstScan': false, 'serialScan': false, 'usbScan': false}, 'serviceControl': {'pidFolder': \"$work/run\", 'stopTimeout': 1000}})" > "$app/configs/config.js"
# As a daemon: cut at the bound, its pid file removed.
out=$work/hang.out
KESTUN_OUT=$out KESTUN_STOP_HOOK=hang "$app/kestun" $dev -run "$fx/stop_hook.js" > /dev/null 2>&1
if dpid=$(daemon_pid); then
    sleep 0.5
    kill -TERM "$dpid"
    wait_for "$out" "node stop" || fail "hang (daemon): stop() did not run"
    gone "$dpid" || { fail "hang (daemon): not cut at the bound"; kill -KILL "$dpid"; }
    [ -f "$pidfile" ] && fail "hang (daemon): pid file left"
else
    fail "hang (daemon): no pid file"
fi

# Under a service manager: the stop message's stop is cut the same way,
# after STOPPING=1, with exit code 1.
out=$work/hang-service.out
sock=$work/notify.sock
/usr/bin/python3 "$fx/notify_listener.py" "$sock" "$work/notify.log" &
lpid=$!
wait_for "$work/notify.log" listening || fail "hang (service): listener did not start"
NOTIFY_SOCKET=$sock KESTUN_OUT=$out KESTUN_STOP_HOOK=hang "$app/kestun" $dev -run "$fx/stop_hook.js" > /dev/null 2>&1 &
kpid=$!
wait_for "$work/notify.log" READY=1 || fail "hang (service): no READY=1"
kill -TERM "$kpid"
wait_for "$out" "node stop" || fail "hang (service): stop() did not run"
if gone "$kpid"; then
    wait "$kpid"
    rc=$?
    [ $rc -eq 1 ] || fail "hang (service): exit code $rc, expected 1"
else
    fail "hang (service): not cut at the bound"
    kill -KILL "$kpid"
    wait "$kpid"
fi
wait_for "$work/notify.log" STOPPING=1 || fail "hang (service): no STOPPING=1"
kill "$lpid"
wait "$lpid"
lpid=

if [ $failures -eq 0 ]; then
    echo "stop: all passed"
    exit 0
fi
echo "stop: $failures failed"
exit 1
