// The meta driver manager: descriptors ("configs/drivers/{id}.drv") that
// tell the generic driver `meta` how to reach a device (SNMP, NUT, or a
// simulation file) and how to turn what it reads into status objects.
//
// A descriptor is data a person or the web editor writes: it is read with
// the strict literal reader, never run, and its conversion rules are
// interpreted here (VALUE has its own arithmetic parser). Descriptor ids and
// node ids reach file names only through the id character set [a-z0-9_].
//
// Divisions, in order: the object catalogue and tables; ids and paths;
// descriptor files (list, load, save, create, delete, find); conversion
// rules; reading objects; protocol layers (SNMP, NUT, FILE).

var MetaDriverManager = {
    name: 'MetaDriverManager',
    folder: 'configs/drivers',
    simFolder: 'configs/sim',
    driverList: {},
    // Identification key ("mode/scanID") -> descriptor id, for discovery;
    // built on first use, dropped whenever a descriptor changes.
    identList: null,
    // An indexed read whose count is not known yet stops here, so a source
    // that answers every index cannot hold the step for ever.
    maxIndex: 256,
    // Descriptor files are written and created one at a time.
    mutex: System.createMutex(),

    // -----------------------------------------------------------------------
    // The object catalogue: name -> [type, group, unit]

    objectList: {},
    catalogue: [
        ['INFO', 'Information', '', ['System.Name', 'System.Description', 'System.Contact', 'System.Location',
            'System.URL', 'System.SerialNumber', 'System.CommunicationDescription', 'System.Platform',
            'System.MacAddress', 'System.Version', 'UPS.PowerSummary.iManufacturer',
            'UPS.OutletSystem.Outlet[1].PresentStatus.Switchable', 'UPS.OutletSystem.Outlet[2].PresentStatus.Switchable',
            'UPS.OutletSystem.Outlet[3].PresentStatus.Switchable', 'PDU.OutletSystem.Outlet.Count',
            'PDU.OutletSystem.Outlet[x].OutletID', 'PDU.OutletSystem.Outlet[x].iName',
            'PDU.OutletSystem.Outlet[x].PresentStatus.Switchable']],
        ['INFO', 'Information', 'W', ['UPS.Flow[4].ConfigActivePower']],
        ['INFO', 'Information', 'VA', ['UPS.Flow[4].ConfigApparentPower']],
        ['ALARM', 'Status', '', ['System.CommunicationLost', 'System.PresentStatus.CommunicationError',
            'System.Overload[1].PresentStatus.OverThreshold', 'UPS.PowerSummary.PresentStatus.ShutdownImminent',
            'UPS.PowerSummary.PresentStatus.InternalFailure', 'UPS.PowerSummary.PresentStatus.Overload',
            'UPS.PowerSummary.PresentStatus.Good', 'UPS.PowerSummary.PresentStatus.ACPresent',
            'UPS.PowerModule.PresentStatus.RedundancyLost', 'UPS.PowerModule.PresentStatus.ProtectionLost',
            'UPS.PowerConverter.Input[2].PresentStatus.Good', 'UPS.PowerConverter.Input[2].PresentStatus.Used',
            'UPS.PowerConverter.Input[4].PresentStatus.Used',
            'UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff', 'UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff',
            'UPS.PowerSummary.PresentStatus.NeedReplacement', 'UPS.PowerSummary.PresentStatus.Charging',
            'UPS.PowerSummary.PresentStatus.Discharging', 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit',
            'PDU.OutletSystem.Outlet[x].PresentStatus.SwitchOnOff']],
        ['ALARM', 'Status', 's', ['UPS.PowerSummary.DelayBeforeShutdown', 'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown',
            'UPS.OutletSystem.Outlet[3].DelayBeforeShutdown', 'UPS.PowerSummary.DelayBeforeStartup',
            'UPS.OutletSystem.Outlet[2].DelayBeforeStartup', 'UPS.OutletSystem.Outlet[3].DelayBeforeStartup',
            'PDU.OutletSystem.Outlet[x].DelayBeforeShutdown', 'PDU.OutletSystem.Outlet[x].DelayBeforeStartup']],
        ['ALARM', 'Environment', '', ['Environment.PresentStatus.CommunicationLost',
            'Environment.PresentStatus.OverHumidity', 'Environment.PresentStatus.OverTemperature',
            'Environment.Input[x].PresentStatus.State', 'Environment.Input[x].State[0].Level',
            'Environment.Input[x].State[1].Level', 'Environment.Input[x].PresentStatus.Alarm']],
        ['MEASURE', 'Output', '%', ['System.PercentLoad']],
        ['MEASURE', 'Input', 'V', ['UPS.PowerConverter.Input[1].Voltage', 'UPS.PowerConverter.Input[2].Voltage',
            'PDU.Input[1].Voltage']],
        ['MEASURE', 'Input', 'A', ['UPS.PowerConverter.Input[1].Current', 'UPS.PowerConverter.Input[2].Current']],
        ['MEASURE', 'Input', 'Hz', ['UPS.PowerConverter.Input[1].Frequency', 'UPS.PowerConverter.Input[2].Frequency']],
        ['MEASURE', 'Output', 'W', ['System.ActivePower', 'UPS.OutletSystem.Outlet[2].ActivePower',
            'UPS.OutletSystem.Outlet[3].ActivePower', 'PDU.OutletSystem.Outlet[x].ActivePower']],
        ['MEASURE', 'Output', 'VA', ['System.ApparentPower', 'PDU.OutletSystem.Outlet[x].ApparentPower']],
        ['MEASURE', 'Output', '', ['UPS.PowerConverter.Output.PowerFactor', 'PDU.OutletSystem.Outlet[x].PowerFactor']],
        ['MEASURE', 'Output', 'V', ['UPS.PowerConverter.Output.Voltage', 'PDU.OutletSystem.Outlet[x].Voltage']],
        ['MEASURE', 'Output', 'A', ['UPS.PowerConverter.Output.Current', 'PDU.OutletSystem.Outlet[x].Current']],
        ['MEASURE', 'Output', 'Hz', ['UPS.PowerConverter.Output.Frequency']],
        ['MEASURE', 'Battery', '%', ['UPS.PowerSummary.RemainingCapacity']],
        ['MEASURE', 'Battery', 's', ['UPS.PowerSummary.RunTimeToEmpty']],
        ['MEASURE', 'Battery', 'V', ['UPS.PowerSummary.Voltage']],
        ['MEASURE', 'Environment', '\xC2\xB0C', ['Environment.Temperature']],
        ['MEASURE', 'Environment', '%', ['Environment.Humidity']]
    ],

    categories: { UPS: 'DEV', PDU: 'DEV', POL: 'DEV', DCC: 'DEV', AMR: 'DEV', PMR: 'DEV', GEN: 'DEV', UFO: 'DEV',
                  NET: 'APP', STO: 'APP', SRV: 'APP' },

    // Accented letters getDriverID folds (capitals other than O-stroke are removed).
    accents: { '\u00e0': 'a', '\u00e1': 'a', '\u00e2': 'a', '\u00e3': 'a', '\u00e4': 'a', '\u00e5': 'a',
               '\u00e8': 'e', '\u00e9': 'e', '\u00ea': 'e', '\u00eb': 'e', '\u00ec': 'i', '\u00ed': 'i',
               '\u00ef': 'i', '\u00d8': 'o', '\u00f2': 'o', '\u00f3': 'o', '\u00f4': 'o', '\u00f5': 'o',
               '\u00f6': 'o', '\u00f9': 'u', '\u00fa': 'u', '\u00fb': 'u', '\u00fc': 'u', '\u00ff': 'y',
               '\u00e7': 'c', '\u00f1': 'n' },

    // -----------------------------------------------------------------------
    // Ids and paths

    idForm: /^[a-z0-9_]{1,128}$/,

    // The descriptor id for a display name: accents folded, blanks and
    // underscores to one "_", every other non-word character removed.
    getDriverID: function (name) {
        var text = MetaDriverManager.decodeText(name);
        var accents = MetaDriverManager.accents;
        text = text.replace(/[^\x00-\x7F]/g, function (c) { return hasOwn(accents, c) ? accents[c] : c; });
        text = text.replace(/[\s_]+/g, '_').replace(/[^A-Za-z0-9_]/g, '').toLowerCase();
        return text.replace(/^_+|_+$/g, '');
    },

    // Names arrive as UTF-8 byte strings (files, forms); text already
    // decoded, or not UTF-8, is taken as it is.
    decodeText: function (name) {
        var text = String(name === undefined || name === null ? '' : name);
        if (!/[\x80-\xFF]/.test(text) || !MetaDriverManager.utf8Form.test(text)) return text;
        return Utf8.decode(text);
    },

    utf8Form: /^(?:[\x00-\x7F]|[\xC2-\xDF][\x80-\xBF]|[\xE0-\xEF][\x80-\xBF]{2}|[\xF0-\xF4][\x80-\xBF]{3})*$/,

    // A descriptor id as a file name: refused unless it is already in the id
    // character set (so "..", "/" and "\" never reach a path).
    checkID: function (id) {
        id = String(id);
        if (!MetaDriverManager.idForm.test(id)) throw new Error(S("Invalid meta driver id '{0}'", id.substr(0, 64)));
        return id;
    },

    driverFile: function (id) {
        return S('{0}/{1}.drv', MetaDriverManager.folder, MetaDriverManager.checkID(id));
    },

    // A node id as a file name: folded like a descriptor id, with every run
    // of other characters made one "_" ("10.0.0.5/ups1" -> "10_0_0_5_ups1").
    nodeFileID: function (nodeID) {
        var text = MetaDriverManager.decodeText(nodeID), accents = MetaDriverManager.accents;
        text = text.replace(/[^\x00-\x7F]/g, function (c) { return hasOwn(accents, c) ? accents[c] : c; });
        text = text.replace(/[^A-Za-z0-9]+/g, '_').toLowerCase().replace(/^_+|_+$/g, '');
        return MetaDriverManager.checkID(text);
    },

    // -----------------------------------------------------------------------
    // Descriptor files

    withLock: function (fn) {
        System.lockMutex(MetaDriverManager.mutex, -1);
        try {
            return fn();
        } finally {
            System.unlockMutex(MetaDriverManager.mutex);
        }
    },

    // Ids of every descriptor file, on disk and in the archive.
    listFiles: function () {
        var ids = {}, i, m;
        var disk = File.status(MetaDriverManager.folder) ? File.openDir(MetaDriverManager.folder + '/*.drv') || [] : [];
        for (i = 0; i < disk.length; i++) {
            m = /^([a-z0-9_]+)\.drv$/.exec(disk[i].name);
            if (m && disk[i].type != 'dir') ids[m[1]] = true;
        }
        var afs = MetaDriverManager.archive();
        var prefix = MetaDriverManager.folder + '/';
        for (var name in afs) {
            if (!hasOwn(afs, name) || name.substr(0, prefix.length) != prefix) continue;
            m = /^([a-z0-9_]+)\.drv$/.exec(name.substr(prefix.length));
            if (m) ids[m[1]] = true;
        }
        return Object.keys(ids).sort();
    },

    archive: function () {
        try {
            if (!System.package) load('scripts/version.js', 'AFS');
            return (System.package && System.package.afs && System.package.afs.fsd) || {};
        } catch (e) {
            return {};
        }
    },

    fileExists: function (id) {
        var path = MetaDriverManager.driverFile(id);
        return !!File.status(path) || hasOwn(MetaDriverManager.archive(), path);
    },

    getDriverList: function () {
        var ids = MetaDriverManager.listFiles();
        for (var i = 0; i < ids.length; i++) {
            if (hasOwn(MetaDriverManager.driverList, ids[i])) continue;
            try {
                MetaDriverManager.loadDriver(ids[i]);
            } catch (e) {
                error('MetaDriverManager', '{0}', e.message);
            }
        }
        return MetaDriverManager.driverList;
    },

    // A descriptor, read as data: "drv = { ... }" with comments and constant
    // arithmetic allowed, never run.
    loadDriver: function (idOrPath, force) {
        var id = File.pathInfo(String(idOrPath)).base;
        if (/[\/\\]/.test(String(idOrPath)) && File.pathInfo(String(idOrPath)).ext != 'drv') id = String(idOrPath);
        var file = S('{0}/{1}.drv', MetaDriverManager.folder, id);
        try {
            id = MetaDriverManager.checkID(id);
            if (!force && hasOwn(MetaDriverManager.driverList, id)) return MetaDriverManager.driverList[id];
            if (!MetaDriverManager.fileExists(id)) throw new Error('no such file');
            var desc = MetaDriverManager.checkDescriptor(parseLiteral(readFileText(file),
                                                                      { assignment: true, arithmetic: true }));
            desc.id = id;
            setOwn(MetaDriverManager.driverList, id, desc);
            return desc;
        } catch (e) {
            throw new Error(S("Unable to load driver '{0}' descriptor from file '{1}' -> {2}", id, file,
                              e && e.message !== undefined ? e.message : e));
        }
    },

    // The members the driver relies on, with their types.
    checkDescriptor: function (desc) {
        if (desc === null || typeof desc != 'object' || isArray(desc)) throw new Error('not an object');
        if (!isArray(desc.converter)) desc.converter = [];
        desc.converter = desc.converter.filter(function (c) {
            return c !== null && typeof c == 'object' && typeof c.dstID == 'string' && c.dstID !== '';
        });
        for (var i = 0; i < desc.converter.length; i++) {
            var c = desc.converter[i];
            if (typeof c.srcID != 'string') c.srcID = c.srcID === undefined || c.srcID === null ? '' : String(c.srcID);
            if (typeof c.read != 'string') c.read = c.read === undefined || c.read === null ? '' : String(c.read);
        }
        if (desc.objectList === null || typeof desc.objectList != 'object') desc.objectList = {};
        if (typeof desc.mode != 'string') desc.mode = '';
        if (typeof desc.scanID != 'string') desc.scanID = desc.scanID === undefined ? '' : String(desc.scanID);
        return desc;
    },

    // Written beside the file and renamed over it under the lock, so a
    // reader never sees half a descriptor and two saves never interleave.
    saveDriver: function (id) {
        var file = S('{0}/{1}.drv', MetaDriverManager.folder, id);
        try {
            file = MetaDriverManager.driverFile(id);
            if (!hasOwn(MetaDriverManager.driverList, id)) throw new Error('not loaded');
            var text = 'drv = ' + dump(MetaDriverManager.driverList[id], 3) + ';\n';
            return MetaDriverManager.withLock(function () {
                if (!File.createPath(MetaDriverManager.folder)) throw new Error('no folder');
                var scratch = file + '.tmp';
                if (!File.put(scratch, text)) throw new Error('write failed');
                if (!File.rename(scratch, file)) throw new Error('rename failed');
                MetaDriverManager.identList = null;
                return true;
            });
        } catch (e) {
            error('MetaDriverManager', "Unable to save driver descriptor in file '{0}'\n{1}", file,
                  e && e.message !== undefined ? e.message : e);
            return false;
        }
    },

    createDriver: function (name, sourceID) {
        var base = MetaDriverManager.getDriverID(name);
        if (base === '') throw new Error(S("Invalid meta driver name '{0}'", String(name).substr(0, 64)));
        var source = null;
        if (sourceID !== undefined && sourceID !== null && sourceID !== '')
            source = MetaDriverManager.loadDriver(sourceID);
        return MetaDriverManager.withLock(function () {
            var id = base;
            while (MetaDriverManager.fileExists(id) || hasOwn(MetaDriverManager.driverList, id)) {
                var m = /^(.*_)(\d+)$/.exec(id);
                id = m ? m[1] + (Number(m[2]) + 1) : id + '_2';
            }
            var desc = source ? copy(source) : { name: MetaDriverManager.decodeText(name), readOnly: false, active: true,
                                                 mode: '', scanID: '', alarmPolling: 5, measurePolling: 0,
                                                 objectList: {}, converter: [] };
            desc.id = id;
            desc.readOnly = false;
            if (source) desc.name = MetaDriverManager.decodeText(name);
            setOwn(MetaDriverManager.driverList, id, desc);
            // The lock is recursive: the save takes it again.
            if (!MetaDriverManager.saveDriver(id)) {
                delete MetaDriverManager.driverList[id];
                throw new Error(S("Unable to create meta driver '{0}'", id));
            }
            return id;
        });
    },

    deleteDriver: function (id) {
        var file = MetaDriverManager.driverFile(id);
        return MetaDriverManager.withLock(function () {
            var removed = !File.status(file) || File.remove(file);
            delete MetaDriverManager.driverList[id];
            MetaDriverManager.identList = null;
            return removed;
        });
    },

    // Descriptor id for "mode/scanID" among active descriptors; without an
    // argument, only builds the key table.
    findDriver: function (ident) {
        if (!MetaDriverManager.identList) {
            var list = {}, drivers = MetaDriverManager.getDriverList();
            for (var id in drivers) {
                var d = drivers[id];
                if (!hasOwn(drivers, id) || !d.active || !d.mode || d.scanID === '') continue;
                setOwn(list, d.mode + '/' + d.scanID, id);
            }
            MetaDriverManager.identList = list;
        }
        if (ident === undefined) return undefined;
        return hasOwn(MetaDriverManager.identList, ident) ? MetaDriverManager.identList[ident] : undefined;
    },

    setDriver: function (driverID, nodeID) {
        if (nodeID !== undefined) {
            var node = NodeManager.getById(nodeID);
            if (!node) return false;
            NodeManager.set(node, 'System.Driver', String(driverID));
            NodeManager.resetCommunication(node);
            return true;
        }
        for (var id in NodeManager.nodeList) {
            var n = NodeManager.nodeList[id];
            if (n && n.data && n.data.driverID === driverID) NodeManager.resetCommunication(n);
        }
        return true;
    },

    getDriverCategory: function (type) {
        return hasOwn(MetaDriverManager.categories, type) ? MetaDriverManager.categories[type] : undefined;
    },

    // -----------------------------------------------------------------------
    // Conversion rules
    //
    //   rule   := COMMAND [ "(" item { "," item } ")" ]
    //   item   := atom [ ":" atom ]              a pair is a list of two
    //   atom   := "text" (\" and \\ escaped) | word or number
    //
    // Rules are parsed once and kept by their text.

    ruleCache: {},

    parseRule: function (text) {
        text = String(text);
        if (hasOwn(MetaDriverManager.ruleCache, text)) return MetaDriverManager.ruleCache[text];
        var rule = null;
        try {
            rule = MetaDriverManager.readRule(text);
        } catch (e) {
            debug('MetaDriverManager', "Invalid rule '{0}': {1}", text, e.message);
        }
        // A bounded cache: rules come from a handful of descriptors.
        if (Object.keys(MetaDriverManager.ruleCache).length > 5000) MetaDriverManager.ruleCache = {};
        setOwn(MetaDriverManager.ruleCache, text, rule);
        return rule;
    },

    readRule: function (text) {
        var m = /^\s*([A-Za-z]+)\s*/.exec(text);
        if (!m) throw new Error('no command');
        var rule = { command: m[1].toUpperCase(), params: [] };
        var i = m[0].length, n = text.length;
        if (i >= n) return rule;
        if (text.charAt(i) != '(') throw new Error('expected (');
        i++;
        function blanks() {
            while (i < n && /\s/.test(text.charAt(i))) i++;
        }
        function atom() {
            blanks();
            if (text.charAt(i) == '"') {
                var out = [];
                for (i++; i < n && text.charAt(i) != '"'; i++) {
                    if (text.charAt(i) == '\\' && (text.charAt(i + 1) == '"' || text.charAt(i + 1) == '\\')) i++;
                    out.push(text.charAt(i));
                }
                if (i >= n) throw new Error('unterminated text');
                i++;
                blanks();
                return out.join('');
            }
            var start = i;
            while (i < n && ',:()"'.indexOf(text.charAt(i)) < 0) i++;
            var word = text.substring(start, i).replace(/^\s+|\s+$/g, '');
            return MetaDriverManager.isNumber(word) ? Number(word) : word;
        }
        blanks();
        if (text.charAt(i) == ')') {
            i++;
        } else {
            for (;;) {
                var item = atom();
                if (text.charAt(i) == ':') {
                    i++;
                    item = [item, atom()];
                }
                rule.params.push(item);
                if (text.charAt(i) == ',') {
                    i++;
                    continue;
                }
                if (text.charAt(i) == ')') {
                    i++;
                    break;
                }
                throw new Error('expected , or )');
            }
        }
        blanks();
        if (i < n) throw new Error('text after the rule');
        return rule;
    },

    numberForm: /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/,

    isNumber: function (v) {
        if (typeof v == 'number') return isFinite(v);
        return typeof v == 'string' && MetaDriverManager.numberForm.test(v.replace(/^\s+|\s+$/g, ''));
    },

    toNumber: function (v) {
        return MetaDriverManager.isNumber(v) ? Number(v) : undefined;
    },

    // A field in braces: "value", "hostName", "ipAddress" or "object:NAME".
    fieldValue: function (node, name, value) {
        if (name == 'value') return value;
        if (!node) return undefined;
        if (name == 'hostName') return node.data ? node.data.hostName : undefined;
        if (name == 'ipAddress') return node.data ? node.data.ipAddress : undefined;
        if (name.substr(0, 7) == 'object:') {
            var object = name.substr(7);
            return node.status && hasOwn(node.status, object) ? node.status[object] : undefined;
        }
        return undefined;
    },

    replaceFields: function (node, text, value) {
        if (typeof text != 'string') return text;
        return text.replace(/\{([^{}]+)\}/g, function (whole, name) {
            var v = MetaDriverManager.fieldValue(node, name, value);
            return v === undefined || v === null ? whole : String(v);
        });
    },

    round3: function (v) {
        return Math.round(v * 1000) / 1000;
    },

    convert: function (node, rule, value) {
        var r = MetaDriverManager.parseRule(rule);
        if (!r) return undefined;
        var p = r.params, has = value !== undefined && value !== null, M = MetaDriverManager;
        if (!has && r.command != 'STRING' && r.command != 'VALUE') return undefined;
        var v, i;
        switch (r.command) {
        case 'STRING':
            if (p.length) return M.replaceFields(node, String(p[0]), value);
            return has ? String(value) : undefined;
        case 'VALUE':
            if (p.length && r.tokens === undefined) r.tokens = M.tokenize(String(p[0]));
            v = p.length ? M.compute(node, r.tokens, value) : M.toNumber(value);
            return typeof v == 'number' && isFinite(v) ? v : undefined;
        case 'MULT':
            v = M.toNumber(value);
            if (v === undefined) return undefined;
            if (!p.length) return v;
            return typeof p[0] == 'number' ? M.round3(v * p[0]) : undefined;
        case 'LIST':
            for (i = 0; i < p.length; i++) {
                if (isArray(p[i]) && M.sameItem(p[i][0], value)) return M.replaceFields(node, p[i][1], value);
            }
            return undefined;
        case 'LINEAR':
            v = M.toNumber(value);
            if (v === undefined || !isArray(p[0]) || !isArray(p[1])) return undefined;
            var x1 = p[0][0], y1 = p[0][1], x2 = p[1][0], y2 = p[1][1];
            if ([x1, y1, x2, y2].some(function (n) { return typeof n != 'number'; })) return undefined;
            // Equal x values define no line.
            if (x1 === x2) return undefined;
            return M.round3((y2 - y1) / (x2 - x1) * (v - x1) + y1);
        case 'STRFIND':
            if (p.length < 3) return undefined;
            return M.replaceFields(node, String(value).indexOf(String(p[0])) >= 0 ? p[1] : p[2], value);
        case 'BITCHECK':
            v = M.toNumber(value);
            if (v === undefined || p.length < 3 || typeof p[0] != 'number' || p[0] < 0 || p[0] > 31 || p[0] % 1)
                return undefined;
            return M.replaceFields(node, (Math.floor(v) >>> p[0]) & 1 ? p[1] : p[2], value);
        }
        return undefined;
    },

    // A LIST key matches the same text, or the same number ("5" and 5).
    sameItem: function (a, value) {
        if (String(a) === String(value)) return true;
        return typeof a == 'number' && MetaDriverManager.isNumber(value) && Number(value) === a;
    },

    // VALUE's arithmetic: numbers, fields in braces (whose values must be
    // numbers), + - * /, unary minus and parentheses. Anything else gives
    // no value; nothing here ever runs text.
    evaluate: function (node, text, value) {
        return MetaDriverManager.compute(node, MetaDriverManager.tokenize(text), value);
    },

    // The tokens of an expression (numbers, operators, {field: name}), or
    // null when it holds anything else. Kept with the parsed rule.
    tokenize: function (text) {
        var tokens = [], i = 0, n = text.length, m;
        while (i < n) {
            var c = text.charAt(i);
            if (/\s/.test(c)) {
                i++;
            } else if ('+-*/()'.indexOf(c) >= 0) {
                tokens.push(c);
                i++;
            } else if (c == '{') {
                var end = text.indexOf('}', i);
                if (end < 0) return null;
                tokens.push({ field: text.substring(i + 1, end) });
                i = end + 1;
            } else if ((m = /^(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/.exec(text.substr(i, 64)))) {
                tokens.push(Number(m[0]));
                i += m[0].length;
            } else {
                return null;
            }
        }
        return tokens;
    },

    compute: function (node, tokens, value) {
        if (!tokens) return undefined;
        var at = 0, depth = 0;
        function primary() {
            var t = tokens[at++];
            if (typeof t == 'number') return t;
            if (t !== null && typeof t == 'object') {
                var v = MetaDriverManager.toNumber(MetaDriverManager.fieldValue(node, t.field, value));
                if (v === undefined) throw new Error('not a number');
                return v;
            }
            if (t == '-') return -primary();
            if (t == '+') return primary();
            if (t == '(') {
                if (++depth > 64) throw new Error('too deep');
                var r = sum();
                depth--;
                if (tokens[at++] != ')') throw new Error('expected )');
                return r;
            }
            throw new Error('expected a number');
        }
        function product() {
            var r = primary();
            while (tokens[at] == '*' || tokens[at] == '/') r = tokens[at++] == '*' ? r * primary() : r / primary();
            return r;
        }
        function sum() {
            var r = product();
            while (tokens[at] == '+' || tokens[at] == '-') r = tokens[at++] == '+' ? r + product() : r - product();
            return r;
        }
        try {
            var result = sum();
            return at == tokens.length ? result : undefined;
        } catch (e) {
            return undefined;
        }
    },

    // -----------------------------------------------------------------------
    // Reading objects

    // The object definition of a destination: the catalogue's, else the
    // descriptor's own.
    objectDefinition: function (desc, dstID) {
        if (hasOwn(MetaDriverManager.objectList, dstID)) return MetaDriverManager.objectList[dstID];
        var list = desc && desc.objectList;
        for (var k in list) {
            if (hasOwn(list, k) && list[k] && list[k].objectID === dstID) return list[k];
        }
        return undefined;
    },

    getTypeObjectList: function (node, types) {
        var data = node.data;
        if (!data.typeObjectList) data.typeObjectList = {};
        if (hasOwn(data.typeObjectList, types)) return data.typeObjectList[types];
        var wanted = String(types).split('|'), list = [], conv = (data.descriptor && data.descriptor.converter) || [];
        for (var i = 0; i < conv.length; i++) {
            if (conv[i].active === false) continue;
            var def = MetaDriverManager.objectDefinition(data.descriptor, conv[i].dstID);
            if (def && wanted.indexOf(def.type) >= 0 && list.indexOf(conv[i].dstID) < 0) list.push(conv[i].dstID);
        }
        setOwn(data.typeObjectList, types, list);
        return list;
    },

    getObjectList: function (node, types) {
        return MetaDriverManager.getStatus(node, MetaDriverManager.getTypeObjectList(node, types));
    },

    // Reads the requested destinations through the node's layer: name ->
    // converted value. The layer is closed whatever happens.
    getStatus: function (node, objects) {
        var data = node.data, layer = data.protocolLayer, result = {};
        var conv = (data.descriptor && data.descriptor.converter) || [];
        if (!layer) return result;
        if (!data.objIndexCount) data.objIndexCount = {};
        try {
            if (!layer.init(node)) return result;
            for (var i = 0; i < conv.length; i++) {
                var c = conv[i];
                if (c.active === false || objects.indexOf(c.dstID) < 0) continue;
                if (c.dstID.indexOf('[x]') >= 0) MetaDriverManager.readIndexed(node, layer, c, result);
                else MetaDriverManager.readPlain(node, layer, c, result);
            }
        } catch (e) {
            error('MetaDriverManager', "Unable to retrieve object list on '{0}'\n{1}", node.nodeID,
                  e && e.message !== undefined ? e.message : e);
        } finally {
            try {
                layer.close(node);
            } catch (e2) {
                error('MetaDriverManager', "Unable to close the layer of '{0}': {1}", node.nodeID, e2);
            }
        }
        return result;
    },

    readPlain: function (node, layer, c, result) {
        var raw = c.srcID === '' ? undefined : layer.get(node, c.srcID, 0);
        var v = MetaDriverManager.convert(node, c.read, raw);
        if (v !== undefined) result[c.dstID] = v;
        node.data.objIndexCount[c.dstID] = 0;
    },

    readIndexed: function (node, layer, c, result) {
        var counts = node.data.objIndexCount;
        var known = hasOwn(counts, c.dstID) ? counts[c.dstID] : undefined;
        if (known === 0) return;
        var marked = c.srcID.indexOf('.x') >= 0 || c.srcID.indexOf('[x]') >= 0;
        var last = 0;
        for (var index = 1; index <= MetaDriverManager.maxIndex; index++) {
            var raw = c.srcID === '' ? undefined : layer.get(node, c.srcID, index);
            if (raw === undefined || raw === null) break;
            last = index;
            var v = MetaDriverManager.convert(node, c.read, raw);
            if (v !== undefined) result[c.dstID.replace('[x]', '[' + index + ']')] = v;
            if (!marked || (known !== undefined && index >= known)) break;
        }
        if (known === undefined) counts[c.dstID] = last;
    },

    // -----------------------------------------------------------------------
    // Protocol layers

    // Resolves the node's host, registers the address and publishes it.
    resolveHost: function (node) {
        var data = node.data;
        var info = Socket.getHostInfos(data.hostName);
        if (!info || !info.ip) return false;
        data.ipAddress = info.ip;
        NodeManager.addressList[info.ip] = node.nodeID;
        NodeManager.set(node, 'System.IPAddress', info.ip);
        return true;
    },

    setting: function (path, def) {
        var v = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get(path) : undefined;
        return v === undefined || v === null || v === '' ? def : v;
    },

    // SNMP credentials: v3 when enabled and the node has a user and a level,
    // else v1 when enabled and the node has a community, else none.
    getSNMPAuthentication: function (node) {
        var data = node.data, st = node.status;
        if (data.snmpAuthent) return data.snmpAuthent;
        var enabled = String(st['System.Protocol.Enabled'] || '').split(',');
        var a = { ipAddress: data.ipPort, timeout: data.timeOut };
        var user = st['System.Network.SNMP.UserName'], level = st['System.Network.SNMP.SecurityLevel'];
        if (enabled.indexOf('SNMPv3') >= 0 && user !== undefined && user !== '' && level !== undefined && level !== '') {
            a.version = 3;
            a.name = String(user);
            a.secLevel = Number(level);
            if (a.secLevel > 0) {
                a.authMethod = String(st['System.Network.SNMP.AuthenticationMethod'] || '');
                a.authPasswd = String(st['System.Network.SNMP.AuthenticationPassword'] || '');
            }
            if (a.secLevel == 2) {
                a.privMethod = String(st['System.Network.SNMP.PrivacyMethod'] || '');
                a.privPasswd = String(st['System.Network.SNMP.PrivacyPassword'] || '');
            }
        } else if (enabled.indexOf('SNMPv1') >= 0 && st['System.Network.SNMP.CommunityName'] !== undefined &&
                   st['System.Network.SNMP.CommunityName'] !== '') {
            a.version = 1;
            a.name = String(st['System.Network.SNMP.CommunityName']);
        } else {
            return null;
        }
        NodeManager.set(node, 'System.Protocol.Used', a.version == 3 ? 'SNMPv3' : 'SNMPv1');
        data.snmpAuthent = a;
        return a;
    },

    protocols: {
        SNMP: {
            init: function (node) {
                var data = node.data, M = MetaDriverManager;
                data.objectList = {};
                if (!data.snmp) {
                    if (!data.snmpLock) data.snmpLock = System.createMutex();
                    if (!M.resolveHost(node))
                        throw new Error(S("Unable to initialize 'SNMP' layer on '{0}' -> invalid IP address", data.hostName));
                    data.port = Number(M.setting('snmp.requestPort', 161));
                    data.timeOut = Number(M.setting('snmp.timeout', 10000));
                    data.ipPort = S('{0}:{1}', data.ipAddress, data.port);
                    NodeManager.initNodeProtocolCapabilities(node, 'SNMPv1,SNMPv3', node.status['System.Protocol.Used']);
                    var a = M.getSNMPAuthentication(node);
                    if (!a) throw new Error(S("Unable to initialize 'SNMP' layer on '{0}': Authentication parameter not set.",
                                              data.hostName));
                    var snmp = new Snmp();
                    var opened = false;
                    try {
                        opened = snmp.open(a);
                    } catch (e) {
                        throw new Error(S("Unable to initialize 'SNMP' layer on '{0}'... {1}", data.hostName, e.message));
                    }
                    if (!opened) throw new Error(S("Unable to initialize 'SNMP' layer on '{0}'...", data.hostName));
                    snmp.ipAddress = data.ipPort;
                    data.snmp = snmp;
                    data.blackList = {};
                }
                return data.snmp.getOIDValue('1.3.6.1.2.1.1.2.0') !== undefined;
            },
            get: function (node, name, index) {
                var data = node.data;
                var oid = index > 0 ? String(name).replace('.x', '.' + index) : String(name);
                if (hasOwn(data.objectList, oid)) return data.objectList[oid];
                if (hasOwn(data.blackList, oid) || !data.snmp) return undefined;
                var value;
                System.lockMutex(data.snmpLock, -1);
                try {
                    value = data.snmp.getOIDValue(oid);
                } finally {
                    System.unlockMutex(data.snmpLock);
                }
                // Zero is a value; only a failed read is black-listed.
                if (value === undefined || value === null) {
                    data.blackList[oid] = true;
                    return undefined;
                }
                data.objectList[oid] = value;
                return value;
            },
            close: function (node) {
                var snmp = node.data.snmp;
                node.data.snmp = undefined;
                if (snmp) snmp.close();
            },
            reset: function (node) {
                MetaDriverManager.protocols.SNMP.close(node);
                node.data.snmpAuthent = undefined;
                node.data.blackList = {};
                NodeManager.set(node, 'System.Protocol.Used', '');
            }
        },

        NUT: {
            init: function (node) {
                var data = node.data, M = MetaDriverManager;
                try {
                    if (!data.nut) {
                        if (!M.resolveHost(node)) throw new Error('invalid IP address');
                        var slash = node.nodeID.indexOf('/');
                        data.deviceID = slash < 0 ? '' : node.nodeID.substr(slash + 1);
                        data.port = Number(M.setting('nut.requestPort', 3493));
                        data.timeOut = Number(M.setting('nut.timeout', 5));
                        data.ipPort = S('{0}:{1}', data.ipAddress, data.port);
                        data.nut = new NUTClient(data.ipAddress, data.port, data.timeOut);
                    }
                    var user = node.status['System.Network.NUT.UserName'];
                    if (user === undefined || user === '') user = M.setting('nut.username', '');
                    var credentials = user ? { username: String(user), device: data.deviceID,
                        password: String(node.status['System.Network.NUT.Password'] || M.setting('nut.password', '')) } : null;
                    data.nut.connect(credentials);
                    try {
                        data.nutVars = data.nut.getVarList(data.deviceID);
                    } finally {
                        data.nut.close();
                    }
                    NodeManager.initNodeProtocolCapabilities(node, 'NUT', 'NUT');
                    return true;
                } catch (e) {
                    data.nut = undefined;
                    data.nutVars = undefined;
                    error('MetaDriverManager', "NUT layer of '{0}': {1}", node.nodeID, e && e.message !== undefined ? e.message : e);
                    return false;
                }
            },
            get: function (node, name, index) {
                var vars = node.data.nutVars, key = index > 0 ? String(name).replace('.x', '.' + index) : String(name);
                return vars && hasOwn(vars, key) ? vars[key] : undefined;
            },
            close: function () {
                // The variables were read and the connection closed by init.
            },
            reset: function (node) {
                if (node.data.nut) node.data.nut.close();
                node.data.nut = undefined;
                node.data.nutVars = undefined;
                NodeManager.set(node, 'System.Protocol.Used', '');
            }
        },

        // A simulation: "configs/sim/{node}.sim" holds name -> value, read
        // as data at every pass.
        FILE: {
            init: function (node) {
                var file = S('{0}/{1}.sim', MetaDriverManager.simFolder, MetaDriverManager.nodeFileID(node.nodeID));
                var sim = parseLiteral(readFileText(file), { assignment: true, arithmetic: true });
                if (sim === null || typeof sim != 'object' || isArray(sim)) throw new Error(S("'{0}' is not an object", file));
                node.data.sim = sim;
                return true;
            },
            get: function (node, name, index) {
                var sim = node.data.sim, key = index > 0 ? String(name).replace('[x]', '[' + index + ']') : String(name);
                return sim && hasOwn(sim, key) ? sim[key] : undefined;
            },
            close: function () {},
            reset: function (node) {
                node.data.sim = undefined;
            }
        }
    }
};

(function () {
    var table = MetaDriverManager.catalogue;
    for (var i = 0; i < table.length; i++) {
        for (var k = 0; k < table[i][3].length; k++) {
            var name = table[i][3][k];
            setOwn(MetaDriverManager.objectList, name, { type: table[i][0], group: table[i][1],
                                                          label: '/Object/' + name, unit: table[i][2] });
        }
    }
})();
