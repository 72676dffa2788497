// Daily statistics on a real database, with the statistics clock set by the
// test, in a time zone whose days are not UTC days and change length
// (CMakeLists.txt runs this file with TZ=Europe/Paris).
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'libs/labels.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'managers/log_manager.js');

var dir = scratchDir('logstats');
var fileCount = 0;
mainCfg = new Settings(dir + '/config.js', 'scripts/configs/default_cfg.js');

var now = 0;
LogManager.clock = function () { return now; };

// A local date of the test's time zone; month from 1.
function local(y, mo, d, h, mi, s, ms) {
    return new Date(y, mo - 1, d, h || 0, mi || 0, s || 0, ms || 0).getTime();
}

// A new database and a first start of the statistics.
function fresh() {
    DB.close();
    DB.cache = [];
    DB.file = dir + '/f' + (fileCount++) + '/kestun.db';
    DB.init();
    LogManager.lastLogID = 0;
    LogManager.idLoaded = false;
    LogManager.taskList.length = 0;
    restart();
}

// The statistics state as a new start of the agent reads it.
function restart() {
    LogManager.nodeStats = Object.create(null);
    LogManager.lastDate = 0;
    LogManager.lastDateLogID = -1;
    LogManager.loadStats();
}

function alarm(date, node, object, value, level) {
    LogManager.insertLog(date, node, 0, level, { object: object, value: value });
}

function power(date, node, watts) {
    LogManager.insertLog(date, node, 1, 0, { object: 'System.ActivePower', value: watts });
}

// The stored statistics rows of a node: [[local date text, stats], ...].
function saved(node) {
    return (DB.query("SELECT date, event FROM logs WHERE type=2 AND module='{0}' ORDER BY date;", node) || [])
        .map(function (r) { return [new Date(Number(r.date)).format(), JSON.decode(r.event)]; });
}

function sorted(obj) {
    var out = {};
    Object.keys(obj).sort().forEach(function (k) { out[k] = obj[k]; });
    return out;
}

function pick(stats, keys) {
    var out = {};
    keys.forEach(function (k) { out[k] = stats[k]; });
    return out;
}

var AC = 'UPS.PowerSummary.PresentStatus.ACPresent';

test('the test runs where local days are not UTC days', function () {
    eq(new Date(local(2026, 1, 15)).getTimezoneOffset(), -60, 'TZ=Europe/Paris in the environment');
    eq(local(2026, 3, 30) - local(2026, 3, 29), 23 * 3600000, 'a 23-hour day');
});

test('a power failure from 10:00:00 to 10:05:30 adds 330 s on battery; alarms count by level and by value', function () {
    fresh();
    alarm(local(2026, 6, 10, 10, 0, 0), 'UPS1', AC, 0, 3);
    alarm(local(2026, 6, 10, 10, 5, 30), 'UPS1', AC, 1, 1);
    alarm(local(2026, 6, 10, 10, 6, 0), 'UPS1', 'UPS.PowerSummary.PresentStatus.Overload', 1, 2);
    now = local(2026, 6, 10, 10, 10, 0);
    var mark = NodeManager.eventList.length;
    eq(LogManager.treatNodesStats(), 3, 'entries taken');
    var rows = saved('UPS1');
    eq(rows.length, 1);
    eq(sorted(rows[0][1]), sorted({ 'Stats.AlarmCount.3': 1, 'Stats.UPS.PowerSummary.PresentStatus.ACPresent/0': 1,
                                    'Stats.AlarmCount.1': 1, 'Stats.PowerLostTime': 330, 'Stats.AlarmCount.2': 1,
                                    'Stats.UPS.PowerSummary.PresentStatus.Overload/1': 1,
                                    'Data.ActivePowerMeasureDate': local(2026, 6, 10, 10, 10, 0),
                                    // Time without a power reading counts, with no energy.
                                    'Data.ActiveConsumptionTime': 600000, 'Stats.AverageActivePower': 0 }));
    eq(rows[0][0], new Date(local(2026, 6, 10, 10, 6, 0)).format(), 'dated with the last entry counted');
    eq(NodeManager.eventList.slice(mark).map(function (e) { return [e.type, e.level, e.nodeID]; }), [[2, 0, 'UPS1']],
       'one change notice for the run');
    eq(LogManager.treatNodesStats(), 0, 'nothing counted twice');
    eq(saved('UPS1')[0][1]['Stats.AlarmCount.3'], 1);
    // A later start reads the same state back.
    restart();
    eq(new Date(LogManager.lastDate).format(), new Date(local(2026, 6, 10, 10, 6, 0)).format());
    eq(LogManager.nodeStats.UPS1.stats['Stats.PowerLostTime'], 330);
    alarm(local(2026, 6, 10, 11, 0, 0), 'UPS1', AC, 0, 3);
    alarm(local(2026, 6, 10, 11, 0, 10), 'UPS1', AC, 1, 1);
    now = local(2026, 6, 10, 11, 1, 0);
    LogManager.treatNodesStats();
    eq(pick(saved('UPS1')[0][1], ['Stats.PowerLostTime', 'Stats.AlarmCount.3']),
       { 'Stats.PowerLostTime': 340, 'Stats.AlarmCount.3': 2 }, 'the same day goes on in its row');
    eq(saved('UPS1').length, 1);
});

