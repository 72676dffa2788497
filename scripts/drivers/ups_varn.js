// HID UPS: a UPS that describes itself with a HID power device report
// descriptor, on USB (mode "HID_USB") or on a serial line through the serial
// HID link (mode "HIDSER"). Reads and writes it only through the HID layer
// (scripts/libs/hid_layer.js), whose object paths it publishes unchanged.
// The node ID is the device's identity (serial number, else product name)
// as discovery found it.
//
// Publishes the summary objects every 6 s, every object every polling
// period, and the status flags within a second (USB: the interrupt reports
// as they come; serial link: the status report polled every second).
// Orders: the switch-off of the whole UPS or of outlet group 2 or 3, with
// the outlet brought back once the mains and its countdown allow it.
// Quirks: a collection running both a reboot and a shutdown countdown is
// published with the one that ends first; vendor objects under
// "UPS.Phase[1]" serve firmware loading only and are never polled.

include('scripts/libs/hid_scan.js');

var ups_varn = {
    id: 'ups_varn',
    tags: 'DEV,UPS,SDN',

    // -----------------------------------------------------------------------
    // Tables

    // Read at every summary, in this order, when the device has them.
    summaryObjectList: [
        'UPS.PowerSummary.PresentStatus.ACPresent', 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit',
        'UPS.PowerSummary.PresentStatus.Charging', 'UPS.PowerSummary.PresentStatus.Discharging',
        'UPS.PowerSummary.PresentStatus.EmergencyStop', 'UPS.PowerSummary.PresentStatus.FanFailure',
        'UPS.PowerSummary.PresentStatus.InternalFailure', 'UPS.PowerSummary.PresentStatus.Overload',
        'UPS.PowerSummary.PresentStatus.Good', 'UPS.PowerSummary.PresentStatus.NeedReplacement',
        'UPS.PowerSummary.PercentLoad', 'UPS.PowerSummary.RemainingCapacity', 'UPS.PowerSummary.RunTimeToEmpty',
        'UPS.PowerSummary.DelayBeforeShutdown', 'UPS.PowerSummary.DelayBeforeReboot',
        'UPS.PowerModule.PresentStatus.RedundancyLost', 'UPS.PowerModule.PresentStatus.ProtectionLost',
        'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', 'UPS.OutletSystem.Outlet[2].DelayBeforeReboot',
        'UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff', 'UPS.OutletSystem.Outlet[3].DelayBeforeShutdown',
        'UPS.OutletSystem.Outlet[3].DelayBeforeReboot', 'UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff',
        'UPS.PowerConverter.Input[1].Voltage', 'UPS.PowerConverter.Input[2].PresentStatus.Used',
        'UPS.PowerConverter.Input[4].PresentStatus.Used', 'UPS.PowerConverter.Output.Voltage'
    ],

    // Event rules, first match wins; initDriver adds the rows built from
    // lists (the level functions are at the end of the file).
    eventList: [
        { obj: 'System.CommunicationLost', op: 'eq', val: 1, level: 4 },
        { obj: 'System.PresentStatus.CommunicationError', op: 'eq', val: 1, level: 2 },
        { obj: 'Local.RunTimeToShutdown', op: 'lt', val: 0, level: 0 },
        { obj: 'Local.RunTimeToShutdown', op: 'gt', val: 0, level: 2 },
        { obj: 'Local.RunTimeToShutdown', op: 'eq', val: 0, level: 3 }
    ],
    // [objects, op, value, level]: one rule per object.
    eventRows: [
        [['UPS.PowerSummary.PresentStatus.ShutdownImminent', 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit',
          'UPS.PowerSummary.PresentStatus.InternalFailure', 'UPS.PowerSummary.PresentStatus.Overload',
          'UPS.PowerSummary.PresentStatus.NeedReplacement'], 'eq', 1, 3],
        [['UPS.PowerSummary.PresentStatus.Good'], 'eq', 0, 3],
        [['UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff'], 'eq', 0, 'outletLevel'],
        [['UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff'], 'eq', 0, 'outletLevel'],
        [['UPS.PowerSummary.PresentStatus.ACPresent'], 'eq', 0, 2],
        [['UPS.PowerModule.PresentStatus.RedundancyLost', 'UPS.PowerModule.PresentStatus.ProtectionLost',
          'UPS.PowerConverter.Input[2].PresentStatus.Used', 'UPS.PowerConverter.Input[4].PresentStatus.Used'], 'eq', 1, 2],
        [['UPS.PowerConverter.Input[2].PresentStatus.Good'], 'eq', 0, 2],
        [['Environment.PresentStatus.LowHumidity', 'Environment.PresentStatus.HighHumidity',
          'Environment.PresentStatus.LowTemperature', 'Environment.PresentStatus.HighTemperature',
          'System.Overload[1].PresentStatus.OverThreshold'], 'eq', 1, 2],
        [['Environment.PresentStatus.CommunicationLost'], 'eq', 0, 1],
        [['Environment.PresentStatus.CommunicationLost'], 'eq', 1, 1],
        [['Environment.Input[1].PresentStatus.State'], 'eq', 0, 'inputLevel'],
        [['Environment.Input[1].PresentStatus.State'], 'eq', 1, 'inputLevel'],
        [['Environment.Input[2].PresentStatus.State'], 'eq', 0, 'inputLevel'],
        [['Environment.Input[2].PresentStatus.State'], 'eq', 1, 'inputLevel'],
        [['UPS.PowerSummary.PresentStatus.Discharging'], 'eq', 1, 0]
    ],
    // [objects, dead band, min, max]: measures ("var", level 0).
    measureRows: [
        [['System.PercentLoad'], 5, 0, 100],
        [['UPS.PowerSummary.RemainingCapacity'], 2, 0, 100],
        [['UPS.PowerSummary.RunTimeToEmpty'], 60],
        [['UPS.PowerSummary.Voltage'], 2],
        [['UPS.PowerSummary.DelayBeforeShutdown', 'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown',
          'UPS.OutletSystem.Outlet[3].DelayBeforeShutdown'], 1],
        [['UPS.PowerConverter.Input[1].Voltage', 'UPS.PowerConverter.Input[2].Voltage',
          'UPS.PowerConverter.Output.Voltage'], 2],
        [['UPS.PowerConverter.Input[1].Current', 'UPS.PowerConverter.Input[2].Current',
          'UPS.PowerConverter.Output.Current'], 0.1],
        [['UPS.PowerConverter.Input[1].Frequency', 'UPS.PowerConverter.Input[2].Frequency',
          'UPS.PowerConverter.Output.Frequency'], 1],
        [['System.ActivePower', 'UPS.OutletSystem.Outlet[1].ActivePower', 'UPS.OutletSystem.Outlet[2].ActivePower',
          'UPS.OutletSystem.Outlet[3].ActivePower'], 5],
        [['UPS.PowerConverter.Output.PowerFactor'], 0.1],
        [['Environment.Temperature', 'Environment.Humidity'], 1]
    ],

    // Incoming object -> adapter (end of file).
    adapterRows: [
        ['UPS.PowerSummary.PresentStatus.CommunicationLost', 'remoteComLost'],
        ['UPS.PowerSummary.iSerialNumber', 'rename', 'System.SerialNumber'],
        ['UPS.PowerSummary.PercentLoad', 'percentLoad'],
        ['UPS.PowerSummary.RemainingCapacityLimit', 'rename', 'System.RemainingCapacityLimit'],
        ['UPS.PowerConverter.Output.ActivePower', 'rename', 'System.ActivePower'],
        ['UPS.PowerConverter.Output.ApparentPower', 'rename', 'System.ApparentPower'],
        ['UPS.Flow[2].ConfigFrequency', 'flowID'],
        ['UPS.PowerSummary.DelayBeforeReboot', 'firstCountdown', 'DelayBeforeShutdown', true],
        ['UPS.OutletSystem.Outlet[2].DelayBeforeReboot', 'firstCountdown', 'DelayBeforeShutdown', true],
        ['UPS.OutletSystem.Outlet[3].DelayBeforeReboot', 'firstCountdown', 'DelayBeforeShutdown', true],
        ['UPS.PowerSummary.DelayBeforeShutdown', 'firstCountdown', 'DelayBeforeReboot', false],
        ['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', 'firstCountdown', 'DelayBeforeReboot', false],
        ['UPS.OutletSystem.Outlet[3].DelayBeforeShutdown', 'firstCountdown', 'DelayBeforeReboot', false]
    ],
    adapterList: {},

    // Steps; `setting` names the hidUps key that gives the interval.
    taskList: [
        { actionName: 'getProductInfo', delay: 1000, setting: 'productInfoInterval' },
        { actionName: 'getSummary', delay: 2000, setting: 'summaryInterval' },
        { actionName: 'getObjectList', delay: 3000, polling: 1 },
        { actionName: 'restartOutlets', delay: 10000, polling: 1 },
        { actionName: 'watchStatus', delay: 2000, setting: 'statusInterval', noLockOnUsb: true }
    ],
    defaults: { productInfoInterval: 10000, summaryInterval: 6000, statusInterval: 1000, comLostTimeOut: 60 },
    outletGroups: [2, 3],

    // -----------------------------------------------------------------------
    // Steps, in the order the node manager calls them

    initDriver: function () {
        var d = ups_varn, i, j;
        for (i = 0; i < d.eventRows.length; i++) {
            var row = d.eventRows[i];
            for (j = 0; j < row[0].length; j++) {
                var level = typeof row[3] == 'string' ? d.levels[row[3]](row[0][j], row[2]) : row[3];
                d.eventList.push({ obj: row[0][j], op: row[1], val: row[2], level: level });
            }
        }
        for (i = 0; i < d.measureRows.length; i++) {
            var m = d.measureRows[i];
            for (j = 0; j < m[0].length; j++) {
                var rule = { obj: m[0][j], op: 'var', val: m[1], level: 0 };
                if (m[2] !== undefined) rule.min = m[2];
                if (m[3] !== undefined) rule.max = m[3];
                d.eventList.push(rule);
            }
        }
        for (i = 0; i < d.adapterRows.length; i++) {
            var a = d.adapterRows[i];
            d.adapterList[a[0]] = d.adapters[a[1]](a[0], a[2], a[3]);
        }
    },

    setting: function (name) {
        var v = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get(['hidUps', name]) : undefined;
        return typeof v == 'number' && v > 0 ? v : ups_varn.defaults[name];
    },

    checker: function (task) {
        var node = task.args[0], state = node.state;
        if (!state) return true;
        switch (task.actionName) {
        case 'getProductInfo': return !!state.reset;
        case 'getSummary': return !state.reset && !!state.managed;
        case 'getObjectList': return !state.reset && state.getData == 2 && !!state.managed;
        case 'restartOutlets': return !state.reset && !!state.managed && !!node.data.firstRun;
        case 'watchStatus': return !state.reset && !!state.managed && !!node.data.device;
        }
        return true;
    },

    init: function (node) {
        var driver = node.driver;
        node.data = {
            pollingRate: NodeManager.getPollingRate(),
            comLostTimeOut: driver.setting('comLostTimeOut'),
            firstRun: true,
            lastError: false,
            device: null
        };
        node.state = { managed: true, reset: true, dataValid: false, getProductInfo: 0, getData: 0, subscribe: 0 };
        for (var i = 0; i < driver.taskList.length; i++) {
            var entry = driver.taskList[i];
            NodeManager.addNodeTask({
                node: node, actionName: entry.actionName, checker: driver.checker, delay: entry.delay,
                interval: entry.polling ? entry.polling * node.data.pollingRate : driver.setting(entry.setting),
                noLock: !!entry.noLockOnUsb
            });
        }
        // A device node is managed ("MNG"): given here, the first
        // identification does not end in a reset that closes the device
        // it has just opened.
        NodeManager.addTags(node, 'System.Tag', driver.tags + ',MNG');
    },

    getProductInfo: function (node) {
        var driver = node.driver, failed = true;
        node.data.device = null;
        node.data.shutdownCapabilities = {
            shutoffAllowed: true, authenticationRequired: false, loadSegmentEditable: false, upsConfigAllowed: true,
            faultCriteria: true, redundancyCriteria: false, loadSegmentList: [1]
        };
        NodeManager.set(node, 'System.Switchable', 1);
        var device = driver.findDevice(node);
        if (device) {
            NodeManager.set(node, 'System.Mode', device.mode);
            NodeManager.set(node, 'System.CommunicationDescription',
                            S('{0} device', device.mode == 'HIDSER' ? 'RS-232' : 'USB'));
            try {
                failed = !driver.identify(node, device);
            } catch (e) {
                driver.stepError(node, 'getProductInfo', e);
            }
            if (!failed) {
                node.data.device = device;
                node.data.lastError = false;
            }
        }
        node.state.reset = failed;
        NodeManager.setManagedState(node);
        node.state.getProductInfo = failed ? 1 : 2;
        NodeManager.checkCommunicationState(node);
        return !failed;
    },

    // The device record discovery keeps under this node's identity, opened;
    // null (and a new enumeration asked for) when there is none.
    findDevice: function (node) {
        var lists = [NodeManager.usbLink, NodeManager.serialLink];
        for (var l = 0; l < lists.length; l++) {
            var list = lists[l] && lists[l].deviceList;
            for (var key in list || {}) {
                var device = hasOwn(list, key) ? list[key] : null;
                if (!device || device.id !== node.nodeID) continue;
                if (!device.connected && device.hidLayer) device.hidLayer.open();
                if (device.connected && device.hidLayer) return device;
            }
        }
        debug('ups_varn', "Device '{0}' not found...", node.nodeID);
        if (typeof ScanManager != 'undefined' && ScanManager && typeof ScanManager.scanSerial == 'function') {
            ScanManager.scanSerial({ mode: 'USB' });
            ScanManager.scanSerial({ mode: 'SERIAL' });
        }
        return null;
    },

    identify: function (node, device) {
        var driver = node.driver, layer = device.hidLayer;
        layer.startSession();
        var product = layer.get('UPS.PowerSummary.iProduct');
        if (product === null) return false;
        var model = layer.get('UPS.PowerSummary.iModel');
        if (model === null) model = layer.get('UPS.Flow[4].ConfigApparentPower');
        var name = model === null ? String(product) : product + ' ' + model;
        NodeManager.set(node, 'System.Description', name);
        NodeManager.set(node, 'System.Name', name);
        node.data.endpoint = true;

        var caps = node.data.shutdownCapabilities;
        caps.loadSegmentEditable = !layer.object('UPS.OutletSystem.Outlet[1].PresentStatus.Switchable') ||
            !!layer.object('UPS.OutletSystem.Outlet[2].DelayBeforeReboot') ||
            !!layer.object('UPS.OutletSystem.Outlet[2].AutomaticRestart');
        caps.redundancyCriteria = !!layer.object('UPS.PowerModule.PresentStatus.RedundancyLost');
        for (var i = 0; i < driver.outletGroups.length; i++) {
            var outlet = S('UPS.OutletSystem.Outlet[{0}]', driver.outletGroups[i]);
            if (!layer.object(outlet + '.PresentStatus.Switchable')) continue;
            var flow = layer.object(outlet + '.FlowID') ? layer.get(outlet + '.FlowID') : null;
            var eco = layer.object(outlet + '.ECOControl') ? layer.get(outlet + '.ECOControl') : null;
            if ((flow === null || flow == 4) && (eco === null || eco == 0)) caps.loadSegmentList.push(driver.outletGroups[i]);
        }
        var list = device.objectList;
        for (var path in list) if (hasOwn(list, path) && path.indexOf('UPS.Phase[1]') >= 0) delete list[path];
        return true;
    },

    getSummary: function (node) {
        var driver = node.driver, layer = driver.layer(node), ok = false, read = 0, errors = 0;
        if (layer) {
            layer.startSession();
            var list = driver.summaryObjectList;
            for (var i = 0; i < list.length && errors < 3; i++) {
                if (!layer.object(list[i])) continue;
                try {
                    var value = layer.get(list[i]);
                    if (value === null) {
                        errors++;
                        trace('ups_varn', "Get Summary error #{0} with '{1}'", errors, list[i]);
                        continue;
                    }
                    NodeManager.set(node, list[i], value);
                    if (node.data.verbose > 1) trace('ups_varn', '[{0}] {1} = {2}', node.nodeID, list[i], value);
                    errors = 0;
                    read++;
                } catch (e) {
                    errors++;
                    node.data.lastError = { error: String(e.message || e), action: 'getSummary' };
                }
            }
            if (errors >= 3) trace('ups_varn', 'Get Summary: Too much errors');
            ok = read > 0 && errors < 3;
        }
        if (ok && !node.state.reset) node.state.dataValid = true;
        if (typeof mainCfg != 'undefined' && mainCfg) {
            NodeManager.set(node, 'System.Contact', mainCfg.get('sysInfo.contact'));
            NodeManager.set(node, 'System.Location', mainCfg.get('sysInfo.location'));
        }
        node.state.getData = ok ? 2 : 1;
        NodeManager.checkCommunicationState(node);
        return ok;
    },

    getObjectList: function (node) {
        var layer = node.driver.layer(node);
        if (!layer) return;
        try {
            layer.startSession();
            layer.getAll();
            var list = node.data.device.objectList;
            for (var path in list) {
                if (!hasOwn(list, path)) continue;
                var el = list[path];
                if (el.value && el.value.length) NodeManager.set(node, path, el.value[0]);
                else debug('ups_varn', 'getObjectList: value not defined for {0}', path);
            }
        } catch (e) {
            error('ups_varn', '[{0}] getObjectList: {1}', node.nodeID, e.message || e);
        }
    },

    // Once, at the first valid data: outlet groups that this agent switched
    // off and that are still off come back (an outlet an operator switched
    // off stays off).
    restartOutlets: function (node) {
        var driver = node.driver, layer = driver.layer(node);
        if (!layer || !node.state.dataValid) return;
        node.data.firstRun = false;
        for (var i = 0; i < driver.outletGroups.length; i++) {
            var n = driver.outletGroups[i], outlet = S('UPS.OutletSystem.Outlet[{0}]', n);
            if (node.status[driver.switchedOffFlag(n)] != 1) continue;
            layer.startSession();
            if (layer.get(outlet + '.PresentStatus.SwitchOnOff') !== 0) continue;
            var timer = layer.get(outlet + '.StartupTimer');
            if (driver.write(node, outlet + '.DelayBeforeStartup', timer === null ? 0 : timer, false))
                NodeManager.set(node, driver.switchedOffFlag(n), 0);
        }
    },

    // The status flags within a second: on USB the interrupt reports, read
    // for as long as the device stays open (this task holds no node lock);
    // on the serial link the status report, read once per run.
    watchStatus: function (node) {
        var driver = node.driver, device = node.data.device;
        if (!device || !device.hidLayer || !device.objectList) return;
        if (device.mode == 'HID_USB') {
            while (!node.closed && node.data.device === device && device.connected) {
                var report;
                try {
                    report = device.connection.getAnswer(device, { endPoint: 0x81, length: 64, timeout: 1000 });
                } catch (e) {
                    debug('ups_varn', '[{0}] interrupt reports: {1}', node.nodeID, e.message || e);
                    return;
                }
                if (report && node.data.device === device) driver.publishReport(node, device, 'I', report);
            }
            return;
        }
        // A step talking to the device reads the flags itself: skip this turn.
        // (0 is also a lock left by a dead thread, handed over: let it go.)
        if (System.lockMutex(node.lock, 0) != 1) {
            System.unlockMutex(node.lock);
            return;
        }
        try {
            var el = device.hidLayer.object('UPS.PowerSummary.PresentStatus.ACPresent');
            var bytes = el ? device.hidLayer.getReport(el.reportID) : null;
            if (bytes) driver.publishReport(node, device, 'F', bytes);
        } catch (e) {
            debug('ups_varn', '[{0}] status report: {1}', node.nodeID, e.message || e);
        } finally {
            System.unlockMutex(node.lock);
        }
    },

    // Publishes the objects of one report, decoded as its elements say.
    publishReport: function (node, device, letter, bytes) {
        var key = HIDDescriptor.reportKey(letter, bytes.charCodeAt(0) & 0xFF);
        var elements = hasOwn(device.reportList, key) ? device.reportList[key] : [];
        for (var i = 0; i < elements.length; i++) {
            if (elements[i].path && elements[i].path.indexOf('.i') < 0)
                NodeManager.set(node, elements[i].path, HIDCoding.decode(elements[i], bytes, 0));
        }
    },

    // The switch-off order, as the node task "shutoff". Each value is
    // published once its write succeeded; true only when every write did.
    shutoff: function (node, config) {
        var driver = node.driver, layer = driver.layer(node);
        config = config || {};
        if (!layer) {
            log({ module: driver.id + '/shutoff', level: 2, log: '/Log/Shutoff/Failure',
                  msg: "Unable to shutoff UPS, node.data.device.hidLayer isn't defined" });
            return false;
        }
        var segment = Number(config.loadSegment) || 1, duration = Number(config.shutdownDuration) || 0;
        layer.startSession();
        if (segment == 1) {
            if (layer.object('UPS.PowerSummary.DelayBeforeReboot'))
                return driver.write(node, 'UPS.PowerSummary.DelayBeforeReboot', duration, true);
            if (layer.object('UPS.OutletSystem.Outlet[2].DelayBeforeReboot') &&
                layer.object('UPS.OutletSystem.Outlet[3].DelayBeforeReboot')) {
                var both = driver.write(node, 'UPS.OutletSystem.Outlet[2].DelayBeforeReboot', duration, true);
                return driver.write(node, 'UPS.OutletSystem.Outlet[3].DelayBeforeReboot', duration, true) && both;
            }
            return driver.write(node, 'UPS.PowerSummary.DelayBeforeShutdown', duration, true) &&
                   driver.write(node, 'UPS.PowerSummary.DelayBeforeStartup', duration + 10, true);
        }
        if (segment != 2 && segment != 3) return false;
        var outlet = S('UPS.OutletSystem.Outlet[{0}]', segment);
        var timer = layer.get(outlet + '.StartupTimer');
        var ok = layer.object(outlet + '.DelayBeforeReboot')
            ? driver.write(node, outlet + '.DelayBeforeReboot', duration, true)
            : driver.write(node, outlet + '.DelayBeforeShutdown', duration, true);
        if (!ok) return false;
        NodeManager.set(node, driver.switchedOffFlag(segment), 1);
        var name = S('RESTART_OUTLET_#{0}', segment);
        TaskManager.removeTask(node.taskList, S('[{0}] -> {1}', node.nodeID, name));
        NodeManager.addNodeTask({
            node: node, name: name, delay: (duration + 10) * 1000, interval: 5000,
            action: function (n) { n.driver.restartOutlet(n, segment, timer); }
        });
        return true;
    },

    // The restart task of an outlet group switched off by `shutoff`: waits
    // for valid data, the UPS itself not counting down, the mains and the
    // end of the outlet's own countdown.
    restartOutlet: function (node, segment, timer) {
        var driver = node.driver, s = node.status, outlet = S('UPS.OutletSystem.Outlet[{0}]', segment);
        if (!node.state.dataValid || s['UPS.PowerSummary.DelayBeforeShutdown'] != -1 ||
            s['UPS.PowerSummary.PresentStatus.ACPresent'] != 1 || s[outlet + '.DelayBeforeShutdown'] != -1) return;
        if (!driver.layer(node)) return;
        driver.layer(node).startSession();
        if (!driver.write(node, outlet + '.DelayBeforeStartup', timer === null || timer === undefined ? 0 : timer, false))
            return;
        NodeManager.set(node, driver.switchedOffFlag(segment), 0);
        TaskManager.removeTask(node.taskList, S('[{0}] -> RESTART_OUTLET_#{1}', node.nodeID, segment));
    },

    // One setting from a user script: published only once written.
    setObject: function (node, object, value) {
        if (!node.driver.layer(node)) return false;
        return node.driver.write(node, object, value, true);
    },

    resetCommunication: function (node) {
        var device = node.data.device;
        node.data.device = null;
        if (device && device.hidLayer) {
            try {
                device.hidLayer.close();
            } catch (e) {
                error('ups_varn', '[{0}] close: {1}', node.nodeID, e.message || e);
            }
        }
        // Discovery opens the device afresh at its next enumeration.
        var link = device && device.mode == 'HID_USB' ? NodeManager.usbLink : NodeManager.serialLink;
        if (!device) link = null;
        var list = link && link.deviceList;
        for (var key in list || {}) if (hasOwn(list, key) && list[key].id === node.nodeID) delete list[key];
    },

    close: function (node) {
        var device = node.data && node.data.device;
        if (device && device.connection && typeof device.connection.close == 'function') device.connection.close(device);
        if (device) device.connected = false;
    },

    // -----------------------------------------------------------------------
    // Helpers

    layer: function (node) {
        var device = node.data && node.data.device;
        return device && device.hidLayer && device.connected ? device.hidLayer : null;
    },

    // Writes one object; publishes it afterwards when asked. False when the
    // device refused it, did not take it, or has no such object.
    write: function (node, path, value, publish) {
        var result;
        try {
            result = node.driver.layer(node).set(path, value);
        } catch (e) {
            node.data.lastError = { error: String(e.message || e), action: 'set' };
            error('ups_varn', "[{0}] set '{1}' to {2}: {3}", node.nodeID, path, value, e.message || e);
            return false;
        }
        if (result === null || result === false) {
            error('ups_varn', "[{0}] set '{1}' to {2}: not written", node.nodeID, path, value);
            return false;
        }
        if (publish) NodeManager.set(node, path, value);
        return true;
    },

    // Kept with the node's status objects, so the flag outlives a restart.
    switchedOffFlag: function (n) {
        return S('System.Outlet[{0}].SwitchedOffByAgent', n);
    },

    stepError: function (node, action, e) {
        node.data.lastError = { error: String(e && e.message !== undefined ? e.message : e), action: action };
        error('ups_varn', '[{0}] {1}: {2}', node.nodeID, action, node.data.lastError.error);
    },

    // -----------------------------------------------------------------------
    // Event levels and adapters

    levels: {
        // An outlet under economy control (FlowID "1") is switched off by the UPS itself.
        outletLevel: function (object) {
            var flow = object.replace('PresentStatus.SwitchOnOff', 'FlowID');
            return function (node) { return node.status[flow] == 1 ? 1 : 3; };
        },
        // The level the user gave the input's state, else 1.
        inputLevel: function (object, state) {
            var levelObject = object.replace('PresentStatus.State', 'State[' + state + '].Level');
            return function (node) { return Number(node.status[levelObject]) || 1; };
        }
    },

    adapters: {
        remoteComLost: function () {
            return function (node, value) { if (node.state) node.state.comLostRemote = value == 1; };
        },
        rename: function (from, to) {
            return function (node, value) { NodeManager.set(node, to, value); };
        },
        percentLoad: function () {
            return function (node, value) {
                NodeManager.set(node, 'System.PercentLoad', value);
                var threshold = Number(node.status['System.Overload[1].Threshold']);
                var flag = 'System.Overload[1].PresentStatus.OverThreshold';
                if (threshold) {
                    if (value > threshold) NodeManager.set(node, flag, 1);
                    else if (value < threshold - 3) NodeManager.set(node, flag, 0);
                }
            };
        },
        flowID: function (name) {
            return function (node, value) {
                NodeManager.set(node, 'UPS.PowerConverter.Input[2].FlowID', 2);
                return [name, value];
            };
        },
        // The countdown that ends first of a collection's shutdown and reboot
        // countdowns. The other one counts when present and not -1; for a
        // reboot countdown compared with a shutdown one, 0 counts as well.
        firstCountdown: function (name, other, zeroCounts) {
            var otherName = name.replace(/[A-Za-z]+$/, other);
            return function (node, value) {
                var o = node.status[otherName];
                if (typeof o == 'number' && o != -1 && (zeroCounts || o !== 0)) value = Math.min(value, o);
                return [name, value];
            };
        }
    }
};

NodeManager.driverList[ups_varn.id] = ups_varn;
