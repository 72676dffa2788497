// UPS, or UPS network adapter, with an SNMP agent serving the standard UPS
// MIB (RFC 1628, subtree upsObjects 1.3.6.1.2.1.33.1), over SNMP v1 or v3.
// The node ID is the agent's host name (anything after a slash is ignored);
// the credentials are the node's "System.Network.SNMP.*" objects, v3 first
// when enabled and complete, else the v1 community.
//
// Publishes the power summary flags, battery charge and run time, the input
// and output lines (every line of a three-phase unit under ".Phase[n]"),
// load and power, the model. Orders nothing: not shutdown-capable.
//
// Three steps: the product information (every 10 s while reset), the full
// poll at the polling rate, and the status poll of the few objects that say
// the power failed (output source, battery status, alarms) every
// `snmp.statusPollingRate` ms (2000; 0 turns it off). A trap from the node's
// address runs the status poll at once (scripts/libs/snmp_traps.js).
// Quirks: the well-known alarms are identities that appear as values of the
// alarm table's description column, never objects of their own, so the
// table is walked; table columns take their row (lines count from 1).

if (typeof Snmp == 'undefined') include('scripts/libs/core/snmp.js');
if (typeof SnmpTraps == 'undefined') include('scripts/libs/snmp_traps.js');

var rfc1628 = {
    id: 'rfc1628',
    tags: 'DEV,UPS',
    protocols: 'SNMPv1,SNMPv3',
    communicationDescription: 'IETF 1628 Mib 2 - SNMP Device',
    sysoid: '.1.3.6.1.2.1.33.1',

    // What an address scan reads to recognise a UPS-MIB agent: any
    // sysObjectID (agents carry their maker's), and an answer under
    // upsIdentModel.
    scanEntry: { nodeClass: 'rfc1628', sysObjectID: '', subOID: '.1.3.6.1.2.1.33.1.1.2', text: '' },

    // -----------------------------------------------------------------------
    // Tables

    // Objects under the base ("{0}").
    oids: {
        model: '{0}.1.2.0',             // upsIdentModel
        batteryStatus: '{0}.2.1.0',     // upsBatteryStatus: 3 low, 4 depleted
        outputSource: '{0}.4.1.0',      // upsOutputSource: 2 none, 4 bypass, 5 battery
        alarmsPresent: '{0}.6.1.0',     // upsAlarmsPresent
        alarmDescr: '{0}.6.2.1.2',      // upsAlarmDescr column: a well-known alarm per row
        wellKnownAlarms: '{0}.6.3'      // upsWellKnownAlarms: the identities found in that column
    },

    // Well-known alarms (upsWellKnownAlarms.N) the driver reads.
    alarms: {
        needReplacement: 1,             // upsAlarmBatteryBad
        onBattery: 2,                   // upsAlarmOnBattery
        lowBattery: 3,                  // upsAlarmLowBattery
        overload: 8,                    // upsAlarmOutputOverload
        onBypass: 9,                    // upsAlarmOnBypass
        outputOff: 14,                  // upsAlarmUpsOutputOff
        communicationLost: 20           // upsAlarmCommunicationsLost
    },

    // The line tables: line count, table entry and their columns. Rows are
    // the line numbers, from 1.
    lineTables: {
        input: { count: '{0}.3.2.0', entry: '{0}.3.3.1', prefix: 'UPS.PowerConverter.Input[1]',
                 columns: { Frequency: 2, Voltage: 3, Current: 4 } },
        output: { count: '{0}.4.3.0', entry: '{0}.4.4.1', prefix: 'UPS.PowerConverter.Output',
                  columns: { Voltage: 2, Current: 3, ActivePower: 4, PercentLoad: 5 } }
    },
    // Per-line values of a unit with several lines, as ".Phase[n].{column}".
    phaseConversions: { Frequency: { op: 'div', operande: 10 }, Current: { op: 'div', operande: 10 } },

    // Published objects, in the order of each poll. An entry reads `oid`,
    // or column `column` of line table `line` (the first line, or all lines
    // combined by `combine`), or the alarm `alarm` of the alarm table, or is
    // computed by the adapter `compute`; `op` and `operande` convert
    // ("mult", "div", "list"). `status` entries are those the status poll
    // publishes too.
    objectMap: {
        'System.Contact': { oid: '1.3.6.1.2.1.1.4.0' },
        'System.Location': { oid: '1.3.6.1.2.1.1.6.0' },
        'UPS.PowerSummary.PresentStatus.CommunicationLost': { alarm: 'communicationLost', status: true },
        'UPS.PowerSummary.PresentStatus.Overload': { alarm: 'overload', status: true },
        'UPS.PowerSummary.PresentStatus.NeedReplacement': { alarm: 'needReplacement', status: true },
        'UPS.PowerSummary.RunTimeToEmpty': { oid: '{0}.2.3.0', op: 'mult', operande: 60 },
        'UPS.PowerSummary.RemainingCapacity': { oid: '{0}.2.4.0' },
        // The most loaded line: the one that overloads first.
        'UPS.PowerSummary.PercentLoad': { line: 'output', column: 'PercentLoad', combine: 'max' },
        'UPS.PowerConverter.Input[1].Voltage': { line: 'input', column: 'Voltage' },
        'UPS.PowerConverter.Input[1].Current': { line: 'input', column: 'Current', op: 'div', operande: 10 },
        'UPS.PowerConverter.Input[1].Frequency': { line: 'input', column: 'Frequency', op: 'div', operande: 10 },
        'UPS.PowerConverter.Output.Voltage': { line: 'output', column: 'Voltage' },
        'UPS.PowerConverter.Output.Current': { line: 'output', column: 'Current', op: 'div', operande: 10 },
        'UPS.PowerConverter.Output.Frequency': { oid: '{0}.4.2.0', op: 'div', operande: 10 },
        // The whole unit's power: every line's.
        'System.ActivePower': { line: 'output', column: 'ActivePower', combine: 'sum' },
        'System.ApparentPower': { compute: 'apparentPower' },
        'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit': { compute: 'lowBattery', status: true },
        'UPS.PowerSummary.PresentStatus.ACPresent': { compute: 'acPresent', status: true },
        'UPS.PowerSummary.PresentStatus.Discharging': { compute: 'discharging', status: true },
        'UPS.PowerSummary.PresentStatus.Charging': { compute: 'charging', status: true },
        'UPS.PowerSummary.PresentStatus.Good': { compute: 'good', status: true },
        'UPS.PowerConverter.Input[2].PresentStatus.Used': { compute: 'bypass', status: true }
    },

    // Adapters the node manager applies to values on their way in.
    adapterList: {
        'UPS.PowerSummary.PresentStatus.CommunicationLost': function (node, value) {
            // The agent lost its UPS: reported as "System.PresentStatus.CommunicationError".
            node.state.comErrorRemote = value == 1;
            return undefined;
        },
        'UPS.PowerSummary.PercentLoad': function (node, value) { return node.driver.percentLoad(node, value); }
    },

    eventList: [
        { obj: 'System.CommunicationLost', op: 'eq', val: 1, level: 4 },
        { obj: 'System.PresentStatus.CommunicationError', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.Overload', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.NeedReplacement', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.Good', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.ACPresent', op: 'eq', val: 0, level: 2 },
        { obj: 'UPS.PowerConverter.Input[2].PresentStatus.Used', op: 'eq', val: 1, level: 2 },
        { obj: 'System.Overload[1].PresentStatus.OverThreshold', op: 'eq', val: 1, level: 2 },
        { obj: 'System.PercentLoad', op: 'var', val: 5, min: 0, max: 100, level: 0 },
        { obj: 'UPS.PowerSummary.RemainingCapacity', op: 'var', val: 2, min: 0, max: 100, level: 0 },
        { obj: 'UPS.PowerSummary.RunTimeToEmpty', op: 'var', val: 60, level: 0 },
        { obj: 'UPS.PowerConverter.Input[1].Voltage', op: 'var', val: 2, level: 0 },
        { obj: 'UPS.PowerConverter.Input[1].Current', op: 'var', val: 0.1, level: 0 },
        { obj: 'UPS.PowerConverter.Input[1].Frequency', op: 'var', val: 1, level: 0 },
        { obj: 'UPS.PowerConverter.Output.Voltage', op: 'var', val: 2, level: 0 },
        { obj: 'UPS.PowerConverter.Output.Current', op: 'var', val: 0.1, level: 0 },
        { obj: 'UPS.PowerConverter.Output.Frequency', op: 'var', val: 1, level: 0 },
        { obj: 'System.ActivePower', op: 'var', val: 4, level: 0 }
    ],

    // Steps; `interval` names a period the node data holds.
    taskList: [
        { actionName: 'getProductInfo', delay: 1000, interval: 10000 },
        { actionName: 'getSummary', delay: 2000, intervalData: 'pollingRate' },
        { actionName: 'getStatus', delay: 2000, intervalData: 'statusPollingRate' }
    ],

    // -----------------------------------------------------------------------
    // Steps, in the order the node manager calls them

    setting: function (name, def) {
        var v = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get(name) : undefined;
        return typeof v == 'number' && v >= 0 ? v : def;
    },

    checker: function (task) {
        var state = task.args[0].state;
        if (task.actionName == 'getProductInfo') return !!state.reset;
        return !state.reset && !!state.managed;
    },

    init: function (node) {
        var driver = node.driver;
        node.data = {
            sysoid: driver.sysoid,
            timeOut: driver.setting('snmp.timeout', 10000),
            pollingRate: NodeManager.getPollingRate(),
            statusPollingRate: driver.setting('snmp.statusPollingRate', 2000),
            lastError: false,
            hostName: String(node.nodeID).split('/')[0]
        };
        node.state = { busy: false, reset: true, managed: true, dataValid: false,
                       getProductInfo: 0, getData: 0, subscribe: 0 };
        if (!hasOwn(node.status, 'System.Status')) node.status['System.Status'] = NodeManager.STATUS.OK;
        for (var i = 0; i < driver.taskList.length; i++) {
            var entry = driver.taskList[i];
            var interval = entry.intervalData ? node.data[entry.intervalData] : entry.interval;
            if (!(interval > 0)) continue;
            NodeManager.addNodeTask({ node: node, actionName: entry.actionName, checker: driver.checker,
                                      delay: entry.delay, interval: interval });
        }
        // "MNG" at once: the first product information would otherwise add
        // it, and the node manager resets a node that just received it.
        NodeManager.addTags(node, 'System.Tag', driver.tags + ',MNG');
        NodeManager.initNodeProtocolCapabilities(node, driver.protocols);
        SnmpTraps.start();
    },

    // The credentials to open a session with, cached until a reset; null
    // when the node has none.
    getSNMPAuthentication: function (node) {
        var data = node.data;
        if (data.snmpAuthent) return data.snmpAuthent;
        var s = node.status, enabled = String(s['System.Protocol.Enabled'] || '').split(',');
        var auth = null;
        var user = s['System.Network.SNMP.UserName'], level = s['System.Network.SNMP.SecurityLevel'];
        if (enabled.indexOf('SNMPv3') >= 0 && user !== undefined && user !== '' && level !== undefined && level !== '') {
            level = Number(level);
            auth = { ipAddress: data.ipPort, timeout: data.timeOut, version: 3, name: String(user), secLevel: level };
            if (level >= 1) {
                auth.authMethod = s['System.Network.SNMP.AuthenticationMethod'];
                auth.authPasswd = s['System.Network.SNMP.AuthenticationPassword'];
                if (!auth.authMethod || auth.authPasswd === undefined) auth = null;
            }
            if (auth && level == 2) {
                auth.privMethod = s['System.Network.SNMP.PrivacyMethod'];
                auth.privPasswd = s['System.Network.SNMP.PrivacyPassword'];
                if (!auth.privMethod || auth.privPasswd === undefined) auth = null;
            }
            if (auth && !(level >= 0 && level <= 2)) auth = null;
        }
        var community = s['System.Network.SNMP.CommunityName'];
        if (!auth && enabled.indexOf('SNMPv1') >= 0 && community !== undefined && community !== '')
            auth = { ipAddress: data.ipPort, timeout: data.timeOut, version: 1, name: String(community) };
        if (!auth) return null;
        // Passwords and communities are texts, even when they read as numbers.
        var fields = ['authPasswd', 'privPasswd', 'authMethod', 'privMethod'];
        for (var i = 0; i < fields.length; i++) if (auth[fields[i]] !== undefined) auth[fields[i]] = String(auth[fields[i]]);
        NodeManager.set(node, 'System.Protocol.Used', auth.version == 3 ? 'SNMPv3' : 'SNMPv1');
        data.snmpAuthent = auth;
        return auth;
    },

    getProductInfo: function (node) {
        var driver = node.driver, data = node.data, failed = true;
        try {
            NodeManager.set(node, 'System.CommunicationDescription', driver.communicationDescription);
            var host = typeof Socket.getHostInfos == 'function' ? Socket.getHostInfos(data.hostName) : null;
            if (!host || !host.ip) throw new Error(S("Unable to resolve '{0}'", data.hostName));
            if (data.ipAddress && data.ipAddress != host.ip && NodeManager.addressList[data.ipAddress] === node.nodeID)
                delete NodeManager.addressList[data.ipAddress];
            data.ipAddress = host.ip;
            NodeManager.addressList[data.ipAddress] = node.nodeID;
            NodeManager.set(node, 'System.IPAddress', data.ipAddress);
            data.port = driver.setting('snmp.requestPort', 161);
            data.ipPort = S('{0}:{1}', data.ipAddress, data.port);
            // A fresh session: the address or the credentials may have changed.
            driver.closeSession(node);
            var session = driver.session(node);
            var model = session.getOIDValue(driver.oid(node, 'model'));
            if (model !== undefined) {
                NodeManager.set(node, 'System.Description', String(model));
                failed = false;
                data.lastError = false;
            } else {
                data.lastError = { error: 'No answer', action: 'getProductInfo' };
                driver.closeSession(node);
            }
            driver.productURL(node);
        } catch (e) {
            driver.stepError(node, 'getProductInfo', 'Cannot retrieve product info. Dump: {0}', e);
        }
        node.state.reset = failed;
        NodeManager.setManagedState(node);
        node.state.getProductInfo = failed ? 1 : 2;
        NodeManager.checkCommunicationState(node);
        return !failed;
    },

    // The full poll: the model as a communication test, then every object.
    getSummary: function (node) {
        var driver = node.driver, ok = false;
        try {
            var session = driver.session(node);
            if (session.getOIDValue(driver.oid(node, 'model')) !== undefined) {
                var readings = driver.readStatus(node, session);
                driver.readMeasures(node, session, readings);
                driver.publish(node, readings, false);
                ok = true;
                node.data.lastError = false;
            } else {
                node.data.lastError = { error: 'No answer', action: 'getSummary' };
                driver.closeSession(node);
            }
        } catch (e) {
            driver.stepError(node, 'getSummary', 'Cannot retrieve summary. Dump: {0}', e);
        }
        return driver.endDataStep(node, ok);
    },

    // The status poll: output source, battery status and alarms only, so a
    // power failure is seen within its period; also run at once by a trap.
    getStatus: function (node) {
        var driver = node.driver, ok = false;
        node.data.trapPending = false;
        if (node.state.reset || !node.state.managed) return false;
        try {
            var readings = driver.readStatus(node, driver.session(node));
            driver.publish(node, readings, true);
            ok = true;
            node.data.lastError = false;
        } catch (e) {
            driver.stepError(node, 'getStatus', 'Cannot retrieve status. Dump: {0}', e);
        }
        return driver.endDataStep(node, ok);
    },

    // A trap came from the node's address: one status poll, unless one is
    // already waiting.
    trap: function (node) {
        if (!node.state || !node.data || node.data.trapPending) return;
        node.data.trapPending = true;
        NodeManager.addNodeTask({ node: node, name: 'getStatus (trap)', actionName: 'getStatus', delay: 0 });
    },

    resetCommunication: function (node) {
        if (!node.data) return;
        node.driver.closeSession(node);
        delete node.data.snmpAuthent;
        NodeManager.set(node, 'System.Protocol.Used', '');
    },

    close: function (node) {
        if (node.data) node.driver.closeSession(node);
    },

    mapObject: function (node, name, value, map) {
        var entry = (map || node.driver.objectMap)[name];
        if (value === undefined || value === null) return undefined;
        if (entry && entry.op) value = node.driver.adapters.convert(value, entry.op, entry.operande);
        NodeManager.set(node, entry && entry.objectName ? entry.objectName : name, value);
        return value;
    },

    // -----------------------------------------------------------------------
    // The agent: session, reads and what a poll publishes

    oid: function (node, name) {
        return node.driver.oids[name].replace('{0}', node.data.sysoid);
    },

    // The node's open session, opened with its credentials when it has none.
    session: function (node) {
        var data = node.data;
        if (data.snmp) return data.snmp;
        if (!data.ipPort) throw new Error('No address yet');
        var auth = node.driver.getSNMPAuthentication(node);
        if (!auth) throw new Error('Authentication parameter not set.');
        auth.ipAddress = data.ipPort;
        auth.timeout = data.timeOut;
        var session = new Snmp();
        if (!session.open(auth)) {
            session.close();
            throw new Error(S('Unable to open an SNMP session to {0}', data.ipPort));
        }
        data.snmp = session;
        return session;
    },

    closeSession: function (node) {
        var session = node.data.snmp;
        node.data.snmp = null;
        if (session) session.close();
    },

    // One object's value, or undefined when the agent does not serve it.
    // Throws when the agent does not answer: the rest of the poll would only
    // wait out the same time-out again.
    read: function (session, oid) {
        var v = session.getOID(oid);
        return v && !v.error && v.value !== undefined && v.value !== null ? v.value : undefined;
    },

    // The status readings: output source, battery status, and the
    // well-known alarms in effect (null when the agent has no alarm group).
    readStatus: function (node, session) {
        var driver = node.driver;
        var readings = {
            outputSource: driver.read(session, driver.oid(node, 'outputSource')),
            batteryStatus: driver.read(session, driver.oid(node, 'batteryStatus')),
            alarms: null
        };
        var present = driver.read(session, driver.oid(node, 'alarmsPresent'));
        if (typeof present == 'number') readings.alarms = present > 0 ? driver.readAlarms(node, session, present) : {};
        return readings;
    },

    // The well-known alarms of the alarm table's description column, as
    // {number: true}. The walk is bounded by the count the agent gave, plus
    // one row for an alarm raised meanwhile.
    readAlarms: function (node, session, present) {
        var column = node.driver.oid(node, 'alarmDescr'), known = node.driver.oid(node, 'wellKnownAlarms');
        var rows = session.walk(column, Math.min(present, 64) + 1);
        var alarms = {};
        for (var i = 0; i < rows.length; i++) {
            if (!rfc1628.underOID(rows[i].oid, column) || typeof rows[i].value != 'string') continue;
            var n = rfc1628.wellKnownNumber(rows[i].value, known);
            if (n) alarms[n] = true;
        }
        return alarms;
    },

    // Everything else the full poll reads, added to `readings`.
    readMeasures: function (node, session, readings) {
        var driver = node.driver, map = driver.objectMap, name;
        readings.values = {};
        readings.lines = {};
        for (var table in driver.lineTables) {
            var t = driver.lineTables[table];
            var count = driver.read(session, t.count.replace('{0}', node.data.sysoid));
            // One line when the agent does not say; never more than a three-phase unit has.
            count = typeof count == 'number' && count >= 1 ? Math.min(Math.floor(count), 3) : 1;
            var lines = [];
            for (var row = 1; row <= count; row++) {
                var line = {};
                for (var column in t.columns)
                    line[column] = driver.read(session, S('{0}.{1}.{2}', t.entry.replace('{0}', node.data.sysoid),
                                                         t.columns[column], row));
                lines.push(line);
            }
            readings.lines[table] = lines;
        }
        for (name in map) {
            if (map[name].oid) readings.values[name] = driver.read(session, map[name].oid.replace('{0}', node.data.sysoid));
        }
        return readings;
    },

    // Publishes one poll's readings in the map's order (only the status
    // entries for a status poll), then the lines of a multi-line unit.
    publish: function (node, readings, statusOnly) {
        var driver = node.driver, map = driver.objectMap, adapters = driver.adapters;
        for (var name in map) {
            var entry = map[name], value;
            if (statusOnly && !entry.status) continue;
            if (entry.alarm) value = adapters.alarm(readings.alarms, driver.alarms[entry.alarm]);
            else if (entry.compute) value = adapters[entry.compute](node, readings);
            else if (entry.line) value = adapters.lineValue(readings.lines[entry.line], entry.column, entry.combine);
            else value = readings.values[name];
            driver.mapObject(node, name, value);
        }
        if (!statusOnly) driver.publishPhases(node, readings.lines);
    },

    publishPhases: function (node, lines) {
        var driver = node.driver;
        for (var table in lines) {
            if (lines[table].length < 2) continue;
            for (var n = 1; n <= lines[table].length; n++) {
                for (var column in lines[table][n - 1]) {
                    var value = lines[table][n - 1][column], conv = driver.phaseConversions[column];
                    if (value === undefined) continue;
                    if (conv) value = driver.adapters.convert(value, conv.op, conv.operande);
                    NodeManager.set(node, S('{0}.Phase[{1}].{2}', driver.lineTables[table].prefix, n, column), value);
                }
            }
        }
    },

    endDataStep: function (node, ok) {
        if (!ok) node.driver.closeSession(node);
        if (ok && !node.state.reset) node.state.dataValid = true;
        node.state.getData = ok ? 2 : 1;
        NodeManager.checkCommunicationState(node);
        return ok;
    },

    // "System.URL" when the host answers HTTP on port 80.
    productURL: function (node) {
        // Needs the HTTP client (scripts/libs/http_client.js); without it no URL is published.
        if (typeof HTTPClient != 'function') return;
        try {
            var answer = new HTTPClient({ host: node.data.ipAddress, port: 80, timeout: 5, timeLimit: 10 }).get('');
            if (answer && answer.status == '200') NodeManager.set(node, 'System.URL', S('http://{0}', node.data.ipAddress));
        } catch (e) {
            debug('rfc1628', "[{0}] no web page: {1}", node.nodeID, e);
        }
    },

    // True when `oid` lies under `root` (both dotted, leading dots ignored).
    underOID: function (oid, root) {
        var a = String(oid).replace(/^\./, ''), b = String(root).replace(/^\./, '');
        return a.length > b.length && a.substr(0, b.length) == b && a.charAt(b.length) == '.';
    },

    // N for the identity upsWellKnownAlarms.N, else 0.
    wellKnownNumber: function (value, known) {
        if (!rfc1628.underOID(value, known)) return 0;
        var rest = String(value).replace(/^\./, '').substr(String(known).replace(/^\./, '').length + 1);
        return /^\d+$/.test(rest) ? Number(rest) : 0;
    },

    stepError: function (node, action, text, e) {
        var message = String(e && e.message !== undefined ? e.message : e);
        node.data.lastError = { error: message, action: action };
        error('rfc1628', '[{0}] ' + text, node.nodeID, message);
    },

    // -----------------------------------------------------------------------
    // Adapters

    // "UPS.PowerSummary.PercentLoad" becomes "System.PercentLoad"; with a
    // threshold T set, the over-threshold flag rises above T and falls below
    // T - 3.
    percentLoad: function (node, value) {
        NodeManager.set(node, 'System.PercentLoad', value);
        var threshold = Number(node.status['System.Overload[1].Threshold']);
        if (threshold && value > threshold)
            NodeManager.set(node, 'System.Overload[1].PresentStatus.OverThreshold', 1);
        else if (threshold && (value < threshold - 3 || !hasOwn(node.status, 'System.Overload[1].PresentStatus.OverThreshold')))
            NodeManager.set(node, 'System.Overload[1].PresentStatus.OverThreshold', 0);
        return undefined;
    },

    adapters: {
        convert: function (value, op, operande) {
            if (op == 'mult') return typeof value == 'number' ? value * operande : undefined;
            if (op == 'div') return typeof value == 'number' ? value / operande : undefined;
            if (op == 'list') return hasOwn(operande, String(value)) ? operande[value] : operande.defaultValue;
            return value;
        },

        // 1 or 0 for an alarm of the table; nothing without an alarm group.
        alarm: function (alarms, n) {
            return alarms ? (alarms[n] ? 1 : 0) : undefined;
        },

        // A column of the first line, or of every line combined.
        lineValue: function (lines, column, combine) {
            if (!lines || !lines.length) return undefined;
            if (!combine) return lines[0][column];
            var result;
            for (var i = 0; i < lines.length; i++) {
                var v = lines[i][column];
                if (typeof v != 'number') continue;
                if (result === undefined) result = v;
                else result = combine == 'max' ? Math.max(result, v) : result + v;
            }
            return result;
        },

        // Volt-amperes: each line's voltage times its current.
        apparentPower: function (node, readings) {
            var lines = readings.lines.output, total;
            for (var i = 0; lines && i < lines.length; i++) {
                if (typeof lines[i].Voltage != 'number' || typeof lines[i].Current != 'number') return undefined;
                total = (total || 0) + lines[i].Voltage * lines[i].Current / 10;
            }
            return total === undefined ? undefined : Math.round(total);
        },

        // Low battery: the alarm, or a battery status of low (3) or depleted (4).
        lowBattery: function (node, readings) {
            var alarm = rfc1628.adapters.alarm(readings.alarms, rfc1628.alarms.lowBattery);
            if (readings.batteryStatus == 3 || readings.batteryStatus == 4) return 1;
            return alarm;
        },

        // The alarm, or when the agent does not raise it the output source.
        onBattery: function (readings) {
            if (rfc1628.adapters.alarm(readings.alarms, rfc1628.alarms.onBattery)) return 1;
            return readings.outputSource == 5 ? 1 : 0;
        },

        acPresent: function (node, readings) {
            return rfc1628.adapters.onBattery(readings) ? 0 : 1;
        },

        discharging: function (node) {
            var ac = node.status['UPS.PowerSummary.PresentStatus.ACPresent'];
            return ac === undefined || ac == 0 ? 1 : 0;
        },

        charging: function (node) {
            var ac = node.status['UPS.PowerSummary.PresentStatus.ACPresent'];
            return ac === undefined ? undefined : Number(ac);
        },

        good: function (node, readings) {
            var off = rfc1628.adapters.alarm(readings.alarms, rfc1628.alarms.outputOff) || readings.outputSource == 2;
            return off ? 0 : 1;
        },

        bypass: function (node, readings) {
            var used = rfc1628.adapters.alarm(readings.alarms, rfc1628.alarms.onBypass) || readings.outputSource == 4;
            return used ? 1 : 0;
        }
    }
};

NodeManager.driverList[rfc1628.id] = rfc1628;