test('an alarm at 23:59:50 and a measure at 00:00:10: the day closes at 23:59:59.999, energy restarts at midnight', function () {
    fresh();
    power(local(2026, 1, 20, 23, 0, 0), 'UPS1', 100);
    alarm(local(2026, 1, 20, 23, 59, 50), 'UPS1', 'UPS.PowerSummary.PresentStatus.Overload', 1, 2);
    power(local(2026, 1, 21, 0, 0, 10), 'UPS1', 200);
    now = local(2026, 1, 21, 0, 1, 10);
    eq(LogManager.treatNodesStats(), 3);
    var rows = saved('UPS1');
    eq(rows.map(function (r) { return r[0]; }), ['2026/01/20-23:59:59.999', '2026/01/21-00:00:10.000']);
    eq(pick(rows[0][1], ['Stats.ActiveConsumption', 'Stats.AverageActivePower', 'Data.ActiveConsumptionTime',
                         'Stats.AlarmCount.2']),
       { 'Stats.ActiveConsumption': 360000, 'Stats.AverageActivePower': 100, 'Data.ActiveConsumptionTime': 3600000,
         'Stats.AlarmCount.2': 1 }, 'one hour at 100 W');
    eq(pick(rows[1][1], ['Stats.ActiveConsumption', 'Stats.AverageActivePower', 'Data.ActiveConsumptionTime',
                         'Data.ActivePowerMeasure', 'Stats.AlarmCount.2']),
       { 'Stats.ActiveConsumption': 13000, 'Stats.AverageActivePower': 186, 'Data.ActiveConsumptionTime': 70000,
         'Data.ActivePowerMeasure': 200, 'Stats.AlarmCount.2': undefined },
       '10 s at 100 W from midnight, then 60 s at 200 W up to now');
    var ids = DB.query("SELECT logID FROM logs WHERE type=2 AND module='UPS1';");
    check(ids[0].logID != ids[1].logID, 'one row per day');
    var marker = DB.query("SELECT date FROM logs WHERE module='GlobalStats';");
    eq(marker.length, 1);
    eq(Number(marker[0].date), local(2026, 1, 21, 0, 0, 10), 'marker at the last entry');
});

test('a day of 23 hours (summer time) holds 23 hours of energy; a quiet day still gets its row', function () {
    fresh();
    power(local(2026, 3, 28, 23, 0, 0), 'UPS1', 100);
    power(local(2026, 3, 30, 0, 30, 0), 'UPS1', 100);
    now = local(2026, 3, 30, 0, 30, 0);
    LogManager.treatNodesStats();
    var rows = saved('UPS1');
    eq(rows.map(function (r) { return r[0]; }),
       ['2026/03/28-23:59:59.999', '2026/03/29-23:59:59.999', '2026/03/30-00:30:00.000']);
    eq(pick(rows[1][1], ['Stats.ActiveConsumption', 'Data.ActiveConsumptionTime']),
       { 'Stats.ActiveConsumption': 100 * 23 * 3600, 'Data.ActiveConsumptionTime': 23 * 3600000 });
    eq(rows[2][1]['Stats.ActiveConsumption'], 100 * 1800);
});

test('after weeks of silence the old day closes and counting resumes on the new day, with no rows between', function () {
    fresh();
    power(1000, 'OLD', 100);
    power(local(2026, 4, 1, 12, 0, 0), 'OLD', 100);
    power(local(2026, 4, 1, 13, 0, 0), 'OLD', 50);
    now = local(2026, 4, 1, 13, 0, 0);
    eq(LogManager.treatNodesStats(), 3);
    var rows = saved('OLD');
    eq(rows.map(function (r) { return r[0]; }), [new Date(nextDay(1000) - 1).format(), '2026/04/01-13:00:00.000']);
    eq(pick(rows[1][1], ['Stats.ActiveConsumption', 'Data.ActiveConsumptionTime']),
       { 'Stats.ActiveConsumption': 100 * 3600, 'Data.ActiveConsumptionTime': 3600000 });
});

function nextDay(date) {
    var d = new Date(date);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
}

