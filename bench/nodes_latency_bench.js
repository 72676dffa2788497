// On a running agent: time from writing "mains" in the control file of
// SIM0001 to the ACPresent entry in the last-events list, 20 times.
include('scripts/run.js');
System.createThread('run();');
var kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';
function node() { return NodeManager.getById('SIM0001'); }
for (var t = 0; t < 20000 && !(node() && node().status[kAC] === 1); t += 20) System.sleep(20);
// Past the start: a data step that came due before the first identity read
// waits out the scheduler's five-second postponement.
System.sleep(6000);
var times = [];
for (var i = 0; i < 20; i++) {
    var mains = i % 2 ? 1 : 0;
    // A random phase against the poll.
    System.sleep(200 + Math.floor(Math.random() * 1000));
    var start = new Date().getTime();
    File.put('configs/sim/SIM0001.json', JSON.stringify({ mains: mains, load: 35, fault: 'none' }));
    var seen = false;
    while (!seen && new Date().getTime() - start < 10000) {
        // By date: the purge task shifts the list's indexes.
        var list = NodeManager.getEventList(start - 1);
        for (var k = 0; k < list.length && !seen; k++)
            seen = list[k].nodeID === 'SIM0001' && list[k].object === kAC && list[k].value === mains;
        if (!seen) System.sleep(2);
    }
    times.push(new Date().getTime() - start);
}
times.sort(function (a, b) { return a - b; });
System.print(S('mains cut/return to last-events entry: median {0} ms, worst {1} ms (20 changes, 1 s polling)',
               (times[9] + times[10]) / 2, times[19]));
System.exit(0);
