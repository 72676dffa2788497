// ScanManager: finds power devices and creates their nodes. This file holds
// the scan requests and the serial and USB front: the configured serial
// ports and the USB bus are enumerated, each new device is probed and
// opened with the layer its link and identity call for, and each UPS found
// becomes a node named by its serial number.
//
// One enumeration per mode at a time: a pass that finds the mode's lock
// taken is cancelled at once. The device lists live on the links,
// NodeManager.serialLink.deviceList (keyed by port) and
// NodeManager.usbLink.deviceList (keyed "{bus}/{device}").
//
// Another layer joins by adding an entry to usbTable (vendor and product
// IDs) or serialProbes (a probe of an opened port), and an `open` function
// of its own; the first entry that matches a device wins.

include('scripts/libs/hid_scan.js');

var ScanManager = {
    name: 'ScanManager',
    serialLock: null,
    scanNodeClasses: '*',
    receiveScanInterrupted: false,
    // Set by the node manager's stop: enumerations end at the next port.
    stopping: false,
    // ms the stop waits for a running enumeration to let go of its lock.
    stopWait: 500,
    progress: -1,

    // USB devices by vendor ID -> product IDs, in the order tried.
    usbTable: [
        HIDScan.usbEntry,
        { mode: 'OSTRA_USB', nodeClass: 'ups_ostra', ids: { 0x0592: [0x0000, 0x0002, 0x0004], 0x06DA: [0x0002] },
          open: function (device) { return ScanManager.openOstra(device, NodeManager.ostraUsbLink); } }
    ],

    // Probes of an opened serial port on which no device is known, in order.
    serialProbes: [
        HIDScan.serialEntry,
        { mode: 'OSTRA_SERIAL', nodeClass: 'ups_ostra',
          probe: function (device) { return NodeManager.ostraSerialLink.scan(device); },
          open: function (device) { return ScanManager.openOstra(device, NodeManager.ostraSerialLink); } }
    ],

    init: function () {
        var classes = ScanManager.setting('scan.nodeClasses');
        ScanManager.scanNodeClasses = isArray(classes) && classes.length ? classes : '*';
        if (!ScanManager.serialLock) ScanManager.serialLock = { USB: System.createMutex(), SERIAL: System.createMutex() };
        NodeManager.ostraSerialLink = OSTRASerial;
        NodeManager.ostraUsbLink = OSTRAUSB;
    },

    setting: function (name) {
        return typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get(name) : undefined;
    },

    setScan: function (scanCfg) {
        var verbose = !!scanCfg.verbose;
        if (scanCfg.type == 'SERIAL' && ScanManager.setting('scan.serialScan')) {
            TaskManager.addTask({ name: 'Scan SERIAL Nodes', taskList: NodeManager.taskList, delay: 0,
                                  action: function () { ScanManager.scanSerial({ mode: 'SERIAL', verbose: verbose }); } });
        } else if (scanCfg.type == 'USB' && ScanManager.setting('scan.usbScan') && typeof USB != 'undefined' && USB) {
            USB.install();
            TaskManager.addTask({ name: 'Scan USB Nodes', taskList: NodeManager.taskList, delay: 5000,
                                  action: function () { ScanManager.scanSerial({ mode: 'USB', verbose: verbose }); } });
        }
        // "BROADCAST", "RANGE", "NODE" and "QUICKSCAN" queue network probes here.
        ScanManager.progress = -1;
    },

    interrupted: function () {
        return ScanManager.stopping || ScanManager.receiveScanInterrupted;
    },

    cancelScan: function () {
        ScanManager.receiveScanInterrupted = true;
    },

    checkNodeClass: function (nodeClass) {
        var classes = ScanManager.scanNodeClasses;
        return classes == '*' || (isArray(classes) && classes.indexOf(nodeClass) >= 0);
    },

    // -----------------------------------------------------------------------
    // The links and their device lists

    // "/dev/ttyS{n-1}", "/dev/ttyUSB{n-1}" and "/dev/tty{n-1}p0" for each n
    // of scan.serialRange ("COM{n}" on Windows), then scan.serialPorts.
    serialPortList: function (range, extra) {
        var ports = [], m = /^\s*(\d+)\s*(?:-\s*(\d+))?\s*$/.exec(String(range === undefined ? '' : range));
        if (m) {
            var first = Number(m[1]), last = m[2] === undefined ? first : Number(m[2]);
            for (var n = Math.max(first, 1); n <= last && n <= 256; n++) {
                if (System.getSysName('Windows')) ports.push('COM' + n);
                else ports.push('/dev/ttyS' + (n - 1), '/dev/ttyUSB' + (n - 1), '/dev/tty' + (n - 1) + 'p0');
            }
        }
        for (var i = 0; isArray(extra) && i < extra.length; i++) {
            if (typeof extra[i] == 'string' && extra[i] && ports.indexOf(extra[i]) < 0) ports.push(extra[i]);
        }
        return ports;
    },

    serialLink: function () {
        if (!NodeManager.serialLink) {
            var link = new Serial();
            link.comPortList = ScanManager.serialPortList(ScanManager.setting('scan.serialRange'),
                                                          ScanManager.setting('scan.serialPorts'));
            link.deviceList = {};
            NodeManager.serialLink = link;
        }
        return NodeManager.serialLink;
    },

    usbLink: function () {
        if (!NodeManager.usbLink) {
            var link = new USB();
            link.deviceList = {};
            NodeManager.usbLink = link;
        }
        return NodeManager.usbLink;
    },

    usbEntry: function (device) {
        var table = ScanManager.usbTable;
        for (var i = 0; i < table.length; i++) {
            var e = table[i];
            if (e.hidOnly && !device.hid) continue;
            var products = hasOwn(e.ids, device.idVendor) ? e.ids[device.idVendor] : null;
            if (products && products.indexOf(device.idProduct) >= 0) return e;
        }
        return null;
    },

    openOstra: function (device, transport) {
        device.connection = transport;
        var layer = new OSTRA(device);
        return layer.open();
    },

    // -----------------------------------------------------------------------
    // Serial and USB enumeration

    // Returns the IDs of the nodes it created.
    scanSerial: function (scanCfg) {
        var mode = scanCfg.mode, created = [], report = [];
        if (ScanManager.interrupted()) return created;
        var lock = ScanManager.serialLock && ScanManager.serialLock[mode];
        if (!lock) return created;
        var got = System.lockMutex(lock, 1);
        if (got !== 0 && got !== 1) {
            trace('ScanManager', 'Scan Node {0} canceled', mode);
            return created;
        }
        try {
            ScanManager.enumerate(mode, created, report);
        } catch (e) {
            error('ScanManager', 'Scan {0}: {1}', mode, e);
            report.push(S('Scan {0} failed: {1}', mode, e && e.message !== undefined ? e.message : e));
        } finally {
            System.unlockMutex(lock);
        }
        if (created.length) ScanManager.foundNodes(created);
        if (scanCfg.verbose)
            log({ module: 'serialScan', level: 1, log: '/Log/Discovery/SerialScan', msg: report.join('\n') });
        return created;
    },

    enumerate: function (mode, created, report) {
        var link, found, i;
        if (mode == 'USB') {
            if (typeof USB == 'undefined' || !USB) return;
            link = ScanManager.usbLink();
            found = link.enumerate();
            for (i = 0; i < found.length; i++) found[i].key = found[i].dirName + '/' + found[i].fileName;
        } else {
            link = ScanManager.serialLink();
            found = link.enumerate(link.comPortList, ScanManager.serialProbes, report, ScanManager.interrupted);
            for (i = 0; i < found.length; i++) found[i].key = found[i].fileName;
        }
        var old = link.deviceList || {}, list = {}, seen = {};
        for (i = 0; i < found.length; i++) {
            var device = found[i], key = device.key;
            seen[key] = true;
            var known = hasOwn(old, key) ? old[key] : null;
            if (known && known.id && NodeManager.getById(known.id)) {
                list[key] = known;
                continue;
            }
            var entry = mode == 'USB' ? ScanManager.usbEntry(device) : device.scanEntry;
            if (!entry) continue;
            device.mode = entry.mode;
            if (!entry.open(device) || !device.id) {
                report.push(S('{0}: no identity', key));
                continue;
            }
            list[key] = device;
            if (!NodeManager.getById(device.id)) {
                trace('ScanManager', "Add new {0} device: '{1}'", device.mode, device.id);
                report.push(S("Add new {0} device: '{1}'", device.mode, device.id));
                NodeManager.createNode(device.id, entry.nodeClass);
                created.push(device.id);
            }
        }
        // A device this pass did not see stays while its link is open.
        for (var k in old) {
            if (hasOwn(old, k) && !hasOwn(seen, k) && old[k].connected) list[k] = old[k];
        }
        link.deviceList = list;
    },

    // After a pass that created nodes: the proxy's endpoints, and the first
    // UPS as power source when the shutdown module has none.
    foundNodes: function (created) {
        if (typeof XMLProxy != 'undefined' && XMLProxy && typeof XMLProxy.updateEndpointList == 'function')
            XMLProxy.updateEndpointList();
        var modules = ScanManager.setting('modules') || {};
        var shutdown = modules.Shutdown && modules.Shutdown.enabled;
        if (!shutdown || ScanManager.setting('shutdownSettings.powerSource')) return;
        if (typeof ShutdownManager == 'undefined' || !ShutdownManager || typeof ShutdownManager.setPowerSource != 'function')
            return;
        var first = created[0];
        TaskManager.addTask({ name: 'Set powerSource', taskList: NodeManager.taskList, delay: 5000,
                              action: function () { ShutdownManager.setPowerSource({ powerSource: first }); } });
    },

    // Taken and destroyed at the node manager's stop. A port being probed
    // may hold its lock for seconds: the pass is told to end, and a lock
    // still held after stopWait is left to the ending process.
    releaseLocks: function () {
        var locks = ScanManager.serialLock;
        if (!locks) return;
        ScanManager.stopping = true;
        ScanManager.serialLock = null;
        for (var mode in locks) {
            var got = System.lockMutex(locks[mode], ScanManager.stopWait);
            if (got === 0 || got === 1) System.destroyMutex(locks[mode]);
        }
    }
};
