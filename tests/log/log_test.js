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

// A small history: 30 events of three nodes, one second apart, levels
// cycling 1..4, every third one acknowledged; `others` adds a system entry
// and a pending digest (logIDs 31 and 32).
function history(others) {
    freshDB();
    for (var i = 0; i < 30; i++) {
        LogManager.insertLog(1000000 + i * 1000, 'N' + (i % 3), i % 3 === 0 ? 1 : 0, 1 + (i % 4),
                             { object: 'Obj.' + i, value: i });
    }
    if (!others) return;
    LogManager.insertLog(1000500, 'WebServer', 4, 1, { log: '/Log/Config', msg: 'changed' });
    LogManager.insertLog(1000600, 'EventManager', 3, 0, { actionID: 'A1' });
}

function ids(result) {
    return result[1].map(function (e) { return e.logID; });
}

test('event lists: count, paging, sort and direction, node list, level and ack filters, showAck', function () {
    history();
    var all = LogManager.getEventList({});
    eq(all[0][0].number, 30);
    eq(ids(all).slice(0, 3), [30, 29, 28], 'newest first by default');
    var e = all[1][0];
    eq(e, { logID: 30, name: 'N2', date: 1029000, type: 0, level: 2, object: 'Obj.29', value: 29, ack: 0 });
    // [arguments, count, identifiers of the page]
    var cases = [
        [{ start: 0, limit: 5, sort: 'date', dir: 'ASC' }, 30, [1, 2, 3, 4, 5]],
        [{ start: '25', limit: '10', sort: 'date', dir: 'asc' }, 30, [26, 27, 28, 29, 30]],
        [{ start: 40, limit: 5 }, 30, []],
        [{ nodeList: ['N1'], sort: 'date', dir: 'ASC', limit: 3 }, 10, [2, 5, 8]],
        [{ nodeList: '["N1","N2"]', limit: 2 }, 20, [30, 29]],
        [{ nodeList: [], limit: 1 }, 30, [30]],
        [{ filterList: [{ object: 'Log.Status', op: '==', value: '4' }], sort: 'date', dir: 'ASC' }, 7,
         [4, 8, 12, 16, 20, 24, 28]],
        [{ filterList: [{ object: 'Log.Status', op: '>=', value: 3 }, { object: 'ack', op: '==', value: '1' }],
           sort: 'date', dir: 'ASC' }, 5, [4, 7, 16, 19, 28]],
        [{ filterList: [{ object: 'ack', value: '' }], limit: 2 }, 20, [30, 29]],
        [{ filterList: [{ object: 'System.Name', op: 'contains', value: "x' OR 1=1" }], limit: 1 }, 30, [30]],
        [{ showAck: 'false', limit: 2 }, 20, [30, 29]],
        [{ showAck: 'true', sort: 'level', dir: 'DESC', limit: 3 }, 30, [28, 24, 20]],
        [{ sort: 'module', dir: 'ASC', limit: 2 }, 30, [1, 4]]
    ];
    for (var i = 0; i < cases.length; i++) {
        var r = LogManager.getEventList(cases[i][0]);
        eq([r[0][0].number, ids(r)], [cases[i][1], cases[i][2]], 'case ' + i);
    }
});

