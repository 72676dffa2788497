// Simulated UPS: a 1500 VA UPS with three outlets whose link is a small
// control file instead of a serial line or a socket,
// "configs/sim/{nodeID}.json":
//
//     {"mains": 1, "load": 35, "fault": "none"}
//
// `mains` 0 or 1 cuts or restores the input, `load` is the percent load,
// `fault` is "none", "silent" (no step gets an answer, as a device that
// stopped answering) or "garbage" (the step reads malformed data). The
// file is read with the strict literal reader at every poll, and written
// with the defaults above when it is absent.
//
// Publishes what every UPS driver publishes (power summary flags, remaining
// capacity and run time, switch-off countdowns, outlets, input and output
// voltage and frequency, load and power) and its identity. Orders: the
// switch-off of a load segment after a delay (`shutoff`).
// Quirks: the battery runs on the polls' own clock, so the first poll after
// a pause catches up at once; an output cut by the switch-off order or by an
// empty battery stays off until the mains come back (a 0, then a 1). It
// holds no open link, so it has neither `close` nor `resetCommunication`.
//
// This is the reference driver: a new driver starts as a copy of this file.

var sim_ups = {
    id: 'sim_ups',
    tags: 'DEV,UPS,SDN,SIM',

    // -----------------------------------------------------------------------
    // Tables

    // The simulated device.
    model: {
        name: 'Simulated UPS 1500',
        firmware: '1.0.4',
        apparentPower: 1500,        // VA at 100 % load
        activePower: 1050,          // W at 100 % load
        voltage: 230,               // V, input and output
        frequency: 50,              // Hz
        fullLoadRunTime: 420,       // s on a full battery at 100 % load
        maxRunTime: 14400,          // s, the most a light load gets
        peukert: 1.2,               // run time grows faster than the load falls
        rechargeTime: 7200,         // s from empty to full on mains
        lowBattery: 20,             // % that raises the low-battery flag on battery
        outletDelay: 120,           // s, switch-off delay when the order names none
        outlets: 3                  // outlet 1 is the whole UPS, 2 and 3 are switchable
    },

    // The control file's defaults and what each member may hold.
    controlDefaults: { mains: 1, load: 35, fault: 'none' },
    faults: { none: true, silent: true, garbage: true },

    // Published objects: name, reading field, adapter (end of file).
    // initDriver adds the rows of every outlet.
    publishTable: [
        ['UPS.PowerSummary.PresentStatus.ACPresent', 'mains', 'flag'],
        ['UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', 'lowBattery', 'flag'],
        ['UPS.PowerSummary.PresentStatus.ShutdownImminent', 'shutdownImminent', 'flag'],
        ['UPS.PowerSummary.PresentStatus.InternalFailure', 'internalFailure', 'flag'],
        ['UPS.PowerSummary.PresentStatus.NeedReplacement', 'needReplacement', 'flag'],
        ['UPS.PowerSummary.PresentStatus.Overload', 'overload', 'flag'],
        ['UPS.PowerSummary.PresentStatus.Good', 'outputOn', 'flag'],
        ['UPS.PowerSummary.PresentStatus.Charging', 'charging', 'flag'],
        ['UPS.PowerSummary.PresentStatus.Discharging', 'discharging', 'flag'],
        ['UPS.PowerSummary.RemainingCapacity', 'capacity', 'whole'],
        ['UPS.PowerSummary.RemainingCapacityLimit', 'lowBatteryLimit', 'whole'],
        ['UPS.PowerSummary.RunTimeToEmpty', 'runTime', 'whole'],
        ['UPS.PowerSummary.DelayBeforeShutdown', 'delay1', 'countdown'],
        ['UPS.PowerConverter.Input[1].Voltage', 'inputVoltage', 'whole'],
        ['UPS.PowerConverter.Input[1].Frequency', 'inputFrequency', 'whole'],
        ['UPS.PowerConverter.Input[2].PresentStatus.Used', 'bypass', 'flag'],
        ['UPS.PowerConverter.Output.Voltage', 'outputVoltage', 'whole'],
        ['UPS.PowerConverter.Output.Frequency', 'outputFrequency', 'whole'],
        // Renamed to "System.PercentLoad" by the adapter list below.
        ['UPS.PowerSummary.PercentLoad', 'load', 'whole']
    ],

    // Identity, published by the product-information step.
    identityTable: [
        ['System.Description', 'model'],
        ['UPS.PowerSummary.iProduct', 'model'],
        ['System.SerialNumber', 'serialNumber'],
        ['UPS.PowerSummary.iSerialNumber', 'serialNumber'],
        ['System.Firmware', 'firmware'],
        ['UPS.Flow[4].ConfigApparentPower', 'apparentPower'],
        ['System.CommunicationDescription', 'link'],
        ['System.Switchable', 'switchable']
    ],

    // Adapters the node manager applies to values on their way in.
    adapterList: {
        'UPS.PowerSummary.PercentLoad': function (node, value) { return node.driver.percentLoad(node, value); }
    },

    // Event rules; initDriver adds those of every outlet.
    eventList: [
        { obj: 'UPS.PowerSummary.PresentStatus.ACPresent', op: 'eq', val: 0, level: 2 },
        { obj: 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.ShutdownImminent', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.InternalFailure', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.NeedReplacement', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerSummary.PresentStatus.Overload', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.Good', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.PowerConverter.Input[2].PresentStatus.Used', op: 'eq', val: 1, level: 2 },
        { obj: 'System.CommunicationLost', op: 'eq', val: 1, level: 4 },
        { obj: 'System.PresentStatus.CommunicationError', op: 'eq', val: 1, level: 2 },
        // The shutdown countdown, when this UPS is the computer's power source.
        { obj: 'Local.RunTimeToShutdown', op: 'lt', val: 0, level: 0 },
        { obj: 'Local.RunTimeToShutdown', op: 'gt', val: 0, level: 2 },
        { obj: 'Local.RunTimeToShutdown', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.PowerSummary.RemainingCapacity', op: 'var', val: 5, min: 0, max: 100, level: 0 },
        { obj: 'UPS.PowerSummary.RunTimeToEmpty', op: 'var', val: 60, min: 0, level: 0 },
        { obj: 'System.PercentLoad', op: 'var', val: 5, min: 0, max: 100, level: 0 },
        { obj: 'UPS.PowerConverter.Input[1].Voltage', op: 'var', val: 5, min: 0, level: 0 },
        { obj: 'UPS.PowerConverter.Output.Voltage', op: 'var', val: 5, min: 0, level: 0 },
        { obj: 'UPS.PowerConverter.Input[1].Frequency', op: 'var', val: 1, min: 0, level: 0 }
    ],

    // Steps; `polling` counts polling periods (one second by default). The
    // data step starts one period late: the identity step publishes the
    // first values itself, and a data step due while the identity is still
    // unread would be put off for five seconds.
    taskList: [
        { actionName: 'getProductInfo', delay: 0, polling: 2 },
        { actionName: 'getData', delayPolling: 1, polling: 1 }
    ],

    // -----------------------------------------------------------------------
    // Steps, in the order the node manager calls them

    initDriver: function () {
        var driver = sim_ups;
        for (var o = 1; o <= driver.model.outlets; o++) {
            var outlet = 'UPS.OutletSystem.Outlet[' + o + ']';
            driver.publishTable.push([outlet + '.DelayBeforeShutdown', 'delay' + o, 'countdown']);
            driver.publishTable.push([outlet + '.PresentStatus.SwitchOnOff', 'outlet' + o, 'flag']);
            driver.publishTable.push([outlet + '.PresentStatus.Switchable', 'switchable' + o, 'flag']);
            driver.eventList.push({ obj: outlet + '.PresentStatus.SwitchOnOff', op: 'eq', val: 0, level: 2 });
        }
    },

    // The polling period: one second unless the setting says otherwise.
    pollingRate: function () {
        var rate = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get('simulator.pollingRate') : undefined;
        return typeof rate == 'number' && rate > 0 ? rate : 1000;
    },

    checker: function (task) {
        var state = task.args[0].state;
        if (task.actionName == 'getProductInfo') return !!state.reset;
        if (task.actionName == 'getData') return !state.reset && !!state.managed;
        return true;
    },

    init: function (node) {
        var driver = node.driver;
        var capacity = node.status['UPS.PowerSummary.RemainingCapacity'];
        node.data = {
            pollingRate: driver.pollingRate(),
            lastError: false,
            shutdownCapabilities: { shutoffAllowed: true, authenticationRequired: false, loadSegmentEditable: true,
                                    loadSegmentList: [1, 2, 3] },
            // The device itself: its battery and what its outlets are doing.
            sim: {
                capacity: typeof capacity == 'number' && capacity >= 0 && capacity <= 100 ? capacity : 100,
                lastTime: 0,
                lastMains: true,
                outletOn: [true, true, true, true],
                shutoffAt: [0, 0, 0, 0]
            }
        };
        node.state = { managed: true, reset: true, dataValid: false, getProductInfo: 0, getData: 0, subscribe: 0 };
        for (var i = 0; i < driver.taskList.length; i++) {
            var entry = driver.taskList[i];
            NodeManager.addNodeTask({
                node: node, actionName: entry.actionName, checker: driver.checker,
                delay: entry.delayPolling ? entry.delayPolling * node.data.pollingRate : entry.delay,
                interval: entry.polling ? entry.polling * node.data.pollingRate : entry.interval
            });
        }
        NodeManager.addTags(node, 'System.Tag', driver.tags);
    },

    getProductInfo: function (node) {
        var driver = node.driver, failed = true;
        try {
            var control = driver.readDevice(node);
            if (control) {
                driver.publishIdentity(node);
                failed = false;
                node.data.lastError = false;
            } else {
                driver.noAnswer(node, 'getProductInfo');
            }
        } catch (e) {
            driver.stepError(node, 'getProductInfo', e);
        }
        node.state.reset = failed;
        NodeManager.setManagedState(node);
        node.state.getProductInfo = failed ? 1 : 2;
        NodeManager.checkCommunicationState(node);
        // Values follow the identity at once instead of at the data step's next turn.
        if (!failed) driver.getData(node);
        return !failed;
    },

    getData: function (node) {
        var driver = node.driver, ok = false;
        try {
            var control = driver.readDevice(node);
            if (control) {
                driver.publish(node, driver.simulate(node, control, new Date().getTime()));
                ok = true;
                node.data.lastError = false;
            } else {
                driver.noAnswer(node, 'getData');
            }
        } catch (e) {
            driver.stepError(node, 'getData', e);
        }
        if (ok && !node.state.reset) node.state.dataValid = true;
        node.state.getData = ok ? 2 : 1;
        NodeManager.checkCommunicationState(node);
        return ok;
    },

    // The switch-off order: the segment's countdown starts now and the data
    // step cuts the output when it reaches zero.
    shutoff: function (node, args) {
        var driver = node.driver;
        args = args || {};
        var segment = Number(args.loadSegment) || 1;
        if (segment < 1 || segment > driver.model.outlets) return false;
        try {
            if (!driver.readDevice(node)) return false;
        } catch (e) {
            driver.stepError(node, 'shutoff', e);
            return false;
        }
        var delay = Number(args.shutdownDuration);
        if (!(delay >= 0)) delay = driver.model.outletDelay;
        node.data.sim.shutoffAt[segment] = new Date().getTime() + delay * 1000;
        trace('sim_ups', "[{0}] switch-off of segment {1} in {2} s", node.nodeID, segment, delay);
        return true;
    },

    // -----------------------------------------------------------------------
    // The device: its control file, its battery and what it publishes

    controlFile: function (node) {
        // The node ID becomes a file name, never a path.
        return 'configs/sim/' + String(node.nodeID).replace(/[^A-Za-z0-9_.-]/g, '_').replace(/^\./, '_') + '.json';
    },

    // The device's answer: the control values, or null when it does not
    // answer. Malformed data throws.
    readDevice: function (node) {
        var driver = node.driver, path = driver.controlFile(node);
        if (!File.status(path)) {
            File.createPath('configs/sim');
            File.put(path, JSON.stringify(driver.controlDefaults) + '\n');
        }
        var f = new File(path, 'rb');
        var text = f.read();
        f.close();
        var control = driver.parseControl(text);
        if (control.fault == 'silent') return null;
        // A damaged frame: the same text cut short with noise at its end.
        if (control.fault == 'garbage') driver.parseControl(String(text).substr(0, 9) + '\x00\xff\x1b');
        return control;
    },

    parseControl: function (text) {
        var value = parseLiteral(text);
        if (value === null || typeof value != 'object' || isArray(value)) throw new Error('control data is not an object');
        var control = {};
        for (var name in sim_ups.controlDefaults)
            control[name] = hasOwn(value, name) ? value[name] : sim_ups.controlDefaults[name];
        if (control.mains !== 0 && control.mains !== 1) throw new Error('mains must be 0 or 1');
        if (typeof control.load != 'number' || !(control.load >= 0 && control.load <= 200))
            throw new Error('load must be a number from 0 to 200');
        if (typeof control.fault != 'string' || !hasOwn(sim_ups.faults, control.fault))
            throw new Error('fault must be "none", "silent" or "garbage"');
        return control;
    },

    // Advances the battery and the outlets to `now` and returns one whole
    // reading.
    simulate: function (node, control, now) {
        var m = node.driver.model, sim = node.data.sim;
        var seconds = sim.lastTime ? Math.max(0, (now - sim.lastTime) / 1000) : 0;
        var mains = control.mains == 1;
        var o;
        sim.lastTime = now;
        // Mains coming back switch every outlet on again.
        if (mains && !sim.lastMains) for (o = 1; o <= m.outlets; o++) sim.outletOn[o] = true;
        sim.lastMains = mains;
        for (o = 1; o <= m.outlets; o++) {
            if (sim.shutoffAt[o] && sim.shutoffAt[o] <= now) {
                sim.shutoffAt[o] = 0;
                sim.outletOn[o] = false;
            }
        }
        var outputOn = sim.outletOn[1];
        var load = outputOn ? control.load : 0;
        if (mains) {
            sim.capacity = Math.min(100, sim.capacity + seconds * 100 / m.rechargeTime);
        } else if (outputOn) {
            sim.capacity = Math.max(0, sim.capacity - seconds * 100 / node.driver.fullRunTime(m, load));
            // An empty battery drops the load.
            if (sim.capacity === 0) {
                for (o = 1; o <= m.outlets; o++) sim.outletOn[o] = false;
                outputOn = false;
                load = 0;
            }
        }
        var reading = {
            mains: mains,
            capacity: sim.capacity,
            lowBatteryLimit: m.lowBattery,
            lowBattery: !mains && sim.capacity <= m.lowBattery,
            runTime: sim.capacity / 100 * node.driver.fullRunTime(m, load),
            internalFailure: false,
            needReplacement: false,
            overload: load > 100,
            outputOn: outputOn,
            charging: mains && sim.capacity < 100,
            discharging: !mains && outputOn,
            inputVoltage: mains ? m.voltage : 0,
            inputFrequency: mains ? m.frequency : 0,
            bypass: false,
            outputVoltage: outputOn ? m.voltage : 0,
            outputFrequency: outputOn ? m.frequency : 0,
            load: load
        };
        for (o = 1; o <= m.outlets; o++) {
            reading['delay' + o] = sim.shutoffAt[o] ? (sim.shutoffAt[o] - now) / 1000 : -1;
            reading['outlet' + o] = outputOn && sim.outletOn[o];
            reading['switchable' + o] = o > 1;
        }
        reading.shutdownImminent = sim.shutoffAt[1] > 0 || reading.lowBattery;
        return reading;
    },

    // Seconds a full battery lasts at a load.
    fullRunTime: function (m, load) {
        if (!(load > 0)) return m.maxRunTime;
        return Math.min(m.maxRunTime, m.fullLoadRunTime * Math.pow(100 / load, m.peukert));
    },

    publish: function (node, reading) {
        var table = node.driver.publishTable, adapters = node.driver.adapters;
        for (var i = 0; i < table.length; i++) {
            var value = reading[table[i][1]];
            NodeManager.set(node, table[i][0], table[i][2] ? adapters[table[i][2]](value) : value);
        }
    },

    publishIdentity: function (node) {
        var m = node.driver.model;
        var identity = {
            model: m.name,
            firmware: m.firmware,
            apparentPower: m.apparentPower,
            // Serial numbers keep their leading zeros.
            serialNumber: ('0000000' + String(node.nodeID).replace(/\D/g, '')).slice(-8),
            link: 'Simulated device',
            switchable: 1
        };
        var table = node.driver.identityTable;
        for (var i = 0; i < table.length; i++) NodeManager.set(node, table[i][0], identity[table[i][1]]);
        // A name the user gave stays.
        if (node.status['System.Name'] === undefined || node.status['System.Name'] === node.nodeID)
            NodeManager.set(node, 'System.Name', m.name + ' ' + node.nodeID);
    },

    noAnswer: function (node, action) {
        node.data.lastError = { error: 'No answer', action: action };
    },

    stepError: function (node, action, e) {
        node.data.lastError = { error: String(e && e.message !== undefined ? e.message : e), action: action };
        error('sim_ups', '[{0}] {1}: {2}', node.nodeID, action, node.data.lastError.error);
    },

    // -----------------------------------------------------------------------
    // Adapters

    adapters: {
        flag: function (v) { return v ? 1 : 0; },
        whole: function (v) { return Math.round(v); },
        // Whole seconds left, rounded up so a running countdown never shows 0
        // before the cut; -1 when none runs.
        countdown: function (v) { return v < 0 ? -1 : Math.max(0, Math.ceil(v)); }
    },

    // "UPS.PowerSummary.PercentLoad" becomes "System.PercentLoad", with the
    // active and apparent power it implies.
    percentLoad: function (node, value) {
        var m = node.driver.model;
        NodeManager.set(node, 'System.ActivePower', Math.round(m.activePower * value / 100));
        NodeManager.set(node, 'System.ApparentPower', Math.round(m.apparentPower * value / 100));
        return ['System.PercentLoad', value];
    }
};

NodeManager.driverList[sim_ups.id] = sim_ups;
