// Meta driver: any device without a driver of its own (UPSs and PDUs behind
// a NUT server, SNMP devices, network storage and switches), described by a
// descriptor "configs/drivers/{id}.drv" that the node names in
// "System.Driver". The descriptor chooses the link (SNMP, NUT or a
// simulation file) and the readers that turn its values into status
// objects; MetaDriverManager reads them. Publishes what the descriptor's
// readers give; orders nothing (no switch-off).
// Quirks: the descriptor is loaded again at every reset, so an edited one
// takes effect at the next reset; an indexed family (outlets) is counted at
// its first read and later passes read exactly that many indexes.

var meta = {
    id: 'meta',

    // -----------------------------------------------------------------------
    // Tables

    // Type tags removed at init: the descriptor may have changed.
    typeTags: 'UPS,PDU,PMR,GEN,DCC,POL,SRV,STO,NET,AMR,COO,UFO,ENV',
    outletRules: 24,                // PDU outlets that get node rules
    measureRecheck: 120,            // s between measure passes when measures ride with alarms

    // Descriptor loads every 5 s while reset, product information every
    // 120 s; alarms and measures schedule themselves at the descriptor's periods.
    taskList: [
        { actionName: 'resetDriver', delay: 0, interval: 5000 },
        { actionName: 'getProductInfo', delay: 1000, interval: 120000 },
        { actionName: 'getAlarms', delay: 2000 },
        { actionName: 'getMeasures', delay: 3000 }
    ],

    eventList: [
        { obj: 'System.CommunicationLost', op: 'eq', val: 1, level: 4 },
        { obj: 'System.PresentStatus.CommunicationError', op: 'eq', val: 1, level: 2 },
        { obj: 'Local.RunTimeToShutdown', op: 'lt', val: 0, level: 0 },
        { obj: 'Local.RunTimeToShutdown', op: 'gt', val: 0, level: 2 },
        { obj: 'Local.RunTimeToShutdown', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.ShutdownImminent', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.InternalFailure', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.Overload', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.NeedReplacement', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.Good', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff', op: 'eq', val: 0, level: 3 },
        { obj: 'Environment.PresentStatus.OverHumidity', op: 'match', val: 2, level: 3 },
        { obj: 'Environment.PresentStatus.OverHumidity', op: 'match', val: 4, level: 3 },
        { obj: 'Environment.PresentStatus.OverTemperature', op: 'match', val: 2, level: 3 },
        { obj: 'Environment.PresentStatus.OverTemperature', op: 'match', val: 4, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.ACPresent', op: 'eq', val: 0, level: 2 },
        { obj: 'UPS.PowerModule.PresentStatus.RedundancyLost', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerModule.PresentStatus.ProtectionLost', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerConverter.Input[2].PresentStatus.Used', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerConverter.Input[2].PresentStatus.Good', op: 'eq', val: 0, level: 2 },
        { obj: 'UPS.PowerConverter.Input[4].PresentStatus.Used', op: 'eq', val: 1, level: 2 },
        { obj: 'Environment.PresentStatus.OverHumidity', op: 'match', val: 1, level: 2 },
        { obj: 'Environment.PresentStatus.OverHumidity', op: 'match', val: 3, level: 2 },
        { obj: 'Environment.PresentStatus.OverTemperature', op: 'match', val: 1, level: 2 },
        { obj: 'Environment.PresentStatus.OverTemperature', op: 'match', val: 3, level: 2 },
        { obj: 'System.Overload[1].PresentStatus.OverThreshold', op: 'eq', val: 1, level: 2 },
        { obj: 'Environment.PresentStatus.CommunicationLost', op: 'eq', val: 0, level: 1 },
        { obj: 'Environment.PresentStatus.CommunicationLost', op: 'eq', val: 1, level: 1 },
        { obj: 'Environment.PresentStatus.OverHumidity', op: 'match', val: 0, level: 1 },
        { obj: 'Environment.PresentStatus.OverTemperature', op: 'match', val: 0, level: 1 },
        // Measures.
        { obj: 'System.PercentLoad', op: 'var', val: 5, min: 0, max: 100, level: 0 },
        { obj: 'UPS.PowerSummary.RemainingCapacity', op: 'var', val: 2, min: 0, max: 100, level: 0 },
        { obj: 'UPS.PowerSummary.RunTimeToEmpty', op: 'var', val: 60, level: 0 },
        { obj: 'UPS.PowerSummary.Voltage', op: 'var', val: 2, level: 0 },
        { obj: 'UPS.PowerSummary.DelayBeforeShutdown', op: 'var', val: 1, level: 0 },
        { obj: 'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', op: 'var', val: 1, level: 0 },
        { obj: 'UPS.OutletSystem.Outlet[3].DelayBeforeShutdown', op: 'var', val: 1, level: 0 },
        { obj: 'UPS.PowerConverter.Input[1].Voltage', op: 'var', val: 2, level: 0 },
        { obj: 'UPS.PowerConverter.Input[1].Current', op: 'var', val: 0.1, level: 0 },
        { obj: 'UPS.PowerConverter.Input[1].Frequency', op: 'var', val: 1, level: 0 },
        { obj: 'UPS.PowerConverter.Input[2].Voltage', op: 'var', val: 2, level: 0 },
        { obj: 'UPS.PowerConverter.Input[2].Current', op: 'var', val: 0.1, level: 0 },
        { obj: 'UPS.PowerConverter.Input[2].Frequency', op: 'var', val: 1, level: 0 },
        { obj: 'UPS.PowerConverter.Output.Voltage', op: 'var', val: 2, level: 0 },
        { obj: 'UPS.PowerConverter.Output.Current', op: 'var', val: 0.1, level: 0 },
        { obj: 'UPS.PowerConverter.Output.Frequency', op: 'var', val: 1, level: 0 },
        { obj: 'System.ActivePower', op: 'var', val: 5, level: 0 },
        { obj: 'UPS.PowerConverter.Output.PowerFactor', op: 'var', val: 0.1, level: 0 },
        { obj: 'UPS.OutletSystem.Outlet[1].ActivePower', op: 'var', val: 5, level: 0 },
        { obj: 'UPS.OutletSystem.Outlet[2].ActivePower', op: 'var', val: 5, level: 0 },
        { obj: 'UPS.OutletSystem.Outlet[3].ActivePower', op: 'var', val: 5, level: 0 },
        { obj: 'PDU.Input[1].Voltage', op: 'var', val: 2, level: 0 },
        { obj: 'Environment.Temperature', op: 'var', val: 1, level: 0 },
        { obj: 'Environment.Humidity', op: 'var', val: 1, level: 0 }
    ],

    // -----------------------------------------------------------------------
    // Steps, in the order the node manager calls them

    initDriver: function () {
        // A contact input's two states take their levels from the device
        // (1 when it gives none).
        for (var input = 1; input <= 2; input++) {
            var base = 'Environment.Input[' + input + ']';
            for (var state = 0; state <= 1; state++)
                meta.eventList.push({ obj: base + '.PresentStatus.State', op: 'eq', val: state,
                                      level: meta.inputLevel(base + '.State[' + state + '].Level') });
        }
    },

    checker: function (task) {
        var state = task.args[0].state;
        if (task.actionName == 'resetDriver') return !!state.reset;
        if (task.actionName == 'getProductInfo') return !state.reset;
        return !state.reset && !!state.managed;
    },

    init: function (node) {
        var driver = node.driver;
        var slash = node.nodeID.indexOf('/');
        node.data = { hostName: slash < 0 ? node.nodeID : node.nodeID.substr(0, slash), lastError: false,
                      objIndexCount: {}, typeObjectList: {}, requestTypeCount: {} };
        node.state = { managed: true, reset: true, dataValid: false, getProductInfo: 0, getData: 0, subscribe: 0 };
        node.eventList = [];
        for (var o = 1; o <= driver.outletRules; o++) {
            var outlet = 'PDU.OutletSystem.Outlet[' + o + ']';
            node.eventList.push({ obj: outlet + '.PresentStatus.SwitchOnOff', op: 'eq', val: 0, level: 3 });
            node.eventList.push({ obj: outlet + '.ActivePower', op: 'var', val: 5, level: 0 });
            node.eventList.push({ obj: outlet + '.Current', op: 'var', val: 0.1, level: 0 });
        }
        NodeManager.removeTags(node, 'System.Tag', driver.typeTags);
        for (var i = 0; i < driver.taskList.length; i++) {
            var entry = driver.taskList[i];
            NodeManager.addNodeTask({ node: node, actionName: entry.actionName, checker: driver.checker,
                                      delay: entry.delay, interval: entry.interval });
        }
    },

    resetDriver: function (node) {
        var data = node.data, driver = node.driver;
        data.driverID = node.status['System.Driver'];
        var desc = null;
        try {
            desc = MetaDriverManager.loadDriver(data.driverID, true);
        } catch (e) {
            error('meta', "Unable to load meta driver descriptor from file '{0}'", S('{0}/{1}.drv',
                  MetaDriverManager.folder, data.driverID));
            data.lastError = { error: e.message, action: 'resetDriver' };
        }
        var layer = desc && hasOwn(MetaDriverManager.protocols, desc.mode) ? MetaDriverManager.protocols[desc.mode] : null;
        if (desc && layer) {
            if (data.protocolLayer && data.protocolLayer !== layer) driver.resetLayer(node);
            data.descriptor = desc;
            data.protocolLayer = layer;
            data.objIndexCount = {};
            data.typeObjectList = {};
            NodeManager.set(node, 'System.CommunicationDescription', String(desc.name || desc.id));
            if (desc.mode != 'FILE') {
                try {
                    MetaDriverManager.resolveHost(node);
                } catch (e) {
                    debug('meta', "[{0}] no address for '{1}'", node.nodeID, data.hostName);
                }
            }
            data.requestTypeCount = driver.countReaders(desc);
            var tags = [], category = MetaDriverManager.getDriverCategory(desc.type);
            if (category) tags.push(category);
            if (desc.type) tags.push(String(desc.type));
            if (desc.converter.some(function (c) { return c.dstID.indexOf('Environment.') === 0; })) tags.push('ENV');
            if (tags.length) NodeManager.addTags(node, 'System.Tag', tags.join(','));
            driver.resetLayer(node);
            node.state.reset = false;
        } else {
            if (desc) data.lastError = { error: S("unknown mode '{0}'", desc.mode), action: 'resetDriver' };
            data.status = NodeManager.STATUS.NONE;
            NodeManager.setNodeStatus(node);
        }
        NodeManager.setManagedState(node);
        NodeManager.checkCommunicationState(node);
    },

    getProductInfo: function (node) {
        var driver = node.driver;
        if (node.data.requestTypeCount.INFO > 0) {
            var ok = driver.publish(node, MetaDriverManager.getObjectList(node, 'INFO'));
            if (!ok) node.state.reset = true;
            node.state.getProductInfo = ok ? 2 : 1;
        }
        NodeManager.checkCommunicationState(node);
    },

    getAlarms: function (node) {
        var driver = node.driver, desc = node.data.descriptor;
        try {
            if (desc) {
                var types = Number(desc.measurePolling) > 0 ? 'ALARM' : 'ALARM|MEASURE';
                var ok = driver.publish(node, MetaDriverManager.getObjectList(node, types));
                if (!ok) node.state.reset = true;
                else node.state.dataValid = true;
                node.state.getData = ok ? 2 : 1;
                NodeManager.checkCommunicationState(node);
            }
        } finally {
            driver.again(node, 'getAlarms', driver.seconds(desc && desc.alarmPolling, 5));
        }
    },

    getMeasures: function (node) {
        var driver = node.driver, desc = node.data.descriptor;
        var polling = desc ? Number(desc.measurePolling) : 0;
        try {
            if (polling > 0 && node.data.requestTypeCount.MEASURE > 0)
                driver.publish(node, MetaDriverManager.getObjectList(node, 'MEASURE'));
        } finally {
            driver.again(node, 'getMeasures', polling > 0 ? driver.seconds(polling, 5) : driver.measureRecheck);
        }
    },

    getStatus: function (node, objects) {
        return MetaDriverManager.getStatus(node, objects);
    },

    resetCommunication: function (node) {
        node.driver.resetLayer(node);
    },

    close: function (node) {
        node.driver.resetLayer(node);
    },

    // -----------------------------------------------------------------------
    // Helpers of the steps

    // Publishes a whole pass; false when it gave no value at all.
    publish: function (node, values) {
        var any = false;
        for (var name in values) {
            if (!hasOwn(values, name)) continue;
            NodeManager.set(node, name, values[name]);
            any = true;
        }
        if (any) node.data.lastError = false;
        return any;
    },

    resetLayer: function (node) {
        var layer = node.data && node.data.protocolLayer;
        if (!layer) return;
        try {
            layer.reset(node);
        } catch (e) {
            error('meta', "[{0}] layer reset: {1}", node.nodeID, e);
        }
    },

    // Active readers per object type.
    countReaders: function (desc) {
        var count = { INFO: 0, ALARM: 0, MEASURE: 0 };
        for (var i = 0; i < desc.converter.length; i++) {
            var c = desc.converter[i];
            if (c.active === false) continue;
            var def = MetaDriverManager.objectDefinition(desc, c.dstID);
            if (def && hasOwn(count, def.type)) count[def.type]++;
        }
        return count;
    },

    // A polling period in seconds from a descriptor: a positive number, else
    // the default.
    seconds: function (value, def) {
        var v = Number(value);
        return v > 0 ? v : def;
    },

    // The step comes back after that many seconds; a node closed meanwhile
    // schedules nothing.
    again: function (node, actionName, seconds) {
        if (node.closed) return;
        NodeManager.addNodeTask({ node: node, actionName: actionName, checker: node.driver.checker,
                                  delay: seconds * 1000 });
    },

    // -----------------------------------------------------------------------
    // Adapters

    inputLevel: function (levelObject) {
        return function (node) {
            var v = node.status[levelObject];
            return typeof v == 'number' ? v : 1;
        };
    }
};

NodeManager.driverList[meta.id] = meta;
