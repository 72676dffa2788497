// The HID layer: report descriptors into named objects, value coding,
// per-cycle caching, partial and refused writes, identity, and descriptors
// from outside that must be refused cleanly.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/hid_layer.js');
include(envp.KESTUN_TESTS + '/hid/hid_fixtures.js');

// A UPS with a power summary, two outlets and a vendor usage.
var kUPS = descriptor(
    I.page(0x84), I.usage(0x04), I.collection(0x01),
    I.usage(0x24), I.collection(0x00),
    I.id(1), I.size(8), I.count(1), I.min(0), I.max(100),
    I.page(0x85), I.usage(0x66), I.feature(0x82),                 // F001 RemainingCapacity, volatile
    I.page(0xFFFF), I.usage(0xF0), I.feature(0x03),               // iModel, constant
    I.page(0x84), I.usage(0xFE), I.feature(0x03),                 // iProduct
    I.usage(0x06), I.feature(0x82),                               // no name on the page
    I.end(),
    I.usage(0x18), I.collection(0x00),
    I.usage(0x20), I.collection(0x82),                            // Outlet[2]
    I.id(2), I.size(16), I.min(-1, 1), I.max(32767, 2), I.unit(0x1001), I.unitExponent(0),
    I.usage(0x57), I.usage(0x56), I.count(2), I.feature(0x82),    // F002 two delays
    I.end(),
    I.usage(0x20), I.collection(0xE9),                            // instance 105: a letter
    I.id(3), I.size(1), I.count(1), I.min(0), I.max(1), I.unit(0), I.usage(0x6B), I.feature(0x82),
    I.size(7), I.feature(0x03),                                   // filler
    I.end(),
    I.end(),
    I.end());

test('usage paths give the object names, with instances, vendor names and the fallback', function () {
    var p = HIDDescriptor.parse(kUPS);
    var names = [];
    for (var path in p.objectList) names.push(path);
    eq(names, ['UPS.PowerSummary.RemainingCapacity', 'UPS.PowerSummary.iModel', 'UPS.PowerSummary.iProduct',
               'UPS.PowerSummary.(0x0084/0x06)', 'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown',
               'UPS.OutletSystem.Outlet[2].DelayBeforeStartup', 'UPS.OutletSystem.Outlet[d].SwitchOnOff']);
    eq(p.objectCount, 7);
    eq(HIDUsages.name(0x84, 0x00), '(0x0084/0x00)', 'Undefined is written as the fallback');
    eq(HIDUsages.name(0x01, 0x30), '(0x0001/0x30)', 'page without names');
    eq(HIDUsages.name(0xFFFF, 0x5D), 'ShutdownTimer');
    eq(HIDUsages.name(0x85, 0xD0), 'ACPresent');
});

test('elements follow each other in their report; lengths and keys', function () {
    var p = HIDDescriptor.parse(kUPS);
    var o = p.objectList;
    eq([o['UPS.PowerSummary.RemainingCapacity'].offset, o['UPS.PowerSummary.iModel'].offset,
        o['UPS.PowerSummary.(0x0084/0x06)'].offset], [0, 8, 24]);
    eq(o['UPS.OutletSystem.Outlet[2].DelayBeforeStartup'].offset, 16);
    eq(o['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown'].reportID, 'F002');
    eq(o['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown'].unit, 's');
    eq([o['UPS.PowerSummary.RemainingCapacity'].constant, o['UPS.PowerSummary.iModel'].constant], [false, true]);
    eq(o['UPS.PowerSummary.iModel'].writable, false);
    eq(p.reportList.F003.length, 2, 'flag and filler');
    eq(p.reportList.F003[1].path, undefined, 'a filler has no path');
    eq(p.maxReportLength, 5, 'F001: 4 bytes and the ID');
    // One usage for three values: the last usage takes the rest as an array.
    var arr = HIDDescriptor.parse(descriptor(I.page(0x84), I.usage(0x04), I.collection(1), I.id(9), I.size(8),
                                             I.count(3), I.usage(0x30), I.usage(0x31), I.feature(2), I.end()));
    eq([arr.objectList['UPS.Voltage'].count, arr.objectList['UPS.Current'].count], [1, 2]);
});

