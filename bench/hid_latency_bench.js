// Time from a mains cut in the simulated HID UPS to ACPresent 0 in the node
// (median and worst of 20), over the transport hid_ups_sim offers (the
// serial HID link when HID_SIM_PTY is set, else emulated USB), and the
// GET_REPORT requests of one summary. Runs the node manager's scheduler
// with the HID UPS driver at its real periods.
var root = envp.KESTUN_ROOT;
include('scripts/libs/core/thread.js');
include('scripts/libs/core/serial.js');
include('scripts/libs/core/usb.js');
include('scripts/libs/json.js');
include('scripts/libs/db.js');
include('scripts/managers/task_manager.js');
include('scripts/managers/node_manager.js');
include('scripts/libs/dictionnary.js');
include('scripts/managers/log_manager.js');
include('scripts/libs/hid_scan.js');

var dir = envp.KESTUN_BENCH_DIR;
DB.file = dir + '/hid.db';
DB.init();
mainCfg = new Settings(dir + '/config.js', 'scripts/configs/default_cfg.js');
var kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';
var link = !!envp.HID_SIM_PTY;

function order(line) { File.put(envp.HID_SIM_CONTROL, line + '\n'); }
function simLog() { return String(File.get(envp.HID_SIM_LOG)); }
function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 5) System.sleep(5);
    return cond();
}

System.createThread('NodeManager.run();');
waitFor(function () { return NodeManager.eventList.some(function (e) { return e.id == 'start'; }); }, 10000);

var device;
if (link) {
    device = { fileName: envp.HID_SIM_PTY, serialSetup: { port: envp.HID_SIM_PTY, baudRate: 2400, byteSize: 8 },
               serialLink: new Serial() };
    device.serialLink.open(device.serialSetup);
    HIDScan.serialEntry.probe(device);
    device.serialLink.close();
    device.mode = 'HIDSER';
    HIDScan.serialEntry.open(device);
    NodeManager.serialLink = { deviceList: {} };
    NodeManager.serialLink.deviceList[device.fileName] = device;
} else {
    NodeManager.usbLink = new USB();
    NodeManager.usbLink.deviceList = {};
    device = NodeManager.usbLink.enumerate()[0];
    device.mode = 'HID_USB';
    HIDScan.usbEntry.open(device);
    NodeManager.usbLink.deviceList[device.dirName + '/' + device.fileName] = device;
}
var node = NodeManager.createNode(device.id, 'ups_varn');
if (!waitFor(function () { return node.status[kAC] === 1 && node.state && node.state.getData == 2; }, 30000)) {
    System.print('the node never read its UPS');
    System.exit(1);
}

var times = [];
for (var i = 0; i < 20; i++) {
    var mark = simLog().length;
    order('mains 0');
    waitFor(function () { return node.status[kAC] === 0; }, 10000);
    var m = /C mains 0 (\d+)/.exec(simLog().substr(mark));
    var cut = m ? Number(m[1]) : NaN;
    var seen = NodeManager.eventList.filter(function (e) {
        return e.nodeID === node.nodeID && e.object === kAC && e.value === 0 && e.date >= cut;
    });
    times.push(seen.length ? seen[0].date - cut : 10000);
    order('mains 1');
    waitFor(function () { return node.status[kAC] === 1; }, 10000);
    System.sleep(300 + Math.round(Math.random() * 1000));
}
times.sort(function (a, b) { return a - b; });
System.print(S('{0}: mains cut to ACPresent 0 in the node: median {1} ms, worst {2} ms (20 cuts)',
               link ? 'serial HID link' : 'USB', (times[9] + times[10]) / 2, times[19]));

// One summary alone: the node's lock keeps its other steps out.
System.lockMutex(node.lock);
var before = simLog().length;
node.driver.getSummary(node);
var gets = (simLog().substr(before).match(/ G \d+/g) || []).length;
System.unlockMutex(node.lock);
var objects = node.driver.summaryObjectList.filter(function (p) { return device.hidLayer.object(p); }).length;
System.print(S('{0}: GET_REPORT requests per summary: {1} for {2} summary objects', link ? 'serial HID link' : 'USB',
               gets, objects));
System.exit(0);
