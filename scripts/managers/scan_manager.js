// ScanManager: finds power devices and creates their nodes, on two fronts.
//
// Network: addresses (typed by a user, taken from a range, or of a device
// that announced itself) are queued and probed by AddressScan
// (scripts/libs/address_scan.js), at most maxThreadCount at once; a
// broadcast asks the network's devices to announce themselves, and their
// answers come back through the UDP services as quick scans.
// Serial and USB: the configured serial ports and the USB bus are
// enumerated, each new device is probed and opened with the layer its link
// and identity call for, and each UPS found becomes a node named by its
// serial number.
//
// Credentials go only where an administrator sent them: a probe uses the
// request's own credentials, or the global ones for a scan asked by the
// agent's own code; a device that merely announced itself gets none.
//
// A queued address (scanList[ip]) goes through the states
//   start --runScanList starts its probe--> run --scanListNode ends--> end | error
// and the loop (runScanList) ends when every probe is at 100 % or the user
// cancels (cancelScan), emptying the queue.
//
// One enumeration per mode at a time: a pass that finds the mode's lock
// taken is cancelled at once. The device lists live on the links,
// NodeManager.serialLink.deviceList (keyed by port) and
// NodeManager.usbLink.deviceList (keyed "{bus}/{device}").
//
// Another layer joins by adding an entry to usbTable (vendor and product
// IDs) or serialProbes (a probe of an opened port), and an `open` function
// of its own; the first entry that matches a device wins.
//
// Divisions, in order: requests; network queue and loop; credentials and
// ranges; broadcast; the links and their device lists; serial and USB
// enumeration.

include('scripts/libs/hid_scan.js');
include('scripts/libs/address_scan.js');