test('values decode with units, exponents, logical ranges and signs', function () {
    function decode(unit, unitExponent, size, min, max, raw) {
        var d = descriptor(I.page(0x84), I.usage(0x04), I.collection(1), I.id(1), I.size(size), I.count(1),
                           I.min(min), I.max(max, max > 0x7FFF ? 4 : undefined),
                           unit === null ? [] : I.unit(unit, unit > 0xFFFF ? 4 : undefined),
                           I.unitExponent(unitExponent), I.usage(0x30), I.feature(0x82), I.end());
        var el = HIDDescriptor.parse(d).objectList['UPS.Voltage'];
        var report = [1];
        for (var b = 0; b < size / 8; b++) report.push(Math.floor(raw / Math.pow(256, b)) & 0xFF);
        return [HIDCoding.decode(el, bytes(report), 0), el.unit];
    }
    var cases = [
        // unit, unit exponent item, size, min, max, raw -> value, unit text
        [0x00F0D121, 7, 16, 0, 500, 230, 230, 'V'],
        [0x00F0D121, 5, 16, 0, 500, 230, 2.3, 'V'],
        [0x00001001, 0, 16, 0, 32767, 0xFFFE, -2, 's'],
        [0x00001001, 0, 16, -1, 32767, 0xFFFF, -1, 's'],
        [0x0000D121, 9, 16, 0, 5000, 15, 1500, 'VA'],
        [0x00000000, 0x0E, 8, 0, 255, 123, 1.23, ''],    // 4-bit signed exponent -2
        [null, 3, 8, 0, 100, 42, 42, '??'],              // no unit: no scaling
        [0x12345678, 3, 8, 0, 100, 42, 42, '??'],        // unknown unit
        [0x00100001, 0, 8, 0, 200, 150, -106, 'A'],      // above a max that is not a sign bit: extended
        [0x00100001, 0, 8, 0, 100, 101, 101, 'A']        // above max without the sign bit: kept
    ];
    for (var i = 0; i < cases.length; i++) {
        var c = cases[i];
        eq(decode(c[0], c[1], c[2], c[3], c[4], c[5]), [c[6], c[7]], 'case ' + i);
    }
});

function layerOn(reports, strings) {
    var conn = new TableConnection(reports, strings);
    var device = { connection: conn, mode: 'HID_USB', id: 'T1', connected: true };
    var layer = new HIDLayer(device);
    layer.parseReportDescriptor(kUPS);
    return { layer: layer, conn: conn, device: device };
}

test('one GET_REPORT per report per cycle; constant objects are read once', function () {
    var t = layerOn({ 1: [1, 80, 7, 8, 0], 2: [2, 0xFF, 0xFF, 30, 0], 3: [3, 1] }, { 7: 'Model X', 8: 'UPS 1' });
    t.layer.startSession();
    eq(t.layer.get('UPS.PowerSummary.RemainingCapacity'), 80);
    eq(t.layer.get('UPS.PowerSummary.iModel'), 'Model X', 'string index replaced by its string');
    eq(t.device.objectList['UPS.PowerSummary.iModel'].iValue, [7]);
    eq(t.layer.get('UPS.OutletSystem.Outlet[2].DelayBeforeShutdown'), -1);
    eq(t.layer.get('UPS.OutletSystem.Outlet[2].DelayBeforeStartup'), 30);
    eq(t.conn.count(1), 2, 'two reports, two GET_REPORTs');
    t.conn.reports[1][1] = 60;
    eq(t.layer.get('UPS.PowerSummary.RemainingCapacity'), 80, 'same cycle: kept');
    t.layer.startSession();
    eq(t.layer.get('UPS.PowerSummary.RemainingCapacity'), 60, 'new cycle: read again');
    var before = t.conn.count(1);
    eq(t.layer.get('UPS.PowerSummary.iProduct'), 'UPS 1', 'constant, already read with its report');
    eq(t.conn.count(1), before);
    eq(t.layer.get('UPS.Nothing'), null, 'unknown path');
});

