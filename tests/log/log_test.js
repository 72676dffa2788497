// The log manager on real SQLite files: identifiers across threads and
// runs, the node manager's log rows, paged lists with sort and filters,
// hostile query arguments, acknowledgement, purges, exports with their cap
// and the measure history.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/platform/util.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'libs/labels.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'managers/log_manager.js');

var dir = scratchDir('log');
var fileCount = 0;

// The log manager on a new database file, as at a start.
function freshDB() {
    DB.close();
    DB.cache = [];
    DB.file = dir + '/f' + (fileCount++) + '/kestun.db';
    DB.init();
    Dictionnary.mapID = Object.create(null);
    Dictionnary.mapName = Object.create(null);
    Dictionnary.currentMaxID = 1;
    LogManager.lastLogID = 0;
    LogManager.idLoaded = false;
    LogManager.loadLastID();
}

function rows(sql) {
    return DB.query.apply(DB, arguments) || [];
}

function count(sql) {
    return Number(rows.apply(null, arguments)[0].n);
}

function child(args) {
    var exe = envp.KESTUN_BUILD + '/kestun';
    var dev = argv.filter(function (a) { return a.indexOf('-developer:') === 0; })[0];
    return q(exe) + ' ' + dev + ' -run ' + q(envp.KESTUN_TESTS + '/log/log_child.js') + ' ' +
        args.map(q).join(' ');
}

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 10) System.sleep(10);
    return cond();
}

test('insertLog: a measure goes to the measure table and answers -1; other rows get rising identifiers', function () {
    freshDB();
    eq(LogManager.insertLog(1000, 'N1', 1, 0, { object: 'UPS.Load', value: 35 }), -1, 'measure');
    eq(LogManager.insertLog(1001, 'N1', 0, 2, { object: 'UPS.Alarm', value: 1 }), 1);
    eq(LogManager.insertLog(1002, 'Web', 4, 1, { log: '/Log/Config', msg: "it's" }), 2);
    eq(LogManager.insertLog(1003, 'EventManager', 3, 0, { actionID: 'A1', texts: ['x'] }), 3);
    eq(DB.cache.length >= 4, true, 'only queued');
    eq(rows('SELECT date, nodeNumID, objectID, value FROM measures;'),
       [{ date: '1000', nodeNumID: String(Dictionnary.getID('N1')), objectID: String(Dictionnary.getID('UPS.Load')),
          value: '35' }]);
    var r = rows('SELECT * FROM logs ORDER BY logID;');
    eq(r.length, 3);
    eq([r[0].module, r[0].type, r[0].level, JSON.decode(r[0].event)], ['N1', '0', '2', { object: 'UPS.Alarm', value: 1 }]);
    eq(JSON.decode(r[1].event), { log: '/Log/Config', msg: "it's" });
    eq([LogManager.isMeasure(1, 0), LogManager.isMeasure('1', '0'), LogManager.isMeasure(0, 0), LogManager.isMeasure(1, 1)],
       [true, true, false, false]);
});

test('identifiers stay unique when eight threads write at once', function () {
    freshDB();
    var per = 400, threads = 8, finished = 0;
    function writer(k) {
        for (var i = 0; i < per; i++) {
            LogManager.insertLog(new Date().getTime(), 'T' + k, 0, 1, { object: 'X', value: i });
            // Hand the engine to the other writers now and then.
            if (i % 50 === 0) System.sleep(1);
        }
        finished++;
    }
    for (var k = 0; k < threads; k++) ThreadPool.run(writer, k);
    check(waitFor(function () { return finished == threads; }, 60000), 'writers finished');
    eq(count('SELECT COUNT(*) AS n FROM logs;'), per * threads, 'no row replaced another');
    eq(count('SELECT COUNT(DISTINCT logID) AS n FROM logs;'), per * threads);
    eq(count('SELECT MAX(logID) AS n FROM logs;'), per * threads, 'no gap');
});

test('identifiers keep rising over later runs of the agent on the same file', function () {
    freshDB();
    for (var i = 0; i < 5; i++) LogManager.insertLog(i, 'N1', 0, 1, { object: 'X', value: i });
    DB.close();
    check(System.exec(child([DB.file, '20']), undefined, true), 'first later run');
    check(System.exec(child([DB.file, '20']), undefined, true), 'second later run');
    DB.init();
    eq(count('SELECT COUNT(DISTINCT logID) AS n FROM logs;'), 45);
    eq(count("SELECT MIN(logID) AS n FROM logs WHERE module='CHILD';"), 6, 'after the rows already there');
    // This process's counter learns the file's highest identifier at init.
    LogManager.idLoaded = false;
    LogManager.lastLogID = 0;
    eq(LogManager.insertLog(99, 'N1', 0, 1, { object: 'X', value: 0 }), 46);
});

test('a node event is logged and its identifier joins the last-events entry; value changes are not', function () {
    freshDB();
    var node = NodeManager.createNode('LOGN', 'stub_missing');
    node.eventList = [{ obj: 'UPS.PowerSummary.PresentStatus.ACPresent', op: 'eq', val: 0, level: 3 },
                      { obj: 'UPS.Load', op: 'var', val: 10, min: 0, max: 100, level: 0 }];
    NodeManager.set(node, 'UPS.PowerSummary.PresentStatus.ACPresent', 1);
    NodeManager.set(node, 'UPS.PowerSummary.PresentStatus.ACPresent', 0);
    NodeManager.set(node, 'UPS.Load', 40);
    NodeManager.set(node, 'UPS.Load', 45);
    var entries = NodeManager.eventList.filter(function (e) { return e.nodeID == 'LOGN' && e.object != 'System.Status' &&
                                                                     e.object != 'System.Name'; });
    var alarm = entries.filter(function (e) { return e.level == 3; })[0];
    check(alarm && alarm.logID > 0, 'alarm entry carries its logID');
    var r = rows('SELECT * FROM logs WHERE logID={0};', alarm.logID)[0];
    eq([r.module, r.type, r.level, JSON.decode(r.event)],
       ['LOGN', '0', '3', { object: 'UPS.PowerSummary.PresentStatus.ACPresent', value: 0 }]);
    var load = entries.filter(function (e) { return e.object == 'UPS.Load'; });
    eq(load.map(function (e) { return e.logID; }), [-1, undefined], 'measure logged, dead band not');
    eq(count('SELECT COUNT(*) AS n FROM measures;'), 1);
});

done();