var ScanManager = {
    name: 'ScanManager',
    serialLock: null,
    scanNodeClasses: '*',
    receiveScanInterrupted: false,
    // Set by the node manager's stop: enumerations end at the next port.
    stopping: false,
    // ms the stop waits for a running enumeration to let go of its lock.
    stopWait: 500,
    // Overall percent of the network scan; -1 when none runs.
    progress: -1,
    // Queued addresses: ip -> scan request, and their count.
    scanList: {},
    scanListSize: 0,
    // The probes, run by the scan loop.
    taskList: [],
    scanIsRunning: false,
    threadCount: 0,
    maxThreadCount: 100,
    // ms between passes of the scan loop.
    loopPause: 1000,
    // A quick scan is taken this long after a broadcast (ms).
    quickScanDuration: 60000,
    lastQuickScan: 0,
    // ms the broadcast TFTP read waits for the devices' answers.
    tftpWindow: 3000,
    // Longest range scanned at once.
    maxRange: 65536,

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

    // -----------------------------------------------------------------------
    // Requests

    setScan: function (scanCfg) {
        var SM = ScanManager, verbose = !!scanCfg.verbose, i;
        // A cancel given while nothing ran must not stop the next scan.
        if (!SM.scanIsRunning && scanCfg.type != 'QUICKSCAN') SM.receiveScanInterrupted = false;
        switch (scanCfg.type) {
        case 'BROADCAST':
            SM.broadcast();
            break;
        case 'RANGE':
            var ranges = isArray(scanCfg.rangeList) ? scanCfg.rangeList : [];
            for (i = 0; i < ranges.length; i++) SM.queueRange(ranges[i], scanCfg);
            break;
        case 'NODE':
            SM.addScanList({ type: 'NODE', ip: scanCfg.ip, authent: scanCfg.authent, verbose: verbose });
            break;
        case 'QUICKSCAN':
            // No credentials: the device only said it was there.
            if (SM.quickScanAllowed(new Date().getTime()))
                SM.addScanList({ type: 'QUICKSCAN', ip: scanCfg.ip, macAddress: scanCfg.macAddress, verbose: verbose });
            break;
        case 'SERIAL':
            if (SM.setting('scan.serialScan')) {
                TaskManager.addTask({ name: 'Scan SERIAL Nodes', taskList: NodeManager.taskList, delay: 0,
                                      action: function () { SM.scanSerial({ mode: 'SERIAL', verbose: verbose }); } });
            }
            break;
        case 'USB':
            if (SM.setting('scan.usbScan') && typeof USB != 'undefined' && USB) {
                USB.install();
                TaskManager.addTask({ name: 'Scan USB Nodes', taskList: NodeManager.taskList, delay: 5000,
                                      action: function () { SM.scanSerial({ mode: 'USB', verbose: verbose }); } });
            }
            break;
        }
        if (!SM.scanIsRunning && SM.scanListSize > 0) {
            // Marked here, with no blocking call since the check: two
            // requests never start two loops.
            SM.scanIsRunning = true;
            TaskManager.addTask({ name: 'ScanManager.runScanList', taskList: NodeManager.taskList, delay: 0,
                                  action: SM.runScanList });
        } else if (!SM.scanIsRunning) {
            SM.setProgress(-1);
        }
    },

    interrupted: function () {
        return ScanManager.stopping || ScanManager.receiveScanInterrupted;
    },

    // A device announced itself: taken when announcements are scanned and
    // either automatic scans are on or a broadcast asked for it lately.
    quickScanAllowed: function (now) {
        var SM = ScanManager;
        if (!SM.setting('scan.udpScan')) return false;
        return !!(SM.setting('scan.autoScan') || SM.setting('scan.firstScan') ||
                  (SM.lastQuickScan && now - SM.lastQuickScan < SM.quickScanDuration));
    },

    // Broadcast, serial and USB scans, on a pool thread.
    quickScan: function () {
        ScanManager.receiveScanInterrupted = false;
        ThreadPool.run(function () {
            ScanManager.setScan({ type: 'BROADCAST' });
            ScanManager.setScan({ type: 'SERIAL' });
            ScanManager.setScan({ type: 'USB' });
        });
    },

    // Queued probes are not started, running ones skip their remaining
    // protocols, serial scans end.
    cancelScan: function () {
        var list = ScanManager.scanList;
        ScanManager.receiveScanInterrupted = true;
        for (var ip in list) if (hasOwn(list, ip)) list[ip].cancelled = true;
    },

    checkNodeClass: function (nodeClass) {
        var classes = ScanManager.scanNodeClasses;
        return classes == '*' || (isArray(classes) && classes.indexOf(nodeClass) >= 0);
    },

    // -----------------------------------------------------------------------
    // Network queue and loop

    // Queues one address; false when it is a node's or already queued.
    addScanList: function (scanCfg) {
        var SM = ScanManager, ip = String(scanCfg.ip || '');
        if (!/^\d{1,3}(?:\.\d{1,3}){3}$/.test(ip) || isNaN(SM.ipv4ToNum(ip))) {
            trace('ScanManager', "Scan of '{0}' refused: not an IPv4 address", ip.substr(0, 64));
            return false;
        }
        if (hasOwn(NodeManager.addressList, ip) && NodeManager.getById(NodeManager.addressList[ip])) return false;
        if (NodeManager.getById(ip)) return false;
        if (hasOwn(SM.scanList, ip)) return false;
        var entry = { type: scanCfg.type, ip: ip, macAddress: scanCfg.macAddress, authent: scanCfg.authent,
                      verbose: !!scanCfg.verbose, state: 'start', progress: 0, status: '' };
        setOwn(SM.scanList, ip, entry);
        SM.scanListSize++;
        return true;
    },

    setProgress: function (value) {
        if (value === ScanManager.progress) return;
        ScanManager.progress = value;
        NodeManager.eventList.push({ date: new Date().getTime(), type: 4, level: 1, id: 'scan', progress: value });
    },

    // The scan loop, on its task thread: starts the probes, at most
    // maxThreadCount at once, and posts the overall progress until every
    // probe is done or the user cancels.
    runScanList: function () {
        var SM = ScanManager;
        SM.scanIsRunning = true;
        SM.setProgress(0);
        // Credentials may have changed since the last scan.
        try {
            Snmp.clearUSMUserList();
        } catch (e) {
            error('ScanManager', 'Clearing the SNMPv3 users: {0}', e);
        }
        try {
            for (;;) {
                if (SM.interrupted()) break;
                var list = SM.scanList, total = 0, sum = 0, waiting = false;
                for (var ip in list) {
                    if (!hasOwn(list, ip)) continue;
                    var entry = list[ip];
                    if (entry.state == 'start' && SM.threadCount < SM.maxThreadCount) SM.startProbe(entry);
                    total++;
                    sum += entry.progress;
                    if (entry.progress < 100) waiting = true;
                }
                TaskManager.runTaskList(SM.taskList, new Date().getTime());
                SM.setProgress(total ? Math.round(sum / total) : 100);
                if (!waiting) break;
                System.sleep(SM.loopPause);
            }
        } finally {
            var left = SM.scanList;
            for (var k in left) if (hasOwn(left, k)) left[k].cancelled = true;
            SM.scanList = {};
            SM.scanListSize = 0;
            SM.taskList.length = 0;
            SM.setProgress(-1);
            SM.receiveScanInterrupted = false;
            SM.scanIsRunning = false;
        }
    },

    startProbe: function (entry) {
        var SM = ScanManager;
        entry.state = 'run';
        SM.threadCount++;
        TaskManager.addTask({ name: S('Discover Node [{0}]', entry.ip), taskList: SM.taskList, delay: 0,
                              action: function () { SM.scanListNode(entry); } });
    },

    // One probe; never throws. Returns the IDs of the nodes it created.
    scanListNode: function (scanCfg) {
        var SM = ScanManager, report = [], created = [];
        try {
            created = SM.scanNetwork(scanCfg, report);
            if (scanCfg.state == 'run') scanCfg.state = 'end';
        } catch (e) {
            scanCfg.state = 'error';
            scanCfg.status = S('Exception while scanning node: {0}\n{1}', scanCfg.ip, e && e.message !== undefined ? e.message : e);
            error('ScanManager', '{0}', scanCfg.status);
            report.push(scanCfg.status);
        } finally {
            scanCfg.progress = 100;
            SM.threadCount = Math.max(0, SM.threadCount - 1);
        }
        if (scanCfg.verbose)
            log({ module: 'addressScan', level: 1, log: '/Log/Discovery/AddressScan', msg: report.join('\n') });
        return created;
    },

    scanNetwork: function (scanCfg, report) {
        var SM = ScanManager;
        report = report || [];
        var authent = SM.probeCredentials(scanCfg);
        var found = AddressScan.probe(scanCfg, authent, report);
        var created = [];
        for (var i = 0; i < found.length; i++) {
            var f = found[i];
            if (!SM.checkNodeClass(f.nodeClass)) {
                report.push(S("Scan {0}: class '{1}' is not scanned here", scanCfg.ip, f.nodeClass));
                continue;
            }
            if (!NodeManager.loadDriver(f.nodeClass)) {
                report.push(S("Scan {0}: no driver '{1}' installed", scanCfg.ip, f.nodeClass));
                continue;
            }
            if (NodeManager.getById(f.id)) {
                report.push(S("Scan {0}: node '{1}' exists", scanCfg.ip, f.id));
                continue;
            }
            trace('ScanManager', "Add new {0} node: '{1}'", f.nodeClass, f.id);
            report.push(S("Add new {0} node: '{1}'", f.nodeClass, f.id));
            NodeManager.createNode(f.id, f.nodeClass, f.status);
            if (!hasOwn(NodeManager.addressList, scanCfg.ip)) setOwn(NodeManager.addressList, scanCfg.ip, f.id);
            created.push(f.id);
        }
        if (created.length && typeof XMLProxy != 'undefined' && XMLProxy && typeof XMLProxy.updateEndpointList == 'function')
            XMLProxy.updateEndpointList();
        return created;
    },

    // The credentials of one probe: none for a device that announced
    // itself; the request's own; else (a scan the agent itself asked for)
    // the global ones.
    probeCredentials: function (scanCfg) {
        var SM = ScanManager;
        if (scanCfg.type == 'QUICKSCAN') {
            var global = SM.getGlobalAuthentParameters(false);
            return { xmlvarn: { enabled: global.xmlvarn.enabled }, snmpv1: { enabled: false },
                     snmpv3: { enabled: false }, nut: { enabled: global.nut.enabled } };
        }
        var a = scanCfg.authent;
        return a && typeof a == 'object' ? a : SM.getGlobalAuthentParameters(false);
    },

    // -----------------------------------------------------------------------
    // Credentials and ranges

    ipv4ToNum: function (text) {
        var m = /^\s*(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\s*$/.exec(String(text));
        if (!m) return NaN;
        var n = 0;
        for (var i = 1; i <= 4; i++) {
            var b = Number(m[i]);
            if (b > 255) return NaN;
            n = n * 256 + b;
        }
        return n;
    },

    numToIpv4: function (n) {
        n = Number(n);
        return [Math.floor(n / 16777216) % 256, Math.floor(n / 65536) % 256, Math.floor(n / 256) % 256, n % 256].join('.');
    },

    queueRange: function (range, scanCfg) {
        var SM = ScanManager;
        var from = SM.ipv4ToNum(range && range.from), to = SM.ipv4ToNum(range && range.to);
        if (isNaN(from) || isNaN(to) || to < from || to - from + 1 > SM.maxRange) {
            log({ module: 'addressScan', level: 2, log: '/Log/Discovery/RangeScan',
                  msg: S("Invalid scan address range from '{0}' to '{1}'", range && range.from, range && range.to) });
            return 0;
        }
        var n = 0;
        for (var a = from; a <= to; a++) {
            if (SM.addScanList({ type: 'RANGE', ip: SM.numToIpv4(a), authent: scanCfg.authent, verbose: scanCfg.verbose })) n++;
        }
        return n;
    },

    // A saved range as {id, from, to}, from a row [id, from, to] or an object.
    rangeOf: function (r) {
        if (isArray(r)) return { id: r[0], from: String(r[1] === undefined ? '' : r[1]), to: String(r[2] === undefined ? '' : r[2]) };
        if (r && typeof r == 'object')
            return { id: r.id, from: String(r.from === undefined ? '' : r.from), to: String(r.to === undefined ? '' : r.to) };
        return null;
    },

    // Saves ranges in scan.range: a known id is updated, a new range gets
    // the current time in ms (unique among the saved ones) as id.
    saveRange: function (ranges) {
        var SM = ScanManager, saved = copy(mainCfg.get('scan.range') || {}), ids = [];
        var next = new Date().getTime();
        for (var i = 0; isArray(ranges) && i < ranges.length; i++) {
            var r = SM.rangeOf(ranges[i]);
            if (!r || isNaN(SM.ipv4ToNum(r.from)) || isNaN(SM.ipv4ToNum(r.to))) continue;
            var id = r.id === undefined || r.id === null || r.id === '' ? '' : String(r.id);
            if (!/^\d{1,20}$/.test(id) || !hasOwn(saved, id)) {
                while (hasOwn(saved, String(next))) next++;
                id = String(next++);
            }
            saved[id] = { from: r.from.trim(), to: r.to.trim() };
            ids.push(id);
        }
        mainCfg.set('scan.range', saved);
        mainCfg.save();
        return ids;
    },

    rangeDelete: function (ids) {
        var saved = copy(mainCfg.get('scan.range') || {});
        for (var i = 0; isArray(ids) && i < ids.length; i++) {
            if (hasOwn(saved, String(ids[i]))) delete saved[String(ids[i])];
        }
        mainCfg.set('scan.range', saved);
        mainCfg.save();
    },

    rangeScan: function (ranges, userID, authent) {
        var SM = ScanManager, list = [];
        for (var i = 0; isArray(ranges) && i < ranges.length; i++) {
            var r = SM.rangeOf(ranges[i]);
            if (r) list.push({ from: r.from, to: r.to });
        }
        if (!list.length) return;
        log({ module: 'addressScan', level: 1, log: '/Log/Discovery/RangeScan',
              msg: S("'{0}' launched a scan of {1}", userID, list.map(function (r) { return r.from + '-' + r.to; }).join(', ')) });
        SM.setScan({ type: 'RANGE', rangeList: list, authent: authent });
    },

    // The global discovery credentials; with obfuscate, every password as
    // one "*" per character.
    getGlobalAuthentParameters: function (obfuscate) {
        function get(path, def) {
            var v = mainCfg.get(path);
            return v === undefined || v === null ? def : v;
        }
        function secret(path) {
            var clear = String(decodePassword(get(path, '')));
            return obfuscate && clear !== '' ? new Array(clear.length + 1).join('*') : clear;
        }
        return {
            xmlvarn: { username: String(get('xmlVARN.username', '')), password: secret('xmlVARN.password'),
                       enabled: get('xmlVARN.discovery', false) === true },
            snmpv1: { communityName: secret('snmp.defaultCommunityName'), enabled: get('snmp.discoveryV1', false) === true },
            snmpv3: { username: String(get('snmp.username', '')), securityLevel: Number(get('snmp.securityLevel', 0)) || 0,
                      authMethod: String(get('snmp.authMethod', '')), authPassword: secret('snmp.authPassword'),
                      privMethod: String(get('snmp.privMethod', '')), privPassword: secret('snmp.privPassword'),
                      enabled: get('snmp.discoveryV3', false) === true },
            nut: { enabled: get('nut.discovery', false) === true }
        };
    },

    // Every secret field of a credentials object: [protocol, field, setting].
    secretFields: [
        ['xmlvarn', 'password', 'xmlVARN.password'],
        ['snmpv1', 'communityName', 'snmp.defaultCommunityName'],
        ['snmpv3', 'authPassword', 'snmp.authPassword'],
        ['snmpv3', 'privPassword', 'snmp.privPassword']
    ],

    // Saves the global credentials; a masked secret leaves the stored one.
    setGlobalAuthentParameters: function (authent, cfg) {
        cfg = cfg || mainCfg;
        if (!authent || typeof authent != 'object') return false;
        function part(name) {
            return hasOwn(authent, name) && authent[name] && typeof authent[name] == 'object' ? authent[name] : null;
        }
        function put(path, value, secret) {
            if (value === undefined || value === null) return;
            if (secret) {
                if (isMaskedText(value)) return;
                cfg.set(path, path == 'snmp.defaultCommunityName' ? String(value) : encodePassword(String(value)));
            } else {
                cfg.set(path, value);
            }
        }
        function isMaskedText(v) {
            return typeof v == 'string' && /^\*+$/.test(v);
        }
        var x = part('xmlvarn'), v1 = part('snmpv1'), v3 = part('snmpv3'), nut = part('nut');
        if (x) {
            put('xmlVARN.username', x.username === undefined ? undefined : String(x.username));
            put('xmlVARN.password', x.password, true);
            if (x.enabled !== undefined) put('xmlVARN.discovery', x.enabled === true);
        }
        if (v1) {
            put('snmp.defaultCommunityName', v1.communityName, true);
            if (v1.enabled !== undefined) put('snmp.discoveryV1', v1.enabled === true);
        }
        if (v3) {
            put('snmp.username', v3.username === undefined ? undefined : String(v3.username));
            if (v3.securityLevel !== undefined) put('snmp.securityLevel', Math.max(0, Math.min(2, Number(v3.securityLevel) || 0)));
            put('snmp.authMethod', v3.authMethod === undefined ? undefined : String(v3.authMethod));
            put('snmp.authPassword', v3.authPassword, true);
            put('snmp.privMethod', v3.privMethod === undefined ? undefined : String(v3.privMethod));
            put('snmp.privPassword', v3.privPassword, true);
            if (v3.enabled !== undefined) put('snmp.discoveryV3', v3.enabled === true);
        }
        if (nut && nut.enabled !== undefined) put('nut.discovery', nut.enabled === true);
        cfg.save();
        return true;
    },

    // Credentials sent back from a display: each masked secret becomes the
    // stored one. Only for an administrator's request (the caller checks).
    unobfuscateGlobalAuthenticationParameters: function (authent) {
        var stored = ScanManager.getGlobalAuthentParameters(false);
        return ScanManager.mapSecrets(authent, function (protocol, field, value) {
            return /^\*+$/.test(value) ? stored[protocol][field] : value;
        });
    },

    // Credentials from a request in which masked secrets stay empty: what a
    // caller who may not use the stored secrets sends. Without credentials,
    // the global switches with no secret; SNMPv3 with a masked password is
    // not tried at all (its user name would go out alone).
    withoutStoredSecrets: function (authent) {
        var masked = false;
        var out = ScanManager.mapSecrets(authent || ScanManager.getGlobalAuthentParameters(true), function (protocol, field, value) {
            if (!/^\*+$/.test(value)) return value;
            if (protocol == 'snmpv3') masked = true;
            return '';
        });
        if (masked) out.snmpv3.enabled = false;
        return out;
    },

    // A copy of credentials with each secret field replaced by fn's answer;
    // only the known protocols and fields, as texts, booleans and numbers.
    mapSecrets: function (authent, fn) {
        var out = {}, shapes = { xmlvarn: ['username', 'password', 'enabled'], snmpv1: ['communityName', 'enabled'],
            snmpv3: ['username', 'securityLevel', 'authMethod', 'authPassword', 'privMethod', 'privPassword', 'enabled'],
            nut: ['enabled'] };
        for (var protocol in shapes) {
            var given = authent && hasOwn(authent, protocol) && authent[protocol] && typeof authent[protocol] == 'object'
                ? authent[protocol] : {};
            var o = {};
            for (var i = 0; i < shapes[protocol].length; i++) {
                var field = shapes[protocol][i], v = hasOwn(given, field) ? given[field] : undefined;
                if (field == 'enabled') o[field] = v === true;
                else if (field == 'securityLevel') o[field] = Math.max(0, Math.min(2, Number(v) || 0));
                else o[field] = v === undefined || v === null ? '' : String(v);
            }
            out[protocol] = o;
        }
        for (var k = 0; k < ScanManager.secretFields.length; k++) {
            var f = ScanManager.secretFields[k];
            out[f[0]][f[1]] = fn(f[0], f[1], out[f[0]][f[1]]);
        }
        return out;
    },

    // -----------------------------------------------------------------------
    // Broadcast

    // Asks the network's devices to announce themselves: the card protocol's
    // scan request, a TFTP read of "sysinfo" (on a pool thread, which waits
    // for the answers) and, when TELMO is on, its discovery request.
    broadcast: function () {
        var SM = ScanManager;
        SM.lastQuickScan = new Date().getTime();
        var notify = NodeManager.notifyService;
        if (notify && !notify.stopped) {
            try {
                notify.send('*', UDPLayer.setting('notifyPort'), '<SCAN_REQUEST/>');
            } catch (e) {
                error('ScanManager', 'Broadcast scan request: {0}', e);
            }
        }
        if (NodeManager.tftpService) ThreadPool.run(SM.broadcastTFTP);
        var telmo = NodeManager.telmoService;
        if (telmo && !telmo.stopped && SM.setting('telmo.enabled') !== false) {
            var frame = '\x00\x00\x02\x20\x06\x00' + new Array(17).join('\x00');
            try {
                telmo.send('*', UDPLayer.setting('telmoPort'), frame);
            } catch (e) {
                error('ScanManager', 'Broadcast TELMO request: {0}', e);
            }
        }
    },

    // One read request to every device; each device's file is handed to
    // the TFTP service's callback, as a read of that device would be.
    broadcastTFTP: function () {
        var layer = NodeManager.tftpService, socket = new Socket('udp'), files = {};
        try {
            socket.setTimeout(0.5);
            socket.sendTo(UDPLayer.setting('broadcastAddress'), UDPLayer.setting('tftpPort'), '\x00\x01sysinfo\x00octet\x00');
            var end = new Date().getTime() + ScanManager.tftpWindow;
            while (new Date().getTime() < end && layer && !layer.stopped) {
                var rec = socket.recvFrom('*', 0);
                if (!rec || rec.data === '' || rec.data.length < 4 || binToNum(rec.data, 0, 2) != 3) continue;
                var key = rec.ip + ':' + rec.port;
                var file = hasOwn(files, key) ? files[key] : (files[key] = { blocks: [], done: false });
                socket.sendTo(rec.ip, rec.port, '\x00\x04' + rec.data.substr(2, 2));
                if (file.done || binToNum(rec.data, 2, 2) != file.blocks.length + 1) continue;
                file.blocks.push(rec.data.substr(4));
                if (rec.data.length - 4 < UDPLayer.tftpBlock || file.blocks.length >= UDPLayer.tftpMaxBlocks) {
                    file.done = true;
                    if (typeof layer.callBack == 'function')
                        layer.callBack({ data: file.blocks.join(''), ip: rec.ip, port: rec.port }, layer);
                }
            }
        } catch (e) {
            error('ScanManager', 'Broadcast TFTP read: {0}', e);
        } finally {
            socket.close();
        }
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
