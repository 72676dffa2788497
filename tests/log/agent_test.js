// The log manager started by the node manager of a running agent: older
// measure rows converted at start, a mains cut logged with its identifier
// in the last-events entry, measures in their table, statistics counted by
// the manager's own thread.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/run.js');

var kID = 'SIM0001', kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';
var kControl = 'configs/sim/' + kID + '.json';

// Rows of an older version: measures kept in the log table.
DB.init();
for (var i = 0; i < 25; i++)
    DB.insert('logs', { logID: 1000 + i, date: 1000 + i, module: 'OLD', type: 1, level: 0,
                        event: { object: 'UPS.Load', value: i } });
DB.flush();
System.createThread('run();');

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) System.sleep(20);
    return cond();
}
function value(object) {
    var node = NodeManager.getById(kID);
    return node ? node.status[object] : undefined;
}
function count(sql) {
    var r = DB.query.apply(DB, arguments);
    return r ? Number(r[0].n) : -1;
}

test('at start the older measure rows move to the measure table and identifiers continue after them', function () {
    check(waitFor(function () { return count('SELECT COUNT(*) AS n FROM logs WHERE type=1 AND level=0;') === 0; },
                  10000), 'converted');
    check(count("SELECT COUNT(*) AS n FROM measures WHERE nodeNumID={0};", Dictionnary.getID('OLD')) == 25, 'moved');
    check(LogManager.lastLogID >= 1024, 'counter past the stored rows: ' + LogManager.lastLogID);
});

test('a mains cut is a log row whose identifier the last-events entry carries; statistics count it', function () {
    check(waitFor(function () { return value(kAC) === 1 && value('System.Status') === 1; }, 10000), 'running');
    var mark = new Date().getTime();
    File.put(kControl, JSON.stringify({ mains: 0, load: 35, fault: 'none' }));
    check(waitFor(function () { return value(kAC) === 0; }, 5000), 'cut seen');
    var entry = NodeManager.getEventList(mark - 1).filter(function (e) { return e.object == kAC; })[0];
    check(entry && entry.logID > 1024, 'entry ' + JSON.stringify(entry));
    var row = LogManager.getEvent(entry.logID);
    eq([row.module, Number(row.type), Number(row.level), JSON.decode(row.event)],
       [kID, 0, 2, { object: kAC, value: 0 }]);
    check(count("SELECT COUNT(*) AS n FROM measures WHERE nodeNumID={0};", Dictionnary.getID(kID)) > 0,
          'measures of the node');
    check(waitFor(function () {
        var s = LogManager.nodeStats[kID];
        return s && s.stats['Stats.UPS.PowerSummary.PresentStatus.ACPresent/0'] >= 1;
    }, 10000), 'counted by the statistics task');
    File.put(kControl, JSON.stringify({ mains: 1, load: 35, fault: 'none' }));
    check(waitFor(function () { return value(kAC) === 1; }, 5000), 'mains back');
    stop();
});

done();
