// USB enumeration through real libusb over a device emulated by umockdev
// (run by umockdev-run with hid_ups.umockdev: one HID device, bus 1, address 2).
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/usb.js');

test('the emulated HID device is enumerated', function () {
    var list = new USB().enumerate();
    eq(list.length, 1, 'one device');
    eq(list[0], { dirName: '001', fileName: '002', idVendor: 0x0463, idProduct: 0xffff, hid: true }, 'record');
});

done();
