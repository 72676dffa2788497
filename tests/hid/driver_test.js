// The HID UPS driver on the node manager, against the simulated UPS over
// the serial HID link (run by hid_ups_sim --link HL0002). The test plays
// discovery's part with the HID probe: port probed at 2400 baud, device
// opened, record put in the serial device list.
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/core/serial.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'managers/log_manager.js');
include(envp.KESTUN_TESTS + '/hid/hid_fixtures.js');

var dir = scratchDir('hiddriver');
DB.file = dir + '/kestun.db';
DB.init();
mainCfg = new Settings(dir + '/config.js', 'scripts/configs/default_cfg.js');
var kID = 'HL0002', kPort = envp.HID_SIM_PTY;

function order(line) {
    File.put(envp.HID_SIM_CONTROL, line + '\n');
    System.sleep(100);
}
function writes(mark) {
    return String(File.get(envp.HID_SIM_LOG)).substr(mark).split('\n').filter(function (l) {
        return / W /.test(l);
    }).map(function (l) { return l.replace(/^link W /, ''); });
}
function logMark() {
    return String(File.get(envp.HID_SIM_LOG)).length;
}
function discover() {
    include('scripts/libs/hid_scan.js');
    var device = { fileName: kPort, serialSetup: { port: kPort, baudRate: 2400, byteSize: 8 }, serialLink: new Serial() };
    check(device.serialLink.open(device.serialSetup), 'port open');
    check(HIDScan.serialEntry.probe(device), 'probe');
    device.serialLink.close();
    device.mode = HIDScan.serialEntry.mode;
    check(HIDScan.serialEntry.open(device), 'opened');
    NodeManager.serialLink = { deviceList: {} };
    NodeManager.serialLink.deviceList[kPort] = device;
    return device;
}
function status(o) {
    return NodeManager.getById(kID).status[o];
}

var device = discover();
var node = NodeManager.createNode(device.id, 'ups_varn');
for (var t = 0; t < 100 && !node.state; t++) {
    NodeManager.runTasks(new Date().getTime());
    System.sleep(20);
}
node.taskList.splice(0, node.taskList.length); // the test runs the steps itself

test('identification names the node and finds the load segments', function () {
    eq(device.id, kID);
    eq(node.driver.getProductInfo(node), true);
    eq([node.state.reset, node.state.getProductInfo], [false, 2]);
    eq(status('System.Name'), 'Sim HID UPS 1500 RT', 'product and model');
    eq(status('System.CommunicationDescription'), 'RS-232 device');
    eq(status('System.Mode'), 'HIDSER');
    eq(node.data.shutdownCapabilities.loadSegmentList, [1, 2, 3]);
    eq(node.data.shutdownCapabilities.loadSegmentEditable, false);
    eq(status('System.Tag'), 'DEV,UPS,SDN,MNG');
});

test('the summary publishes what the device has, with one GET_REPORT per report', function () {
    var mark = logMark();
    eq(node.driver.getSummary(node), true);
    eq([status('UPS.PowerSummary.PresentStatus.ACPresent'), status('UPS.PowerSummary.RemainingCapacity'),
        status('System.PercentLoad'), status('UPS.PowerSummary.DelayBeforeShutdown')], [1, 100, 30, -1]);
    eq(status('UPS.PowerSummary.PercentLoad'), undefined, 'renamed by its adapter');
    eq([node.state.getData, node.state.dataValid], [2, true]);
    var gets = String(File.get(envp.HID_SIM_LOG)).substr(mark).match(/ G /g).length;
    eq(gets, 6, 'reports 1, 2, 3, 6, 8, 9');
});

test('the full object list publishes every object, the serial number under System', function () {
    node.driver.getObjectList(node);
    eq(status('System.SerialNumber'), kID);
    eq(status('UPS.PowerConverter.Input[1].Frequency'), 50);
    eq(status('UPS.Flow[4].ConfigApparentPower'), 1500);
});

test('overload flag with a 3 % hysteresis; countdowns published as the one that ends first', function () {
    NodeManager.set(node, 'System.Overload[1].Threshold', 80);
    var flag = 'System.Overload[1].PresentStatus.OverThreshold';
    var loads = [[81, 1], [78, 1], [76, 0], [80, 0], [81, 1]];
    for (var i = 0; i < loads.length; i++) {
        NodeManager.set(node, 'UPS.PowerSummary.PercentLoad', loads[i][0]);
        eq(status(flag), loads[i][1], 'load ' + loads[i][0]);
    }
    var cases = [
        // reboot stored, shutdown incoming -> stored shutdown
        [90, 120, 90], [-1, 120, 120], [0, 120, 120]
    ];
    for (i = 0; i < cases.length; i++) {
        node.status['UPS.PowerSummary.DelayBeforeReboot'] = cases[i][0];
        NodeManager.set(node, 'UPS.PowerSummary.DelayBeforeShutdown', cases[i][1]);
        eq(status('UPS.PowerSummary.DelayBeforeShutdown'), cases[i][2], 'case ' + i);
    }
    node.status['UPS.PowerSummary.DelayBeforeShutdown'] = 0;
    NodeManager.set(node, 'UPS.PowerSummary.DelayBeforeReboot', 50);
    eq(status('UPS.PowerSummary.DelayBeforeReboot'), 0, 'a shutdown countdown of 0 counts');
    delete node.status['UPS.PowerSummary.DelayBeforeReboot'];
    NodeManager.set(node, 'UPS.PowerSummary.DelayBeforeShutdown', -1);
});

