// The local UPS protocol without an agent: frames and answer blocks, meter
// formats, the meter and alarm maps, derived values; then the serial
// transport and the layer against the simulated UPS on a pseudo-terminal
// (run by run_with_sim.sh; OSTRA_WORK holds its port and control file).
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'managers/log_manager.js');
include(Scripts + 'libs/core/serial.js');
include(Scripts + 'libs/ostra.js');
include(Scripts + 'libs/ostra_link.js');
include(Scripts + 'drivers/ups_ostra.js');
ups_ostra.initDriver();

var dir = scratchDir('ostra');
DB.file = dir + '/kestun.db';
DB.init();

function bytes(hexText) {
    var list = hexText.split(' ').filter(function (h) { return h; });
    return OSTRA.bytes(list.map(function (h) { return parseInt(h, 16); }));
}
function hexOf(text) {
    return dumpBin(text).replace(/^ /, '').toUpperCase();
}
// A block of the answer to `command` with a correct checksum.
function block(number, sequence, data) {
    var head = '\xAB' + String.fromCharCode(number, data.length, sequence) + data;
    return head + String.fromCharCode(OSTRA.checksum_calc(head));
}
function newNode(id) {
    return { nodeID: id, status: {}, event: {}, data: {}, state: { managed: true }, driver: ups_ostra };
}

test('a request frame adds up to zero; the probe is AB 01 A0 B4', function () {
    eq(hexOf(OSTRA.frame([0xA0])), 'AB 01 A0 B4');
    eq(hexOf(OSTRA.frame([0x8A, 0x2C, 0x01])), 'AB 03 8A 2C 01 9B');
    check(OSTRA.checksum_test(bytes('AB 01 01 81 05 CD')), 'the answer block of the probe');
});

test('answer blocks: checksums, sequences, block numbers', function () {
    var two = block(1, 0x01, 'ab') + block(1, 0x82, 'cd');
    var cases = [
        // command, answer, over USB, data or false
        [0xA0, bytes('AB 01 01 81 05 CD'), false, '\x05'],
        [0xA0, bytes('AB 01 01 81 05 CC'), false, false],           // checksum
        [0x31, two, false, 'abcd'],                                 // sequences 01, 82
        [0x31, block(1, 0x01, 'ab') + block(1, 0x83, 'cd'), false, false],
        [0x31, block(1, 0x82, 'ab'), false, false],                 // does not start at 1
        [0x31, block(1, 0x01, 'ab'), false, 'ab'],                  // no last block: what came
        [0x31, block(2, 0x81, 'ab'), false, false],                 // block number of 0x32
        [0x8A, block(1, 0x81, '\x31'), false, false],               // control commands answer 0x09
        [0x8A, block(9, 0x81, '\x31\x2C\x01'), false, '\x31\x2C\x01'],
        [0xA0, block(7, 0x81, '\x31'), false, '\x31'],              // the probe takes any number on a line
        [0xA0, block(7, 0x81, '\x31'), true, false],                // and 1 over USB
        [0x31, block(1, 0x81, 'abcdef').substr(0, 8), false, false], // truncated
        [0x31, '\xAB\x01\x00\x81\xD3', false, false]                // no data
    ];
    for (var i = 0; i < cases.length; i++) {
        var c = cases[i];
        eq(OSTRA.extractAnswer(c[0], c[1], c[2]), c[3], 'case ' + i);
    }
});

test('the one failure test covers null, false and empty text', function () {
    eq([null, false, '', undefined, '\x00', 0].map(OSTRA.failed), [true, true, true, true, false, false]);
});

test('meter formats', function () {
    var f = new DataView(new ArrayBuffer(4));
    function le32(v) { return OSTRA.bytes([v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, (v >>> 24) & 0xFF]); }
    function float(v) {
        f.setFloat32(0, v, true);
        return OSTRA.bytes([f.getUint8(0), f.getUint8(1), f.getUint8(2), f.getUint8(3)]);
    }
    var cases = [
        [0xF3, le32(1000), 125], [0xF0, le32(-5), -5], [0xF1, le32(3), 1.5], [0xFF, le32(1), 0.0000],
        [0xE2, le32(3600), 3600], [0x01, float(230.5), 230.5], [0x97, float(0.1), 0.1],
        [0x01, float(Infinity), 3.4028234663852886e38], [0x01, float(-Infinity), -3.4028234663852886e38],
        [0xE0, le32(1), ''], [0xA5, le32(1), ''], [0xF3, 'abc', '']
    ];
    for (var i = 0; i < cases.length; i++) eq(OSTRA.decodeMeter(cases[i][0], cases[i][1]), cases[i][2], 'case ' + i);
    var nan = OSTRA.decodeMeter(0x01, float(NaN));
    check(nan !== nan, 'NaN stays NaN, never a number to publish');
});

