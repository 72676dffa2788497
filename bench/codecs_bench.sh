#!/bin/sh
# SHA-1 and HMAC-SHA1 throughput of the codecs: native backing versus the
# script forms, on 1 MiB of bytes (all byte values). Prints MB/s; never fails.
# Usage: bench/codecs_bench.sh [build dir]
. "$(dirname "$0")/../tests/script/developer.sh"
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
js=$(mktemp /tmp/kestun-codecs-bench-XXXXXX.js)
trap 'rm -f "$js"' EXIT
cat > "$js" <<'JS'
include('scripts/libs/utils.js');
var block = '';
for (var c = 0; c < 256; c++) block += String.fromCharCode(c);
var parts = [];
for (var k = 0; k < 4096; k++) parts.push(block);
var data = parts.join('');               // 1 MiB
var mb = data.length / 1048576;

function rate(name, fn, minMs) {
    var n = 0, t0 = new Date().getTime(), t;
    do { fn(); n++; t = new Date().getTime() - t0; } while (t < minMs);
    System.print(String.rightPad(name, 28) + (n * mb / (t / 1000)).toFixed(1) + ' MB/s  (' + n + ' runs, ' + t + ' ms)');
}
var nativeBacking = hasNativeDigest;
if (nativeBacking) {
    rate('SHA1.encode native', function () { SHA1.encode(data); }, 1000);
    rate('HMAC.encode native', function () { HMAC.encode('key', data); }, 1000);
    rate('MD5.encode_hex native', function () { MD5.encode_hex(data); }, 1000);
}
hasNativeDigest = false;
rate('SHA1.encode script', function () { SHA1.encode(data); }, 2000);
rate('HMAC.encode script', function () { HMAC.encode('key', data); }, 2000);
rate('MD5.encode_hex script', function () { MD5.encode_hex(data); }, 2000);
hasNativeDigest = nativeBacking;
rate('Base64.encode script', function () { Base64.encode(data); }, 1000);
JS
echo "codecs throughput, 1 MiB input ($(nproc) cores, $(uname -m))"
"$build/kestun" $KESTUN_DEV_OPTION -run "$js"