test('a partial write sends the ID byte and the written bytes at their offset', function () {
    // An 8-bit element at bit 24 of a 10-byte report.
    var d = descriptor(I.page(0x84), I.usage(0x04), I.collection(1), I.id(5), I.size(8), I.count(3), I.min(0),
                       I.max(255, 2), I.feature(0x02), I.count(1), I.usage(0x57), I.feature(0x82), I.count(5),
                       I.feature(0x02), I.end());
    var t = layerOn({ 5: [5, 1, 2, 3, 4, 5, 6, 7, 8, 9] });
    t.layer.parseReportDescriptor(d);
    eq(t.layer.reportLength('F005'), 10);
    eq(t.layer.set('UPS.DelayBeforeShutdown', 200), 200, 'read back');
    var sent = t.conn.requests.filter(function (r) { return r.request == 9; });
    eq(sent.length, 1);
    eq([sent[0].requestType, sent[0].value, sent[0].index, codes(sent[0].bytes)], [0x21, 0x0305, 3, [5, 200]]);
    eq(t.conn.reports[5], [5, 1, 2, 3, 200, 5, 6, 7, 8, 9], 'the other bytes untouched');
});

test('a field that does not start on a byte is written from its byte; a whole report from 0', function () {
    var d = descriptor(I.page(0x84), I.usage(0x04), I.collection(1), I.id(6), I.size(4), I.count(1), I.min(0),
                       I.max(15), I.feature(0x03), I.size(8), I.max(255, 2), I.usage(0x57), I.feature(0x82), I.size(4),
                       I.feature(0x03), I.end());
    var t = layerOn({ 6: [6, 0x21, 0x43] });
    t.layer.parseReportDescriptor(d);
    t.layer.set('UPS.DelayBeforeShutdown', 0xAB);
    var r = t.conn.requests.filter(function (q) { return q.request == 9; })[0];
    eq([r.index, codes(r.bytes)], [0, [6, 0xB1, 0x4A]], 'bits 4-11 span both bytes');
});

test('a value outside the field is refused before anything is sent', function () {
    var t = layerOn({ 2: [2, 0xFF, 0xFF, 30, 0], 1: [1, 50, 0, 0, 0] });
    throws(function () { t.layer.set('UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', 40000); },
           'out of range', 'above the logical maximum');
    throws(function () { t.layer.set('UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', -2); }, 'out of range');
    throws(function () { t.layer.set('UPS.PowerSummary.RemainingCapacity', 101); }, 'out of range');
    throws(function () { t.layer.set('UPS.PowerSummary.RemainingCapacity', 'abc'); }, 'not a number');
    throws(function () { t.layer.set('UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', [1, 2]); }, 'no value #1');
    eq(t.conn.count(9), 0, 'nothing written');
    eq(t.layer.set('UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', -1), -1, 'the minimum is accepted');
    eq(t.layer.set('UPS.None', 1), null, 'unknown object');
    throws(function () { new HIDLayer({ connection: t.conn }).set('UPS.PowerSummary.RemainingCapacity', 1); },
           'HIDLayer not initialized');
});

test('a report that does not come back gives null after three tries, and a failed write false', function () {
    var t = layerOn({ 1: [9, 0, 0, 0, 0] });
    t.layer.startSession();
    eq(t.layer.get('UPS.PowerSummary.RemainingCapacity'), null, 'wrong report ID');
    eq(t.conn.count(1), 3);
    var t2 = layerOn({ 1: [1, 50, 0, 0, 0] });
    t2.conn.send = function (device, r) { return r.request == 9 ? false : TableConnection.prototype.send.call(this, device, r); };
    eq(t2.layer.set('UPS.PowerSummary.RemainingCapacity', 40), false);
    var t3 = layerOn({});
    t3.device.connected = false;
    throws(function () { t3.layer.getReport(1); }, "Device 'T1' is not connected");
});

