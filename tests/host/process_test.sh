#!/usr/bin/env bash
# The executable as a process: its path and folder, exit codes, the bare
# host, the bootstrap's error path, module loading and the crash guard.
. "$(dirname "$0")/../script/developer.sh"
set -u
BUILD=$1 CRASH_MODULE=$2 NOT_MODULE=$3
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
pass=0 fail=0
ok() { pass=$((pass + 1)); }
ko() { fail=$((fail + 1)); echo "FAIL: $*"; }
expect() { # expect NAME ACTUAL EXPECTED
  if [ "$2" == "$3" ]; then ok; else ko "$1: got [$2], expected [$3]"; fi
}
contains() { # contains NAME TEXT PART
  case "$2" in *"$3"*) ok ;; *) ko "$1: [$2] lacks [$3]" ;; esac
}

mkdir -p "$T/app/bin" "$T/app/scripts" "$T/elsewhere"
cp "$BUILD/kestun" "$T/app/kestun"
cp "$CRASH_MODULE" "$T/app/bin/crash.so"
cp "$NOT_MODULE" "$T/app/bin/notmod.so"
cat > "$T/app/where.js" <<'JS'
System.print(argv[0] + '|' + File.getCurrentWorkingDir());
JS

# argv[0] is the full path whatever was typed; the folder becomes current.
out=$(cd "$T/elsewhere" && ../app/kestun $KESTUN_DEV_OPTION -run where.js)
expect "relative start" "$out" "$T/app/kestun|$T/app"
ln -s "$T/app/kestun" "$T/elsewhere/link"
out=$(cd "$T/elsewhere" && ./link $KESTUN_DEV_OPTION -run where.js)
expect "start through a link" "$out" "$T/app/kestun|$T/app"

# Exit codes.
echo 'System.exit();' > "$T/app/e0.js"
echo 'System.exit(3.9);' > "$T/app/e3.js"
echo 'System.print("end");' > "$T/app/end.js"
"$T/app/kestun" $KESTUN_DEV_OPTION -run e0.js; expect "exit()" "$?" 0
"$T/app/kestun" $KESTUN_DEV_OPTION -run e3.js; expect "exit(3.9)" "$?" 3
out=$("$T/app/kestun" $KESTUN_DEV_OPTION -run end.js); expect "normal end" "$?:$out" "0:end"

# An error escaping a script reaches the dispatcher: printed, exit 1.
echo 'var a = 1;' > "$T/app/thrower.js"; echo 'throw new Error("no way");' >> "$T/app/thrower.js"
out=$("$T/app/kestun" $KESTUN_DEV_OPTION -run thrower.js); code=$?
expect "dispatcher catch code" "$code" 1
contains "dispatcher catch" "$out" "no way"
out=$("$T/app/kestun" $KESTUN_DEV_OPTION -run missing.js); code=$?
contains "missing file" "$code:$out" "1:"
contains "missing file" "$out" "Unable to load 'missing.js'"
# Without the developer option nothing runs and the exit code is 0.
out=$("$T/app/kestun" -run end.js); expect "run refused" "$?:$out" "0:"

# The error reporter: file, line, message; the source line and a marker
# for syntax errors (tabs widen to the next multiple of 8).
cat > "$T/app/report.js" <<'JS'
System.createThread("var ok = 1;\n\tvar = 2;");
System.createThread("var ok = 1;\nnull.x;");
System.sleep(300);
JS
out=$("$T/app/kestun" $KESTUN_DEV_OPTION -run report.js)
contains "syntax report" "$out" "runThread:2 SyntaxError: invalid variable declaration"
contains "syntax source line" "$out" $'\tvar = 2;\n---------------^'
contains "runtime report" "$out" "runThread:2 TypeError: cannot read property 'x' of null"

# The bare host reads scripts/autorun.js from disk.
cp "$BUILD/kestun-bare" "$T/app/bare"
echo 'System.print("from disk " + (System.package.afs === undefined));' > "$T/app/scripts/autorun.js"
out=$("$T/app/bare"); expect "bare host" "$out" "from disk true"

# The start-up script returning while script threads still run: the
# engine goes away under them, and the process still ends cleanly.
echo 'for (var i = 0; i < 16; i++) System.createThread("for (;;) { System.sleep(0); var o = {a: [1, 2]}; }"); System.sleep(50);' > "$T/app/scripts/autorun.js"
for i in $(seq 15); do
  (cd "$T/app" && ./bare); code=$?
  [ "$code" = 0 ] || break
