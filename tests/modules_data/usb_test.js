// The USB module on whatever bus the machine has (often none).
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/usb.js');

test('loader and enumerate', function () {
    check(USB, 'module loaded');
    var usb = new USB();
    var list = usb.enumerate();
    check(list instanceof Array, 'array');
    for (var i = 0; i < list.length; i++) {
        var d = list[i];
        check(/^\d{3}$/.test(d.dirName) && /^\d{3}$/.test(d.fileName), 'bus and device names ' + JSON.stringify(d));
        check(typeof d.idVendor === 'number' && typeof d.idProduct === 'number', 'ids');
        check(typeof d.hid === 'boolean', 'hid flag');
    }
    eq(USB.install(), undefined, 'driver installation does nothing here');
});

test('absent and unopened devices', function () {
    var usb = new USB();
    var ghost = { dirName: '255', fileName: '255' };
    eq(usb.open(ghost), false, 'no such device');
    throws(function () { usb.send(ghost, { requestType: 0x80, request: 6, value: 0x100, index: 0, length: 18, timeout: 100 }); },
           'not open');
    throws(function () { usb.getAnswer(ghost, { endPoint: 0x81, length: 8, timeout: 10 }); }, 'not open');
    eq(usb.close(ghost), true, 'closing an unopened device is harmless');
    throws(function () { usb.open({ dirName: 'x' }); }, 'not a device record');
});

done();
