#!/usr/bin/env bash
# Runs every harness of the fuzz tree for a bounded time: seed corpora from
# our own files (tests/fuzz/corpus, the settings defaults, a small archive
# made by the packer), then each fuzzer for SECONDS. Inputs that fail are
# kept in <tree>/fuzz/findings; the exit status is 1 when any harness
# failed.
# usage: run.sh <fuzz build tree> <seconds per harness>
set -u
TREE=$(cd "$1" && pwd)
SECONDS_EACH=${2:-60}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$TREE/fuzz
SEEDS=$OUT/seeds
WORK=$OUT/corpus
FINDINGS=$OUT/findings
rm -rf "$SEEDS"
mkdir -p "$SEEDS" "$WORK" "$FINDINGS"
for h in literal xml registry http_request hid_descriptor snmp_trap; do
  mkdir -p "$SEEDS/$h"
  cp "$SRC/tests/fuzz/corpus/$h"/* "$SEEDS/$h/"
done
# The settings defaults, read with the settings files' layout (first byte).
for f in "$SRC"/scripts/configs/*.js; do
  { printf '\003'; cat "$f"; } > "$SEEDS/literal/$(basename "$f")"
done
# A small archive of our own files, alone and behind a host; its directory
# text for the directory harness.
mkdir -p "$SEEDS/afs_file" "$SEEDS/afs_directory"
"$TREE/afs-pack" --host /dev/null --out "$SEEDS/afs_file/configs.afs" \
  --tree "$SRC" scripts/configs kestun --tree "$SRC/tests/fuzz" corpus/xml kestun > /dev/null || exit 1
"$TREE/afs-pack" --host "$SRC/bin/shutdown.sh" --out "$SEEDS/afs_file/hosted.afs" \
  --tree "$SRC/tests/fuzz" corpus/registry user > /dev/null || exit 1
python3 - "$SEEDS/afs_file/configs.afs" "$SEEDS/afs_directory/configs.txt" <<'PY' || exit 1
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
length = struct.unpack('>I', data[-4:])[0]
block = data[len(data) - length:]
csize = struct.unpack('>I', block[0:4])[0]
open(sys.argv[2], 'wb').write(zlib.decompress(block[8:8 + csize]))
PY

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=
for h in afs_directory afs_file literal xml registry http_request hid_descriptor snmp_trap; do
  mkdir -p "$WORK/$h"
  echo "== fuzz_$h (${SECONDS_EACH} s)"
  if ! "$TREE/fuzz/fuzz_$h" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$FINDINGS/$h-" "$WORK/$h" "$SEEDS/$h" \
       > "$OUT/$h.log" 2>&1; then
    failed="$failed $h"
    tail -40 "$OUT/$h.log"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$OUT/$h.log" | tr '\n' ' '
  echo
done
if [ -n "$failed" ]; then
  echo "fuzz: failed:$failed (inputs in $FINDINGS, logs in $OUT)"
  exit 1
fi
echo "fuzz: all harnesses ran clean"