test('hostile or malformed query arguments answer an empty list and run no SQL of theirs', function () {
    history();
    var hostile = [
        { sort: 'date; DROP TABLE logs' }, { sort: 'logID' }, { sort: 'constructor' }, { sort: ['date'] },
        { dir: 'DESC; DELETE FROM logs' }, { dir: 'sideways' },
        { start: '0 OR 1=1' }, { start: -1 }, { start: 1.5 }, { limit: '5; DELETE FROM logs' }, { limit: -2 },
        { nodeList: "N1') OR ('1'='1" }, { nodeList: [{}] }, { nodeList: 'nope' },
        { filterList: [{ object: 'Log.Status', op: 'OR 1=1 --', value: 1 }] },
        { filterList: [{ object: 'Log.Status', op: 'contains', value: 1 }] },
        { filterList: [{ object: 'Log.Status', op: '==', value: "1' OR '1'='1" }] },
        { filterList: [{ object: 'ack', op: '==', value: '0 OR 1=1' }] },
        { filterList: ['Log.Status'] }, { filterList: '{"object":1}' },
        { where: ['1=1; DELETE FROM logs'] }, { where: "type<='1' OR 1=1" }, { where: [{ text: '1=1' }] },
        { showAck: 'maybe' }
    ];
    for (var i = 0; i < hostile.length; i++) {
        var r = LogManager.getEventList(hostile[i]);
        eq([r[0][0].number, r[1].length], [0, 0], 'case ' + i + ' ' + JSON.stringify(hostile[i]));
        r = LogManager.queryEventList(hostile[i]);
        eq(r[1].length, 0, 'raw case ' + i);
    }
    eq(count('SELECT COUNT(*) AS n FROM logs;'), 30, 'nothing deleted');
    // The names of a node list stay data, whatever they hold.
    LogManager.insertLog(2000000, "N'9", 0, 2, { object: 'Q', value: 1 });
    eq(ids(LogManager.getEventList({ nodeList: ["N'9"] })), [31]);
    eq(LogManager.getEvent('1 OR 1=1'), false);
    eq(LogManager.getEvent(31).module, "N'9");
});

test('conditions: program fragments and plain "column op number" texts; system lists add their type', function () {
    history(true);
    eq(LogManager.getEventList({})[0][0].number, 31, 'by default rows above level 0: events and system entries');
    var r = LogManager.queryEventList({ where: [DB.fragment(DB.format('date>={0} AND date<={1}', 1010000, 1012000))],
                                        sort: 'date', dir: 'ASC' });
    eq(r[1].map(function (x) { return Number(x.logID); }), [11, 12, 13]);
    r = LogManager.queryEventList({ where: ["type='3'", "level='0'"] });
    eq([r[0][0].number, r[1][0].module], [1, 'EventManager']);
    r = LogManager.getSystemEventList({ where: ["level>='1'"] });
    eq(r[1], [{ logID: 31, module: 'WebServer', date: 1000500, type: 4, level: 1,
                event: { log: '/Log/Config', msg: 'changed' } }]);
    eq(LogManager.getSystemEventList({ where: ["type='0'"] })[0][0].number, 0, 'never other types');
});

test('acknowledgement by identifiers and by nodes changes only unacknowledged events', function () {
    history(true);
    DB.insert('logs', { logID: 100, date: 5, module: 'N1', type: 2, level: 0, event: { 'Stats.AlarmCount.1': 2 } });
    var before = rows('SELECT * FROM logs WHERE type<>0 ORDER BY logID;');
    check(LogManager.ackLogs({ logIDList: '[2, 3, 31, 32]' }), 'by identifiers');
    eq(count('SELECT COUNT(*) AS n FROM logs WHERE type=0;'), 18, 'events 2 and 3');
    check(LogManager.ackLogs({ nodeIDList: ['N1'] }), 'by node');
    eq(count("SELECT COUNT(*) AS n FROM logs WHERE module='N1' AND type=0;"), 0);
    eq(count('SELECT COUNT(*) AS n FROM logs WHERE type=0;'), 9, 'those of N2 but event 3');
    var after = rows('SELECT * FROM logs WHERE type>1 ORDER BY logID;');
    eq(after, before.filter(function (r) { return Number(r.type) > 1; }), 'statistics, digests, system rows untouched');
    eq([LogManager.ackLogs({ logIDList: ['1) OR (1=1'] }), LogManager.ackLogs({ nodeIDList: 'N1' }),
        LogManager.ackLogs({})], [false, false, false], 'malformed lists refused');
    eq(count('SELECT COUNT(*) AS n FROM logs WHERE type=0;'), 9);
    LogManager.ackAllLogs();
    eq(count('SELECT COUNT(*) AS n FROM logs WHERE type=0;'), 0);
});

// Settings of a test: the defaults file with a file of this run.
mainCfg = new Settings(dir + '/config.js', 'scripts/configs/default_cfg.js');