test('meter and alarm maps give consecutive places in ID order', function () {
    var layer = new OSTRA({});
    layer.buildMeterMap(bytes('00 F0 00 01'));
    eq(layer.ostra_meter_map.MID_BC_OUTPUTVOLTS, { format: 0xF0, meter_block_index: 0 });
    eq(layer.ostra_meter_map.MID_AB_INPUTVOLTS, { format: 0x01, meter_block_index: 4 });
    eq(layer.ostra_meter_map.MID_AB_OUTPUTVOLTS.meter_block_index, -1);
    eq([layer.data.nb_meters, layer.data.nb_meters_max], [2, 4]);
    // Bits 0 and 15 and 25; bit 7 of byte 3 would be alarm 31.
    layer.buildAlarmMap(bytes('01 80 00 02'));
    var present = [];
    for (var name in layer.ostra_alarm_map) {
        if (layer.ostra_alarm_map[name].alarm_block_index >= 0) present.push([OSTRA.Alarm_ID[name], layer.ostra_alarm_map[name].alarm_block_index]);
    }
    eq(present, [[0, 0], [15, 1], [25, 2]]);
    eq(OSTRA_IDS.alarms[25], 'AID_OUTPUT_OVERLOAD');
    eq([layer.data.nb_alarms, layer.data.nb_alarms_max], [3, 32]);
    // A map longer than the table: IDs past the last alarm are ignored.
    layer.buildAlarmMap(OSTRA.bytes(new Array(43).join('\xFF').split('').map(function () { return 0xFF; })));
    eq(layer.data.nb_alarms, 329);
});

test('the serial number loses spaces and punctuation; the model stands in when it is blank', function () {
    var config = new Array(65).join('\x00') + 'AB 12-34        ';
    eq(OSTRA.serialNumber(config), 'AB1234');
    eq(OSTRA.serialNumber(new Array(81).join(' ')), '');
});

test('percent load: from the meter, the apparent or the active power, the most loaded phase', function () {
    function layerWith(meters, phases, va, w) {
        var layer = new OSTRA({}), map = [], values = [];
        for (var name in meters) {
            map[OSTRA.Meter_ID[name]] = 0xF0;
        }
        var out = [];
        for (var i = 0; i < map.length; i++) out.push(map[i] || 0);
        layer.buildMeterMap(OSTRA.bytes(out));
        var ids = Object.keys(meters).sort(function (a, b) { return OSTRA.Meter_ID[a] - OSTRA.Meter_ID[b]; });
        for (var k = 0; k < ids.length; k++) {
            var v = meters[ids[k]];
            values.push(OSTRA.bytes([v & 0xFF, (v >> 8) & 0xFF, 0, 0]));
        }
        layer.ostra_meter_value = values.join('');
        layer.data.nb_output_phase = phases;
        layer.data.nominalApparentPower = va;
        layer.data.nominalActivePower = w;
        return layer;
    }
    var node = newNode('P');
    eq(layerWith({ MID_OUTPUTVA: 1200 }, 1, 1500, 0).getPercentLoad(node), 80);
    eq(layerWith({ MID_OUTPUTVA: 1200, MID_OUTPUTWATTS: 850 }, 1, 1500, 1000).getPercentLoad(node), 85);
    eq(layerWith({ MID_PHASEA_PERCENTLOAD: 42 }, 1, 1500, 0).getPercentLoad(node), 42);
    eq(layerWith({}, 1, 1500, 1000).getPercentLoad(node), false);
    var three = layerWith({ MID_PHASEA_PERCENTLOAD: 30, MID_PHASEB_PERCENTLOAD: 95, MID_PHASEC_PERCENTLOAD: 40 }, 3, 6000, 0);
    eq([three.getPercentLoad(node), three.getPercentLoadPhase(node, 2), three.getPercentLoadPhase(node, 4)], [95, 95, false]);
    var byCurrent = layerWith({ MID_PHASEA_LOADCURRENT: 5, MID_PHASEB_LOADCURRENT: 10, MID_PHASEC_LOADCURRENT: 2,
                                MID_PHASEA_OUTPUTVOLTS: 230, MID_PHASEB_OUTPUTVOLTS: 230, MID_PHASEC_OUTPUTVOLTS: 230 }, 3, 9000, 0);
    eq(byCurrent.getOutputApparentPower(node), 3910);
    eq(byCurrent.getPercentLoad(node), 77, 'phase B: 2300 VA of a third of 9000 VA');
});

