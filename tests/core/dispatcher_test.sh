#!/usr/bin/env bash
# The command-line dispatcher: usage texts, the developer option, command
# precedence, the agent's start and its stop on a signal.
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

mkdir -p "$T/app"
cp "$BUILD/kestun" "$T/app/kestun"
for m in "$BUILD"/bin/*.so; do mkdir -p "$T/app/bin"; cp "$m" "$T/app/bin/"; done
K="$T/app/kestun"

head=$'\nBrantic Solvane v1.30.096\n\nUsage: '"$K"$' [COMMAND] [OPTION]...\n'
agent=$'Available commands:\n\t-start\t\tlaunches the application.\n\t-uninstall\tlaunches the uninstallation process\n\nAvailable options:\n\t-debug\t\tdisplays debugging information on the console.'
out=$("$K" '/?'; echo "rc=$?")
expect "agent usage" "$out" "$head$agent"$'\nrc=0'
out=$("$K" --help -debug; echo "rc=$?")
expect "agent usage with an option" "$out" "$head$agent"$'\nrc=0'
out=$("$K" -install '/?'; echo "rc=$?")
install=$'Available commands:\n  -install\tLaunches the installation process (default).\n\t\tUse graphic installer if able.\n\nAvailable options:\n  -debug\tDisplays debugging information on the console.\n  -silent\tInstall the application silently.\n         \tInstallation folder can be provided with:\n         \t-dir <installPath>\n         \tPower source settings can be provided with:\n         \t-sdn <login>:<password>@<address>,<loadSegment>,<shutdownDuration>,<shutdownTimer>,<shutoffControl>\n'
expect "install usage" "$out" "$head$install"$'\nrc=0'

# -run needs the developer option; a wrong code is no code.
echo 'System.print("ran");' > "$T/app/probe.js"
out=$("$K" -run probe.js; echo "rc=$?"); expect "refused quietly" "$out" "rc=0"
out=$("$K" -debug -run probe.js)
contains "refusal traced in debug mode" "$out" "!!!!  ERROR : Unable to launch specific file from command line with developer mode inactive"
out=$("$K" -developer:12345678 -run probe.js); expect "wrong code" "$out" ""
out=$("$K" $KESTUN_DEV_OPTION -run probe.js); expect "developer mode" "$out" "ran"
# The code is a setting: another value in configs/config.js replaces it.
mkdir -p "$T/app/configs"
echo "({'security': {'developerAccessCode': \"11112222\"}})" > "$T/app/configs/config.js"
out=$("$K" -developer:11112222 -run probe.js); expect "code from the settings" "$out" "ran"
out=$("$K" $KESTUN_DEV_OPTION -run probe.js); expect "default code replaced" "$out" ""
rm "$T/app/configs/config.js"

# A command that cannot run (the installer is not part of this build)
# reaches the dispatcher's catch: printed, exit 1.
out=$("$K" -uninstall 2>&1); code=$?
expect "uninstall without installer" "$code" 1
contains "uninstall without installer" "$out" "scripts/install/install.js"

# Scans off: the agent started below must not probe this machine's serial
# ports and USB bus.
echo "({'scan': {'firstScan': false, 'autoScan': false, 'serialScan': false, 'usbScan': false, 'udpScan': false}})" > "$T/app/configs/config.js"

# The agent in the foreground: debug mode, a trace file, and a clean stop
# on SIGTERM or SIGINT; "-start" wins over "-uninstall".
for sig in TERM INT; do
  rm -f "$T/app"/run_*.log
  "$K" -uninstall -start -debug > "$T/agent.out" 2>&1 &
  pid=$!
  for i in $(seq 100); do grep -q 'Agent started' "$T/agent.out" 2>/dev/null && break; sleep 0.1; done
  contains "agent started ($sig)" "$(cat "$T/agent.out")" "| Start            | Run Solvane v1.30 build 096"
  kill -$sig $pid
  wait $pid; code=$?
  expect "exit code after SIG$sig" "$code" 0
  contains "stop traced ($sig)" "$(cat "$T/agent.out")" "Ending program with message: 'SIG$sig'"
  contains "stop() ran ($sig)" "$(cat "$T/agent.out")" "Agent stopped"
  logs=("$T/app"/run_*.log)
  if [ -f "${logs[0]}" ]; then
    ok
    [[ "$(basename "${logs[0]}")" =~ ^run_[0-9]{8}_[0-9]{6}\.log$ ]] && ok || ko "trace file name ${logs[0]}"
    contains "trace file content" "$(cat "${logs[0]}")" "Agent started"
  else
    ko "no run_*.log trace file"
  fi
done

# -startService and -stopService drive the installed unit through the
# systemctl and unit folder of the settings (a recording stand-in here).
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$T/units" "$T/state"
  fake="$(cd "$(dirname "$0")/../platform/fixtures" && pwd)/fake_systemctl.sh"
  printf '[Service]\nExecStart=/bin/true\n' > "$T/units/Brantic-Solvanix.service"
  rm -f "$T/app/configs/config.js"
  echo "({'serviceControl': {'unitFolder': \"$T/units\", 'systemctl': \"/bin/sh $fake $T/state $T/units\"}})" > "$T/app/configs/config.js"
  "$K" -startService; expect "startService exit" "$?" 0
  contains "unit started" "$(cat "$T/state/calls")" "start --no-block Brantic-Solvanix.service"
  "$K" -stopService; expect "stopService exit" "$?" 0
  contains "unit stopped" "$(cat "$T/state/calls")" "stop --no-block Brantic-Solvanix.service"
  rm "$T/app/configs/config.js"
fi

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