test('purge: by age and by count per group; digests and the statistics marker stay', function () {
    freshDB();
    var now = new Date().getTime(), old = now - 40 * Date.dayTime, i;
    mainCfg.set('logManager.purge', { alarms: { maxTime: 28 * Date.dayTime, maxCount: 50000 },
                                      stats: { maxTime: 28 * Date.dayTime, maxCount: 5 },
                                      measures: 3 * Date.dayTime });
    for (i = 0; i < 8; i++) LogManager.insertLog(now - 10 * Date.dayTime + i, 'N1', 2, 0, { 'Stats.AlarmCount.1': i });
    LogManager.insertLog(old, 'N1', 0, 2, { object: 'A', value: 0 });
    LogManager.insertLog(now, 'N1', 0, 2, { object: 'A', value: 0 });
    LogManager.insertLog(old, 'WebServer', 4, 1, { log: '/Log/Config' });
    LogManager.insertLog(old, 'EventManager', 3, 0, { actionID: 'A1' });
    LogManager.insertLog(old, 'GlobalStats', 2, 0, {});
    DB.insert('logs', { logID: 500, date: old, module: 'N1', type: 1, level: 0, event: { object: 'X', value: 1 } });
    LogManager.insertLog(now - 5 * Date.dayTime, 'N1', 1, 0, { object: 'UPS.Load', value: 1 });
    LogManager.insertLog(now, 'N1', 1, 0, { object: 'UPS.Load', value: 2 });
    eq(LogManager.purgeLogs(), 3, 'three statistics rows over the count');
    eq(rows("SELECT module, type FROM logs WHERE type<>2 OR module='GlobalStats' ORDER BY logID;").map(function (r) {
        return r.module + '.' + r.type;
    }), ['N1.0', 'EventManager.3', 'GlobalStats.2'], 'old alarm, system and older-form measure rows gone');
    eq(rows('SELECT event FROM logs WHERE type=2 AND module=\'N1\' ORDER BY date;').map(function (r) {
        return JSON.decode(r.event)['Stats.AlarmCount.1'];
    }), [3, 4, 5, 6, 7], 'the newest five statistics rows');
    eq(count('SELECT COUNT(*) AS n FROM measures;'), 1, 'measures older than 3 days gone');
    var purge = readLiteralFile(dir + '/config.js').logManager.purge;
    eq([purge.measures, purge.system], [{ maxTime: 3 * Date.dayTime }, { maxTime: 28 * Date.dayTime, maxCount: 50000 }],
       'older form rewritten, missing group written from the default');
});

test('manual purge: rows and measures before the date, then the file is compacted; system purge', function () {
    history(true);
    LogManager.insertLog(1, 'N1', 1, 0, { object: 'UPS.Load', value: 1 });
    LogManager.insertLog(2000000, 'N1', 1, 0, { object: 'UPS.Load', value: 2 });
    check(LogManager.purgeLogsManual(1010000), 'purged');
    eq(count('SELECT COUNT(*) AS n FROM logs WHERE type<=1;'), 20);
    eq(count('SELECT COUNT(*) AS n FROM logs WHERE type=3;'), 1, 'pending digest kept');
    eq(count('SELECT COUNT(*) AS n FROM measures;'), 1);
    eq(LogManager.purgeLogsManual('yesterday'), false);
    LogManager.purgeSystemLogs();
    eq(count('SELECT COUNT(*) AS n FROM logs WHERE type=4;'), 0);
});

