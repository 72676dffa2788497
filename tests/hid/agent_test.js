// HID UPSs on a running agent: the simulated UPS HU0001 on emulated USB and
// HL0002 on the serial HID link (hid_ups_sim sets HID_SIM_CONTROL and
// HID_SIM_LOG). The start-up scans must find both by themselves.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/run.js');
System.createThread('run();');

var kUSB = 'HU0001', kLink = 'HL0002';
var kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) System.sleep(20);
    return cond();
}
function value(id, object) {
    var node = NodeManager.getById(id);
    return node ? node.status[object] : undefined;
}
function order(line) {
    File.put(envp.HID_SIM_CONTROL, line + '\n');
}
function simLog() {
    return String(File.get(envp.HID_SIM_LOG));
}
function written(mark, device) {
    var re = new RegExp('^' + device + ' W (.*)$');
    return simLog().substr(mark).split('\n').map(function (l) { var m = re.exec(l); return m && m[1]; })
        .filter(function (w) { return w; });
}
// A node task, as the shutdown manager queues its switch-off.
function shutoff(id, config) {
    var node = NodeManager.getById(id), result = { done: false };
    NodeManager.addNodeTask({ node: node, name: 'shutoff', action: function (n) {
        result.value = n.driver.shutoff(n, config);
        result.done = true;
    } });
    waitFor(function () { return result.done; }, 20000);
    return result.value;
}

test('the start-up scans create both nodes, named by serial number, with live status', function () {
    check(waitFor(function () {
        return value(kUSB, kAC) === 1 && value(kLink, kAC) === 1 && value(kUSB, 'System.Status') === 1 &&
               value(kLink, 'System.Status') === 1;
    }, 60000), 'nodes ' + JSON.stringify(NodeManager.getAllNodeID()));
    eq([NodeManager.getById(kUSB).nodeClass, NodeManager.getById(kLink).nodeClass], ['ups_varn', 'ups_varn']);
    eq([value(kUSB, 'System.Mode'), value(kLink, 'System.Mode')], ['HID_USB', 'HIDSER']);
    eq(value(kUSB, 'System.Name'), 'Sim HID UPS 1500 RT');
    eq(value(kLink, 'System.CommunicationDescription'), 'RS-232 device');
    check(waitFor(function () { return value(kUSB, 'System.SerialNumber') === kUSB; }, 20000), 'serial number');
});

test('a mains cut shows ACPresent 0 on both nodes at once, at level 2', function () {
    var mark = simLog().length;
    order('mains 0');
    check(waitFor(function () { return value(kUSB, kAC) === 0 && value(kLink, kAC) === 0; }, 5000), 'seen');
    var cut = Number(/usb C mains 0 (\d+)/.exec(simLog().substr(mark))[1]);
    var seen = NodeManager.eventList.filter(function (e) { return e.object === kAC && e.value === 0 && e.date >= cut; });
    eq(seen.map(function (e) { return e.level; }), [2, 2]);
    System.print(S('  mains cut seen after {0}', seen.map(function (e) { return e.nodeID + ' ' + (e.date - cut) + ' ms'; }).join(', ')));
    order('mains 1');
    check(waitFor(function () { return value(kUSB, kAC) === 1 && value(kLink, kAC) === 1; }, 5000), 'back');
});

test('a switch-off of segment 1 writes the shutdown delay and a start-up delay 10 s longer', function () {
    var mark = simLog().length;
    eq(shutoff(kUSB, { loadSegment: 1, shutdownDuration: 60 }), true);
    eq(written(mark, 'usb'), ['UPS.PowerSummary.DelayBeforeShutdown 60', 'UPS.PowerSummary.DelayBeforeStartup 70']);
    check(waitFor(function () { return value(kUSB, 'UPS.PowerSummary.PresentStatus.ShutdownImminent') === 1; }, 5000),
          'the UPS counts down');
    var node = NodeManager.getById(kUSB);
    eq(node.driver.setObject(node, 'UPS.PowerSummary.DelayBeforeShutdown', -1), true, 'cancelled');
    eq(node.driver.setObject(node, 'UPS.PowerSummary.DelayBeforeStartup', -1), true);
});

test('segment 2 restarts only once the mains are back and its countdown is over', function () {
    var mark = simLog().length;
    eq(shutoff(kLink, { loadSegment: 2, shutdownDuration: 2 }), true);
    order('link mains 0');
    check(waitFor(function () { return value(kLink, 'UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff') === 0; },
                  15000), 'outlet 2 off');
    System.sleep(13000); // past the restart task's first run (2 + 10 s)
    eq(written(mark, 'link'), ['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown 2'], 'no mains: no restart');
    order('link mains 1');
    check(waitFor(function () { return written(mark, 'link').length == 2; }, 15000), 'restart written');
    eq(written(mark, 'link')[1], 'UPS.OutletSystem.Outlet[2].DelayBeforeStartup 3');
    check(waitFor(function () { return value(kLink, 'UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff') === 1; },
                  15000), 'outlet 2 back');
});

test('unplugged, each UPS loses communication at the limit; plugged back, re-enumeration recovers it', function () {
    var ids = [[kUSB, 'usb'], [kLink, 'link']];
    for (var i = 0; i < ids.length; i++) {
        var id = ids[i][0], start = new Date().getTime();
        order(ids[i][1] + ' fault unplug');
        check(waitFor(function () { return value(id, 'System.CommunicationLost') === 1; }, 40000), id + ' lost');
        check(new Date().getTime() - start > 4000, id + ': not before the limit');
        eq(value(id, 'System.Status'), 4);
        order(ids[i][1] + ' fault none');
        check(waitFor(function () { return value(id, 'System.CommunicationLost') === 0; }, 40000), id + ' back');
        order(ids[i][1] + ' mains 0');
        check(waitFor(function () { return value(id, kAC) === 0; }, 10000), id + ' live again');
        order(ids[i][1] + ' mains 1');
        check(waitFor(function () { return value(id, kAC) === 1; }, 10000), id + ' mains back');
    }
});

done();
