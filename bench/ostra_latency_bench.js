// Mains cut and return in the simulated UPS to ACPresent in the node: 20
// changes on a running agent, timed from the control file's replacement.
include('scripts/run.js');
System.createThread('run();');
var kWork = envp.OSTRA_WORK, kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';
function value() {
    var node = NodeManager.getById('SIM0042');
    return node ? node.status[kAC] : undefined;
}
function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 2) System.sleep(2);
    return cond();
}
if (!waitFor(function () { return value() === 1; }, 60000)) {
    System.print('local UPS latency: the node never came up');
    System.exit(1);
}
var times = [];
for (var i = 0; i < 20; i++) {
    var mains = i % 2 ? 1 : 0;
    // A random phase against the one-second read.
    System.sleep(300 + Math.floor(Math.random() * 1000));
    File.put(kWork + '/control.json.new', JSON.stringify({ mains: mains, load: 40, fault: 'none' }));
    System.exec('/bin/mv ' + kWork + '/control.json.new ' + kWork + '/control.json', '.', true, true);
    var start = new Date().getTime();
    if (!waitFor(function () { return value() === mains; }, 10000)) break;
    times.push(new Date().getTime() - start);
}
times.sort(function (a, b) { return a - b; });
System.print(S('mains change in the simulator to ACPresent in the node ({0} changes): median {1} ms, worst {2} ms',
               times.length, times[Math.floor(times.length / 2)], times[times.length - 1]));
stop();
System.exit(0);