test('a BCD date is the whole seconds from now, 0 once past', function () {
    function bcd(n) { return Math.floor(n / 10) * 16 + n % 10; }
    function date(d) {
        return OSTRA.bytes([0, bcd(d.getFullYear() - 2000), bcd(d.getMonth() + 1), bcd(d.getDate()), bcd(d.getHours()),
                            bcd(d.getMinutes())]);
    }
    var soon = new Date(new Date().getTime() + 3600 * 1000);
    var delay = OSTRA.bcdDelay(date(soon), 0);
    check(delay > 3540 && delay <= 3600, 'an hour ahead: ' + delay);
    eq(OSTRA.bcdDelay(date(new Date(2001, 0, 1, 0, 0)), 0), 0);
});

test('the driver clamps the switch-off delay and refuses what is not a number', function () {
    var cases = [[300, 300], [70000, 65535], [-5, 0], [12.6, 13], ['120', 120], [NaN, false], ['soon', false],
                 [undefined, false], [null, false], ['', false]];
    for (var i = 0; i < cases.length; i++) eq(ups_ostra.switchOffDelay(cases[i][0]), cases[i][1], 'case ' + i);
});

test('the load over its threshold raises the flag, with 3 points of hysteresis', function () {
    var node = newNode('OV'), flag = 'System.Overload[1].PresentStatus.OverThreshold';
    node.status['System.Overload[1].Threshold'] = 80;
    var seen = [81, 78, 76].map(function (load) {
        NodeManager.set(node, 'UPS.PowerSummary.PercentLoad', load);
        return [node.status['System.PercentLoad'], node.status[flag]];
    });
    eq(seen, [[81, 1], [78, 1], [76, 0]]);
    check(!hasOwn(node.status, 'UPS.PowerSummary.PercentLoad'), 'not stored under its own name');
});

test('60 s of run time while a segment switch-off is pending keeps the last reading', function () {
    var node = newNode('RT');
    node.status['UPS.PowerSummary.RunTimeToEmpty'] = 900;
    node.status['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown'] = -1;
    eq(ups_ostra.adapters.runTimeFilter(node, 60), 60);
    node.status['UPS.OutletSystem.Outlet[3].DelayBeforeShutdown'] = 120;
    eq([ups_ostra.adapters.runTimeFilter(node, 60), ups_ostra.adapters.runTimeFilter(node, 61)], [900, 61]);
});

// ---------------------------------------------------------------------------
// Against the simulated UPS

var kWork = envp.OSTRA_WORK, control = { mains: 1, load: 40, fault: 'none' };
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
var device = { fileName: kWork + '/ttyOSTRA', serialSetup: Serial.scanSetup(kWork + '/ttyOSTRA'), serialLink: new Serial() };

test('the probe finds the UPS at its speed after the faster one', function () {
    check(device.serialLink.open(device.serialSetup), 'port opens');
    eq(OSTRASerial.scan(device), true);
    eq([device.serialSetup.baudRate, device.mode], [9600, 'OSTRA_SERIAL']);
    device.serialLink.close();
    device.connection = OSTRASerial;
    eq(new OSTRA(device).open(), true);
    eq([device.connected, device.id], [true, 'SIM0042']);
});

test('a port with a device found is not probed again until the device is closed', function () {
    var probes = [{ probe: function (d) { return OSTRASerial.scan(d); } }], port = kWork + '/ttyOSTRA';
    function probed() { return String(File.get(kWork + '/record.txt')).split('cmd A0').length; }
    // One owner per line: the port is free while this runs.
    new OSTRA(device).close();
    var link = new Serial(), report = [];
    eq(link.enumerate(['/dev/kestun-no-such-port'], probes, report), []);
    eq(report, ['Unable to open /dev/kestun-no-such-port']);
    var first = link.enumerate([port], probes);
    eq([first.length, first[0].fileName, first[0].scanEntry === probes[0]], [1, port, true]);
    check(Serial.com[port] === first[0], 'recorded');
    var before = probed();
    eq(link.enumerate([port], probes)[0] === first[0], true, 'the known device');
    eq(probed(), before, 'not probed again');
    first[0].connection = OSTRASerial;
    OSTRASerial.close(first[0]);
    check(!hasOwn(Serial.com, port), 'forgotten at close');
    eq(link.enumerate([port], probes).length, 1);
    check(probed() > before, 'probed again');
    delete Serial.com[port];
    eq(new OSTRA(device).open(), true, 'the port back to the tests that follow');
});

