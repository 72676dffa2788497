// XMLProxy: the agent as a network power source. To other agents it looks
// like a network management card speaking "XML.V4": the web server's
// "/product.xml" script serves the product file, the summary, objects, the
// configuration and the node list (HMAC-SHA1 authenticated, seeds used
// once); the alarm relay on TCP port xmlProxy.port takes subscriptions of
// client agents and sends each of them the power source's changes as ALARM
// messages, plus a keep-alive every 30 s; the UDP notify service answers
// scans with getScanReply; at the end of the shutdown sequence the proxy
// works out, per load segment, when the UPS may cut the output.
//
// The key of every HMAC is xmlProxy.key, whose default is the "admin"
// user's password. While that default is in force, writes (set_object,
// upgrade) are refused: that password also opens the web interface.
//
// Divisions, in order: settings and tables; XML texts and HMAC; product,
// summary and configuration; seeds; HTTP requests; the relay (service,
// handshake, clients, sending); the switch-off of load segments; the scan
// reply.
//
// A relay client (one connection):
//
//   accepted --SUBSCRIBE, our seed sent, description with a right code-->
//     recorded (replacing the older client of that host name), node "slv"
//     created or updated, "<CONNECT result='OK'/>"
//   accepted --bad XML, bad numbers, wrong code, silence past 5 s--> closed,
//     nothing recorded ("<CONNECT result='NOK'/>" for a wrong code)
//   recorded --sends fail for longer than its shutdown duration, or its
//     node was deleted--> closed and removed
//   recorded --stop--> closed