// Power every 10 s with a changing value, from 08:00 on.
function measures(node, n) {
    for (var i = 0; i < n; i++) power(local(2026, 5, 5, 8, 0, 0) + i * 10000, node, 100 + (i % 7) * 10);
}

test('ten thousand measures and no log row are taken in one run; a smaller batch reaches the same figures', function () {
    fresh();
    mainCfg.set('logManager.statsBatch', 30000);
    measures('UPS1', 10000);
    now = local(2026, 5, 5, 8, 0, 0) + 10000 * 10000;
    eq(LogManager.treatNodesStats(), 10000);
    var whole = saved('UPS1');

    fresh();
    mainCfg.set('logManager.statsBatch', 3000);
    measures('UPS1', 10000);
    var runs = [];
    for (var k = 0; k < 5; k++) runs.push(LogManager.treatNodesStats());
    eq(runs, [3000, 3000, 3000, 1000, 0], 'a full batch ends the run at its end');
    eq(saved('UPS1'), whole, 'no time counted twice across runs');
    mainCfg.set('logManager.statsBatch', 30000);
});

test('reading statistics: per day summed over nodes, the sum over days, and the statistics export', function () {
    fresh();
    alarm(local(2026, 2, 3, 9, 0, 0), 'UPS1', AC, 0, 3);
    alarm(local(2026, 2, 3, 9, 1, 0), 'UPS1', AC, 1, 1);
    alarm(local(2026, 2, 3, 9, 2, 0), 'UPS2', AC, 0, 3);
    power(local(2026, 2, 3, 9, 2, 0), 'UPS2', 2000);
    alarm(local(2026, 2, 4, 9, 2, 0), 'UPS2', AC, 1, 1);
    alarm(local(2026, 2, 4, 10, 0, 0), 'UPS2', 'System.CommunicationLost', 1, 4);
    now = local(2026, 2, 4, 10, 0, 0);
    LogManager.treatNodesStats();
    var cal = LogManager.getNodesStats(['UPS1', 'UPS2'], local(2026, 2, 1), local(2026, 2, 28), 'calendar');
    eq(cal.map(function (d) { return d.fdate; }), ['2026/02/03-23:59:59.999', '2026/02/04-10:00:00.000']);
    eq(pick(cal[0].stats, ['Stats.AlarmCount.3', 'Stats.PowerLostTime', 'Stats.ActiveConsumption']),
       { 'Stats.AlarmCount.3': 2, 'Stats.PowerLostTime': 60, 'Stats.ActiveConsumption': 2000 * (15 * 3600 - 120) });
    var sum = LogManager.getNodesStats('["UPS1","UPS2"]', local(2026, 2, 1), local(2026, 2, 28), 'sum');
    eq(pick(sum[0].stats, ['Stats.PowerLostTime', 'Stats.AlarmCount.4', 'Stats.System.CommunicationLost/1']),
       { 'Stats.PowerLostTime': 60 + 86400, 'Stats.AlarmCount.4': 1, 'Stats.System.CommunicationLost/1': 1 });
    eq(LogManager.getNodesStats(['UPS1'], local(2026, 2, 4), local(2026, 2, 28), 'calendar'), [], 'UPS1 had no 4th');
    eq([LogManager.getNodesStats('UPS1', 0, 0, 'sum'), LogManager.getNodesStats(['UPS1'], 'x', 0, 'sum'),
        LogManager.getNodesStats(['UPS1'], 0, 0, 'daily')], [null, null, null]);
    eq(LogManager.getNodesStats(['UPS1'], -1, -1, 'calendar').length, 1, 'default period: the year up to today');

    var csv = LogManager.exportStatistics({ nodeIDList: ['UPS1', 'UPS2'], from: local(2026, 2, 1), to: local(2026, 2, 28) });
    var lines = csv.split('\r\n');
    eq(lines.slice(2, 5), ['"",""', '"Node list","UPS1\', \'UPS2"', '"",""']);
    eq(lines[0], '"From","' + L10N.format(local(2026, 2, 1), '{shortDate} - {time}') + '"', 'the locale format');
    eq(lines.slice(5), ['"Active energy consumption","' + Math.round(2000 * (15 * 3600 - 120 + 10 * 3600) / 36000) / 100 +
                        ' kW.h"',
                        '"Average active power","' + (sum[0].stats['Stats.AverageActivePower'] / 1000).toFixed(3) + ' kW"',
                        '"Power failures","2"', '"Time on battery","24 h 01 min 00 s"', '"Communication losses","1"', '']);
    eq(LogManager.exportStatistics({ nodeIDList: ['UPS1'], from: 'x', to: 1 }), '');
});

done();