done
expect "teardown under running threads" "$code" 0
ls "$T/app"/core_dump_*.log > /dev/null 2>&1 && ko "teardown left a crash log" || ok

# An error escaping scripts/autorun.js itself is printed in source form by
# the start-up script; the process still ends with 0.
printf 'var a = 1;\nthrow new Error("no way");\n' > "$T/app/scripts/autorun.js"
out=$("$T/app/bare"); code=$?
expect "bootstrap catch" "$code:$out" "0:(new Error(\"no way\", \"scripts/autorun.js\", 2))"
rm "$T/app/scripts/autorun.js"
out=$("$T/app/bare"); code=$?
contains "bootstrap catch of a missing dispatcher" "$code:$out" "0:(new Error(\"Unable to load 'scripts/autorun.js'\", \"startupScript\", "

# An archive entry of size 0 is absent: the loader falls back to the disk.
mkdir -p "$T/pkg/scripts"
echo 'System.print(load("scripts/zero.js", "AFS").content);' > "$T/pkg/scripts/autorun.js"
: > "$T/pkg/scripts/zero.js"
"$BUILD/afs-pack" --host "$BUILD/kestun-bare" --out "$T/app/pkg" --tree "$T/pkg" scripts kestun >/dev/null
echo -n 'disk copy of zero' > "$T/app/scripts/zero.js"
out=$("$T/app/pkg"); expect "zero-size entry" "$out" "disk copy of zero"

# Modules: missing, not a module, loaded twice.
cat > "$T/app/mods.js" <<'JS'
System.print(System.loadModule('bin/none.so'));
System.print(System.loadModule('bin/notmod.so'));
System.print(System.loadModule('bin/crash.so') + ' ' + System.loadModule('bin/crash.so') + ' ' + initCount);
JS
out=$("$T/app/kestun" $KESTUN_DEV_OPTION -run mods.js)
expect "module loading" "$out" "Unable to load module 'bin/none.so'
false
Unable to init module 'bin/notmod.so'
false
true true 2"

if [ -z "${KESTUN_NO_CRASH_GUARD:-}" ]; then
# Crash guard: a fault inside a module's initModule writes the log and
# ends with 1.
cd "$T/app"
printf 'var crashMode = "segv";\nvar before = 1;\nSystem.loadModule("bin/crash.so");\n' > crash.js
./kestun $KESTUN_DEV_OPTION -run crash.js > /dev/null; code=$?
expect "crash exit code" "$code" 1
logs=(core_dump_*.log)
if [ -f "${logs[0]}" ]; then
  ok
  [[ "${logs[0]}" =~ ^core_dump_[0-9]{8}_[0-9]{6}\.log$ ]] && ok || ko "log name ${logs[0]}"
  log=$(cat "${logs[0]}")
  contains "log first line" "$log" "Core exception (0xC0000005) in 'var crashMode = \"segv\";"
  contains "log script frame" "$log" "System.loadModule(\"bin/crash.so\");
' from 'crash.js' -> 3"
  contains "log second line" "$log" "from (0x"
else
  ko "no crash log"
fi
rm -f core_dump_*.log

# A fault on a script thread names the thread's text and line.
printf 'System.createThread("var crashMode = \\"segv\\";\\n\\nSystem.loadModule(\\"bin/crash.so\\");");\nSystem.sleep(5000);\n' > tcrash.js
./kestun $KESTUN_DEV_OPTION -run tcrash.js > /dev/null; code=$?
expect "thread crash exit code" "$code" 1
log=$(cat core_dump_*.log 2>/dev/null)
contains "thread crash log" "$log" "' from 'runThread' -> 3"
rm -f core_dump_*.log

# A fault with no script frame (a native thread of a module): exit 1, no log.
printf 'var crashMode = "thread";\nSystem.loadModule("bin/crash.so");\n' > ncrash.js
./kestun $KESTUN_DEV_OPTION -run ncrash.js > /dev/null; code=$?
expect "frameless crash exit code" "$code" 1
ls core_dump_*.log > /dev/null 2>&1 && ko "frameless crash left a log" || ok

# After the service's stop a fault still ends with 1, but leaves no log.
printf 'var crashMode = "segv";\nSystem.controlService("CONTROL_STOP", {});\nSystem.loadModule("bin/crash.so");\n' > scrash.js
./kestun $KESTUN_DEV_OPTION -run scrash.js > /dev/null; code=$?
expect "crash after stop exit code" "$code" 1
ls core_dump_*.log > /dev/null 2>&1 && ko "crash after stop left a log" || ok

fi

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