var XMLProxy = {
    name: 'XMLProxy',

    // -----------------------------------------------------------------------
    // Settings and tables

    port: 5001,
    authenticationMode: 'hmac-sha-1',
    alarmRelay: false,
    running: false,
    clientList: {},             // host name -> client record
    clientCount: 0,
    pendingCount: 0,            // handshakes in progress
    endpointList: [],
    authenticationSeed: {},     // seed -> creation time (ms)
    lastAuthenticationSeedPurge: 0,
    serverSocket: null,
    seedLock: System.createMutex(),
    clientLock: System.createMutex(),

    seedLife: 300000,           // ms a seed lives
    handshakeTimeout: 5,        // s each read of a handshake may wait
    handshakeTime: 15000,       // ms a whole handshake may take
    handshakeBytes: 16384,      // bytes one handshake message may have
    sendTimeout: 1,             // s a send to a client may wait
    bindAttempts: 3,
    bindPause: 3000,
    taskName: 'XMLProxy',

    scanDefaults: { shutdownDuration: 120, shutdownTimer: -1, shutoffControl: 0, loadSegment: 1 },

    // Periods of the keep-alive task, in ms: "xmlProxy" settings so tests
    // can shorten them.
    defaults: { keepAliveDelay: 10000, keepAliveInterval: 30000 },

    // Only changes of these objects of an endpoint are relayed.
    alarmObjectList: [
        'System.CommunicationLost', 'System.PresentStatus.CommunicationError', 'System.RunTimeToShutdown',
        'System.PresentStatus.ProtectionLost', 'System.PresentStatus.RedundancyLost',
        'UPS.PowerSummary.RunTimeToEmpty', 'UPS.PowerSummary.RemainingCapacity',
        'UPS.PowerSummary.DelayBeforeShutdown', 'UPS.PowerSummary.PresentStatus.ACPresent',
        'UPS.PowerSummary.PresentStatus.Charging', 'UPS.PowerSummary.PresentStatus.Discharging',
        'UPS.PowerSummary.PresentStatus.ShutdownImminent', 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit',
        'UPS.PowerSummary.PresentStatus.InternalFailure', 'UPS.PowerSummary.PresentStatus.Overload',
        'UPS.PowerSummary.PresentStatus.NeedReplacement', 'UPS.PowerSummary.PresentStatus.Good',
        'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', 'UPS.OutletSystem.Outlet[3].DelayBeforeShutdown',
        'UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff', 'UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff'
    ],

    // Served as one "*" per character: credentials of every kind.
    maskedObjects: ['System.Password', 'System.Login', 'System.AccessPassword', 'System.AccessLogin',
                    'System.Network.SNMP.CommunityName', 'System.Network.SNMP.AuthenticationPassword',
                    'System.Network.SNMP.PrivacyPassword'],
    maskedPattern: /Password|CommunityName|Passphrase|Secret/i,

    // The handshake's numbers: element, record field, smallest, largest.
    handshakeNumbers: [
        ['SHUTDOWN_DURATION', 'shutdownDuration', 0, 9999],
        ['SHUTDOWN_TIMER', 'shutdownTimer', -1, 5999940],
        ['SHUTOFF_CONTROL', 'shutoffControl', 0, 1],
        ['OUTLET_GROUP', 'loadSegment', 1, 3]
    ],
    // A client's host name becomes a node ID.
    hostNamePattern: /^[A-Za-z0-9][A-Za-z0-9._:-]{0,254}$/,

    // The agent's configuration descriptor (answer to get_config).
    descriptorItems: [
        ['System', 'System.Contact', 'String:49', ''],
        ['System', 'System.Location', 'String:31', ''],
        ['System', 'System.Password', 'Password:4..16', ''],
        ['Shutdown', 'System.PowerSource', 'String', ''],
        ['Shutdown', 'System.OutletGroup', 'List:1,2,3', ' default="1"'],
        ['Shutdown', 'System.AccessLogin', 'String:4..31', ''],
        ['Shutdown', 'System.AccessPassword', 'Password:4..16', ''],
        ['Shutdown', 'System.ShutdownDuration', 'Time:0..9999', ' unit="s"'],
        ['Shutdown', 'System.ShutdownTimer', 'Time:-1..5999940', ' unit="s"'],
        ['Shutdown', 'System.ShutoffControl', 'Boolean', ' default="0"']
    ],
    // set_object objects that go to the shutdown settings, and their names there.
    shutdownObjects: {
        'System.PowerSource': 'powerSource', 'System.OutletGroup': 'loadSegment',
        'System.ShutdownTimer': 'shutdownTimer', 'System.ShutdownDuration': 'shutdownDuration',
        'System.ShutoffControl': 'shutoffControl', 'System.AccessLogin': 'login', 'System.AccessPassword': 'password'
    },

    setting: function (name, def) {
        if (typeof mainCfg == 'undefined' || !mainCfg) return def;
        var v = mainCfg.get(['xmlProxy', name]);
        return v === undefined || v === null ? def : v;
    },

    period: function (name) {
        var v = XMLProxy.setting(name);
        return typeof v == 'number' && v > 0 ? v : XMLProxy.defaults[name];
    },

    productText: function (format) {
        return System.getProductInfo(format);
    },

    moduleEnabled: function (name) {
        return typeof mainCfg != 'undefined' && mainCfg && mainCfg.get(['modules', name, 'enabled']) === true;
    },

    // The key of every code: xmlProxy.key, or while that is unset the
    // "admin" user's password. Empty: nothing is authenticated.
    key: function () {
        var own = XMLProxy.setting('key', '');
        if (typeof own == 'string' && own !== '') return own;
        var admin = typeof ViewManager != 'undefined' ? ViewManager.getUserRecord('admin') : undefined;
        return admin && typeof admin.password == 'string' ? admin.password : '';
    },

    // Writes need a key of the proxy's own.
    ownKey: function () {
        var own = XMLProxy.setting('key', '');
        return typeof own == 'string' && own !== '';
    },

    // -----------------------------------------------------------------------
    // XML texts and HMAC

    // Element text as it goes on the wire; the codes cover this form.
    textEscape: function (v) {
        return String(v === undefined || v === null ? '' : v).replace(/&/g, '&amp;').replace(/</g, '&lt;')
            .replace(/>/g, '&gt;');
    },

    hmac: function (words) {
        var key = XMLProxy.key();
        if (key === '') return '';
        return HMAC.encode(key, words.join('|'));
    },

    // Equal codes; an empty code (no key) matches nothing.
    sameCode: function (given, expected) {
        return typeof given == 'string' && expected !== '' && given.toLowerCase() === expected;
    },

    // objects: [[name, value], ...] in order.
    getXMLObjectList: function (root, objects) {
        var lines = [], words = [];
        for (var i = 0; i < objects.length; i++) {
            var name = XMLProxy.textEscape(objects[i][0]), value = XMLProxy.textEscape(objects[i][1]);
            words.push(name, value);
            lines.push('<OBJECT name="' + name.replace(/"/g, '&quot;') + '">' + value + '</OBJECT>');
        }
        lines.unshift(X('<{0} authentication="{1}">', root, XMLProxy.hmac(words)));
        lines.push(S('</{0}>', root));
        return lines.join('\n');
    },

    passwordFilter: function (object, value) {
        object = String(object);
        if (XMLProxy.maskedObjects.indexOf(object) < 0 && !XMLProxy.maskedPattern.test(object)) return value;
        return new Array(String(value === undefined || value === null ? '' : value).length + 1).join('*');
    },

    localDate: function (date) {
        return date.format().substr(0, 19);
    },

    // -----------------------------------------------------------------------
    // Product, summary and configuration

    shutdownSettings: function () {
        return (typeof mainCfg != 'undefined' && mainCfg && mainCfg.get('shutdownSettings')) || {};
    },

    // The power source node while its data are valid, else undefined.
    validPowerSource: function () {
        var id = XMLProxy.shutdownSettings().powerSource;
        var node = id === undefined || id === '' ? undefined : NodeManager.getById(String(id));
        return node && node.state && node.state.dataValid ? node : undefined;
    },

    // "System.RunTimeToShutdown" of the summary: the power source's
    // shutdown delay while a shutdown is in progress, else -1.
    runTimeToShutdown: function (source) {
        if (!source || typeof ShutdownManager == 'undefined' || ShutdownManager.powerSource !== source) return -1;
        var state = ShutdownManager.shutdownState;
        return state && state.shutdownInProgress && typeof state.shutdownDelay == 'number' ? state.shutdownDelay : -1;
    },

    getSummaryObjects: function () {
        var source = XMLProxy.validPowerSource(), cfg = XMLProxy.shutdownSettings();
        function its(object, def) {
            if (!source) return def;
            return hasOwn(source.status, object) ? source.status[object] : '';
        }
        var info = (typeof mainCfg != 'undefined' && mainCfg && mainCfg.get('sysInfo')) || {};
        var comError = source ? its('System.PresentStatus.CommunicationError')
            : (XMLProxy.moduleEnabled('Shutdown') ? 1 : 0);
        return [
            ['System.Description', System.os],
            ['System.Software', XMLProxy.productText('{name} v{vMajor}.{vMinor}.{vBuild}')],
            ['System.Location', getParam(info.location, '')],
            ['System.Contact', getParam(info.contact, '')],
            ['System.EstimatedRunTimeToShutdown', its('System.EstimatedRunTimeToShutdown', -1)],
            ['System.RunTimeToShutdown', XMLProxy.runTimeToShutdown(source)],
            ['System.RunTimeToEmpty', its('UPS.PowerSummary.RunTimeToEmpty', -1)],
            ['System.RemainingCapacity', its('UPS.PowerSummary.RemainingCapacity', -1)],
            ['System.CommunicationLost', its('System.CommunicationLost', 0)],
            ['System.PresentStatus.CommunicationError', comError],
            ['System.PresentStatus.ProtectionLost', its('System.PresentStatus.ProtectionLost', 0)],
            ['System.PresentStatus.RedundancyLost', its('System.PresentStatus.RedundancyLost', 0)],
            ['System.PowerSource', getParam(cfg.powerSource, '')],
            ['System.OutletGroup', getParam(cfg.loadSegment, 1)],
            ['System.ShutdownDuration', getParam(cfg.shutdownDuration, 120)],
            ['System.ShutdownTimer', getParam(cfg.shutdownTimer, -1)],
            ['System.ShutoffControl', getParam(cfg.shutoffControl, 0)],
            ['System.Time', Math.floor(new Date().getTime() / 1000)]
        ];
    },

    getSummary: function (root) {
        return XMLProxy.getXMLObjectList(root || 'SUMMARY', XMLProxy.getSummaryObjects());
    },

    // An endpoint's objects, masked, or '' when it is not served.
    getEndpointObjects: function (nodeID) {
        if (XMLProxy.endpointList.indexOf(nodeID) < 0) return '';
        var node = NodeManager.getById(nodeID);
        if (!node || (NodeManager.hasTag(node, 'System.Tag', 'UPS') && !(node.state && node.state.dataValid))) return '';
        var objects = [];
        for (var o in node.status) {
            if (hasOwn(node.status, o) && o != 'System.RunTimeToShutdown' && o != 'System.Time')
                objects.push([o, XMLProxy.passwordFilter(o, node.status[o])]);
        }
        objects.push(['System.RunTimeToShutdown', XMLProxy.runTimeToShutdown(node)]);
        objects.push(['System.Time', Math.floor(new Date().getTime() / 1000)]);
        return XMLProxy.getXMLObjectList('GET_OBJECT', objects);
    },

    getProductInfo: function () {
        var mode = XMLProxy.authenticationMode = String(XMLProxy.setting('authentication', 'hmac-sha-1'));
        XMLProxy.port = XMLProxy.setting('port', 5001);
        var lines = [
            X('<PRODUCT_INFO name="{0}" type="{1}" version="{2}" protocol="XML.V4">', XMLProxy.productText('{name}'),
              System.os, XMLProxy.productText('{vMajor}.{vMinor}.{vBuild}')),
            '<SUMMARY>',
            '<HTML_PROPERTIES_PAGE url="?view=powersource" authentication="none"/>',
            X('<XML_SUMMARY_PAGE url="product.xml?do=summary" authentication="{0}"/>', mode),
            '</SUMMARY>'
        ];
        if (XMLProxy.moduleEnabled('XMLProxy')) {
            lines.push('<ALARMS>');
            if (XMLProxy.setting('tcpMode', true) === true)
                lines.push(X('<SUBSCRIPTION protocol="tcp" port="{0}" authentication="{1}"/>', XMLProxy.port, mode));
            if (XMLProxy.setting('udpMode', true) === true)
                lines.push(X('<BROADCAST ipAddress="255.255.255.255" protocol="udp" port="{0}" authentication="{1}"/>',
                             typeof UDPLayer != 'undefined' ? UDPLayer.setting('alarmPort') : 4680, mode));
            lines.push('</ALARMS>');
        }
        function endpoint(id, name, cls, master) {
            var at = encodeURIComponent(id);
            lines.push(X('<ENDPOINT id="{0}" name="{1}" class="{2}">', id, name, cls));
            lines.push(X('<GET_OBJECT url="product.xml?do=get_object&amp;endpoint={0}" authentication="{1}"/>', at, mode));
            lines.push(X('<SET_OBJECT url="product.xml?do=set_object&amp;endpoint={0}" authentication="{1}"/>', at, mode));
            lines.push(X('<GET_CONFIG url="product.xml?do=get_config&amp;endpoint={0}"/>', at));
            if (master) {
                lines.push(X('<NODE_LIST url="product.xml?do=node_list&amp;endpoint={0}" authentication="{1}"/>', at, mode));
                lines.push(X('<UPGRADE url="product.xml?do=upgrade&amp;endpoint={0}" authentication="{1}" mode="DOWNLOAD"/>', at, mode));
            }
            lines.push('</ENDPOINT>');
        }
        endpoint('MASTER', XMLProxy.productText('{name}'), XMLProxy.productText('APP.{code}'), true);
        XMLProxy.updateEndpointList();
        for (var i = 0; i < XMLProxy.endpointList.length; i++) {
            var node = NodeManager.getById(XMLProxy.endpointList[i]);
            if (node) endpoint(node.nodeID, getParam(node.status['System.Description'], ''), 'DEV.UPS', false);
        }
        lines.push('</PRODUCT_INFO>');
        return lines.join('\n');
    },

    getConfigDescriptor: function () {
        var lines = [X('<SYSTEM_CONFIG model="{0}" version="1">', XMLProxy.productText('{name}'))], group = '';
        var items = XMLProxy.descriptorItems;
        for (var i = 0; i < items.length; i++) {
            if (items[i][0] != group) {
                if (group) lines.push('</GROUP>');
                group = items[i][0];
                lines.push(X('<GROUP id="{0}">', group));
            }
            lines.push(X('<ITEM object="{0}" type="{1}" access="RW" version="1"', items[i][1], items[i][2]) + items[i][3] + '/>');
        }
        lines.push('</GROUP>', '</SYSTEM_CONFIG>');
        return lines.join('\n');
    },

    // -----------------------------------------------------------------------
    // Seeds

    // A random integer from 0 to 1000000000, from the system's source.
    randomNumber: function () {
        var hexText = ViewManager.randomHex(4);
        return parseInt(hexText, 16) % 1000000001;
    },

    newSeed: function () {
        var self = XMLProxy, now = new Date().getTime(), seed = String(self.randomNumber());
        System.lockMutex(self.seedLock, -1);
        try {
            if (now - self.lastAuthenticationSeedPurge > self.seedLife) {
                for (var s in self.authenticationSeed) {
                    if (hasOwn(self.authenticationSeed, s) && now - self.authenticationSeed[s] > self.seedLife)
                        delete self.authenticationSeed[s];
                }
                self.lastAuthenticationSeedPurge = now;
            }
            setOwn(self.authenticationSeed, seed, now);
        } finally {
            System.unlockMutex(self.seedLock);
        }
        return seed;
    },

    // Takes a seed out of the table: true when it was issued here, is
    // young enough and was not used before.
    useSeed: function (seed) {
        var self = XMLProxy, ok = false;
        System.lockMutex(self.seedLock, -1);
        try {
            if (typeof seed == 'string' && hasOwn(self.authenticationSeed, seed)) {
                ok = new Date().getTime() - self.authenticationSeed[seed] <= self.seedLife;
                delete self.authenticationSeed[seed];
            }
        } finally {
            System.unlockMutex(self.seedLock);
        }
        return ok;
    },

    seedAnswer: function () {
        return { status: '200', type: 'xml', content: S('<SEED>{0}</SEED>', XMLProxy.newSeed()) };
    },

    // The request's root element when it carries an unused seed of ours and
    // its code; else undefined.
    checkAuthentication: function (header) {
        var body = header && typeof header.content == 'string' ? header.content : '';
        if (body === '') return undefined;
        var root;
        try {
            root = parseXML(body);
        } catch (e) {
            debug('XMLProxy', 'Request body: {0}', e);
            return undefined;
        }
        if (!(root instanceof XMLNode)) return undefined;
        var seed = root.attr('seed'), code = root.attr('authentication');
        if (!XMLProxy.useSeed(seed)) return undefined;
        return XMLProxy.sameCode(code, XMLProxy.hmac([seed])) ? root : undefined;
    },

    // -----------------------------------------------------------------------
    // HTTP requests ("/product.xml")

    answer: function (header, response) {
        var get = header.get || {};
        var op = hasOwn(get, 'do') ? String(get['do']) : '';
        var endpoint = hasOwn(get, 'endpoint') ? String(get.endpoint) : '';
        response.type = 'xml';
        response.date = null;
        response.header['Cache-Control'] = 'no-cache';
        var content;
        switch (op) {
        case '':
            content = XMLProxy.getProductInfo();
            break;
        case 'summary':
            content = XMLProxy.getSummary('SUMMARY');
            break;
        case 'get_object':
            content = endpoint == 'MASTER' ? XMLProxy.getSummary('GET_OBJECT') : XMLProxy.getEndpointObjects(endpoint);
            break;
        case 'get_config':
            content = endpoint == 'MASTER' ? XMLProxy.getConfigDescriptor() : '';
            break;
        case 'set_object':
        case 'node_list':
        case 'upgrade':
            var root = XMLProxy.checkAuthentication(header);
            if (!root) return XMLProxy.seedAnswer();
            content = XMLProxy[op == 'set_object' ? 'setObject' : op == 'node_list' ? 'nodeList' : 'upgrade'](root, endpoint, header);
            break;
        default:
            content = '';
        }
        response.content = content;
        return response;
    },

    // Values of the request's OBJECT elements: name -> text (own properties).
    requestObjects: function (root) {
        var out = {}, list = root.elements('OBJECT');
        for (var i = 0; i < list.length; i++) {
            var name = list[i].attr('name');
            if (typeof name == 'string' && name !== '__proto__') setOwn(out, name, list[i].text());
        }
        return out;
    },

    // A value the agent's descriptor accepts for that object.
    validValue: function (value, d) {
        if (!d || !ConfigManager.validateObject(value, d)) return false;
        if (d.type != 'Time') return true;
        var n = String(value).replace(/^\s+|\s+$/g, '') === '' ? NaN : Number(value);
        return isFinite(n) && Math.floor(n) === n && !(typeof d.min == 'number' && n < d.min) &&
            !(typeof d.max == 'number' && n > d.max);
    },

    setObject: function (root, endpoint, header) {
        if (!XMLProxy.ownKey()) {
            trace('XMLProxy', 'set_object from {0} refused: the proxy key (xmlProxy.key) is still the default', header.ip);
            return "<SET_OBJECT result='NOK'/>";
        }
        var objects = XMLProxy.requestObjects(root);
        if (endpoint == 'MASTER') XMLProxy.setMasterObjects(objects, header);
        else XMLProxy.setEndpointObjects(objects, endpoint);
        return "<SET_OBJECT result='OK'/>";
    },

    setMasterObjects: function (objects, header) {
        var descriptor = ConfigManager.flattenDescriptor(ConfigManager.parseConfigurationDescriptor(XMLProxy.getConfigDescriptor()));
        var shutdown = {}, anyShutdown = false, changed = [];
        for (var name in objects) {
            if (!hasOwn(objects, name)) continue;
            var d = hasOwn(descriptor.objects, name) ? descriptor.objects[name] : undefined;
            var value = objects[name];
            if (!XMLProxy.validValue(value, d)) {
                debug('XMLProxy', "set_object: '{0}' ignored", name);
                continue;
            }
            changed.push(name);
            if (hasOwn(XMLProxy.shutdownObjects, name)) {
                shutdown[XMLProxy.shutdownObjects[name]] = value;
                anyShutdown = true;
            } else if (name == 'System.Location' || name == 'System.Contact') {
                mainCfg.set(name == 'System.Location' ? 'sysInfo.location' : 'sysInfo.contact', value);
            } else if (name == 'System.Password') {
                var admin = ViewManager.getUserRecord('admin');
                if (admin) {
                    var record = copy(admin);
                    record.password = value;
                    ViewManager.setUser('admin', record);
                }
            }
        }
        // The shutdown manager takes the shutdown settings in one call; it saves them.
        if (anyShutdown && typeof ShutdownManager != 'undefined') ShutdownManager.setPowerSource(shutdown);
        mainCfg.save();
        if (changed.length) {
            log({ module: 'XMLProxy', level: 1, log: '/Log/System/Settings/Modify',
                  msg: S('Settings changed by {0}: {1}', header.ip, changed.join(', ')) });
        }
    },

    // Switch-off orders for the agent's own power source.
    setEndpointObjects: function (objects, endpoint) {
        var source = XMLProxy.powerSourceNode();
        if (!source || source.nodeID !== endpoint || !XMLProxy.shutoffAllowed(source)) return;
        var orders = [['UPS.PowerSummary.DelayBeforeShutdown', 1], ['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', 2],
                      ['UPS.OutletSystem.Outlet[3].DelayBeforeShutdown', 3]];
        for (var i = 0; i < orders.length; i++) {
            if (hasOwn(objects, orders[i][0]) && objects[orders[i][0]] !== '') XMLProxy.sendShutoffControl(orders[i][1]);
        }
    },

    nodeList: function (root) {
        if (root.attr('action') != 'GET_NODE_LIST') return '';
        var lines = ['<GET_NODE_LIST>'], ids = NodeManager.getAllNodeID();
        for (var i = 0; i < ids.length; i++) {
            var node = NodeManager.getById(ids[i]);
            if (!node) continue;
            lines.push(X('<NODE id="{0}" class="{1}">', ids[i], getParam(node.status['System.Tag'], '')) +
                       XMLProxy.textEscape(getParam(node.status['System.Name'], '')) + '</NODE>');
        }
        lines.push('</GET_NODE_LIST>');
        return lines.join('\n');
    },

    upgrade: function (root, endpoint, header) {
        if (!XMLProxy.ownKey()) {
            trace('XMLProxy', 'upgrade from {0} refused: the proxy key (xmlProxy.key) is still the default', header.ip);
            return '<DONE/>';
        }
        if (root.attr('action') != 'DOWNLOAD') return '<DONE/>';
        // The update manager looks for an update and installs it here.
        return '<OK/>';
    },

    // -----------------------------------------------------------------------
    // The relay: service

    updateEndpointList: function () {
        var id = XMLProxy.shutdownSettings().powerSource;
        XMLProxy.endpointList = id !== undefined && id !== '' && NodeManager.getById(String(id)) ? [String(id)] : [];
    },

    start: function () {
        var self = XMLProxy;
        if (self.running) return;
        self.updateEndpointList();
        self.running = true;
        // The agent's stop closes the relay with the servers.
        if (typeof Servers != 'undefined') Servers.alarmRelay = self;
        if (!ThreadPool.run(function () { self.run(); })) self.running = false;
    },

    run: function () {
        var self = XMLProxy;
        self.port = self.setting('port', 5001);
        var socket = null;
        for (var attempt = 0; attempt < self.bindAttempts && self.running; attempt++) {
            if (attempt) System.sleep(self.bindPause);
            socket = new Socket('tcp');
            try {
                socket.bind(self.setting('bindAddress', '*'), self.port);
                break;
            } catch (e) {
                socket.close();
                socket = null;
            }
        }
        if (!socket) {
            if (self.running) error('XMLProxy', 'Unable to open port {0} - Another application might be using it.', self.port);
            self.running = false;
            return;
        }
        self.serverSocket = socket;
        if (!self.running) {
            socket.close();
            return;
        }
        self.alarmRelay = true;
        System.product.alarmRelay = true;
        TaskManager.removeTask(NodeManager.taskList, self.taskName);
        TaskManager.addTask({ name: self.taskName, taskList: NodeManager.taskList,
                              delay: self.period('keepAliveDelay'), interval: self.period('keepAliveInterval'),
                              action: function () {
                                  self.sendClients();
                                  self.updateEndpointList();
                              } });
        trace('XMLProxy', 'Alarm relay listening on port {0}', self.port);
        while (self.running) {
            var conn;
            try {
                conn = socket.accept();
            } catch (e) {
                break;
            }
            var limit = self.setting('maxConnection', 250);
            if (self.clientCount + self.pendingCount >= limit) {
                trace('XMLProxy', 'Alarm Relay connection error: {0}', S('{0} refused, {1} connections already', conn.ip, limit));
                conn.close();
                continue;
            }
            self.pendingCount++;
            if (!ThreadPool.run(function (c) {
                try {
                    self.handshake(c);
                } finally {
                    self.pendingCount--;
                }
            }, conn)) {
                self.pendingCount--;
                conn.close();
            }
        }
    },

    stop: function () {
        var self = XMLProxy;
        self.running = false;
        self.alarmRelay = false;
        System.product.alarmRelay = false;
        if (self.serverSocket) self.serverSocket.close();
        self.serverSocket = null;
        TaskManager.removeTask(NodeManager.taskList, self.taskName);
        var clients = self.takeClients();
        for (var i = 0; i < clients.length; i++) clients[i].connection.close();
    },

    // -----------------------------------------------------------------------
    // The relay: handshake

    // One XML element from the connection, or an exception.
    readElement: function (conn, state, deadline) {
        for (;;) {
            var text = state.buffer.replace(/\0/g, '');
            if (/>\s*$/.test(text)) {
                var root;
                try {
                    root = parseXML(text);
                } catch (e) {
                    root = undefined;
                }
                if (root instanceof XMLNode && root.name !== '') {
                    state.buffer = '';
                    return root;
                }
            }
            if (new Date().getTime() > deadline) throw new Error('time-out');
            if (state.buffer.length > XMLProxy.handshakeBytes) throw new Error('message too long');
            var chunk = conn.recv();
            if (chunk === '') throw new Error('time-out or connection closed');
            state.buffer += chunk;
        }
    },

    // The client's numbers, or undefined when one is not a whole number in range.
    handshakeValues: function (root) {
        var values = {};
        for (var i = 0; i < XMLProxy.handshakeNumbers.length; i++) {
            var entry = XMLProxy.handshakeNumbers[i];
            var text = root.childText(entry[0]).replace(/^\s+|\s+$/g, '');
            var n = text === '' ? 0 : Number(text);
            if (!/^-?\d*$/.test(text) || !isFinite(n) || n < entry[2] || n > entry[3]) return undefined;
            values[entry[1]] = n;
        }
        return values;
    },

    handshake: function (conn) {
        var self = XMLProxy, deadline = new Date().getTime() + self.handshakeTime, state = { buffer: '' };
        var client;
        try {
            conn.setTimeout(self.handshakeTimeout);
            var subscribe = self.readElement(conn, state, deadline);
            if (subscribe.name != 'SUBSCRIBE' || typeof subscribe.attr('seed') != 'string')
                throw new Error('no SUBSCRIBE');
            var serverSeed = String(self.randomNumber()), time = Math.floor(new Date().getTime() / 1000);
            conn.send(S("<SUBSCRIBE seed='{0}' time='{1}' authentication='{2}'/>", serverSeed, time,
                        self.hmac([subscribe.attr('seed'), time])));
            var desc = self.readElement(conn, state, deadline);
            var numbers = self.handshakeValues(desc);
            client = {
                name: desc.childText('NAME'), version: desc.childText('VERSION'), hostName: desc.childText('HOSTNAME'),
                authentication: desc.childText('AUTHENTICATION'), connection: conn, ip: conn.ip,
                checkAccess: 2, communicationLost: 1, lastAlarmDate: new Date().getTime()
            };
            var why = '';
            if (!numbers) {
                why = 'bad numbers';
            } else {
                for (var k in numbers) client[k] = numbers[k];
                var code = self.hmac([serverSeed, client.name, client.version, client.hostName, client.shutdownDuration,
                                      client.shutdownTimer, client.shutoffControl, client.loadSegment]);
                if (!self.sameCode(client.authentication, code)) why = 'wrong code';
                else if (!self.hostNamePattern.test(client.hostName)) why = 'bad host name';
                else if (!self.ownClientNode(client.hostName)) why = 'a node of another kind has that name';
            }
            if (why) {
                error('XMLProxy', "Wrong authentication in client '{0}' connection request", client.hostName);
                debug('XMLProxy', 'Client {0} refused: {1}', conn.ip, why);
                conn.send("<CONNECT result='NOK'/>");
                conn.close();
                return;
            }
            client.nodeID = client.hostName;
            // An address needs no resolver.
            if (!/^\d+\.\d+\.\d+\.\d+$/.test(client.hostName)) {
                var resolved = Socket.getHostInfos(client.hostName);
                if (!resolved || !resolved.ip) client.hostName = conn.ip;
            }
            client.checkAccess = 1;
            client.communicationLost = 0;
            // A client that stops reading holds an alarm's sender this long at most.
            conn.setTimeout(self.sendTimeout);
            self.addClient(client);
            conn.send("<CONNECT result='OK'/>");
            client.node = self.clientNode(client);
            trace('XMLProxy', "Client '{0}' ({1}) subscribed", client.nodeID, conn.ip);
        } catch (e) {
            trace('XMLProxy', 'Alarm Relay connection error: {0}', e && e.message !== undefined ? e.message : e);
            if (client && client.checkAccess == 1) self.removeClient(client);
            conn.close();
        }
    },

    // Whether ID may be (or already is) a client node of this relay.
    ownClientNode: function (nodeID) {
        var node = NodeManager.getById(nodeID);
        return !node || (node.nodeClass == 'slv' && NodeManager.hasTag(node, 'System.Tag', 'PXC'));
    },

    clientNode: function (client) {
        var source = XMLProxy.shutdownSettings().powerSource;
        return NodeManager.createNode(client.nodeID, 'slv', {
            'System.Tag': 'APP,SLV,PXC',
            'System.URL': S('http://{0}:4679/', client.ip),
            'System.IPAddress': client.ip,
            'System.PowerSource': source === undefined ? '' : String(source),
            'System.Description': client.name,
            'System.Version': 'v' + client.version,
            'System.ShutdownTimer': client.shutdownTimer,
            'System.ShutdownDuration': client.shutdownDuration,
            'System.ShutoffControl': client.shutoffControl,
            'System.OutletGroup': client.loadSegment,
            'System.CheckAccess': client.checkAccess,
            'System.CommunicationLost': client.communicationLost,
            'System.CommunicationDescription': 'Shutdown controller client'
        });
    },

    // -----------------------------------------------------------------------
    // The relay: clients

    addClient: function (client) {
        var self = XMLProxy, old;
        System.lockMutex(self.clientLock, -1);
        try {
            old = hasOwn(self.clientList, client.nodeID) ? self.clientList[client.nodeID] : undefined;
            setOwn(self.clientList, client.nodeID, client);
            self.clientCount = Object.keys(self.clientList).length;
        } finally {
            System.unlockMutex(self.clientLock);
        }
        if (old && old !== client) old.connection.close();
    },

    removeClient: function (client) {
        var self = XMLProxy;
        System.lockMutex(self.clientLock, -1);
        try {
            if (hasOwn(self.clientList, client.nodeID) && self.clientList[client.nodeID] === client)
                delete self.clientList[client.nodeID];
            self.clientCount = Object.keys(self.clientList).length;
        } finally {
            System.unlockMutex(self.clientLock);
        }
        client.connection.close();
    },

    takeClients: function () {
        var self = XMLProxy, out = [];
        System.lockMutex(self.clientLock, -1);
        try {
            for (var id in self.clientList) if (hasOwn(self.clientList, id)) out.push(self.clientList[id]);
            self.clientList = {};
            self.clientCount = 0;
        } finally {
            System.unlockMutex(self.clientLock);
        }
        return out;
    },

    clients: function () {
        var self = XMLProxy, out = [];
        System.lockMutex(self.clientLock, -1);
        try {
            for (var id in self.clientList) if (hasOwn(self.clientList, id)) out.push(self.clientList[id]);
        } finally {
            System.unlockMutex(self.clientLock);
        }
        return out;
    },

    checkClient: function (nodeID) {
        return hasOwn(XMLProxy.clientList, nodeID);
    },

    // -----------------------------------------------------------------------
    // The relay: sending

    getAlarm: function (event) {
        var now = new Date(), time = Math.floor(now.getTime() / 1000), date = XMLProxy.localDate(now);
        if (!event) return X('<ALARM date="{0}" time="{1}" alarmID="{2}"/>', date, time, XMLProxy.hmac([time]));
        var esc = XMLProxy.textEscape;
        var code = XMLProxy.hmac([esc(event.nodeID), time, esc(event.object), esc(event.value)]);
        return X('<ALARM date="{0}" time="{1}" endpoint="{2}" level="{3}" object="{4}" value="{5}" alarmID="{6}"/>',
                 date, time, event.nodeID, event.level, event.object, event.value, code);
    },

    sendClients: function (event) {
        var self = XMLProxy;
        if (!self.alarmRelay || self.clientCount === 0) return;
        if (event && (self.endpointList.indexOf(String(event.nodeID)) < 0 || self.alarmObjectList.indexOf(event.object) < 0))
            return;
        var message = self.getAlarm(event) + '\0', clients = self.clients(), now;
        for (var i = 0; i < clients.length; i++) {
            var client = clients[i];
            // A client whose node was deleted is one no more.
            if (!NodeManager.getById(client.nodeID)) {
                self.removeClient(client);
                continue;
            }
            var sent = client.connection.send(message);
            now = new Date().getTime();
            if (sent == message.length) {
                client.lastAlarmDate = now;
                continue;
            }
            trace('XMLProxy', 'Unable to send alarm to {0} {1}', client.nodeID, client.ip);
            if (now - client.lastAlarmDate > client.shutdownDuration * 1000) self.removeClient(client);
        }
    },

    // -----------------------------------------------------------------------
    // The switch-off of load segments

    powerSourceNode: function () {
        var id = XMLProxy.shutdownSettings().powerSource;
        return id === undefined || id === '' ? undefined : NodeManager.getById(String(id));
    },

    shutoffAllowed: function (source) {
        return !!(source && source.driver && typeof source.driver.shutoff == 'function');
    },

    // Seconds until every machine fed by the segment has shut down (0 when
    // past, at most 65535), or -1 when none has a date.
    computeLoadSegmentRunTimeToShutoff: function (powerSource, segment) {
        segment = Number(segment);
        var now = Math.floor(new Date().getTime() / 1000), cfg = XMLProxy.shutdownSettings(), latest = -1;
        var state = typeof ShutdownManager != 'undefined' ? ShutdownManager.shutdownState : undefined;
        var own = state && typeof state.shutdownDate == 'number' && isFinite(state.shutdownDate) ? state.shutdownDate : undefined;
        var ownDuration = Number(getParam(cfg.shutdownDuration, 120));
        if (own !== undefined && Number(getParam(cfg.loadSegment, 1)) === segment && isFinite(ownDuration))
            latest = own + ownDuration;
        var clients = XMLProxy.clients();
        for (var i = 0; i < clients.length; i++) {
            var c = clients[i];
            if (segment != 1 && c.loadSegment != segment) continue;
            var node = NodeManager.getById(c.nodeID);
            var est = node ? Number(node.status['System.EstimatedRunTimeToShutdownDate']) : NaN;
            if (!node || node.status['System.EstimatedRunTimeToShutdownDate'] === undefined || !isFinite(est)) est = now;
            if (own !== undefined && est > own) est = own;
            var date = est + c.shutdownDuration;
            if (isFinite(date) && date > latest) latest = date;
        }
        if (latest == -1) return -1;
        var delay = latest - now;
        if (!isFinite(delay)) {
            error('XMLProxy', 'Switch-off delay of segment {0} is not a number', segment);
            return -1;
        }
        return Math.min(65535, Math.max(0, Math.floor(delay)));
    },

    sendShutoffControl: function (segment) {
        var source = XMLProxy.powerSourceNode();
        if (!XMLProxy.shutoffAllowed(source)) return -1;
        segment = Number(segment) || 1;
        var cfg = XMLProxy.shutdownSettings();
        if (segment != 1 && Number(getParam(cfg.loadSegment, 1)) === 1 &&
            (source.status['UPS.OutletSystem.Outlet[1].PresentStatus.Switchable'] === undefined ||
             source.status['UPS.OutletSystem.Outlet[2].DelayBeforeReboot'] !== undefined))
            segment = 1;
        NodeManager.computePowerLinks();
        var delay = XMLProxy.computeLoadSegmentRunTimeToShutoff(source, segment);
        if (delay != -1)
            NodeManager.addNodeTask({ node: source, actionName: 'shutoff', args: { shutdownDuration: delay, loadSegment: segment } });
        return delay;
    },

    // The switch-off orders at the end of the shutdown sequence while the
    // relay serves clients: every segment that this computer or a client on
    // it wants switched off is cut once the last machine on it is down.
    // Answers whether an order was queued.
    shutoffSegments: function (source, config) {
        var marked = [false, false, false, false], i;
        var own = Number(getParam(config.loadSegment, 1));
        if (Number(config.shutoffControl) === 1 && own >= 1 && own <= 3) marked[own] = true;
        var clients = XMLProxy.clients();
        for (i = 0; i < clients.length; i++) {
            if (clients[i].shutoffControl === 1) marked[clients[i].loadSegment] = true;
        }
        NodeManager.computePowerLinks();
        var queued = false;
        for (var segment = 1; segment <= 3; segment++) {
            if (!marked[segment]) continue;
            var delay = XMLProxy.computeLoadSegmentRunTimeToShutoff(source, segment);
            if (delay == -1) continue;
            XMLProxy.sendClients({ nodeID: source.nodeID, level: 3, value: delay,
                                   object: segment == 1 ? 'UPS.PowerSummary.DelayBeforeShutdown'
                                       : S('UPS.OutletSystem.Outlet[{0}].DelayBeforeShutdown', segment) });
            NodeManager.addNodeTask({ node: source, actionName: 'shutoff',
                                      args: { loadSegment: segment, shutdownDuration: delay } });
            queued = true;
        }
        return queued;
    },

    // -----------------------------------------------------------------------
    // The scan reply

    // The agent's identity and the shutdown settings of node `nodeID` (its
    // data) or, without one, the agent's own.
    getScanReply: function (nodeID, protocol) {
        var node = nodeID !== undefined ? NodeManager.getById(nodeID) : undefined;
        var source = node ? node.data || {} : (typeof mainCfg != 'undefined' && mainCfg.get('shutdownSettings')) || {};
        var d = XMLProxy.scanDefaults;
        var duration = getParam(source.shutdownDuration, d.shutdownDuration);
        var timer = getParam(source.shutdownTimer, d.shutdownTimer);
        var shutoff = getParam(source.shutoffControl, d.shutoffControl);
        var segment = getParam(source.loadSegment, d.loadSegment);
        var cls = XMLProxy.productText('APP.{code}'), host = Socket.hostName || Socket.getHostName();
        if (protocol == 'XML.V4') {
            return X('<SCAN class="{0}" name="{1}" type="{2}" version="{3}" protocol="{4}" hostName="{5}" ' +
                     'shutdownDuration="{6}" shutdownTimer="{7}" shutoffControl="{8}" outletGroup="{9}"/>',
                     cls, XMLProxy.productText('{name} v{vMajor}.{vMinor}'), System.os,
                     XMLProxy.productText('v{vMajor}.{vMinor}'), 'XML.V4', host, duration, timer, shutoff, segment);
        }
        return X('<SCAN class="{0}" name="{1}" type="{2}" version="{3}" hostName="{4}" shutdownDuration="{5}" ' +
                 'shutdownTimer="{6}" autoConfig="{7}" outletGroup="{8}"/>',
                 cls, XMLProxy.productText('{name} v{vMajor}.{vMinor}'), System.os,
                 XMLProxy.productText('v{vMajor}.{vMinor}'), host, duration, Number(timer) < 0 ? 'NONE' : timer,
                 'LOCAL', segment);
    }
};
