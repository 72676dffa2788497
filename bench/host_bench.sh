#!/usr/bin/env bash
# Host figures: start-up to the first script line, one leave-and-resume of
# the request lock, archive extract throughput for a 1 MB entry, and the
# peak RSS of an idle host with 20 threads parked in System.sleep.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
. "$(dirname "$0")/../tests/script/developer.sh"
cp "$BUILD/kestun" "$T/kestun"
# The host's own start: the bare host running a one-line scripts/autorun.js.
mkdir -p "$T/bare/scripts"
cp "$BUILD/kestun-bare" "$T/bare/kestun"
echo 'System.exit(0);' > "$T/bare/scripts/autorun.js"
# The same through the dispatcher, which loads the core libraries first.
echo 'System.exit(0);' > "$T/first.js"

runs=50
time_it() { # label command
  if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 5 --runs $runs --export-json "$T/h.json" "$2" >/dev/null 2>&1
    python3 -c "import json;r=json.load(open('$T/h.json'))['results'][0];print('$1: %.2f ms (mean of %d, min %.2f)'%(r['mean']*1e3,len(r['times']),r['min']*1e3))"
  else
    s=$(date +%s%N); for i in $(seq $runs); do $2; done; e=$(date +%s%N)
    echo "$1: $(( (e - s) / runs / 1000 )) us (mean of $runs)"
  fi
}
time_it "start-up to first script line (host)" "$T/bare/kestun"
time_it "start-up to first line of a -run script (dispatcher and core libraries loaded)" "$T/kestun $KESTUN_DEV_OPTION -run first.js"

"$BUILD/bench/request-bench"

# A 1 MB entry of mixed text (compresses about as scripts do).
mkdir -p "$T/tree/scripts"
python3 - "$T/tree/scripts/big.txt" <<'PY'
import random, sys
random.seed(1)
words = ["power", "ups", "node", "event", "battery", "shutdown", "status", "12", "0x1F", "\n"]
out = []
n = 0
while n < 1 << 20:
    w = random.choice(words) + " "
    out.append(w); n += len(w)
open(sys.argv[1], "w").write("".join(out)[: 1 << 20])
PY
cat > "$T/tree/scripts/autorun.js" <<'JS'
var n = 40, size = System.package.afs.fsd['scripts/big.txt'].size;
var t0 = Date.now();
for (var i = 0; i < n; i++) System.package.extract('scripts/big.txt');
var ms = Date.now() - t0;
System.print('archive extract of a ' + size + '-byte entry: ' + (n * size / 1048576 / (ms / 1000)).toFixed(1) + ' MB/s (' + n + ' extracts in ' + ms + ' ms)');
JS
"$BUILD/afs-pack" --host "$BUILD/kestun-bare" --out "$T/pkg" --tree "$T/tree" scripts kestun >/dev/null
"$T/pkg"

cat > "$T/idle.js" <<'JS'
for (var i = 0; i < 20; i++) System.createThread('System.sleep(1500);');
System.sleep(1000);
JS
/usr/bin/time -f 'peak RSS, idle host with 20 threads in System.sleep: %M KiB' "$T/kestun" $KESTUN_DEV_OPTION -run idle.js
