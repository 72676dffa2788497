// The shutdown manager without a device: the criteria of the shutdown state
// as a table with injected dates, the countdown's publication steps and the
// launch through the periodic check with an injected clock, the switch-off
// delay's limits, the settings and the installer's hand-over file.
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'managers/shutdown_manager.js');

var dir = scratchDir('shutdown');
DB.file = dir + '/kestun.db';
DB.init();

var T = 1700000000;
var AC = 'UPS.PowerSummary.PresentStatus.ACPresent', RTE = 'UPS.PowerSummary.RunTimeToEmpty';
var CAP = 'UPS.PowerSummary.RemainingCapacity';

// A power source's status: on battery unless `mains` is given.
function onBattery(more) {
    var status = {};
    status[AC] = 0;
    for (var k in more) status[k] = more[k];
    return status;
}
function onMains(more) {
    var status = onBattery(more);
    status[AC] = 1;
    return status;
}
function config(more) {
    var c = { shutdownTimer: -1, shutdownDuration: 120, loadSegment: 1 };
    for (var k in more) c[k] = more[k];
    return c;
}
function compute(status, cfg, state, date) {
    state = state || {};
    state.date = date === undefined ? T : date;
    return ShutdownManager.computeShutdownState({ nodeID: 'PS', status: status }, cfg || config(), state);
}
function obj(pairs) {
    var o = {};
    for (var i = 0; i < pairs.length; i += 2) o[pairs[i]] = pairs[i + 1];
    return o;
}