test('event export: header, rows in the chosen order, and the row cap', function () {
    freshDB();
    mainCfg.set('logExportLimit', 20000);
    var node = NodeManager.createNode('EXP1', 'stub_missing');
    NodeManager.set(node, 'System.Name', 'Room "A" UPS');
    for (var i = 0; i < 30000; i++)
        LogManager.insertLog(2000000 + i, i % 2 ? 'EXP1' : 'GONE', i % 2, 1 + (i % 4),
                             { object: 'UPS.PowerSummary.PresentStatus.Overload', value: 1 });
    LogManager.insertLog(1999999, 'EXP1', 1, 0, { object: 'UPS.Load', value: 7 });
    DB.insert('logs', { logID: 99999, date: 1999998, module: 'EXP1', type: 1, level: 0, event: { object: 'UPS.Load', value: 7 } });
    var csv = LogManager.exportLogs({ sort: 'date', dir: 'ASC' });
    var lines = csv.split('\r\n');
    eq(lines.length, 20002, 'header, 20000 rows, the end');
    eq(lines[0], '"Date","Node","Type","Level","Object","Value","Message"');
    eq(lines[1], '"' + new Date(1999998).format() + '","Room ""A"" UPS","Measure","0","UPS.Load","7",""');
    eq(lines[3], '"' + new Date(2000001).format() + '","Room ""A"" UPS","Event","2",' +
       '"UPS.PowerSummary.PresentStatus.Overload","1","UPS overload"', 'acknowledged alarm exported as an event');
    eq(lines[2].split(',')[1], '"GONE"', 'a node no longer known by its identifier');
    eq(lines[20000].split(',')[0], '"' + new Date(2000000 + 19998).format() + '"', 'the first rows of the order');
    eq(LogManager.exporting, false);
    mainCfg.set('logExportLimit', 3);
    eq(LogManager.exportLogs({ limit: 100 }).split('\r\n').length, 5, 'the cap also bounds a larger limit');
    eq(LogManager.exportLogs({ sort: 'nope' }).split('\r\n').length, 2, 'header only for invalid arguments');
});

test('system export: node table, then system rows in English with message or exception', function () {
    freshDB();
    mainCfg.set('logExportLimit', 20000);
    LogManager.insertLog(3000, 'WebServer', 4, 1, { log: '/Log/Config', msg: 'saved' });
    LogManager.insertLog(3001, 'TaskManager', 4, 2, { log: '/Log/Task/Error', exception: '{"message":"boom"}' });
    LogManager.insertLog(3002, 'N1', 0, 2, { object: 'A', value: 0 });
    var csv = LogManager.exportSystemLogs({ sort: 'date', dir: 'ASC', nodeList: ['N1'] });
    var parts = csv.split('\r\n\r\n');
    eq(parts[0].split('\r\n')[0], '"NodeID","Driver","CommMode","IPAddress","LastError"');
    check(parts[0].indexOf('"EXP1","stub_missing"') > 0, 'known nodes listed');
    eq(parts[1].split('\r\n').slice(0, 3), ['"Date","Module","Type","Level","Message","Details"',
        '"' + new Date(3000).format() + '","WebServer","4","1","Node configuration","saved"',
        '"' + new Date(3001).format() + '","TaskManager","4","2","Task error","{""message"":""boom""}"']);
});

test('measure history: the last measure before the period, then the period, by object', function () {
    freshDB();
    var values = [[100, 1], [200, 2], [300, 3], [400, 4]];
    values.forEach(function (v) { LogManager.insertLog(v[0], 'N1', 1, 0, { object: 'UPS.Load', value: v[1] }); });
    LogManager.insertLog(250, 'N2', 1, 0, { object: 'UPS.Load', value: 9 });
    LogManager.insertLog(150, 'N1', 0, 4, { object: 'System.CommunicationLost', value: 1 });
    LogManager.insertLog(350, 'N1', 0, 1, { object: 'System.CommunicationLost', value: 0 });
    LogManager.insertLog(360, 'N1', 0, 2, { object: 'System.CommunicationLostX', value: 5 });
    eq(LogManager.getNodeMeasures('N1', ['UPS.Load', 'Unknown.Object'], 250, 350),
       { 'UPS.Load': { values: [[200, 2], [300, 3]] }, 'Unknown.Object': { values: [] } });
    eq(LogManager.getNodeMeasures('N1', '["UPS.Load"]', 0, 1000)['UPS.Load'].values.length, 4);
    eq(LogManager.getNodeLogs('N1', ['System.CommunicationLost'], 200, 1000),
       { 'System.CommunicationLost': { values: [[150, 1], [350, 0]] } });
    eq([LogManager.getNodeMeasures('N1', 'UPS.Load', 0, 1), LogManager.getNodeMeasures('N1', ['x'], 'a', 1)],
       [null, null]);
});

done();
