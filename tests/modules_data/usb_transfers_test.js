// USB transfers through real libusb to an emulated HID power device (run by
// tests/peers/usb/hid_ups_device with hid_ups.umockdev: bus 1, address 2).
// Reports: 1 PresentStatus (bit 0 ACPresent, 1 Charging, 3 ShutdownImminent;
// also sent on endpoint 0x81 when it changes), 2 RemainingCapacity,
// 3 DelayBeforeShutdown (writable, -1 = none), 4 string indexes.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/usb.js');

function bytes(list) {
    var s = '';
    for (var i = 0; i < list.length; i++) s += String.fromCharCode(list[i]);
    return s;
}

function codes(s) {
    var list = [];
    for (var i = 0; i < s.length; i++) list.push(s.charCodeAt(i));
    return list;
}

function getDescriptor(type, index, length, lang) {
    return { requestType: 0x80, request: 6, value: type << 8 | index, index: lang || 0, length: length, timeout: 1000 };
}

function getFeature(id, length) {
    return { requestType: 0xA1, request: 1, value: 0x0300 | id, index: 0, length: length, timeout: 1000 };
}

function setFeature(id, data) {
    return { requestType: 0x21, request: 9, value: 0x0300 | id, index: 0, length: data.length, timeout: 1000,
             bytes: bytes(data) };
}

var interrupt = { endPoint: 0x81, length: 8, timeout: 150 };
var usb = new USB();
var ups = usb.enumerate()[0];

test('open claims the HID interface', function () {
    eq(ups.hid, true, 'HID device');
    eq(usb.open(ups), true, 'opened');
    eq(usb.open(ups), true, 'opening again keeps the open device');
});

test('device-to-host control requests', function () {
    // The device descriptor from the device equals the recorded one, which
    // enumerate() read from sysfs.
    var device = usb.send(ups, getDescriptor(1, 0, 18));
    eq(codes(device), [0x12, 0x01, 0x10, 0x01, 0, 0, 0, 8, 0x63, 0x04, 0xFF, 0xFF, 0, 1, 1, 2, 3, 1], 'device');
    eq(device.charCodeAt(8) | device.charCodeAt(9) << 8, ups.idVendor, 'vendor');
    eq(usb.send(ups, getDescriptor(1, 0, 8)).length, 8, 'short read of the device descriptor');
    var config = usb.send(ups, getDescriptor(2, 0, 255));
    eq(config.length, 34, 'whole configuration (wTotalLength)');
    eq(codes(config.substr(27, 7)), [7, 5, 0x81, 3, 8, 0, 10], 'interrupt IN endpoint 0x81');

    // The HID report descriptor, of the length the HID descriptor announces.
    var report = usb.send(ups, { requestType: 0x81, request: 6, value: 0x2200, index: 0, length: 0x73, timeout: 1000 });
    eq(report.length, config.charCodeAt(25) | config.charCodeAt(26) << 8, 'report descriptor length');
    eq(codes(report.substr(0, 6)), [0x05, 0x84, 0x09, 0x04, 0xA1, 0x01], 'power device, UPS collection');
    check(report.indexOf(bytes([0x85, 0x03, 0x09, 0x57])) > 0, 'DelayBeforeShutdown in report 3');

    // A string descriptor: UTF-16LE characters, high bytes zero.
    var product = usb.send(ups, getDescriptor(3, 2, 255, 0x0409));
    eq(product.charCodeAt(1), 3, 'string descriptor');
    eq(product.substr(2).replace(/\x00/g, ''), 'Emulated UPS', 'product name');

    eq(codes(usb.send(ups, getFeature(1, 8))), [1, 0x03], 'PresentStatus: on line, charging');
    eq(codes(usb.send(ups, getFeature(2, 8))), [2, 100], 'RemainingCapacity');
    eq(codes(usb.send(ups, getFeature(3, 8))), [3, 0xFF, 0xFF], 'no shutdown delay');
    eq(codes(usb.send(ups, getFeature(4, 8))), [4, 1, 2, 3], 'string indexes');
});

test('failed control requests', function () {
    // The device stalls what it does not know: empty or false, no exception.
    eq(usb.send(ups, getFeature(9, 8)), '', 'unknown report');
    eq(usb.send(ups, getDescriptor(2, 5, 255)), '', 'absent configuration');
    eq(usb.send(ups, setFeature(2, [2, 50])), false, 'read-only report');
    eq(usb.send(ups, setFeature(3, [3, 30])), false, 'report of the wrong length');
    throws(function () { usb.send(ups, { requestType: 0x80, request: 6, value: 0x100, length: -1 }); }, 'invalid length');
});

test('interrupt reads: data, time-out, overflow', function () {
    eq(usb.getAnswer(ups, interrupt), '', 'nothing to report: empty after the time-out');

    // A shutdown delay raises ShutdownImminent; the device reports the change.
    eq(usb.send(ups, setFeature(3, [3, 30, 0])), true, 'delay written');
    eq(codes(usb.send(ups, getFeature(3, 8))), [3, 30, 0], 'delay read back');
    eq(codes(usb.getAnswer(ups, interrupt)), [1, 0x0B], 'status report with ShutdownImminent');
    eq(usb.getAnswer(ups, interrupt), '', 'reported once');
    eq(usb.send(ups, setFeature(3, [3, 10, 0])), true, 'delay shortened');
    eq(usb.getAnswer(ups, interrupt), '', 'no status change, no report');

    eq(usb.send(ups, setFeature(3, [3, 0xFF, 0xFF])), true, 'delay cancelled');
    throws(function () { usb.getAnswer(ups, { endPoint: 0x81, length: 1, timeout: 150 }); }, 'OVERFLOW',
           'report larger than the read');
    throws(function () { usb.getAnswer(ups, { endPoint: 0x82, length: 8, timeout: 150 }); }, 'interrupt read failed',
           'no such endpoint');
    eq(usb.getAnswer(ups, interrupt), '', 'the overflowing report was consumed');
});

test('a waiting interrupt read lets other script threads run', function () {
    // The other thread can only send while this one waits outside the engine;
    // its request makes the device report, which ends the wait with data.
    UsbWaiter = { usb: usb, ups: ups, set: setFeature(3, [3, 60, 0]), sent: null };
    System.createThread('System.sleep(300); UsbWaiter.sent = UsbWaiter.usb.send(UsbWaiter.ups, UsbWaiter.set);');
    var answer = usb.getAnswer(ups, { endPoint: 0x81, length: 8, timeout: 20000 });
    eq(codes(answer), [1, 0x0B], 'report caused by the other thread');
    while (UsbWaiter.sent === null) System.sleep(10);
    eq(UsbWaiter.sent, true, 'other thread\'s request');
    eq(usb.send(ups, setFeature(3, [3, 0xFF, 0xFF])), true, 'delay cancelled');
    eq(codes(usb.getAnswer(ups, interrupt)), [1, 0x03], 'back to on line');
});

test('close releases the device', function () {
    eq(usb.close(ups), true, 'closed');
    throws(function () { usb.send(ups, getFeature(1, 8)); }, 'not open');
    throws(function () { usb.getAnswer(ups, interrupt); }, 'not open');
    eq(usb.close(ups), true, 'closing twice is harmless');
    // The interface was given back: a second USB object can claim it.
    var other = new USB();
    eq(other.open(ups), true, 'reopened');
    eq(codes(other.send(ups, getFeature(2, 8))), [2, 100], 'usable after reopening');
    eq(other.close(ups), true, 'closed again');
});

done();
