#!/bin/sh
# The executable as a running process, driven from the shell:
#  - under a notify socket (a path, and an abstract one) the service run
#    sends READY=1 then STOPPING=1, and SIGTERM brings CONTROL_STOP; the
#    same for the agent started with -service;
#  - without one, CONTROL_REGISTER returns at once;
#  - console signals reach System.control by name; with no handler left
#    they take their default action; an error escaping the handler is
#    printed once;
#  - System.daemonize detaches and the daemon still gets its signals;
#  - children of the service do not get its NOTIFY_SOCKET;
#  - System.shutdown runs the power script, also one without mode bits.
# usage: running_test.sh <path of kestun>
set -u
. "$KESTUN_TESTS/script/developer.sh"
kestun=$1
# Scripts run in developer mode.
dev=$KESTUN_DEV_OPTION
fx=$KESTUN_TESTS/platform/fixtures
work=$(mktemp -d /tmp/kestun-running.XXXXXX)
failures=0
lpid=
cleanup() {
    [ -n "$lpid" ] && kill "$lpid" 2>/dev/null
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

# same FILE EXPECTED WHAT
same() {
    got=$(cat "$1" 2>/dev/null)
    [ "$got" = "$2" ] || fail "$3: got [$got], expected [$2]"
}

# ---- the service run ----
for sock in "$work/notify.sock" "@kestun-notify-$$"; do
    log=$work/notify.log
    out=$work/service.out
    rm -f "$log" "$out"
    /usr/bin/python3 "$fx/notify_listener.py" "$sock" "$log" &
    lpid=$!
    wait_for "$log" listening || fail "$sock: listener did not start"
    NOTIFY_SOCKET=$sock KESTUN_OUT=$out "$kestun" $dev -run "$fx/service_run.js" &
    kpid=$!
    wait_for "$out" running || fail "$sock: the service did not start"
    wait_for "$log" READY=1 || fail "$sock: no READY=1"
    kill -TERM "$kpid"
    wait "$kpid"
    rc=$?
    [ $rc -eq 0 ] || fail "$sock: service exit code $rc"
    wait_for "$log" STOPPING=1 || fail "$sock: no STOPPING=1"
    kill "$lpid"
    wait "$lpid"
    lpid=
    same "$log" "listening
READY=1
STOPPING=1" "$sock: notifications"
    same "$out" "control CONTROL_START
running
control CONTROL_STOP
stopped
register returned" "$sock: control messages"
    grep -q NOTIFY_SOCKET "$out.env" && fail "$sock: a child got NOTIFY_SOCKET"
    grep -q KESTUN_OUT "$out.env" || fail "$sock: a child lacks the environment"
done

# A stop requested while the start is still under way comes after it.
sock=$work/slow.sock
log=$work/slow.log
out=$work/slow.out
/usr/bin/python3 "$fx/notify_listener.py" "$sock" "$log" &
lpid=$!
wait_for "$log" listening || fail "slow start: listener did not start"
NOTIFY_SOCKET=$sock KESTUN_SLOW_START=1 KESTUN_OUT=$out "$kestun" $dev -run "$fx/service_run.js" &
kpid=$!
wait_for "$out" starting || fail "slow start: no start"
kill -TERM "$kpid"
if wait_for "$out" "register returned"; then
    wait "$kpid"
    rc=$?
    [ $rc -eq 0 ] || fail "slow start: exit code $rc"
else
    fail "slow start: the stop was lost"
    kill -KILL "$kpid"
    wait "$kpid"
fi
kill "$lpid"
wait "$lpid"
lpid=
same "$log" "listening
READY=1
STOPPING=1" "slow start: notifications"
# (The stop may land before the start handler notes "running".)
grep -v '^running$' "$out" > "$out.steps"
same "$out.steps" "control CONTROL_START
starting
control CONTROL_STOP
stopped
register returned" "slow start: control messages"

# The agent itself as the service ("-service"), from a copy of the build
# so its settings and traces stay in the scratch folder.
app=$work/app
mkdir -p "$app/bin"
cp "$kestun" "$app/kestun"
for m in "$(dirname "$kestun")"/bin/*.so; do [ -f "$m" ] && cp "$m" "$app/bin/"; done
sock=$work/agent.sock
log=$work/agent.log
/usr/bin/python3 "$fx/notify_listener.py" "$sock" "$log" &
lpid=$!
wait_for "$log" listening || fail "agent: listener did not start"
NOTIFY_SOCKET=$sock "$app/kestun" -service -debug > "$work/agent.out" 2>&1 &
kpid=$!
wait_for "$log" READY=1 || fail "agent: no READY=1"
wait_for "$work/agent.out" "Agent started" || fail "agent: not started"
kill -TERM "$kpid"
wait "$kpid"
rc=$?
[ $rc -eq 0 ] || fail "agent: exit code $rc"
wait_for "$log" STOPPING=1 || fail "agent: no STOPPING=1"
grep -q "Agent stopped" "$work/agent.out" || fail "agent: stop() did not run"
kill "$lpid"
wait "$lpid"
lpid=
same "$log" "listening
READY=1
STOPPING=1" "agent: notifications"

# A stop request with no handler left still ends the service.
sock=$work/bare.sock
log=$work/bare.log
out=$work/bare.out
/usr/bin/python3 "$fx/notify_listener.py" "$sock" "$log" &
lpid=$!
wait_for "$log" listening || fail "bare: listener did not start"
NOTIFY_SOCKET=$sock KESTUN_OUT=$out "$kestun" $dev -run "$fx/service_bare.js" &
kpid=$!
wait_for "$out" started || fail "bare: no start"
kill -TERM "$kpid"
wait "$kpid"
rc=$?
[ $rc -eq 0 ] || fail "bare: exit code $rc"
same "$out" "started
register returned" "bare: steps"
kill "$lpid"
wait "$lpid"
lpid=

# ---- not started by the service manager ----
out=$work/plain.out
env -u NOTIFY_SOCKET KESTUN_OUT="$out" "$kestun" $dev -run "$fx/service_run.js"
rc=$?
[ $rc -eq 0 ] || fail "register outside a service: exit code $rc"
same "$out" "register returned" "register outside a service"

# ---- console signals ----
out=$work/console.out
KESTUN_OUT=$out "$kestun" $dev -run "$fx/console_signals.js" &
kpid=$!
wait_for "$out" ready || fail "console: not ready"
for sig in INT HUP QUIT; do
    kill -$sig "$kpid"
    wait_for "$out" "SIG$sig" || fail "console: SIG$sig not delivered"
done
kill -TERM "$kpid"
wait "$kpid"
rc=$?
[ $rc -eq 0 ] || fail "console: exit code $rc after SIGTERM"
same "$out" "ready
SIGINT
SIGHUP
SIGQUIT
SIGTERM" "console: messages"

# An error escaping a control script is printed once, on a console signal
# and on the service's stop message alike.
for mode in console service; do
    out=$work/throws-$mode.out
    printed=$work/throws-$mode.printed
    if [ $mode = service ]; then
        sock=$work/throws.sock
        /usr/bin/python3 "$fx/notify_listener.py" "$sock" "$work/throws.log" &
        lpid=$!
        wait_for "$work/throws.log" listening || fail "throws: listener did not start"
        NOTIFY_SOCKET=$sock KESTUN_OUT=$out "$kestun" $dev -run "$fx/control_throws.js" > "$printed" 2>&1 &
        want="control failed on CONTROL_STOP"
    else
        KESTUN_OUT=$out "$kestun" $dev -run "$fx/control_throws.js" > "$printed" 2>&1 &
        want="control failed on SIGINT"
    fi
    kpid=$!
    wait_for "$out" ready || fail "throws ($mode): not ready"
    if [ $mode = console ]; then
        kill -INT "$kpid"
        wait_for "$printed" "$want" || fail "throws ($mode): nothing printed"
    fi
    kill -TERM "$kpid"
    wait "$kpid"
    if [ $mode = service ]; then
        kill "$lpid"
        wait "$lpid"
        lpid=
    fi
    n=$(grep -c "$want" "$printed")
    [ "$n" = 1 ] || fail "throws ($mode): the error was printed $n times"
done

for pair in TERM:15 INT:2; do
    sig=${pair%:*}
    out=$work/idle-$sig.out
    KESTUN_OUT=$out "$kestun" $dev -run "$fx/idle.js" &
    kpid=$!
    wait_for "$out" ready || fail "idle: not ready"
    kill -$sig "$kpid"
    wait "$kpid"
    rc=$?
    want=$((128 + ${pair#*:}))
    [ $rc -eq $want ] || fail "no handler: SIG$sig gave exit code $rc, expected $want"
done

# ---- daemon ----
out=$work/daemon.out
KESTUN_OUT=$out "$kestun" $dev -run "$fx/daemon.js"
rc=$?
[ $rc -eq 0 ] || fail "daemon: the starting process gave $rc"
if wait_for "$out" "^pid "; then
    dpid=$(sed -n 's/^pid //p' "$out")
    kill -0 "$dpid" 2>/dev/null || fail "daemon: process $dpid not running"
    kill -TERM "$dpid"
    wait_for "$out" "control SIGTERM" || fail "daemon: SIGTERM not delivered"
    i=0
    while kill -0 "$dpid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill -0 "$dpid" 2>/dev/null && fail "daemon: still running" && kill -KILL "$dpid"
else
    fail "daemon: no pid written"
fi

# ---- the power script, also when unpacked without its mode bits ----
cp "$KESTUN_TESTS/../bin/shutdown.sh" "$work/shutdown.sh"
chmod 644 "$work/shutdown.sh"
rec=$work/rec
mkdir -p "$rec"
out=$work/power.out
KESTUN_SHUTDOWN_SCRIPT=$work/shutdown.sh KESTUN_SYSTEMCTL=$fx/systemctl KESTUN_RECORD_DIR=$rec KESTUN_OUT=$out \
    "$kestun" $dev -run "$fx/shutdown_once.js"
same "$rec/calls" "systemctl reboot" "power script: command"
same "$out" "result true" "power script: result"
KESTUN_SHUTDOWN_SCRIPT=$work/missing.sh KESTUN_OUT=$out "$kestun" $dev -run "$fx/shutdown_once.js"
same "$out" "result true
result false" "power script missing: result"

if [ $failures -eq 0 ]; then
    echo "running: all passed"
    exit 0
fi
echo "running: $failures failed"
exit 1
