// The simulated UPS on a running agent, started the way `kestun -start`
// starts it, in an application folder of its own. KESTUN_PHASE "first"
// drives the control file through a mains cut, a silent device, garbage and
// a switch-off order, and leaves an alarm and a password behind; "restart"
// starts again on the same database and checks that they come back without
// firing anything.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/run.js');
System.createThread('run();');

var kID = 'SIM0001', kControl = 'configs/sim/' + kID + '.json';
var kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) System.sleep(20);
    return cond();
}
function sim() {
    return NodeManager.getById(kID);
}
function value(object) {
    var node = sim();
    return node ? node.status[object] : undefined;
}
function control(mains, load, fault) {
    File.put(kControl, JSON.stringify({ mains: mains, load: load, fault: fault }));
}
// Entries of the last-events list for the node since a date (the purge
// shifts the list's indexes).
function entries(mark, object) {
    return NodeManager.getEventList(mark - 1).filter(function (e) {
        return e.nodeID === kID && (object === undefined || e.object === object);
    });
}

if (envp.KESTUN_PHASE == 'first') {
    test('the seeded node answers with mains present and status OK', function () {
        // The first data read follows the identity read in the same task,
        // but this thread may look in between (the task reads its control
        // file): wait for the load too.
        check(waitFor(function () {
            return value(kAC) === 1 && value('System.Status') === 1 && value('System.PercentLoad') !== undefined;
        }, 10000), 'status ' + value('System.Status'));
        eq(sim().nodeClass, 'sim_ups');
        eq(value('System.SerialNumber'), '00000001');
        eq(value('System.Tag'), 'DEV,UPS,SDN,MNG,SIM');
        check(File.status(kControl), 'control file created with the defaults');
        eq(JSON.parse(File.get(kControl)), { mains: 1, load: 35, fault: 'none' });
        eq(value('System.PercentLoad'), 35);
    });

    test('a mains cut gives ACPresent 0 at level 2 and System.Status 2; restoring gives level 1', function () {
        var mark = new Date().getTime();
        control(0, 35, 'none');
        check(waitFor(function () { return value(kAC) === 0; }, 5000), 'ACPresent 0');
        var cut = entries(mark, kAC);
        eq(cut.length, 1);
        eq(cut[0].level, 2);
        eq(value('System.Status'), 2);
        eq(value('UPS.PowerSummary.PresentStatus.Discharging'), 1);
        mark = new Date().getTime();
        control(1, 35, 'none');
        check(waitFor(function () { return value(kAC) === 1; }, 5000), 'ACPresent 1');
        eq(entries(mark, kAC)[0].level, 1);
        eq(value('System.Status'), 1);
    });

    test('a silent device loses communication after the grace period and recovers', function () {
        var mark = new Date().getTime(), start = mark;
        control(1, 35, 'silent');
        check(waitFor(function () { return value('System.CommunicationLost') === 1; }, 15000), 'lost');
        check(new Date().getTime() - start > 2000, 'not before the grace period');
        eq(value('System.Status'), 4);
        eq(sim().data.lastError.error, 'No answer');
        control(1, 35, 'none');
        check(waitFor(function () { return value('System.CommunicationLost') === 0; }, 15000), 'back');
        var back = entries(mark, 'System.CommunicationLost');
        eq(back[back.length - 1].level, 1);
        eq(value('System.Status'), 1);
    });

    test('garbage fails the step with the reader\'s error, and the next good answer clears it', function () {
        control(1, 35, 'garbage');
        check(waitFor(function () { return sim().data.lastError; }, 5000), 'failed');
        check(/parseLiteral/.test(sim().data.lastError.error), sim().data.lastError.error);
        control(1, 35, 'none');
        check(waitFor(function () { return sim().data.lastError === false; }, 5000), 'cleared');
    });

    test('the switch-off order counts the delay down, cuts the output until mains come back', function () {
        control(0, 35, 'none');
        check(waitFor(function () { return value(kAC) === 0; }, 5000));
        var mark = new Date().getTime();
        NodeManager.addNodeTask({ node: sim(), actionName: 'shutoff', args: { loadSegment: 1, shutdownDuration: 3 } });
        check(waitFor(function () { return value('UPS.PowerSummary.PresentStatus.Good') === 0; }, 10000), 'cut');
        var counts = entries(mark, 'UPS.PowerSummary.DelayBeforeShutdown').map(function (e) { return e.value; });
        check(counts.length >= 3 && counts[0] === 3, 'countdown ' + counts);
        for (var i = 1; i < counts.length - 1; i++) check(counts[i] < counts[i - 1] && counts[i] >= 0, 'countdown ' + counts);
        eq(counts[counts.length - 1], -1, 'no countdown after the cut');
        eq(value('System.PercentLoad'), 0);
        eq(value('UPS.PowerConverter.Output.Voltage'), 0);
        eq(value('UPS.OutletSystem.Outlet[1].PresentStatus.SwitchOnOff'), 0);
        eq(value('System.Status'), 3);
        control(1, 35, 'none');
        // Good and the load come in one publish, which this thread may see half of.
        check(waitFor(function () {
            return value('UPS.PowerSummary.PresentStatus.Good') === 1 && value('System.PercentLoad') === 35;
        }, 5000), 'back on, load ' + value('System.PercentLoad'));
    });

    test('an alarm and a password are left for the restart', function () {
        NodeManager.set(kID, 'System.Password', '0123');
        control(0, 35, 'none');
        check(waitFor(function () { return value(kAC) === 0; }, 5000));
        stop();
    });
} else {
    test('a restart restores the node, its alarm and its password without firing events again', function () {
        check(waitFor(function () { return sim() && sim().state; }, 10000), 'node running');
        eq(NodeManager.getAllNodeID(), [kID]);
        eq(sim().event[kAC].level, 2, 'alarm restored');
        eq(value('System.Password'), '0123');
        eq(value('System.Status'), 2);
        // Several polls of the unchanged device.
        var polls = sim().data.pollingRate * 4;
        System.sleep(polls);
        var raised = entries(0).filter(function (e) { return e.level > 0 || e.object == kAC; });
        eq(raised, [], 'nothing fired again');
        eq(value(kAC), 0);
        eq(value('System.Status'), 2);
    });
}

done();
