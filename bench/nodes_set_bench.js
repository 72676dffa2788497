// NodeManager.set through its whole path (conversion, adapters, event
// rules, System.Status, the status row, the last-events list) on one
// simulated UPS node, with the database flushed as the agent does.
var Root = envp.KESTUN_ROOT + '/';
include(Root + 'scripts/libs/core/thread.js');
include(Root + 'scripts/libs/json.js');
include(Root + 'scripts/libs/db.js');
include(Root + 'scripts/managers/task_manager.js');
include(Root + 'scripts/managers/node_manager.js');
DB.file = envp.KESTUN_BENCH_DB;
DB.init();
var node = NodeManager.createNode('SIM0001', 'sim_ups');
var calls = Number(envp.KESTUN_BENCH_CALLS || 100000);
var objects = ['UPS.PowerSummary.PresentStatus.ACPresent', 'UPS.PowerSummary.RemainingCapacity',
               'UPS.PowerSummary.PercentLoad', 'UPS.PowerConverter.Input[1].Voltage', 'Bench.Text'];
var start = new Date().getTime(), lastFlush = start;
for (var i = 0; i < calls; i++) {
    var o = objects[i % objects.length];
    // Every call changes its value: nothing is skipped as unchanged.
    NodeManager.set(node, o, o == 'UPS.PowerSummary.PresentStatus.ACPresent' ? (i / 5) % 2 : String(i % 1000));
    if (i % 1000 === 0) {
        var now = new Date().getTime();
        if (now - lastFlush >= 10000) { DB.flush(); lastFlush = now; }
        NodeManager.purgeEventList();
    }
}
DB.flush();
var ms = new Date().getTime() - start;
System.print(S('NodeManager.set: {0} calls/s ({1} changing calls in {2} ms, flushes included)',
               Math.round(calls * 1000 / ms), calls, ms));