// ---------------------------------------------------------------------------
// Criteria: status, settings, the criterion that wins and its delay.
var kCriteria = [
    ['run time less the shutdown duration', onBattery(obj([RTE, 600])), config(), 'shutdownDurationLimitDate', 480],
    ['the timer counts from the loss', onBattery(obj([RTE, 3600])), config({ shutdownTimer: 300 }), 'shutdownTimerDate', 300],
    ['low battery at once', onBattery(obj([RTE, 600, 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', 1])),
     config(), 'lowBatDate', 0],
    ['a tie goes to the earlier criterion: low battery before the duration limit',
     onBattery(obj([RTE, 120, 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', 1])), config(), 'lowBatDate', 0],
    ['a tie goes to the earlier criterion: the timer before the duration limit', onBattery(obj([RTE, 600])),
     config({ shutdownTimer: 480 }), 'shutdownTimerDate', 480],
    ['run time limit', onBattery(obj([RTE, 600, 'System.RunTimeToEmptyLimit', 300])), config(), 'runTimeToEmptyLimitDate', 300],
    ['remaining capacity limit', onBattery(obj([RTE, 1000, CAP, 50, 'System.RemainingCapacityLimit', 20])), config(),
     'remainingCapacityLimitDate', 600],
    ['an empty battery reaches the capacity limit at once', onBattery(obj([RTE, 500, CAP, 0, 'System.RemainingCapacityLimit', 10])),
     config(), 'remainingCapacityLimitDate', 0],
    ['a capacity limit of 180 is not a percentage and is ignored',
     onBattery(obj([RTE, 600, CAP, 100, 'System.RemainingCapacityLimit', 180])), config(), 'shutdownDurationLimitDate', 480],
    ['the device\'s run time to shutdown', onBattery(obj([RTE, 600, 'System.RunTimeToShutdown', 200])), config(),
     'runTimeToShutdownDate', 200],
    ['outlet run time to shutdown on segment 2', onBattery(obj([RTE, 600, 'System.Outlet[2].RunTimeToShutdown', 100])),
     config({ loadSegment: 2 }), 'outletRunTimeToShutdownDate', 100],
    ['outlet criteria are ignored on segment 1', onBattery(obj([RTE, 600, 'System.Outlet[2].RunTimeToShutdown', 100])),
     config(), 'shutdownDurationLimitDate', 480],
    ['outlet timer less the duration', onBattery(obj([RTE, 3600, 'UPS.OutletSystem.Outlet[2].ShutdownTimer', 400])),
     config({ loadSegment: 2 }), 'outletShutdownTimerDate', 280],
    ['outlet capacity limit less the duration',
     onBattery(obj([RTE, 1000, CAP, 50, 'UPS.OutletSystem.Outlet[3].RemainingCapacityLimit', 40])),
     config({ loadSegment: 3 }), 'outletRemainingCapacityLimitDate', 80],
    ['imminent shutdown on mains', onMains(obj([RTE, 600, 'UPS.PowerSummary.PresentStatus.ShutdownImminent', 1])), config(),
     'shutdownImminentDate', 0],
    ['the agent-level imminent flag first', onMains(obj(['System.PresentStatus.ShutdownImminent', 1])), config(),
     'shutdownImminentDate', 0],
    ['a device delay shorter than the duration launches at once', onBattery(obj([RTE, 3600, 'UPS.PowerSummary.DelayBeforeShutdown', 60])),
     config(), 'delayBeforeShutdownDate', 0],
    ['outlet device delay on segment 3', onBattery(obj([RTE, 3600, 'UPS.OutletSystem.Outlet[3].DelayBeforeShutdown', 150])),
     config({ loadSegment: 3 }), 'outletDelayBeforeShutdownDate', 30],
    ['the device delay may be left out', onBattery(obj([RTE, 600, 'UPS.PowerSummary.DelayBeforeShutdown', 130])),
     config({ disableDelayBeforeShutdown: true }), 'shutdownDurationLimitDate', 480],
    ['-1, text and absent values are not available', onBattery(obj([RTE, -1, 'System.RunTimeToShutdown', 'none'])), config(), '', -1]
];

test('each criterion gives its date; ties go by table order; unavailable inputs give none', function () {
    for (var i = 0; i < kCriteria.length; i++) {
        var c = kCriteria[i], s = compute(c[1], c[2]);
        eq([s.shutdownCriterion, s.shutdownDelay], [c[3], c[4]], c[0]);
        if (c[4] > 0) eq(s.shutdownDate, T + c[4], c[0] + ': date');
        else if (c[4] === 0) check(s.shutdownDate <= T, c[0] + ': date ' + s.shutdownDate);
        else eq(s.shutdownDate, undefined, c[0] + ': no date');
    }
});

test('no status gives no state', function () {
    eq(ShutdownManager.computeShutdownState({ nodeID: 'X' }, config()), undefined);
    eq(ShutdownManager.computeShutdownState('missing', config()), undefined);
});

test('on battery a date stays while its inputs stay, and moves when the run time changes', function () {
    var s = compute(onBattery(obj([RTE, 600])), config(), null, T);
    eq([s.shutdownDate, s.powerLostDate, s.shutdownInProgress], [T + 480, T, true]);
    compute(onBattery(obj([RTE, 600])), config(), s, T + 60);
    eq([s.shutdownDate, s.shutdownDelay, s.powerLostDate], [T + 480, 420, T]);
    compute(onBattery(obj([RTE, 500])), config(), s, T + 70);
    eq([s.shutdownDate, s.shutdownDelay], [T + 450, 380]);
});

test('on mains the estimate follows the clock and no sequence runs', function () {
    var s = compute(onMains(obj([RTE, 600])), config(), null, T);
    eq([s.shutdownInProgress, s.shutdownDelay, s.shutdownDate], [false, 480, T + 480]);
    compute(onMains(obj([RTE, 600])), config(), s, T + 100);
    eq([s.shutdownDelay, s.shutdownDate, s.powerLostDate], [480, T + 580, T + 100]);
});

test('a device countdown on mains: only the criteria that need no battery count once it runs', function () {
    var status = onMains(obj([RTE, 3600, 'UPS.PowerSummary.DelayBeforeShutdown', 200]));
    var s = compute(status, config({ shutdownTimer: 30 }), null, T);
    eq([s.shutdownCriterion, s.shutdownInProgress], ['shutdownTimerDate', false], 'first: an estimate');
    status['UPS.PowerSummary.DelayBeforeShutdown'] = 190;
    compute(status, config({ shutdownTimer: 30 }), s, T + 10);
    eq([s.shutdownCriterion, s.shutdownDelay, s.shutdownInProgress], ['delayBeforeShutdownDate', 70, true]);
});

test('communication lost during a countdown: it goes on towards the same date', function () {
    var s = compute(onBattery(obj([RTE, 600])), config(), null, T);
    var lost = onMains(obj([RTE, 9999, 'System.CommunicationLost', 1]));
    compute(lost, config(), s, T + 100);
    eq([s.comLost, s.shutdownInProgress, s.shutdownDate, s.shutdownDelay, s.shutdownCriterion],
       [1, true, T + 480, 380, 'shutdownDurationLimitDate']);
    lost['System.CommunicationLost'] = 0;
    compute(lost, config(), s, T + 110);
    eq([s.comLost, s.shutdownInProgress], [0, false], 'back: the new readings count');
});

// ---------------------------------------------------------------------------
// The periodic check with an injected clock, on a node of the registry.

var now = T * 1000;
ShutdownManager.clock = function () { return now; };
var psDriver = {
    id: 'psdriver', eventList: [], taskList: [],
    shutoff: function () { return true; }
};
NodeManager.driverList.psdriver = psDriver;
function powerSource(id, status) {
    var node = { nodeID: id, nodeClass: 'psdriver', status: status, event: {}, driver: psDriver, taskList: [],
                 data: { shutdownCapabilities: { shutoffAllowed: true, loadSegmentList: [1, 2, 3] } },
                 state: { managed: true, dataValid: true } };
    setOwn(NodeManager.nodeList, id, node);
    return node;
}
function useSource(node, cfg) {
    ShutdownManager.shutdownEnabled = true;
    ShutdownManager.powerSource = node;
    ShutdownManager.config = config(cfg || { shutoffControl: 1, shutdownType: 'shutdown',
                                             shutdownCriteria: ['#ShutdownReached'] });
    ShutdownManager.shutdownState = undefined;
    NodeManager.taskList.length = 0;
    node.taskList.length = 0;
}
function launches() {
    return NodeManager.taskList.filter(function (t) { return t.name == 'Shutdown task'; }).length;
}
// Checks every `step` s from the clock's time until `until`; answers the
// published values of "Local.RunTimeToShutdown" in order.
function run(node, until, step, each) {
    var seen = [];
    for (; now <= until * 1000; now += step * 1000) {
        if (each) each(now / 1000);
        ShutdownManager.checkShutdownCriteria();
        var v = node.status['Local.RunTimeToShutdown'];
        if (seen[seen.length - 1] !== v) seen.push(v);
    }
    return seen;
}

test('a mains cut with 600 s of run time: published at 60, 30 and 10-s steps, then launched once', function () {
    var node = powerSource('PS1', onBattery(obj([RTE, 600])));
    useSource(node);
    now = T * 1000;
    var seen = run(node, T + 500, 5);
    eq(seen, [480, 420, 360, 300, 240, 180, 150, 120, 90, 60, 50, 40, 30, 20, 10, 0]);
    eq(launches(), 1, 'one launch while the condition holds');
    eq(node.taskList.length, 1, 'one switch-off order');
    eq(node.taskList[0].args[1].loadSegment, 1);
    eq(node.taskList[0].args[1].shutdownDuration, 120);
    eq(ShutdownManager.shutdownState.shutdownCriterion, 'shutdownDurationLimitDate');
    var reset = NodeManager.taskList.filter(function (t) { return t.name == 'Reset Power Source'; });
    eq(reset.length, 1);
    check(Math.abs(reset[0].date - NodeManager.taskList[0].date - 55000) < 50, 'reset 60 s after the launch, shutdown after 5 s');
});

test('mains back during the countdown: -1 is published and nothing is launched', function () {
    var node = powerSource('PS2', onBattery(obj([RTE, 600])));
    useSource(node);
    now = T * 1000;
    var seen = run(node, T + 200, 5, function (t) { if (t == T + 100) node.status[AC] = 1; });
    eq(seen, [480, 420, -1]);
    eq([launches(), node.taskList.length], [0, 0]);
    eq(node.status['System.EstimatedRunTimeToShutdown'], 480, 'the estimate is still published');
});

test('communication lost during a countdown with "#CommunicationLost": launched at once, by that name', function () {
    var node = powerSource('PS3', onBattery(obj([RTE, 600])));
    useSource(node, { shutoffControl: 1, shutdownType: 'shutdown', shutdownCriteria: ['#ShutdownReached', '#CommunicationLost'] });
    now = T * 1000;
    run(node, T + 20, 5, function (t) { if (t == T + 20) node.status['System.CommunicationLost'] = 1; });
    eq(launches(), 1);
    eq(NodeManager.taskList[0].name, 'Shutdown task');
    eq(ShutdownManager.shutdownState.shutdownCriterion, 'CommunicationLost');
    eq(ShutdownManager.shutdownState.shutdownDelay, 460, 'the countdown itself went on');
});

test('invalid power source data mute the criteria', function () {
    var node = powerSource('PS4', onBattery(obj(['UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', 1])));
    node.state.dataValid = false;
    useSource(node);
    now = T * 1000;
    run(node, T + 30, 5);
    eq([launches(), node.status['Local.RunTimeToShutdown']], [0, undefined]);
});

test('back from hibernation: the state is emptied, the source re-read, no second launch', function () {
    var node = powerSource('PS5', onBattery(obj(['UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', 1])));
    useSource(node);
    now = T * 1000;
    run(node, T + 10, 5);
    eq(launches(), 1);
    now += 3600 * 1000;
    ShutdownManager.checkShutdownCriteria();
    eq([node.state.dataValid, node.state.reset, launches()], [false, true, 1]);
    eq(ShutdownManager.shutdownState.shutdownLaunched, false);
    check(ShutdownManager.shutdownState.powerLostDate === undefined, 'emptied');
});

test('no switch-off order without shutoffControl 1, or when the device allows none', function () {
    var node = powerSource('PS6', onBattery(obj(['UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', 1])));
    useSource(node, { shutoffControl: 0, shutdownType: 'shutdown', shutdownCriteria: ['#ShutdownReached'] });
    now = T * 1000;
    run(node, T + 5, 5);
    eq([launches(), node.taskList.length], [1, 0]);
    useSource(node);
    node.data.shutdownCapabilities.shutoffAllowed = false;
    eq(ShutdownManager.shutoffControl(), false);
});

test('the switch-off delay is whole seconds from 0 to 65535; not a number is refused', function () {
    var cases = [[120, 120], [12.7, 12], ['90', 90], [70000, 65535], [Infinity, 65535], [-5, 0], [NaN, null],
                 ['abc', null], ['', null], [undefined, null], [null, null], [true, null]];
    for (var i = 0; i < cases.length; i++)
        eq(ShutdownManager.switchOffDelay(cases[i][0]), cases[i][1], String(cases[i][0]));
    var node = powerSource('PS7', onBattery({}));
    useSource(node, { shutoffControl: 1, shutdownDuration: 'soon' });
    eq([ShutdownManager.shutoffControl(), node.taskList.length], [false, 0]);
    useSource(node, { shutoffControl: 1, shutdownDuration: 1e6, loadSegment: 2 });
    eq(ShutdownManager.shutoffControl(), true);
    eq([node.taskList[0].args[1].shutdownDuration, node.taskList[0].args[1].loadSegment], [65535, 2]);
});

test('an application fed by a known power source gets its estimated time to shutdown', function () {
    var ups = powerSource('PS8', onBattery(obj([RTE, 600])));
    NodeManager.createNode('APP1', 'psdriver', { 'System.Tag': 'APP', 'System.PowerSource': 'PS8', 'System.OutletGroup': 1,
                                             'System.ShutdownDuration': 100 });
    NodeManager.computePowerLinks();
    var app = NodeManager.getById('APP1'), link = NodeManager.getPowerLink('APP1');
    eq([app.status['System.EstimatedRunTimeToShutdown'], link.estimatedRunTimeToShutdown, app.status['System.RunTimeToEmpty']],
       [500, 500, 600]);
    eq(link.state, "PowerLink state: APP1/#1 / 'shutdownDurationLimitDate' -> 500 s");
    eq(app.shutdownState.shutdownDate, link.estimatedRunTimeToShutdownDate);
    NodeManager.deleteNode(['APP1', ups.nodeID]);
});

// ---------------------------------------------------------------------------
// Settings and the hand-over file

test('setPowerSource tags the source, stores numbers, and a deleted source is unset', function () {
    mainCfg = new Settings(dir + '/config.js', Scripts + 'configs/default_cfg.js');
    ShutdownManager.shutdownEnabled = false;
    NodeManager.taskList.length = 0;
    var a = NodeManager.createNode('UPSA', 'psdriver'), b = NodeManager.createNode('UPSB', 'psdriver');
    a.data = { shutdownCapabilities: { loadSegmentList: [2, 3] } };
    eq(ShutdownManager.setPowerSource({ powerSource: 'UPSA', shutdownTimer: 0, shutdownDuration: '180' }), true);
    eq(ShutdownManager.powerSource, a);
    check(NodeManager.hasTag(a, 'System.Tag', 'PWS'), 'PWS');
    var cfg = mainCfg.get('shutdownSettings');
    eq([cfg.powerSource, cfg.shutdownTimer, cfg.shutdownDuration, cfg.loadSegment], ['UPSA', -1, 180, 2]);
    eq(NodeManager.taskList.filter(function (t) { return t.taskID == 'checkShutdownCriteriaTask'; }).length, 1);
    eq(ShutdownManager.setPowerSource({ shutdownDuration: 'long' }), true);
    eq(mainCfg.get('shutdownSettings.shutdownDuration'), 180, 'a value that is not a number is not stored');
    eq(ShutdownManager.setPowerSource({ powerSource: 'UPSB' }), true);
    check(!NodeManager.hasTag(a, 'System.Tag', 'PWS') && NodeManager.hasTag(b, 'System.Tag', 'PWS'), 'moved');
    eq(NodeManager.taskList.filter(function (t) { return t.taskID == 'checkShutdownCriteriaTask'; }).length, 1);
    NodeManager.deleteNode('UPSB');
    eq([mainCfg.get('shutdownSettings.powerSource'), ShutdownManager.powerSource], ['', undefined]);
    eq(ShutdownManager.setPowerSource({ activateModule: false }), false);
    eq([ShutdownManager.shutdownEnabled, readLiteralFile(dir + '/config.js').modules.Shutdown.enabled], [false, false]);
    NodeManager.deleteNode('UPSA');
});

test('the hand-over file is read as data, keeps only its fields, and is deleted at once', function () {
    var path = dir + '/powersource.cfg';
    ShutdownManager.handOverFile = path;
    File.put(path, "({'powerSource': \"10.0.0.5\", 'login': \"admin\", 'password': \"s3cret\", 'loadSegment': \"2\", " +
                   "'shutdownDuration': \"180\", 'shutoffControl': \"0\", 'other': \"x\"})");
    eq(ShutdownManager.readHandOver(), { powerSource: '10.0.0.5', login: 'admin', password: 's3cret', loadSegment: '2',
                                         shutdownDuration: '180', shutoffControl: '0' });
    check(!File.status(path), 'deleted');
    var ran = false;
    global.handOverRan = function () { ran = true; };
    File.put(path, "({'powerSource': handOverRan()})");
    eq(ShutdownManager.readHandOver(), null, 'code is not data');
    check(!ran && !File.status(path), 'not run, deleted');
    eq(ShutdownManager.readHandOver(), null, 'no file');
});

done();
