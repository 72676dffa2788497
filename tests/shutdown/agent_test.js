// The shutdown sequence on a running agent, started the way `kestun -start`
// starts it: the seeded simulated UPS becomes the power source, a mains cut
// in its control file runs the countdown to the switch-off order and the
// (recorded) host shutdown; mains back before zero cancel; a refused
// hibernation falls back to a forced shutdown; and without
// simulator.allowHostShutdown the script is never called.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/run.js');
System.createThread('run();');

var kID = 'SIM0001', kControl = 'configs/sim/' + kID + '.json';
var kCountdown = 'Local.RunTimeToShutdown', kDelay = 'UPS.PowerSummary.DelayBeforeShutdown';

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 50) System.sleep(50);
    return cond();
}
function sim() {
    return NodeManager.getById(kID);
}
function value(object) {
    var node = sim();
    return node ? node.status[object] : undefined;
}
function mains(on) {
    File.put(kControl, JSON.stringify({ mains: on, load: 35, fault: 'none' }));
}
// Values the node published for an object since a date, in order.
function published(mark, object) {
    return NodeManager.getEventList(mark - 1).filter(function (e) {
        return e.nodeID === kID && e.object === object;
    });
}
// The recorder's lines: the words it was called with and the "executed"
// rows on disk at that moment.
function calls() {
    if (!File.status(envp.KESTUN_SHUTDOWN_CALLS)) return [];
    return String(File.get(envp.KESTUN_SHUTDOWN_CALLS)).replace(/\n$/, '').split('\n');
}
function shutdownLogs(since) {
    return (DB.query(DB.format("SELECT module, level, event FROM logs WHERE date >= {0} AND module LIKE 'ShutdownManager/%' " +
                               'ORDER BY logID;', since)) || []).map(function (r) {
        return [String(r.module), Number(r.level), String(r.event)];
    });
}
// Mains back, the output on again and the sequence over. A switch-off
// order stays in force when mains come back, so its cut comes first.
function restore() {
    check(waitFor(function () { return value(kDelay) === -1; }, 10000), 'switch-off done');
    mains(1);
    check(waitFor(function () {
        return value('UPS.PowerSummary.PresentStatus.ACPresent') === 1 && value(kCountdown) === -1 &&
            value('UPS.PowerSummary.PresentStatus.Good') === 1 && value(kDelay) === -1;
    }, 15000), 'restored: ' + JSON.stringify([value('UPS.PowerSummary.PresentStatus.ACPresent'), value(kCountdown),
                                                 value('UPS.PowerSummary.PresentStatus.Good'), value(kDelay)]));
}

test('a fresh agent takes the seeded simulated UPS as its power source', function () {
    check(waitFor(function () { return ShutdownManager.powerSource === sim() && sim(); }, 10000), 'power source');
    eq(mainCfg.get('shutdownSettings.powerSource'), kID);
    check(NodeManager.hasTag(sim(), 'System.Tag', 'PWS'), 'PWS');
    check(waitFor(function () { return value(kCountdown) === -1; }, 10000), 'idle: ' + value(kCountdown));
});

test('mains cut: the countdown publishes, the UPS gets the switch-off with the duration, the script runs once', function () {
    var mark = new Date().getTime();
    mains(0);
    check(waitFor(function () { return calls().length > 0; }, 20000), 'the power script ran');
    var counts = published(mark, kCountdown).map(function (e) { return [e.value, e.level]; });
    eq(counts, [[10, 2], [0, 3]], 'published countdown');
    var delays = published(mark, kDelay).map(function (e) { return e.value; });
    check(delays.length && delays[0] >= 2 && delays[0] <= 3, 'switch-off countdown ' + delays);
    eq(value('UPS.PowerSummary.PresentStatus.ShutdownImminent'), 1);
    eq(ShutdownManager.shutdownState.shutdownCriterion, 'shutdownTimerDate');
    check(waitFor(function () { return value('UPS.PowerSummary.PresentStatus.Good') === 0; }, 10000), 'output cut');
    System.sleep(1500);
    eq(calls(), ['-shutdown -force rows=1'], 'called once, after its log row reached the disk');
    restore();
});

test('mains back before zero cancel the sequence: no order, no shutdown', function () {
    eq(ShutdownManager.setPowerSource({ shutdownTimer: 30 }), true);
    var mark = new Date().getTime();
    mains(0);
    check(waitFor(function () { return value(kCountdown) > 0; }, 15000), 'counting');
    mains(1);
    check(waitFor(function () { return value(kCountdown) === -1; }, 5000), 'ended');
    System.sleep(1500);
    eq(published(mark, kDelay), [], 'no switch-off order');
    eq(calls().length, 1);
    eq(ShutdownManager.shutdownState.shutdownInProgress, false);
});

test('a refused hibernation falls back to a forced shutdown, and both are logged', function () {
    eq(ShutdownManager.setPowerSource({ shutdownTimer: 10, shutdownType: 'hibernate' }), true);
    var since = new Date().getTime();
    mains(0);
    check(waitFor(function () { return calls().length >= 3; }, 25000), 'calls ' + calls());
    System.sleep(1000);
    eq(calls().slice(1), ['-hibernate rows=2', '-shutdown -force rows=3']);
    var rows = shutdownLogs(since);
    eq(rows.map(function (r) { return [r[0], r[1]]; }),
       [['ShutdownManager/shutdown', 1], ['ShutdownManager/shutdown/hibernate', 2], ['ShutdownManager/shutdown', 1]]);
    check(/Execute shutdown type: 'hibernate'/.test(rows[0][2]), rows[0][2]);
    check(/Unable to execute shutdown type 'hibernate', try standard shutdown/.test(rows[1][2]), rows[1][2]);
    check(/Execute shutdown type: 'shutdown'/.test(rows[2][2]) && /shutdownTimerDate/.test(rows[2][2]), rows[2][2]);
    restore();
});

test('without simulator.allowHostShutdown the UPS is still ordered off, and the shutdown is only logged', function () {
    mainCfg.set('simulator.allowHostShutdown', false);
    eq(ShutdownManager.setPowerSource({ shutdownType: 'shutdown' }), false);
    var mark = new Date().getTime();
    mains(0);
    check(waitFor(function () {
        return shutdownLogs(mark).some(function (r) { return /\/Log\/Shutdown\/Simulated/.test(r[2]); });
    }, 25000), 'logged');
    System.sleep(1000);
    eq(calls().length, 3, 'the script was not called');
    check(published(mark, kDelay).length > 0, 'switch-off ordered');
    restore();
});

stop();
done();
