// A UPS of the local protocol on a running agent, through the simulator in
// tests/peers/ostra on a pseudo-terminal (OSTRA_WORK holds its control and
// record files). The start-up serial scan must find it by itself.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/run.js');

var kWork = envp.OSTRA_WORK, kID = 'SIM0042';
var kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';
var control = { mains: 1, load: 40, fault: 'none' };

// Calls of log() and of the scan, seen from outside.
var logged = [], scans = 0;
var realLog = log;
log = function (config) {
    logged.push(config);
    return realLog(config);
};

System.createThread('run();');

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) System.sleep(20);
    return cond();
}
function ups() {
    return NodeManager.getById(kID);
}
function value(object) {
    var node = ups();
    return node ? node.status[object] : undefined;
}
function recordText() {
    var path = kWork + '/record.txt';
    return File.status(path) ? String(File.get(path)) : '';
}
function setControl(changes) {
    for (var k in changes) control[k] = changes[k];
    control.seq = (control.seq || 0) + 1;
    File.put(kWork + '/control.json.new', JSON.stringify(control));
    System.exec('/bin/mv ' + kWork + '/control.json.new ' + kWork + '/control.json', '.', true, true);
    // Until the simulator has read it.
    var mark = 'control ' + control.seq + '\n';
    for (var t = 0; t < 5000 && recordText().indexOf(mark) < 0; t += 10) System.sleep(10);
}
function recorded() {
    return String(File.get(kWork + '/record.txt'));
}
function entries(mark, object) {
    return NodeManager.getEventList(mark - 1).filter(function (e) {
        return e.nodeID === kID && e.object === object;
    });
}
// A driver order runs under the node's lock, as a node task does.
function order(config) {
    var node = ups();
    System.lockMutex(node.lock, -1);
    try {
        return node.driver.shutoff(node, config);
    } finally {
        System.unlockMutex(node.lock);
    }
}

// The first product-information step makes a new DEV node managed, which
// resets its link: the UPS is enumerated once more, some 20 s.
test('the start-up serial scan creates the node named by the serial number', function () {
    check(waitFor(function () { return ups() && value('System.Status') === 1 && value(kAC) === 1; }, 45000),
          'node ' + (ups() ? JSON.stringify([value('System.Status'), value(kAC), ups().state]) : 'absent'));
    eq(ups().nodeClass, 'ups_ostra');
    eq(value('System.SerialNumber'), kID);
    eq(value('System.Description'), 'OSTRA SIM 1500');
    eq(value('System.CommunicationDescription'), 'RS-232 device');
    eq(value('System.Mode'), 'OSTRA_SERIAL');
    eq(value('System.Tag'), 'DEV,UPS,SDN,MNG');
    eq(NodeManager.serialLink.deviceList[kWork + '/ttyOSTRA'].serialSetup.baudRate, 9600, 'speed found by probing');
});

test('meters, alarms and outlets follow the UPS', function () {
    check(waitFor(function () { return value('System.PercentLoad') === 40; }, 10000), 'load ' + value('System.PercentLoad'));
    eq(value('System.ActivePower'), 420);
    eq(value('UPS.PowerConverter.Output.Voltage'), 230);
    eq(value('UPS.PowerSummary.Temperature'), 297, '24.5 degrees');
    eq(value('UPS.BatterySystem.Battery.Temperature'), 298, '25.6 degrees');
    eq(value('System.RunTimeToEmptyLimit'), 180, 'three minutes');
    check(!hasOwn(ups().status, 'System.RemainingCapacityLimit'), 'no percentage from a limit in minutes');
    check(waitFor(function () { return value('UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff') === 1; }, 35000));
    eq(value('UPS.PowerSummary.PresentStatus.Good'), 1);
    eq(value('UPS.PowerSummary.DelayBeforeShutdown'), -1);
    eq(ups().data.shutdownCapabilities.loadSegmentList, [1, 2, 3]);
});

