// Run by log_bench.sh. Rows as the node manager writes them: events of 50
// nodes a second apart, one in three acknowledged, levels 1 to 4.
var Scripts = envp.KESTUN_ROOT + '/scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/log_manager.js');

var rows = Number(envp.KESTUN_BENCH_ROWS || 500000);
var flushEvery = 10000;

function now() { return new Date().getTime(); }

function figure(label, samples, unit) {
    samples.sort(function (a, b) { return a - b; });
    System.print(S('{0}: median {1} {3}, worst {2} {3} ({4} runs)', label, samples[samples.length >> 1],
                   samples[samples.length - 1], unit, samples.length));
}

function open(name) {
    DB.close();
    DB.cache = [];
    DB.file = S('{0}/{1}/kestun.db', envp.KESTUN_BENCH_DIR, name);
    DB.init();
    if (!envp.KESTUN_BENCH_NOINDEX) LogManager.initIndexes();
    Dictionnary.init();
    LogManager.lastLogID = 0;
    LogManager.idLoaded = false;
}

// Inserts
open('insert');
var base = 1700000000000, queued = 0, flushing = 0, t0 = now();
for (var i = 0; i < rows; i++) {
    LogManager.insertLog(base + i * 1000, 'SIM' + (i % 50), i % 3 === 0 ? 1 : 0, 1 + (i % 4),
                         { object: 'UPS.PowerSummary.PresentStatus.ACPresent', value: i % 2 });
    if ((i + 1) % flushEvery === 0) {
        var f = now();
        DB.flush();
        flushing += now() - f;
    }
}
var tf = now();
DB.flush();
flushing += now() - tf;
var total = now() - t0;
queued = total - flushing;
System.print(S('insertLog, queued only: {0} rows/s ({1} rows in {2} ms)', Math.round(rows * 1000 / queued), rows, queued));
System.print(S('insertLog with a flush every {0} rows: {1} rows/s ({2} ms in flushes)', flushEvery,
               Math.round(rows * 1000 / total), flushing));

// Paged queries on that file
var queries = [
    ['first page of 50, newest first', { start: 0, limit: 50 }],
    ['page of 50 at the middle', { start: rows >> 1, limit: 50 }],
    ['first page of 50, sorted by level', { start: 0, limit: 50, sort: 'level', dir: 'ASC' }],
    ['first page of 50 of 2 nodes, unacknowledged', { start: 0, limit: 50, nodeList: ['SIM1', 'SIM2'], showAck: 'false' }],
    ['first page of 50, critical only', { start: 0, limit: 50, filterList: [{ object: 'Log.Status', op: '>=', value: 3 }] }]
];
for (var q = 0; q < queries.length; q++) {
    var samples = [], n = 0;
    for (var run = 0; run < 5; run++) {
        var s = now();
        var result = LogManager.getEventList(queries[q][1]);
        samples.push(now() - s);
        n = result[1].length;
        if (result[0][0].number <= 0) throw new Error('empty result for ' + queries[q][0]);
    }
    figure(S('getEventList over {0} rows, {1} ({2} rows)', rows, queries[q][0], n), samples, 'ms');
}

// One statistics pass: 10 nodes over two days, 10,000 events and 20,000 measures
var samples2 = [];
for (var r = 0; r < 3; r++) {
    open('stats' + r);
    var start = new Date(2026, 0, 10, 12, 0, 0).getTime();
    for (var k = 0; k < 30000; k++) {
        var date = start + k * 5000, node = 'UPS' + (k % 10);
        if (k % 3 === 0)
            LogManager.insertLog(date, node, 0, 1 + (k % 4), { object: 'UPS.PowerSummary.PresentStatus.ACPresent', value: (k >> 1) % 2 });
        else
            LogManager.insertLog(date, node, 1, 0, { object: 'System.ActivePower', value: 100 + k % 50 });
    }
    DB.flush();
    LogManager.nodeStats = Object.create(null);
    LogManager.lastDate = 0;
    LogManager.lastDateLogID = -1;
    LogManager.taskList.length = 0;
    LogManager.loadStats();
    var s2 = now();
    var taken = LogManager.treatNodesStats();
    DB.flush();
    samples2.push(now() - s2);
    if (taken != 30000) throw new Error('statistics took ' + taken);
}
figure('statistics pass over 30000 rows (10000 events, 20000 measures, 10 nodes, 2 days)', samples2, 'ms');
