// The serial HID link against the simulated UPS on a pseudo-terminal (run
// by hid_ups_sim --link, which sets HID_SIM_PTY, HID_SIM_CONTROL, HID_SIM_LOG).
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/core/serial.js');
include('scripts/libs/hid_layer.js');
include('scripts/libs/hid_serial_link.js');
include(envp.KESTUN_TESTS + '/hid/hid_fixtures.js');

var dir = scratchDir('hidlink');
mainCfg = new Settings(dir + '/config.js', 'scripts/configs/default_cfg.js');

function order(line) {
    File.put(envp.HID_SIM_CONTROL, line + '\n');
    System.sleep(100);
}
function simLog() {
    return String(File.get(envp.HID_SIM_LOG));
}
function device() {
    return { connection: HIDSerialLink, mode: 'HIDSER', serialSetup: { port: envp.HID_SIM_PTY } };
}
var kStatus = { requestType: 0xA1, request: 1, value: 0x0301, index: 0, length: 8, timeout: 500 };

test('fragment headers: equal nibbles from 1 to 8 are accepted, anything else refused', function () {
    var cases = [[0x11, 1], [0x33, 3], [0x88, 8], [0x34, -1], [0x00, -1], [0x99, -1], [0xFF, -1], [0x13, -1]];
    for (var i = 0; i < cases.length; i++) eq(HIDSerialLink.fragmentLength(cases[i][0]), cases[i][1], hex(cases[i][0]));
    eq(codes(HIDSerialLink.fragment(0x81, bytes([1, 2, 4]))), [0x81, 0x33, 1, 2, 4, 7], 'type, length, data, XOR');
    eq(codes(HIDSerialLink.setupBlock(kStatus)), [0xA1, 1, 1, 3, 0, 0, 8, 0], 'setup block, little-endian');
});

test('a port opened by discovery at 2400 baud is probed: SYNC, then the device descriptor', function () {
    var d = device();
    d.serialSetup.baudRate = 2400;
    d.serialLink = new Serial();
    check(d.serialLink.open(d.serialSetup), 'port open');
    eq(HIDSerialLink.scan(d), true);
    eq([d.idVendor, d.idProduct, d.fileName, d.mode], [0x0463, 0xFFFF, envp.HID_SIM_PTY, 'HIDSER']);
    d.serialLink.close();
});

test('opening negotiates the best speed, and requests work at it', function () {
    var d = device();
    var layer = new HIDLayer(d);
    eq(layer.open(), true);
    eq([d.serialSetup.baudRate, d.id], [115200, 'HL0002']);
    check(/link S 7\n/.test(simLog()), 'device moved to index 7');
    eq(codes(HIDSerialLink.send(d, kStatus)), [1, 0x21, 0], 'status report: on line, output on');
    layer.close();
    eq(d.connected, false);
});

test('the speed is limited by scan.serialSpeedMax, and out-of-range limits mean the top speed', function () {
    var cases = [[3, 9600], [0, 1200], [12, 115200], [-1, 115200]];
    for (var i = 0; i < cases.length; i++) {
        mainCfg.set('scan.serialSpeedMax', cases[i][0]);
        var d = device();
        eq(HIDSerialLink.open(d), true, 'limit ' + cases[i][0]);
        eq(d.serialSetup.baudRate, cases[i][1], 'limit ' + cases[i][0]);
        eq(HIDSerialLink.send(d, kStatus).length, 3, 'answers at ' + cases[i][1]);
        HIDSerialLink.close(d);
    }
    mainCfg.set('scan.serialSpeedMax', 7);
});

test('a device that accepts a speed and stays at 2400 is found again at 2400', function () {
    order('fault speed');
    var d = device();
    eq(HIDSerialLink.open(d), true);
    eq(d.serialSetup.baudRate, 2400, 'fell back');
    eq(HIDSerialLink.send(d, kStatus).length, 3);
    HIDSerialLink.close(d);
    order('fault none');
});

test('a NOK from the device makes the host send the fragment again; a bad checksum gets a NOK', function () {
    var d = device();
    HIDSerialLink.open(d);
    order('fault nok');
    eq(HIDSerialLink.send(d, kStatus).length, 3, 'after NOK');
    order('fault checksum');
    eq(HIDSerialLink.send(d, kStatus).length, 3, 'after a corrupted answer');
    order('fault nok');
    var layer = new HIDLayer(d);
    d.connected = true;
    layer.initObjectList();
    eq(layer.set('UPS.OutletSystem.Outlet[3].StartupTimer', 7), 7, 'a write survives a NOK');
    check(/link W UPS.OutletSystem.Outlet\[3\].StartupTimer 7\n/.test(simLog()), 'written once');
    HIDSerialLink.close(d);
});

test('a babbling line and a silent one fail the exchange; the link works again afterwards', function () {
    var d = device();
    HIDSerialLink.open(d);
    order('fault babble');
    eq(HIDSerialLink.send(d, kStatus), null, 'babble');
    order('fault silence');
    HIDSerialLink.drain(d);
    throws(function () { HIDSerialLink.send(d, kStatus); }, 'no answer on', 'silence');
    order('fault none');
    eq(HIDSerialLink.send(d, kStatus).length, 3, 'answers again');
    HIDSerialLink.close(d);
});

test('an answer longer than its request asked for is refused', function () {
    var d = device();
    HIDSerialLink.open(d);
    eq(HIDSerialLink.send(d, { requestType: 0x80, request: 6, value: 0x100, index: 0, length: 18 }).length, 18);
    // The device answers the whole configuration (34 bytes) when asked 255.
    eq(HIDSerialLink.send(d, { requestType: 0x80, request: 6, value: 0x200, index: 0, length: 255 }).length, 34);
    eq(HIDSerialLink.sendFrame(d, HIDSerialLink.setupBlock({ requestType: 0x80, request: 6, value: 0x200, length: 34 }), true), true);
    eq(HIDSerialLink.receiveFrame(d, 16), null, 'more than 16 bytes');
    HIDSerialLink.close(d);
});

test('a port held by another thread is waited for within a bound', function () {
    var d = device();
    HIDSerialLink.open(d);
    d.lock = System.createMutex();
    LinkHolder = { lock: d.lock, held: false };
    System.createThread('System.lockMutex(LinkHolder.lock); LinkHolder.held = true; System.sleep(1500); System.unlockMutex(LinkHolder.lock);');
    while (!LinkHolder.held) System.sleep(10);
    HIDSerialLink.lockWait = 300;
    throws(function () { HIDSerialLink.send(d, kStatus); }, 'is busy');
    HIDSerialLink.lockWait = 10000;
    eq(HIDSerialLink.send(d, kStatus).length, 3, 'once it is free');
    HIDSerialLink.close(d);
});

done();