test('identity: the serial number, else the product when it is zero, blank or unreadable', function () {
    var cases = [
        [{ 2: 'Power 1500', 3: 'AB 123 ' }, 'AB123'],
        [{ 2: 'Power 1500', 3: '000' }, 'Power1500'],
        [{ 2: 'Power 1500', 3: 'Blank' }, 'Power1500'],
        [{ 2: 'Power 1500', 3: '\xE9t\xE9' }, 'Power1500'],
        [{ 2: 'Power 1500' }, 'Power1500']
    ];
    for (var i = 0; i < cases.length; i++) {
        var conn = new TableConnection({}, cases[i][0]);
        conn.device = [18, 1, 0, 2, 0, 0, 0, 8, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, 1];
        var device = { connection: conn, mode: 'HIDSER' };
        eq(new HIDLayer(device).open(), true, 'case ' + i);
        eq([device.id, device.idVendor, device.idProduct], [cases[i][1], 0x1234, 0x5678], 'case ' + i);
        var strings = conn.requests.filter(function (r) { return r.value >> 8 == 3 && (r.value & 0xFF); });
        eq(strings[0].index, 0x0409, 'asked in the language the device lists');
    }
});

test('hostile descriptors are refused with a clear error', function () {
    var deep = [];
    for (var i = 0; i < 40; i++) deep = deep.concat(I.usage(0x04), I.collection(0));
    var usages = [];
    for (i = 0; i < 300; i++) usages = usages.concat(I.usage(0x30));
    var cases = [
        [descriptor(I.count(100000)), 'report count'],
        [descriptor(I.id(1), I.size(32), I.count(4096), I.feature(2)), 'too long'],
        [descriptor(deep), 'nested too deep'],
        [descriptor(usages), 'too many usages'],
        [descriptor(I.usage(4), I.collection(1), I.id(1)), 'not closed'],
        [descriptor([0xC0]), 'not opened'],
        [descriptor(I.id(0)), 'report ID 0'],
        [descriptor([0x05, 0x84, 0x27, 0xFF]), 'truncated item'],
        [descriptor([0xFE, 10, 0x20, 1, 2]), 'truncated long item'],
        [new Array(70000).join('\x00'), 'more than']
    ];
    for (i = 0; i < cases.length; i++) throws(function () { HIDDescriptor.parse(cases[i][0]); }, cases[i][1], 'case ' + i);
    // Elements: many one-value fields in many reports.
    var many = [];
    for (i = 1; i <= 250; i++) {
        many = many.concat(I.id(i), I.size(1), I.count(20));
        for (var u = 0; u < 20; u++) many = many.concat(I.usage(0x30));
        many = many.concat(I.feature(2));
    }
    throws(function () { HIDDescriptor.parse(descriptor(many)); }, 'more than 4096 elements');
});

test('random descriptors end in a result or a clear error', function () {
    var seed = 12345;
    function next() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed >> 8 & 0xFF; }
    var kinds = [0x04, 0x08, 0xA0, 0xC0, 0x84, 0x74, 0x94, 0x64, 0x54, 0x14, 0x24, 0x80, 0x90, 0xB0, 0xFE];
    var parsed = 0, refused = 0;
    for (var n = 0; n < 300; n++) {
        var list = [];
        for (var k = 0; k < 60; k++) {
            var b = next();
            list.push(b % 3 ? (kinds[b % kinds.length] | (next() & 3)) : b);
        }
        try {
            HIDDescriptor.parse(bytes(list));
            parsed++;
        } catch (e) {
            check(/^Bad report descriptor at byte \d+: /.test(e.message), e.message);
            refused++;
        }
    }
    check(parsed + refused == 300);
});

done();
