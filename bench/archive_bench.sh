#!/usr/bin/env bash
# Archive figures against hostile input: peak RSS and time while taking out
# an entry of 19 compressed bytes that claims 2,147,483,647 plain bytes
# (by extract and by File.unpack of the package), beside a host that only
# reads the directory and an honest entry of 1,000,000 zeros.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
. "$(dirname "$0")/../tests/script/developer.sh"
cp "$BUILD/kestun" "$T/kestun"

# The package: some executable bytes, then the archive built by hand.
python3 - "$T/hostile.pkg" <<'PY'
import struct, sys, zlib
hello = zlib.compress(b"hello world")
zeros = zlib.compress(b"\0" * 1000000, 9)
assert len(hello) == 19
entries = [("big", 2147483647, hello), ("zeros", 1000000, zeros)]
text = "({" + ", ".join("'%s':{size:%d, csize:%d, time:0, module:\"user\"}" % (n, s, len(z))
                        for n, s, z in entries) + "})"
zdir = zlib.compress(text.encode())
block = struct.pack(">II", len(zdir), len(text)) + zdir + b"".join(z for _, _, z in entries) + b"\xab\xcd\xab\xcd"
block += struct.pack(">I", len(block) + 4)
open(sys.argv[1], "wb").write(b"EXECUTABLE" + block)
PY

cat > "$T/take.js" <<'JS'
var pkg = envp.BENCH_DIR + '/hostile.pkg', what = argv[argv.length - 1], t0 = Date.now(), outcome;
try {
    if (what == 'unpack') {
        File.unpack(pkg, '*', envp.BENCH_DIR + '/out');
    } else {
        var f = new File(pkg, 'rb');
        f.initAFS();
        if (what != 'directory') outcome = f.extract(what).length + ' bytes';
    }
    outcome = outcome || 'done';
} catch (e) {
    outcome = 'refused: ' + e.message;
}
System.print(what + ': ' + outcome + ' in ' + (Date.now() - t0) + ' ms');
JS
for what in directory big unpack zeros; do
  line=$(BENCH_DIR=$T /usr/bin/time -o "$T/rss" -f "%M" "$T/kestun" $KESTUN_DEV_OPTION -run take.js "$what")
  echo "$line; peak RSS $(cat "$T/rss") KiB"
done
