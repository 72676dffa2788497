// Network management card in a UPS, over the LAN: XML pages over HTTP or
// HTTPS (or the same files over the agent's UDP notification port), alarms
// pushed as UDP datagrams or over a TCP connection opened after a
// subscription, summaries signed with HMAC-SHA1 keyed by the card password.
//
// Publishes the card's summary (power summary flags, measures, outlets,
// environment sensor, the card-side shutdown countdowns) and, between polls,
// each change the card pushes as an alarm. Orders: none to the UPS itself
// (`shutoffAllowed` false); it hands the card the agent's shutdown settings
// through the subscription, or writes the card's shutdown duration.
//
// Quirks a maintainer must know:
// - Alarms carry a message counter and a check code, but no secret. A TCP
//   alarm comes over the connection we opened to the card after subscribing
//   and is published as it is; a UDP alarm is vouched for by its source
//   address only, so it never publishes a value: it asks for an immediate
//   summary read, and the (signed) summary is what gets published.
// - One stray datagram neither resets a node nor moves it from TCP to UDP.
// - Credentials go only over TLS when the card offers it; a card that offers
//   clear HTTP only gets them in the clear, noted once per node in the trace.
//
// Node state machine (`state.subscribe` and the alarm connection):
//   0 no subscription wanted      - getProductInfo (not a power provider), unsubscribe
//   1 subscription wanted         - getProductInfo, unsubscribe, heartbeat timeout
//   2 subscribed (TCP: connection - subscribe; readAlarms runs until the state leaves 2
//     open and its reader running; UDP: an alarm accepted lately)
//   any -> reset                  - resetCommunication (bad TCP alarm, new
//                                   shutdown settings, lost communication)

