// A UPS of the local protocol over USB: the emulated device
// (tests/peers/usb/ostra_ups_device, vendor 0x0592) carries the frames to the
// protocol simulator; the USB scan finds it, names the node by its serial
// number, and the node follows the simulator (OSTRA_WORK: its control file).
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
// Event log rows, in a build that has the log manager.
if (File.status(Scripts + 'managers/log_manager.js')) {
    include(Scripts + 'libs/dictionnary.js');
    include(Scripts + 'managers/log_manager.js');
}
include(Scripts + 'managers/scan_manager.js');
include(Scripts + 'libs/core/serial.js');
include(Scripts + 'libs/core/usb.js');
include(Scripts + 'libs/ostra.js');
include(Scripts + 'libs/ostra_link.js');

var dir = scratchDir('ostra-usb');
DB.file = dir + '/kestun.db';
DB.init();
ScanManager.init();

var kWork = envp.OSTRA_WORK, kID = 'SIM0042';
function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) {
        NodeManager.runTasks(new Date().getTime());
        System.sleep(20);
    }
    return cond();
}
function value(object) {
    var node = NodeManager.getById(kID);
    return node ? node.status[object] : undefined;
}

test('the USB scan opens the device with the protocol layer and creates its node', function () {
    eq(ScanManager.scanSerial({ mode: 'USB' }), [kID]);
    var device = NodeManager.usbLink.deviceList['001/003'];
    eq([device.mode, device.id, device.connected, device.idVendor], ['OSTRA_USB', kID, true, 0x0592]);
    eq(NodeManager.getById(kID).nodeClass, 'ups_ostra');
    eq(ScanManager.scanSerial({ mode: 'USB' }), [], 'a known device is not created again');
});

test('the node follows the simulated UPS over USB', function () {
    check(waitFor(function () { return value('UPS.PowerSummary.PresentStatus.ACPresent') === 1; }, 30000),
          'ACPresent ' + value('UPS.PowerSummary.PresentStatus.ACPresent'));
    eq(value('System.CommunicationDescription'), 'USB device');
    eq(value('System.Mode'), 'OSTRA_USB');
    File.put(kWork + '/control.json', JSON.stringify({ mains: 0, load: 40, fault: 'none' }));
    check(waitFor(function () { return value('UPS.PowerSummary.PresentStatus.ACPresent') === 0; }, 5000), 'mains cut');
    eq(value('System.Status'), 2);
});

test('the switch-off order goes over USB', function () {
    var node = NodeManager.getById(kID);
    System.lockMutex(node.lock, -1);
    var accepted = node.driver.shutoff(node, { shutdownDuration: 300, loadSegment: 1 });
    System.unlockMutex(node.lock);
    eq(accepted, true);
    check(String(File.get(kWork + '/record.txt')).split('\n').indexOf('cmd 8A 2C 01') >= 0, 'the UPS got 8A 2C 01');
});

test('two USB scans at once: the second is cancelled', function () {
    var lock = ScanManager.serialLock.USB, other = null;
    System.lockMutex(lock, -1);
    try {
        other = ScanManager.scanSerial({ mode: 'USB' });
    } finally {
        System.unlockMutex(lock);
    }
    eq(other, []);
});

NodeManager.stop();
done();
