// On a running agent whose power source is the seeded SIM0001: time from
// writing mains 0 in its control file to the first publication of the
// countdown, 20 times, mains restored and the sequence ended between runs.
include('scripts/run.js');
System.createThread('run();');
var kCountdown = 'Local.RunTimeToShutdown';
function node() { return NodeManager.getById('SIM0001'); }
function countdown() { return node() ? node().status[kCountdown] : undefined; }
function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 2) System.sleep(2);
    return cond();
}
function mains(on) {
    File.put('configs/sim/SIM0001.json', JSON.stringify({ mains: on, load: 35, fault: 'none' }));
}
if (!waitFor(function () { return ShutdownManager.powerSource === node() && countdown() === -1; }, 30000)) {
    System.print('shutdown bench: the simulated UPS did not become the power source');
    System.exit(1);
}
var times = [];
for (var i = 0; i < 20; i++) {
    // A random phase against the poll and the check.
    System.sleep(200 + Math.floor(Math.random() * Math.max(1000, Number(envp.KESTUN_CHECK))));
    var start = new Date().getTime();
    mains(0);
    if (!waitFor(function () { return countdown() > 0; }, 20000)) break;
    times.push(new Date().getTime() - start);
    mains(1);
    if (!waitFor(function () { return countdown() === -1; }, 20000)) break;
}
times.sort(function (a, b) { return a - b; });
if (times.length < 20) System.print(S('shutdown bench: only {0} runs completed', times.length));
else System.print(S('mains cut to first countdown publication: median {0} ms, worst {1} ms (20 cuts, check every {2} ms, 1 s polling)',
                    (times[9] + times[10]) / 2, times[19], envp.KESTUN_CHECK));
System.exit(0);
