// Scans 192.0.2.1-254 on a running agent (scan_bench.sh made the namespace
// and its peers) and prints wall time, CPU time and what was found.
include('scripts/run.js');
System.createThread('run();');
function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) System.sleep(20);
    return cond();
}
// utime + stime of this process, in seconds (USER_HZ 100).
function cpu() {
    var file = new File('/proc/self/stat', 'rb'), text = file.read(4096);
    file.close();
    var f = String(text).replace(/^.*\) /, '').split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
}
waitFor(function () { return NodeManager.taskList.length > 0; }, 15000);
System.sleep(1000);
var t0 = new Date().getTime(), c0 = cpu(), peak = 0;
ScanManager.setScan({ type: 'RANGE', rangeList: [{ from: '192.0.2.1', to: '192.0.2.254' }] });
waitFor(function () {
    peak = Math.max(peak, ScanManager.threadCount);
    return ScanManager.scanIsRunning || ScanManager.progress === -1;
}, 5000);
waitFor(function () {
    peak = Math.max(peak, ScanManager.threadCount);
    return !ScanManager.scanIsRunning;
}, 600000);
var wall = (new Date().getTime() - t0) / 1000, used = cpu() - c0;
var found = NodeManager.getAllNodeID().sort().map(function (id) { return id + ' (' + NodeManager.getById(id).nodeClass + ')'; });
System.print(S('range scan of 254 addresses, SNMP time-out {0} ms: {1} s wall, {2} s CPU, at most {3} probes at once; found {4}\n',
               mainCfg.get('snmp.timeout'), wall.toFixed(1), used.toFixed(2), peak, found.join(', ')));
System.exit(0);
