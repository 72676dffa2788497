#!/bin/sh
# Settings load time: a settings file opened by 1,000 block comments (the
# layout that made the old reader backtrack), and the main defaults alone,
# each loaded through Settings as the agent does. Prints ms; never fails.
# Usage: bench/settings_bench.sh [build dir]
. "$(dirname "$0")/../tests/script/developer.sh"
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
T=$(mktemp -d /tmp/kestun-settings-bench-XXXXXX)
trap 'rm -rf "$T"' EXIT
cat > "$T/bench.js" <<JS
include('scripts/libs/utils.js');
include('scripts/libs/settings.js');
var dir = '$T';
var comments = '';
for (var k = 0; k < 1000; k++) comments += '/* section ' + k + ': see the manual */\n';
File.createPath(dir + '/configs');
var f = new File(dir + '/configs/config.js', 'wb');
f.write(comments + "cfg = { 'smtp': { 'port': 2525 }, 'shutdownSettings': { 'shutdownDuration': 3 * 60 } };\n");
f.close();

function time(name, fn, runs) {
    var t0 = new Date().getTime();
    for (var i = 0; i < runs; i++) fn();
    var ms = (new Date().getTime() - t0) / runs;
    System.print(String.rightPad(name, 44) + ms.toFixed(2) + ' ms  (mean of ' + runs + ')');
}
time('1,000 comments, main defaults', function () {
    new Settings(dir + '/configs/config.js', 'scripts/configs/default_cfg.js');
}, 20);
time('1,000 comments, no defaults', function () { new Settings(dir + '/configs/config.js'); }, 20);
time('main defaults only (file made once)', function () {
    new Settings(dir + '/configs/main.js', 'scripts/configs/default_cfg.js');
}, 20);
JS
"$build/kestun" $KESTUN_DEV_OPTION -run "$T/bench.js"