test('serial answers through faults: resynchronisation, retries, then failure', function () {
    var cases = [
        // fault, answers it spoils, whether the command still gets its data
        ['none', -1, true], ['noise', -1, true], ['silence', 2, true], ['checksum', 2, true],
        ['checksum', 3, false], ['sequence', 3, false], ['blocknumber', 3, false], ['garbage', 3, false],
        ['truncated', 3, false]
    ];
    for (var i = 0; i < cases.length; i++) {
        setControl({ fault: cases[i][0], faultCount: cases[i][1] });
        var data = OSTRASerial.command_sequence(device, [0x36]);
        eq(!OSTRA.failed(data), cases[i][2], cases[i][0] + ' x' + cases[i][1]);
        if (cases[i][2]) eq(data.length, 80, 'whole configuration block');
        else eq(data, null, 'a failure is null');
    }
    setControl({ fault: 'none', faultCount: -1 });
});

test('the identity is the serial number, else the model, without spaces', function () {
    var cases = [['AB 12-34', 'AB1234'], ['', 'OSTRASIM1500'], ['SIM 0042', 'SIM0042']];
    for (var i = 0; i < cases.length; i++) {
        setControl({ serial: cases[i][0] });
        eq(new OSTRA(device).open(), true);
        eq(device.id, cases[i][1]);
    }
});

test('init, alarms and meters publish through the driver tables', function () {
    var node = newNode('SIM0042');
    var layer = new OSTRA(device);
    node.data.device = device;
    eq(layer.init(node) && layer.get_alarms(node, ups_ostra.alarmsList) && layer.get_meters(node, ups_ostra.objectsList), true);
    eq(node.status['UPS.Flow[4].ConfigApparentPower'], 1500);
    eq(node.status['UPS.PowerSummary.PresentStatus.ACPresent'], 1);
    eq(node.status['UPS.PowerSummary.PresentStatus.Charging'], 1);
    eq(node.status['UPS.PowerSummary.RemainingCapacity'], 100);
    eq(node.status['System.PercentLoad'], 40);
    eq(node.status['UPS.PowerSummary.Temperature'], 297);
    // The utility bit left out of the status mask: the on-battery alarm tells.
    setControl({ utilityBit: false, mains: 0 });
    node = newNode('SIM0042');
    eq(layer.init(node) && layer.get_alarms(node, ups_ostra.alarmsList), true);
    check(!hasOwn(node.status, 'System.PresentStatus.ACPresent'), 'no utility bit read');
    eq(node.status['System.PresentStatus.ACPresent2'], 0);
    eq(node.status['UPS.PowerSummary.PresentStatus.ACPresent'], 0);
    eq(node.status['UPS.PowerSummary.PresentStatus.Discharging'], 1);
    setControl({ utilityBit: true, mains: 1 });

    // The whole UPS stops when its last segment does: the larger off-delay,
    // or -1 while one segment has none.
    node = newNode('SIM0042');
    node.data.shutdownCapabilities = {};
    var near = function (v, want) { return v <= want && v >= want - 2; };
    layer.authorise();
    eq(layer.command_request([0x8A, 120, 0, 2]).charCodeAt(0), 0x31, 'outlet 3 in 120 s');
    eq(layer.getOutputState(node), true);
    check(near(node.status['UPS.OutletSystem.Outlet[3].DelayBeforeShutdown'], 120), 'outlet 3 delay');
    eq(node.status['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown'], -1);
    eq(node.status['UPS.PowerSummary.DelayBeforeShutdown'], -1);
    eq(layer.command_request([0x8A, 30, 0, 1]).charCodeAt(0), 0x31, 'outlet 2 in 30 s');
    eq(layer.getOutputState(node), true);
    check(near(node.status['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown'], 30), 'outlet 2 delay');
    check(near(node.status['UPS.PowerSummary.DelayBeforeShutdown'], 120), 'the larger one');
    eq(node.data.shutdownCapabilities.loadSegmentList, [1, 2, 3]);
    layer.close();
    eq(device.connected, false);
    eq(OSTRA.failed(layer.command_request([0x33])), true, 'a closed device answers nothing');
});

done();