test('a mains cut shows ACPresent 0 at level 2 within about a second', function () {
    var mark = new Date().getTime();
    setControl({ mains: 0 });
    check(waitFor(function () { return value(kAC) === 0; }, 3000), 'ACPresent 0');
    var cut = entries(mark, kAC);
    eq(cut.length, 1);
    eq(cut[0].level, 2);
    eq(value('System.Status'), 2);
    mark = new Date().getTime();
    setControl({ mains: 1 });
    check(waitFor(function () { return value(kAC) === 1; }, 3000), 'ACPresent 1');
    eq(entries(mark, kAC)[0].level, 1);
});

test('the switch-off order sends the delay per segment, and an adjusted delay is the one published', function () {
    var cases = [
        // config, command bytes the UPS reads, object, value published
        [{ shutdownDuration: 300, loadSegment: 1 }, 'cmd 8A 2C 01', 'UPS.PowerSummary.DelayBeforeShutdown', 300],
        [{ shutdownDuration: 300, loadSegment: 3 }, 'cmd 8A 2C 01 02', 'UPS.OutletSystem.Outlet[3].DelayBeforeShutdown', 300],
        [{ shutdownDuration: 70000, loadSegment: 2 }, 'cmd 8A FF FF 01', 'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', 32767]
    ];
    for (var i = 0; i < cases.length; i++) {
        var c = cases[i];
        eq(order(c[0]), true, 'accepted ' + c[1]);
        var lines = recorded().split('\n');
        check(lines.indexOf(c[1]) >= 0, c[1] + ' in ' + lines.slice(-4));
        check(lines.indexOf('cmd 5A 4B 53 A5') >= 0, 'authorisation frame first');
        eq(value(c[2]), c[3], c[2]);
    }
    eq(order({ shutdownDuration: 'soon', loadSegment: 1 }), false, 'no number, no order');
});

test('a refused switch-off returns false and logs the failure', function () {
    setControl({ refuseShutoff: true });
    System.sleep(200);
    logged = [];
    eq(order({ shutdownDuration: 120, loadSegment: 1 }), false);
    var failures = logged.filter(function (l) { return l.log == '/Log/Shutoff/Failure'; });
    eq(failures.length, 1);
    eq(failures[0].module, 'ups_ostra/shutoff');
    eq(failures[0].level, 2);
    eq(failures[0].msg, 'Unable to shutoff UPS, bad response from UPS');
    setControl({ refuseShutoff: false });
});

test('a pulled cable gives rescans and communication loss; plugging it back recovers', function () {
    var realScan = ScanManager.scanSerial;
    ScanManager.scanSerial = function (cfg) {
        scans++;
        return realScan(cfg);
    };
    var start = new Date().getTime();
    setControl({ fault: 'unplug' });
    check(waitFor(function () { return value('System.CommunicationLost') === 1; }, 15000), 'lost');
    check(new Date().getTime() - start > 2000, 'not before the grace period');
    eq(value('System.Status'), 4);
    check(waitFor(function () { return scans >= 2; }, 15000), 'rescans ' + scans);
    setControl({ fault: 'none' });
    check(waitFor(function () { return value('System.CommunicationLost') === 0; }, 40000), 'back');
    check(waitFor(function () { return value(kAC) === 1 && value('System.Status') === 1; }, 5000), 'status ' + value('System.Status'));
    ScanManager.scanSerial = realScan;
});

test('wrong authorisation bytes are refused by the UPS and the scan reports no answer', function () {
    mainCfg.set('ostra.authorisation', '01020304');
    setControl({ fault: 'unplug' });
    check(waitFor(function () { return value('System.CommunicationLost') === 1; }, 15000), 'lost');
    setControl({ fault: 'none' });
    var report = null;
    waitFor(function () {
        logged = [];
        ScanManager.scanSerial({ mode: 'SERIAL', verbose: true });
        var r = logged.filter(function (l) { return l.module == 'serialScan'; });
        report = r.length ? r[0] : null;
        return report !== null && /No response/.test(report.msg);
    }, 30000);
    check(report, 'a scan report');
    check(/ttyOSTRA: No response/.test(report.msg), report.msg);
    check(/auth refused/.test(recorded()), 'the UPS saw the wrong bytes');
    eq(value('System.CommunicationLost'), 1);
    stop();
});

done();