var nmc = {
    id: 'nmc',
    tags: 'DEV,UPS,SDN',
    port: 80,
    sslPort: 443,
    // The card's UDP port for FILE and TIME requests.
    udpPort: 4679,
    CHECK_ACCESS_URL: 'set_obj.htm',
    configModulePath: 'scripts/drivers/nmc_config.js',
    productFile: 'vornups/product.xml',

    // Time-stamp window in seconds, either side.
    timeWindow: 15,
    // Default seconds without an accepted alarm before a subscription is
    // dropped (setting xmlVARN.alarmTimeout).
    alarmTimeout: 90,
    // UDP alarms needed, while the TCP subscription is down, before a node
    // in TCP mode rolls back to UDP.
    udpRollBack: 3,

    // -----------------------------------------------------------------------
    // Tables

    // Page descriptors of the product file: node data member, element.
    pageTable: [
        ['htmlProperties', 'HTML_PROPERTIES_PAGE'],
        ['getSummary', 'XML_SUMMARY_PAGE'],
        ['getObject', 'GET_OBJECT'],
        ['getConfig', 'GET_CONFIG'],
        ['setObject', 'SET_CONFIG'],
        ['subscription', 'SUBSCRIPTION'],
        ['management', 'MANAGEMENT_PAGE']
    ],

    // Card platforms: product file `type`, platform code, lowest firmware
    // that can be configured from the agent.
    platformTable: [
        ['NMC-A', 'nmca', 'EA'],
        ['NMC-B', 'nmcb', 'BC'],
        ['NMC-MINI', 'nmcmini', 'HB']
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
        { obj: 'UPS.PowerSummary.PresentStatus.ACPresent', op: 'eq', val: 0, level: 2 },
        { obj: 'UPS.PowerModule.PresentStatus.RedundancyLost', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerModule.PresentStatus.ProtectionLost', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerConverter.Input[2].PresentStatus.Used', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerConverter.Input[2].PresentStatus.Good', op: 'eq', val: 0, level: 2 },
        { obj: 'UPS.PowerConverter.Input[4].PresentStatus.Used', op: 'eq', val: 1, level: 2 },
        { obj: 'Environment.PresentStatus.LowHumidity', op: 'eq', val: 1, level: 2 },
        { obj: 'Environment.PresentStatus.HighHumidity', op: 'eq', val: 1, level: 2 },
        { obj: 'Environment.PresentStatus.LowTemperature', op: 'eq', val: 1, level: 2 },
        { obj: 'Environment.PresentStatus.HighTemperature', op: 'eq', val: 1, level: 2 },
        { obj: 'System.Overload[1].PresentStatus.OverThreshold', op: 'eq', val: 1, level: 2 },
        { obj: 'Environment.PresentStatus.CommunicationLost', op: 'eq', val: 0, level: 1 },
        { obj: 'Environment.PresentStatus.CommunicationLost', op: 'eq', val: 1, level: 1 }
        // initDriver adds the sensor inputs' rules and the measure rules.
    ],

    // Measures: name, dead band, lower and upper bound.
    measureTable: [
        ['System.PercentLoad', 5, 0, 100],
        ['UPS.PowerSummary.RemainingCapacity', 2, 0, 100],
        ['UPS.PowerSummary.RunTimeToEmpty', 60],
        ['UPS.PowerSummary.Voltage', 2],
        ['UPS.PowerSummary.DelayBeforeShutdown', 1],
        ['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', 1],
        ['UPS.OutletSystem.Outlet[3].DelayBeforeShutdown', 1],
        ['UPS.PowerConverter.Input[1].Voltage', 2],
        ['UPS.PowerConverter.Input[1].Current', 0.1],
        ['UPS.PowerConverter.Input[1].Frequency', 1],
        ['UPS.PowerConverter.Input[2].Voltage', 2],
        ['UPS.PowerConverter.Input[2].Current', 0.1],
        ['UPS.PowerConverter.Input[2].Frequency', 1],
        ['UPS.PowerConverter.Output.Voltage', 2],
        ['UPS.PowerConverter.Output.Current', 0.1],
        ['UPS.PowerConverter.Output.Frequency', 1],
        ['System.ActivePower', 5],
        ['UPS.PowerConverter.Output.PowerFactor', 0.1],
        ['UPS.OutletSystem.Outlet[1].ActivePower', 5],
        ['UPS.OutletSystem.Outlet[2].ActivePower', 5],
        ['UPS.OutletSystem.Outlet[3].ActivePower', 5],
        ['Environment.Temperature', 1],
        ['Environment.Humidity', 1]
    ],

    adapterList: {
        'System.LastAcquisition': function () { return undefined; },
        'System.RunTimeToShutdown': function (node, v) { return nmc.countdown('System.RunTimeToShutdown', v); },
        'System.Outlet[2].RunTimeToShutdown': function (node, v) { return nmc.countdown('System.Outlet[2].RunTimeToShutdown', v); },
        'System.Outlet[3].RunTimeToShutdown': function (node, v) { return nmc.countdown('System.Outlet[3].RunTimeToShutdown', v); },
        'UPS.PowerSummary.iSerialNumber': function (node, v) { NodeManager.set(node, 'System.SerialNumber', v); return undefined; },
        'UPS.PowerSummary.PercentLoad': function (node, v) { return nmc.percentLoad(node, v); },
        'UPS.PowerConverter.Output.ActivePower': function (node, v) { NodeManager.set(node, 'System.ActivePower', v); return undefined; },
        'UPS.PowerConverter.Output.ApparentPower': function (node, v) { NodeManager.set(node, 'System.ApparentPower', v); return undefined; },
        'UPS.Flow[2].ConfigFrequency': function (node, v) {
            NodeManager.set(node, 'UPS.PowerConverter.Input[2].FlowID', 2);
            return ['UPS.Flow[2].ConfigFrequency', v];
        }
    },

    // Objects the full object list never publishes: what can start a
    // shutdown comes only from the signed summary or from alarms, and the
    // stored credentials never come from the card.
    getObjectIgnoreList: [
        'UPS.PowerSummary.PresentStatus.ACPresent', 'UPS.PowerSummary.PresentStatus.ShutdownImminent',
        'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', 'UPS.PowerSummary.PresentStatus.InternalFailure',
        'UPS.PowerSummary.PresentStatus.Overload', 'UPS.PowerSummary.PresentStatus.NeedReplacement',
        'UPS.PowerSummary.PresentStatus.Good', 'UPS.PowerConverter.Input[2].PresentStatus.Used',
        'UPS.PowerConverter.Input[4].PresentStatus.Used', 'UPS.PowerModule.PresentStatus.RedundancyLost',
        'UPS.PowerModule.PresentStatus.ProtectionLost', 'UPS.PowerSummary.DelayBeforeShutdown',
        'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', 'UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff',
        'UPS.OutletSystem.Outlet[3].DelayBeforeShutdown', 'UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff',
        'System.CommunicationLost', 'System.Login', 'System.Password'
    ],

    taskList: [
        { actionName: 'getProductInfo', delay: 1000, interval: 10000 },
        { actionName: 'getSummary', delay: 2000, polling: 1 },
        { actionName: 'getObjectList', delay: 5000, polling: 2 },
        { actionName: 'checkAccess', delay: 10000, polling: 5 },
        { actionName: 'subscribe', delay: 12000, polling: 1 }
    ],

    // -----------------------------------------------------------------------
    // Steps, in the order the node manager calls them

    initDriver: function () {
        var driver = nmc;
        for (var i = 1; i <= 2; i++) {
            for (var s = 0; s <= 1; s++) {
                driver.eventList.push({ obj: S('Environment.Input[{0}].PresentStatus.State', i), op: 'eq', val: s,
                                        level: driver.sensorLevel(i, s) });
            }
        }
        for (var m = 0; m < driver.measureTable.length; m++) {
            var row = driver.measureTable[m], rule = { obj: row[0], op: 'var', val: row[1], level: 0 };
            if (row.length > 2) rule.min = row[2];
            if (row.length > 3) rule.max = row[3];
            driver.eventList.push(rule);
        }
    },

    checker: function (task) {
        var node = task.args[0], state = node.state;
        if (!state) return false;
        switch (task.actionName) {
        case 'getProductInfo': return !!state.reset;
        case 'subscribe': return !state.reset && state.subscribe == 1 && !!state.managed;
        default: return !state.reset && !!state.managed;
        }
    },

    init: function (node) {
        var driver = node.driver, old = node.data || {};
        // The configuration and upgrade module (configModulePath) is included here once it exists.
        var tcpMode = driver.setting('tcpMode', true) !== false, udpMode = driver.setting('udpMode', true) !== false;
        node.data = {
            tcpMode: tcpMode,
            udpMode: udpMode,
            comMode: udpMode ? 'UDP' : 'TCP',
            clientID: typeof Socket != 'undefined' && Socket.hostName ? Socket.hostName : 'localhost',
            firstRun: true,
            pollingRate: NodeManager.getPollingRate(),
            lastError: false,
            lastAlarmDate: new Date().getTime(),
            hostName: String(node.nodeID).split('/')[0]
        };
        // Shutdown settings given before this (re)initialisation stay.
        var keep = ['shutdownTimer', 'shutdownDuration', 'shutoffControl', 'loadSegment', 'clientCount', 'clientList'];
        for (var k = 0; k < keep.length; k++) if (old[keep[k]] !== undefined) node.data[keep[k]] = old[keep[k]];
        node.state = { busy: false, managed: true, reset: true, dataValid: false, subscribe: 0,
                       getProductInfo: 0, getData: 0 };
        for (var i = 0; i < driver.taskList.length; i++) {
            var entry = driver.taskList[i];
            NodeManager.addNodeTask({
                node: node, actionName: entry.actionName, checker: driver.checker, delay: entry.delay,
                interval: entry.polling ? entry.polling * node.data.pollingRate : entry.interval
            });
        }
        NodeManager.addTags(node, 'System.Tag', driver.tags);
        NodeManager.initNodeProtocolCapabilities(node, 'XMLVARN', 'XMLVARN');
    },

    getProductInfo: function (node) {
        var driver = node.driver, data = node.data, state = node.state, failed = true;
        try {
            driver.readProductInfo(node);
            if (data.checkDataAuthentication && !driver.getAuthenticatedTimeStamp(node))
                throw new Error(data.timeStampError || 'Data timestamp authentication failed');
            if (!driver.readSummary(node)) throw new Error(data.lastError ? data.lastError.error : 'No summary');
            if (state.subscribe == 2) driver.unsubscribe(node);
            state.subscribe = NodeManager.isNodePowerProvider(node) ? 1 : 0;
            data.firstRun = false;
            data.lastError = false;
            failed = false;
        } catch (e) {
            driver.stepError(node, 'getProductInfo', e);
        }
        state.reset = failed;
        NodeManager.setManagedState(node);
        state.getProductInfo = failed ? 1 : 2;
        NodeManager.checkCommunicationState(node);
        return !failed;
    },

    // Address, product file and page descriptors; throws when the card
    // answers neither way.
    readProductInfo: function (node) {
        var driver = node.driver, data = node.data;
        data.shutdownCapabilities = { shutoffAllowed: false, authenticationRequired: true, loadSegmentEditable: true,
                                      faultCriteria: true, redundancyCriteria: false, loadSegmentList: [1] };
        NodeManager.set(node, 'System.Switchable', 0);
        var info = Socket.getHostInfos(data.hostName);
        var ip = info && info.ip ? String(info.ip) : '';
        if (!ip) throw new Error(S("Cannot resolve '{0}'", data.hostName));
        for (var address in NodeManager.addressList) {
            if (NodeManager.addressList[address] === node.nodeID && address != ip) delete NodeManager.addressList[address];
        }
        setOwn(NodeManager.addressList, ip, node.nodeID);
        data.ipAddress = ip;
        NodeManager.set(node, 'System.IPAddress', ip);
        var forced = driver.forcedMode(node);
        if (forced) data.comMode = forced;

        var product = driver.getFile(node, driver.productFile);
        if (!product && data.comMode == 'UDP' && data.tcpMode && !forced) {
            trace('nmc', '[{0}] Cannot retrieve product info by UDP. Trying HTTP mode...', node.nodeID);
            data.comMode = 'TCP';
            product = driver.getFile(node, driver.productFile);
        }
        if (!product) throw new Error(S('No answer from: {0}', data.hostName));

        for (var i = 0; i < driver.pageTable.length; i++) {
            var element = product.descendants(driver.pageTable[i][1])[0];
            data[driver.pageTable[i][0]] = element
                ? { url: element.attr('url', ''), security: String(element.attr('security', '')).toLowerCase() }
                : undefined;
        }
        var props = data.htmlProperties || { url: '', security: '' };
        NodeManager.set(node, 'System.URL', S('{0}://{1}/{2}', props.security == 'ssl' ? 'https' : 'http', ip,
                                              String(props.url).replace(/^\/+/, '')));
        NodeManager.set(node, 'System.Platform', driver.getPlatform(product.attr('type', '')));
        NodeManager.set(node, 'System.CommunicationName', product.attr('name', ''));
        NodeManager.set(node, 'System.Version', product.attr('version', ''));
        NodeManager.set(node, 'System.CommunicationDescription',
                        S('{0} / {1}', product.attr('name', ''), product.attr('version', '')));
        if (driver.isConfigurable(node)) NodeManager.addTags(node, 'System.Tag', 'CFG');
        else NodeManager.removeTags(node, 'System.Tag', 'CFG');
        NodeManager.addTags(node, 'System.Tag', 'UPG');
        data.checkDataAuthentication = !!(data.getSummary && data.getSummary.security == 'hmac-sha-1') &&
            NodeManager.isNodePowerProvider(node);
    },

    getSummary: function (node) {
        var driver = node.driver, data = node.data, state = node.state, ok = false;
        data.summaryRequested = false;
        try {
            ok = driver.readSummary(node);
        } catch (e) {
            driver.stepError(node, 'getSummary', e);
        }
        if (ok && !state.reset) state.dataValid = true;
        driver.setLoadSegmentList(node);
        state.getData = ok ? 2 : 1;
        driver.checkHeartbeat(node);
        NodeManager.checkCommunicationState(node);
        return ok;
    },

    // Fetches, checks and publishes the summary page; false (with
    // data.lastError) when nothing was published.
    readSummary: function (node) {
        var driver = node.driver, data = node.data;
        var page = driver.getFile(node, data.getSummary ? data.getSummary.url : '');
        if (!page) return driver.fail(node, 'getSummary', S('No answer from: {0}', data.hostName));
        var objects = page.elements('OBJECT'), i, name, value;
        data.upsComOK = true;
        for (i = 0; i < objects.length; i++) {
            if (objects[i].attr('name') == 'UPS.PowerSummary.PresentStatus.CommunicationLost' && String.trim(objects[i].text()) == '1')
                data.upsComOK = false;
        }
        if (!data.upsComOK) return driver.fail(node, 'getSummary', 'The card lost its UPS');

        if (data.checkDataAuthentication) {
            var words = [], time, date;
            for (i = 0; i < objects.length; i++) {
                name = objects[i].attr('name', '');
                value = objects[i].text();
                words.push(name, driver.escapeText(value));
                if (name == 'System.Time') time = value;
                if (name == 'System.LastAcquisition') date = value;
            }
            // A signature without its time stamp could be replayed for ever.
            if (time === undefined || date === undefined || !driver.checkDataTimeStamp(node, driver.number(time)))
                return driver.fail(node, 'getSummary', S("Bad summary data timestamp: '{0}'", time));
            var cardDate = driver.parseCardDate(date);
            if (cardDate === null) return driver.fail(node, 'getSummary', S("Bad summary data timestamp: '{0}'", date));
            data.timeOffset = cardDate - driver.number(time);
            var given = page.attr('authentication', ''), expected = driver.sign(node, words.join('|'));
            if (given !== expected)
                return driver.fail(node, 'getSummary', S("Bad data authentication: '{0}' != '{1}'", given, expected));
        }

        var sensor = false;
        for (i = 0; i < objects.length; i++) {
            name = objects[i].attr('name', '');
            value = objects[i].text();
            if (!name) continue;
            if (name == 'Environment.PresentStatus.CommunicationLost') sensor = true;
            driver.publish(node, name, value);
        }
        if (!sensor) NodeManager.set(node, 'Environment.PresentStatus.CommunicationLost', 1);
        return true;
    },

    getObjectList: function (node) {
        var driver = node.driver, data = node.data, state = node.state, ok = false;
        if (!data.upsComOK) return false;
        try {
            var answer = driver.client(node, false).post(data.getObject ? data.getObject.url : '', 'objectName=UPS.*');
            if (answer.status != '200') {
                driver.fail(node, 'getObjectList', S("Cannot retrieve data on '{0}'\nAnswer: {1}", data.hostName, answer.status));
            } else {
                var objects = parseXML(answer.data).elements('OBJECT');
                for (var i = 0; i < objects.length; i++) {
                    var name = objects[i].attr('name', '');
                    if (name && driver.getObjectIgnoreList.indexOf(name) < 0) driver.publish(node, name, objects[i].text());
                }
                ok = true;
            }
        } catch (e) {
            driver.stepError(node, 'getObjectList', e);
        }
        state.getData = ok ? 2 : 1;
        NodeManager.checkCommunicationState(node);
        return ok;
    },

    // 0 undetermined, 1 granted, 2 denied. An empty login or password sends
    // no request at all.
    checkAccess: function (node, config, retry) {
        var driver = node.driver, data = node.data, result = 0;
        var url = data.management && data.management.url ? data.management.url : driver.CHECK_ACCESS_URL;
        var login = config && typeof config.login == 'string' ? config.login : node.status['System.Login'];
        var password = config && typeof config.password == 'string' ? config.password : node.status['System.Password'];
        login = login === undefined || login === null ? '' : String(login);
        password = password === undefined || password === null ? '' : String(password);
        if (!login || !password) {
            result = 2;
        } else {
            var tls = !!(data.management && data.management.security == 'ssl' && data.setObject);
            trace('nmc', '[{0}] checkAccess {1} as {2}/{3}', node.nodeID, url, login, driver.mask(password));
            var status = driver.authGet(node, url, login, password, tls);
            // The other way only when it keeps the password private.
            if (status != '200' && !tls) status = driver.authGet(node, url, login, password, true);
            if (status == '200') result = 1;
            else if (status == '401') result = 2;
            else if (!retry) return driver.checkAccess(node, config, true);
        }
        NodeManager.set(node, 'System.CheckAccess', result);
        return result;
    },

    subscribe: function (node) {
        var driver = node.driver, data = node.data, state = node.state;
        if (state.subscribe != 1) return false;
        try {
            if (data.comMode == 'TCP') driver.subscribeTCP(node);
            else driver.subscribeUDP(node);
        } catch (e) {
            driver.stepError(node, 'subscribe', e);
        }
        NodeManager.checkCommunicationState(node);
        return state.subscribe == 2;
    },

    subscribeTCP: function (node) {
        var driver = node.driver, data = node.data, state = node.state;
        var page = data.subscription || { url: '', security: '' };
        var tls = page.security == 'ssl';
        var doc = driver.subscriptionDocument(node);
        var answer = new HTTPClient({ name: 'nmc', host: data.ipAddress, mode: tls ? 'ssl' : 'tcp',
                                      port: tls ? driver.sslPort : driver.port }).post(page.url, doc);
        var reply = answer.status == '200' ? parseXML(answer.data) : undefined;
        var done = reply && (reply.name == 'Subscription' ? reply.text() : reply.childText('Subscription'));
        if (String.trim(String(done || '')) != 'DONE') {
            log({ module: node.nodeID, level: 2, log: '/Log/Shutdown/Subscription',
                  msg: S("Host returns '{0}' on connection request", answer.status == '200' ? answer.data : answer.status) });
            return;
        }
        var port = driver.number(reply.childText('Port')), secret = driver.number(reply.childText('Secret'));
        if (!(port > 0 && port < 65536) || isNaN(secret))
            throw new Error(S("Host '{0}' returns '{1}' on connection request", data.hostName, answer.data));
        driver.closeAlarmConnection(node);
        var socket = new Socket('tcp');
        try {
            socket.setTimeout(5);
            socket.connect(data.ipAddress, port);
            socket.send(S('<Subscription Identification="{0}"></Subscription>\0', secret));
            var text = '', deadline = new Date().getTime() + 5000;
            while (text.indexOf('\0') < 0 && new Date().getTime() < deadline && text.length < 4096) {
                var chunk = socket.recv(4096);
                if (!chunk) break;
                text += chunk;
            }
            var at = text.indexOf('\0');
            var ack = at < 0 ? undefined : parseXML(text.substr(0, at));
            if (!ack || ack.name != 'Subscription' || ack.attr('Answer') != 'ok') {
                log({ module: node.nodeID, level: 2, log: '/Log/Shutdown/Subscription',
                      msg: S("Host returns '{0}' on connection request", at < 0 ? text : text.substr(0, at)) });
                socket.close();
                return;
            }
            socket.setTimeout(1);
            data.sessionID = secret;
            data.messageCount = 1;
            // The watchdog counts from the new subscription.
            data.lastAlarmDate = new Date().getTime();
            node.alarmConnection = { ip: data.ipAddress, port: port, socket: socket, buffer: text.substr(at + 1) };
        } catch (e) {
            try { socket.close(); } catch (e2) {}
            log({ module: node.nodeID, level: 2, log: '/Log/Shutdown/Subscription',
                  msg: S("Host '{0}' returns '{1}' on connection request", data.hostName, e && e.message) });
            return;
        }
        state.subscribe = 2;
        NodeManager.addNodeTask({ node: node, actionName: 'readAlarms', noLock: true });
    },

    // UDP alarms come unasked; the subscription is the card's own shutdown
    // duration, raised to ours when ours is longer.
    subscribeUDP: function (node) {
        var driver = node.driver, data = node.data, state = node.state;
        var object = data.loadSegment > 1 ? S('System.Outlet[{0}].ShutdownDuration', data.loadSegment) : 'System.ShutdownDuration';
        var cardDuration = node.status[object];
        if (cardDuration === undefined) return;
        if (new Date().getTime() - data.lastAlarmDate < driver.alarmTimeoutMs()) state.subscribe = 2;
        if (Number(data.shutdownDuration) > Number(cardDuration)) {
            if (node.status['System.CheckAccess'] == 1) driver.setObject(node, [{ name: object, value: data.shutdownDuration }]);
            else state.subscribe = 1;
        }
    },

    unsubscribe: function (node) {
        var driver = node.driver;
        node.data.sessionID = undefined;
        node.state.subscribe = NodeManager.isNodePowerProvider(node) ? 1 : 0;
        driver.closeAlarmConnection(node);
        NodeManager.checkCommunicationState(node);
    },

    // The TCP alarm reader: a node task without the node lock, for as long
    // as this subscription's connection lasts.
    readAlarms: function (node) {
        var driver = node.driver, conn = node.alarmConnection, quick = 0;
        if (!conn) return;
        try {
            driver.splitAlarms(node, conn, '');
            while (node.state.subscribe == 2 && node.alarmConnection === conn && !node.closed) {
                var started = new Date().getTime();
                var chunk = conn.socket.recv(4096);
                if (chunk) {
                    quick = 0;
                    driver.splitAlarms(node, conn, chunk);
                } else if (new Date().getTime() - started < 500) {
                    // An empty answer before the time-out: the card closed.
                    if (++quick >= 2) throw new Error('alarm connection closed by the card');
                    System.sleep(500);
                }
                driver.checkHeartbeat(node);
            }
        } catch (e) {
            if (node.alarmConnection !== conn) return;
            error('nmc', '[{0}] readAlarms: {1}', node.nodeID, e && e.message);
            driver.unsubscribe(node);
        }
    },

    splitAlarms: function (node, conn, chunk) {
        conn.buffer += chunk;
        var pieces = conn.buffer.split('\0');
        conn.buffer = pieces.pop();
        if (conn.buffer.length > 65536) throw new Error('alarm message too long');
        for (var i = 0; i < pieces.length && node.alarmConnection === conn; i++)
            if (pieces[i]) node.driver.setAlarm(node, pieces[i], 'TCP');
    },

    // The entry for alarms: the UDP alarm service calls it with mode "UDP"
    // for datagrams from the card's address; the TCP reader with "TCP".
    // Returns true when the message was accepted.
    setAlarm: function (node, message, mode) {
        var driver = nmc, data = node.data, state = node.state;
        mode = mode || 'UDP';
        if (!data || !state || !state.dataValid || !message) return false;
        var alarm;
        try {
            alarm = driver.parseAlarm(message);
        } catch (e) {
            error('nmc', "[{0}] Error while parsing alarm: '{1}'", node.nodeID, e && e.message !== undefined ? e.message : e);
            return false;
        }
        if (!alarm) return false;
        if (mode == 'UDP' && data.comMode == 'TCP') return driver.udpInTcpMode(node, alarm);

        var fault = driver.checkChain(node, data, alarm);
        if (fault) {
            trace('nmc', '[{0}] {1}', node.nodeID, fault);
            // A datagram vouched for by its source address alone resets nothing.
            if (mode == 'TCP') NodeManager.resetCommunication(node);
            return false;
        }
        data.lastAlarmDate = new Date().getTime();
        driver.advance(data);
        if (alarm.object) {
            if (mode == 'TCP') driver.publish(node, alarm.object, alarm.value);
            else driver.requestSummary(node);
        }
        return true;
    },

    // A UDP alarm while in TCP mode: counted on a chain of its own, it moves
    // the node to UDP only when the TCP subscription is down and several
    // alarms in a row chained; each one still asks for a summary read.
    udpInTcpMode: function (node, alarm) {
        var driver = nmc, data = node.data, state = node.state;
        if (driver.forcedMode(node) || !data.udpMode) return false;
        var probe = data.udpProbe || (data.udpProbe = { count: 0 });
        var now = new Date().getTime();
        var fault = driver.checkChain(node, probe, alarm);
        if (fault || now - (probe.last || 0) > driver.alarmTimeoutMs()) probe.count = 0;
        probe.last = now;
        if (!fault) {
            driver.advance(probe);
            probe.count++;
        }
        if (alarm.object) driver.requestSummary(node);
        if (state.subscribe == 2 || probe.count < driver.udpRollBack) return false;
        trace('nmc', '[{0}] Receive UDP alarm in TCP mode... Roll back to UDP mode...', node.nodeID);
        data.udpProbe = undefined;
        data.comMode = 'UDP';
        NodeManager.resetCommunication(node);
        return true;
    },

    // The message fields, or null for a message to drop.
    parseAlarm: function (message) {
        var root = parseXML(message);
        if (!root || root.name != 'ALARM') throw new Error(S("Error while parsing alarm: '{0}'", message));
        var date = root.attr('date', '');
        if (!date) return null;
        return {
            date: String(date),
            messageID: String(root.attr('messageID', '')).toUpperCase(),
            sessionID: root.attr('sessionID'),
            messageCount: root.attr('messageCount'),
            object: root.attr('object', ''),
            value: root.attr('value', '')
        };
    },

    // Checks an alarm against a chain {sessionID, messageCount}; the fault
    // text, or '' when it belongs. A new chain (count 0 or 1, or none yet)
    // is adopted on the way.
    checkChain: function (node, chain, alarm) {
        var driver = nmc, data = node.data;
        var session = alarm.sessionID === undefined ? chain.sessionID : driver.number(alarm.sessionID);
        var count = alarm.messageCount === undefined ? chain.messageCount : driver.number(alarm.messageCount);
        if (data.checkDataAuthentication) {
            var date = driver.parseCardDate(alarm.date);
            if (date === null || !driver.checkDataTimeStamp(node, date - (data.timeOffset || 0))) return 'Invalid alarm date';
        }
        if (count === 0 || count === 1 || chain.sessionID === undefined) {
            chain.sessionID = session;
            chain.messageCount = count;
        }
        if (session !== chain.sessionID || count !== chain.messageCount)
            return S('Invalid sessionID or messageCount {0}/{1}', alarm.sessionID, alarm.messageCount);
        var t = driver.number(alarm.date.substr(11, 2)) * 3600 + driver.number(alarm.date.substr(14, 2)) * 60 +
                driver.number(alarm.date.substr(17, 2));
        var control = MessageKey.encode(t + session + count);
        if (alarm.messageID !== control)
            return S('Invalid messageID: {0} != controlID: {1}->(time: {2} / sessionID: {3} / messageCount: {4})',
                     alarm.messageID, control, t, session, count);
        return '';
    },

    advance: function (chain) {
        chain.messageCount = chain.messageCount + 1 >= 256 ? 1 : chain.messageCount + 1;
    },

    // One summary read as soon as the scheduler can, however many alarms ask.
    requestSummary: function (node) {
        if (node.data.summaryRequested) return;
        node.data.summaryRequested = true;
        NodeManager.addNodeTask({ node: node, actionName: 'getSummary', name: 'Summary after alarm', delay: 0 });
    },

    // Settings written to the card as a multipart file; throws on refusal.
    setObject: function (node, objects) {
        var driver = node.driver, data = node.data;
        var body = ['<?xml version="1.0" encoding="UTF-8"?>\n<SET_OBJECT>'];
        for (var i = 0; i < objects.length; i++)
            body.push(S('<OBJECT name="{0}">{1}</OBJECT>', xmlEscape(objects[i].name), driver.escapeText(objects[i].value)));
        body.push('</SET_OBJECT>');
        var page = data.setObject || { url: '', security: '' };
        var file = { name: 'file', filename: 'Configuration.xml', contentType: 'application/octet-stream',
                     content: body.join('') };
        var answer = driver.sendFile(node, page.url, file, { tls: page.security == 'ssl', timeout: 60 });
        if (answer.status == '401') answer = driver.sendFile(node, page.url, file, { tls: page.security == 'ssl', timeout: 60 });
        if (Number(answer.status) >= 400) throw new Error(S('Cannot send set_object file. Status: {0}', answer.status));
        for (i = 0; i < objects.length; i++) {
            if (objects[i].name == 'System.Login' || objects[i].name == 'System.Password')
                NodeManager.set(node, objects[i].name, String(objects[i].value));
        }
        NodeManager.addNodeTask({ node: node, actionName: 'getObjectList', delay: 5000 });
        return true;
    },

    // Returns true when something changed; a change resets the node, which
    // subscribes again with the new settings.
    setShutdownConfig: function (node, cfg) {
        var changed = false;
        for (var name in cfg) {
            if (!hasOwn(cfg, name)) continue;
            if (JSON.stringify(node.data[name]) !== JSON.stringify(cfg[name])) {
                node.data[name] = cfg[name];
                changed = true;
            }
        }
        if (changed) NodeManager.resetCommunication(node);
        return changed;
    },

    resetCommunication: function (node) {
        node.driver.closeAlarmConnection(node);
        node.data.sessionID = undefined;
        if (node.state.subscribe == 2) node.state.subscribe = 1;
    },

    close: function (node) {
        node.driver.closeAlarmConnection(node);
    },

    // -----------------------------------------------------------------------
    // The card's files, time stamps and signatures

    // The page as an XML tree, or false.
    getFile: function (node, url) {
        var data = node.data, answer;
        if (data.comMode == 'UDP') {
            var service = NodeManager.notifyService;
            answer = service && typeof service.getFile == 'function' ? service.getFile(data.ipAddress, url) : { status: '503' };
            if (answer.status == '200') {
                var wrapper = parseXML(answer.data);
                if (wrapper && wrapper.element()) return wrapper.element();
            }
        } else {
            answer = node.driver.client(node, false).get(url);
            if (answer.status == '200') {
                var tree = parseXML(answer.data);
                if (tree) return tree;
            }
        }
        debug('nmc', "Cannot retrieve data on '{0}'\nAnswer: {1}", url, answer.status);
        return false;
    },

    sendFile: function (node, url, file, params) {
        params = params || {};
        return node.driver.authClient(node, !!params.tls, node.status['System.Login'], node.status['System.Password'],
                                      params.timeout).postFile(url, file);
    },

    getAuthenticatedTimeStamp: function (node) {
        var driver = node.driver, data = node.data, socket = new Socket('udp');
        data.timeStampError = '';
        try {
            socket.setTimeout(5);
            var seed = driver.seed();
            var port = driver.cardUdpPort();
            socket.sendTo(data.ipAddress, port, S("<TIME_REQUEST seed='{0}'/>", seed));
            var deadline = new Date().getTime() + 5000;
            while (new Date().getTime() < deadline) {
                var r = socket.recvFrom(data.ipAddress, port);
                if (!r || !r.data) break;
                if (r.ip != data.ipAddress || Number(r.port) != port) continue;
                var answer = parseXML(r.data), time = driver.number(answer.attr('time'));
                if (!isNaN(time) && answer.attr('authentication') === driver.sign(node, S('{0}|{1}', seed, answer.attr('time')))) {
                    driver.setDataTimeStamp(node, time);
                    return true;
                }
                data.timeStampError = 'Bad data timestamp authentication!!!';
                return false;
            }
            data.timeStampError = 'Data timestamp authentication: no answer';
        } catch (e) {
            data.timeStampError = S('Data timestamp authentication: {0}', e && e.message);
        } finally {
            socket.close();
        }
        return false;
    },

    setDataTimeStamp: function (node, t) {
        node.data.deltaTime = new Date().getTime() / 1000 - t;
    },

    // True when t (card seconds) is within the window of our clock, which
    // then follows the card's drift.
    checkDataTimeStamp: function (node, t) {
        if (typeof t != 'number' || isNaN(t)) return false;
        var now = new Date().getTime() / 1000, delta = node.data.deltaTime || 0;
        if (Math.abs(now - t - delta) >= node.driver.timeWindow) return false;
        node.data.deltaTime = now - t;
        return true;
    },

    sign: function (node, text) {
        var password = node.status['System.Password'];
        return HMAC.encode(password === undefined || password === null ? '' : String(password), text);
    },

    isConfigurable: function (node) {
        var platform = node.status['System.Platform'], version = String(node.status['System.Version'] || '');
        for (var i = 0; i < nmc.platformTable.length; i++) {
            if (nmc.platformTable[i][1] === platform) return version >= nmc.platformTable[i][2];
        }
        return false;
    },

    getPlatform: function (name) {
        for (var i = 0; i < nmc.platformTable.length; i++) if (nmc.platformTable[i][0] === name) return nmc.platformTable[i][1];
        return name;
    },

    // Global card credentials for a node a scan creates: only for hosts an
    // administrator asked to scan, never for one that announced itself.
    discoveryCredentials: function (scan, authent) {
        if (!scan || scan.type == 'QUICKSCAN' || !authent || !authent.xmlvarn) return {};
        return { 'System.Login': String(authent.xmlvarn.username || ''),
                 'System.Password': String(authent.xmlvarn.password || '') };
    },

    // -----------------------------------------------------------------------
    // Links and helpers

    setting: function (name, def) {
        if (typeof mainCfg == 'undefined' || !mainCfg) return def;
        var v = mainCfg.get(['xmlVARN', name]);
        return v === undefined ? def : v;
    },

    // Cards use the agent's notification port number for their own.
    cardUdpPort: function () {
        return typeof UDPLayer != 'undefined' ? UDPLayer.setting('notifyPort') : nmc.udpPort;
    },

    alarmTimeoutMs: function () {
        var s = nmc.setting('alarmTimeout', nmc.alarmTimeout);
        return (typeof s == 'number' && s > 0 ? s : nmc.alarmTimeout) * 1000;
    },

    forcedMode: function (node) {
        var mode = String(node.status['System.CommunicationMode'] || '').toUpperCase();
        return mode == 'UDP' || mode == 'TCP' ? mode : '';
    },

    // A plain client for the card's pages (no credentials).
    client: function (node, tls) {
        var driver = node.driver;
        return new HTTPClient({ name: 'nmc', host: node.data.ipAddress, mode: tls ? 'ssl' : 'tcp',
                                port: tls ? driver.sslPort : driver.port });
    },

    // A client that sends the credentials; over clear HTTP it says so once.
    authClient: function (node, tls, login, password, timeout) {
        var driver = node.driver;
        if (!tls && !node.data.clearAuthNoted) {
            node.data.clearAuthNoted = true;
            trace('nmc', '[{0}] The card offers no TLS: its credentials go over clear HTTP', node.nodeID);
        }
        return new HTTPClient({ name: 'nmc', host: node.data.ipAddress, mode: tls ? 'ssl' : 'tcp',
                                port: tls ? driver.sslPort : driver.port, timeout: timeout,
                                login: String(login || ''), password: String(password || '') });
    },

    authGet: function (node, url, login, password, tls) {
        return node.driver.authClient(node, tls, login, password).get(url).status;
    },

    closeAlarmConnection: function (node) {
        var conn = node.alarmConnection;
        node.alarmConnection = undefined;
        if (conn && conn.socket) {
            try { conn.socket.close(); } catch (e) {}
        }
    },

    checkHeartbeat: function (node) {
        var data = node.data;
        if (node.state.subscribe != 2) return;
        var silent = new Date().getTime() - data.lastAlarmDate;
        if (silent <= nmc.alarmTimeoutMs()) return;
        nmc.fail(node, 'subscribe', S('Read alarm timeout: No alarms since {0} s', Math.round(silent / 1000)));
        node.driver.unsubscribe(node);
    },

    subscriptionDocument: function (node) {
        var data = node.data;
        var timer = Number(data.shutdownTimer) > 0 ? Number(data.shutdownTimer) : 'NONE';
        var lines = ['<?xml version="1.0"?>', '<Subscribe>',
                     System.getProductInfo('<Class>{name} v{vMajor}.{vMinor}</Class>'),
                     '<Type>connected socket</Type>',
                     S('<HostName>{0}</HostName>', xmlEscape(data.clientID)),
                     '<XMLClientParameters>',
                     S('<ShutdownDuration>{0}</ShutdownDuration>', xmlEscape(data.shutdownDuration === undefined ? '' : data.shutdownDuration)),
                     S('<ShutdownTimer>{0}</ShutdownTimer>', timer),
                     '<AutoConfig>LOCAL</AutoConfig>',
                     S('<OutletGroup>{0}</OutletGroup>', xmlEscape(data.loadSegment === undefined ? 1 : data.loadSegment)),
                     '</XMLClientParameters>', '<Warning></Warning>', '</Subscribe>'];
        return lines.join('\n') + '\n';
    },

    publish: function (node, name, value) {
        if (name == 'System.CommunicationLost') {
            node.state.comLostRemote = String.trim(String(value)) == '1';
            NodeManager.checkCommunicationState(node);
            return;
        }
        if (name == 'UPS.PowerModule.PresentStatus.RedundancyLost' || name == 'UPS.PowerModule.PresentStatus.ProtectionLost')
            node.data.shutdownCapabilities.redundancyCriteria = true;
        NodeManager.set(node, name, value);
    },

    setLoadSegmentList: function (node) {
        var list = [1], status = node.status;
        for (var o = 2; o <= 3; o++) {
            var outlet = S('UPS.OutletSystem.Outlet[{0}].', o);
            var flow = status[outlet + 'FlowID'], eco = status[outlet + 'ECOControl'];
            if (status[outlet + 'PresentStatus.Switchable'] == 1 && (flow === undefined || flow == 4) &&
                (eco === undefined || eco == 0)) list.push(o);
        }
        if (node.data.shutdownCapabilities) node.data.shutdownCapabilities.loadSegmentList = list;
    },

    // Card date "yyyy/mm/dd hh:mm:ss" (or with "-" between) read as local
    // time, in seconds; null when malformed.
    parseCardDate: function (text) {
        var m = /^(\d{4})\/(\d{1,2})\/(\d{1,2})[ -](\d{1,2}):(\d{1,2}):(\d{1,2})/.exec(String(text));
        if (!m) return null;
        return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime() / 1000;
    },

    // Text as the card wrote it in its page, which is what it signed.
    escapeText: function (text) {
        return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    },

    number: function (text) {
        var t = String.trim(String(text === undefined || text === null ? '' : text));
        return /^[+-]?\d+(\.\d+)?$/.test(t) ? Number(t) : NaN;
    },

    // A time-stamp seed from the system's random source: 0 to 1000000000.
    seed: function () {
        var f = new File('/dev/urandom', 'rb'), bytes;
        try {
            bytes = f.read(4);
        } finally {
            f.close();
        }
        var v = 0;
        for (var i = 0; i < 4; i++) v = v * 256 + (bytes.charCodeAt(i) & 0xFF);
        return v % 1000000001;
    },

    mask: function (password) {
        return new Array(String(password).length + 1).join('*');
    },

    fail: function (node, action, text) {
        node.data.lastError = { error: text, action: action };
        trace('nmc', '[{0}] {1}: {2}.', node.nodeID, action, text);
        return false;
    },

    stepError: function (node, action, e) {
        node.data.lastError = { error: String(e && e.message !== undefined ? e.message : e), action: action };
        error('nmc', '[{0}] {1}: {2}.', node.nodeID, action, node.data.lastError.error);
    },

    // -----------------------------------------------------------------------
    // Adapters

    // The card's 0x7FFFFFFF means no countdown runs.
    countdown: function (name, value) {
        return [name, Number(value) == 2147483647 ? -1 : value];
    },

    // The load, and the overload flag against the user's threshold, with a
    // 3 % hysteresis.
    percentLoad: function (node, value) {
        var load = Number(value), threshold = Number(node.status['System.Overload[1].Threshold']);
        NodeManager.set(node, 'System.PercentLoad', value);
        if (threshold) {
            if (load > threshold) NodeManager.set(node, 'System.Overload[1].PresentStatus.OverThreshold', 1);
            else if (load < threshold - 3) NodeManager.set(node, 'System.Overload[1].PresentStatus.OverThreshold', 0);
        }
        return undefined;
    },

    // Level of a sensor input's state: the card's own setting, else 1.
    sensorLevel: function (input, state) {
        return function (node) {
            var level = node.status[S('Environment.Input[{0}].State[{1}].Level', input, state)];
            return level === undefined ? 1 : Number(level);
        };
    }
};

NodeManager.driverList[nmc.id] = nmc;