test('a setting is published only once the device took it', function () {
    eq(node.driver.setObject(node, 'UPS.PowerSummary.RemainingCapacityLimit', 30), true);
    eq(status('System.RemainingCapacityLimit'), 30);
    eq(node.driver.setObject(node, 'UPS.PowerSummary.RemainingCapacityLimit', 300), false, 'out of range');
    eq(node.driver.setObject(node, 'UPS.NoSuchObject', 1), false, 'unknown object');
    eq(status('UPS.NoSuchObject'), undefined);
    eq(status('System.RemainingCapacityLimit'), 30);
});

test('switch-off of the whole UPS writes the shutdown delay and a start-up delay 10 s longer', function () {
    var mark = logMark();
    eq(node.driver.shutoff(node, { loadSegment: 1, shutdownDuration: 20 }), true);
    eq(writes(mark), ['UPS.PowerSummary.DelayBeforeShutdown 20', 'UPS.PowerSummary.DelayBeforeStartup 30']);
    eq(status('UPS.PowerSummary.DelayBeforeStartup'), 30, 'published after the write');
    node.driver.layer(node).set('UPS.PowerSummary.DelayBeforeShutdown', -1);
    node.driver.layer(node).set('UPS.PowerSummary.DelayBeforeStartup', -1);
    NodeManager.set(node, 'UPS.PowerSummary.DelayBeforeShutdown', -1);
    var refused = logMark();
    eq(node.driver.shutoff(node, { loadSegment: 1, shutdownDuration: 40000 }), false, 'delay too long for the field');
    eq(writes(refused), [], 'nothing written');
    eq(status('UPS.PowerSummary.DelayBeforeShutdown'), -1, 'nothing published');
});

test('switch-off of outlet 2: the restart waits for the mains, then writes the start-up timer', function () {
    var mark = logMark();
    eq(node.driver.shutoff(node, { loadSegment: 2, shutdownDuration: 1 }), true);
    eq(writes(mark), ['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown 1']);
    eq(status('System.Outlet[2].SwitchedOffByAgent'), 1);
    var task = node.taskList.filter(function (t) { return /RESTART_OUTLET_#2$/.test(t.name); })[0];
    check(task, 'restart task');
    eq(task.interval, 5000);
    System.sleep(1500);
    order('mains 0');
    node.driver.getSummary(node);
    eq(status('UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff'), 0, 'outlet off');
    mark = logMark();
    task.action(node, []);
    eq(writes(mark), [], 'no mains: waits');
    eq(node.taskList.indexOf(task) >= 0, true, 'still scheduled');
    order('mains 1');
    node.driver.getSummary(node);
    task.action(node, []);
    eq(writes(mark), ['UPS.OutletSystem.Outlet[2].DelayBeforeStartup 3'], 'the outlet\'s start-up timer');
    eq(node.taskList.indexOf(task), -1, 'removed itself');
    eq(status('System.Outlet[2].SwitchedOffByAgent'), 0);
    System.sleep(3500);
    node.driver.getSummary(node);
    eq(status('UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff'), 1, 'outlet back');
});

test('at start, only outlets this agent switched off are switched on again', function () {
    order('outlet 2:0');
    order('outlet 3:0');
    node.driver.getSummary(node);
    NodeManager.set(node, 'System.Outlet[3].SwitchedOffByAgent', 1);
    node.data.firstRun = true;
    var mark = logMark();
    node.driver.restartOutlets(node);
    eq(writes(mark), ['UPS.OutletSystem.Outlet[3].DelayBeforeStartup 3'], 'outlet 3 only');
    eq(node.data.firstRun, false);
    eq(status('System.Outlet[3].SwitchedOffByAgent'), 0);
    order('outlet 2:1');
});

test('a silent device fails the summary; a communication reset forgets the device record', function () {
    order('link fault silence');
    eq(node.driver.getSummary(node), false);
    eq(node.state.getData, 1);
    NodeManager.resetCommunication(node);
    eq([node.state.reset, node.data.device, device.connected], [true, null, false]);
    eq(NodeManager.serialLink.deviceList[kPort], undefined, 'discovery opens it afresh');
    eq(node.driver.getProductInfo(node), false, 'no device: the step fails');
    order('link fault none');
    device = discover();
    eq(node.driver.getProductInfo(node), true, 'found again');
    eq(node.driver.getSummary(node), true);
});

test('the switch-off without a device is refused and logged', function () {
    node.data.device = null;
    eq(node.driver.shutoff(node, { loadSegment: 1, shutdownDuration: 5 }), false);
});

done();
