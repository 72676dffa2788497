// Run by db_bench.sh: each figure is the median and the worst of several
// runs on a fresh file, rows as the node manager and the log manager write
// them (status, logs with an event record, measures).
var Libs = envp.KESTUN_ROOT + '/scripts/libs/';
include(Libs + 'json.js');
include(Libs + 'db.js');

var rows = Number(envp.KESTUN_BENCH_ROWS || 10000);
var runs = 5;

function now() { return new Date().getTime(); }

function figure(label, samples, unit) {
    samples.sort(function (a, b) { return a - b; });
    System.print(S('{0}: median {1} {3}, worst {2} {3} ({4} runs)', label, samples[samples.length >> 1],
                   samples[samples.length - 1], unit, samples.length));
}

function queue(run) {
    for (var i = 0; i < rows; i++) {
        var date = 1700000000000 + i * 1000;
        switch (i % 3) {
        case 0:
            DB.insert('status', { nodeID: 'SIM' + (i % 50), object: 'UPS.Load.' + (i % 40), value: String(i) });
            break;
        case 1:
            DB.insert('logs', { logID: run * rows + i, date: date, module: 'SIM' + (i % 50), type: 0, level: 1,
                                event: { object: 'UPS.PowerSummary.PresentStatus.ACPresent', value: i % 2,
                                         date: new Date(date) } });
            break;
        default:
            DB.insert('measures', { date: date, nodeNumID: 2 + i % 50, objectID: 60, value: i % 100 });
        }
    }
}

var queueTimes = [], flushTimes = [], readTimes = [];
for (var run = 0; run < runs; run++) {
    DB.close();
    DB.file = S('{0}/run{1}/kestun.db', envp.KESTUN_BENCH_DIR, run);
    DB.init();
    var t = now();
    queue(run);
    queueTimes.push(now() - t);
    t = now();
    DB.flush();
    flushTimes.push(now() - t);
    t = now();
    var read = DB.query('SELECT * FROM logs;');
    readTimes.push(now() - t);
    if (!read || read.length != Math.floor((rows + 1) / 3)) System.print('read back failed: ' + (read && read.length));
}
DB.close();
figure(S('queue {0} rows (DB.insert)', rows), queueTimes, 'ms');
figure(S('flush {0} pending rows (one transaction)', rows), flushTimes, 'ms');
figure(S('read {0} log rows (DB.query)', Math.floor((rows + 1) / 3)), readTimes, 'ms');

var record = { object: 'UPS.PowerSummary.RunTimeToEmpty', value: 1234, date: new Date(1700000000000),
               name: "SIM0001 'lab'", levels: [0, 1, 2, 3], detail: { text: 'line\none', ok: true } };
var n = 20000, encodeTimes = [], decodeTimes = [], text = JSON.encode(record);
for (run = 0; run < runs; run++) {
    t = now();
    for (var i = 0; i < n; i++) JSON.encode(record);
    encodeTimes.push(now() - t);
    t = now();
    for (i = 0; i < n; i++) JSON.decode(text);
    decodeTimes.push(now() - t);
}
figure(S('JSON.encode of an event record x{0}', n), encodeTimes, 'ms');
figure(S('JSON.decode of the same text x{0}', n), decodeTimes, 'ms');
System.exit(0);
