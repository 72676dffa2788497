// HID UPSs for discovery's serial and USB enumeration: one entry for the
// USB table (vendor and product IDs of devices handled with the HID layer)
// and one serial probe (the serial HID link), in the form the scan
// manager's tables take:
//   usb:    {mode, nodeClass, hidOnly, ids: {vendor: [products]}, open(device)}
//   serial: {mode, nodeClass, probe(device on a port opened at 2400), open(device)}
// `open` gives the device record its connection and HID layer and opens
// it; the record's `id` then names the node (class ups_varn).
include('scripts/libs/hid_layer.js');
include('scripts/libs/hid_serial_link.js');

var HIDScan = {
    usbEntry: {
        mode: 'HID_USB', nodeClass: 'ups_varn', hidOnly: true,
        ids: { 0x0463: [0x0001, 0xFFFF],
               0x03F0: [0x0001, 0x1FE0, 0x1FE1, 0x1FE2, 0x1FE3, 0x1FE5, 0x1FE6, 0x1FE7, 0x1FE8] },
        open: function (device) { return HIDScan.open(device, NodeManager.usbLink); }
    },

    serialEntry: {
        mode: 'HIDSER', nodeClass: 'ups_varn',
        probe: function (device) { return HIDSerialLink.scan(device); },
        open: function (device) { return HIDScan.open(device, HIDSerialLink); }
    },

    // True for a USB device record handled with the HID layer.
    isHidUsb: function (record) {
        var ids = HIDScan.usbEntry.ids;
        return !!record.hid && hasOwn(ids, record.idVendor) && ids[record.idVendor].indexOf(record.idProduct) >= 0;
    },

    open: function (device, connection) {
        device.connection = connection;
        var layer = device.hidLayer || new HIDLayer(device);
        layer.mode = device.mode;
        return layer.open();
    }
};
