// Meta driver service: the descriptors of the meta driver, their editor's
// checks against a device and its walk of an SNMP agent. Reached by POST
// only. Every operation needs a session and its form token; reads need the
// MetaDriver module's show right, and writes and the device probes its
// edit right: a probe sends the stored SNMP credentials to the
// descriptor's check address. Descriptor ids go through the id character
// set, and descriptors are data (the strict reader, never run).
function (header, response) {
    var kModule = 'MetaDriver';
    var M = MetaDriverManager;
    var kMaxWalk = 10000;
    // The browser's copy of getDriverID (a function's source is not
    // available to scripts): the same folding of a display name.
    var kGetDriverID = "function (name) {\n" +
        "    var accents = MetaDriverManager.accents, text = String(name === undefined || name === null ? '' : name);\n" +
        "    text = text.replace(/[^\\x00-\\x7F]/g, function (c) { return accents.hasOwnProperty(c) ? accents[c] : c; });\n" +
        "    text = text.replace(/[\\s_]+/g, '_').replace(/[^A-Za-z0-9_]/g, '').toLowerCase();\n" +
        "    return text.replace(/^_+|_+$/g, '');\n" +
        "}";

    // A descriptor from a form field, checked like a stored one.
    function descriptorField(call, name) {
        var d = WebService.object(call.header, name, null);
        return d ? M.checkDescriptor(d) : null;
    }

    // A probe node: not registered, no event, no row (node.probe). Its layer
    // is open when it is returned; close() ends it and gives back the
    // address table's entry the layer may have taken.
    function probeNode(desc) {
        if (!desc || typeof desc.check != 'string' || desc.check === '' || typeof desc.mode != 'string' ||
            !hasOwn(M.protocols, desc.mode)) return null;
        var node = { probe: true, nodeID: desc.check, nodeClass: 'meta', status: {}, event: {},
                     data: { hostName: desc.check.split('/')[0], protocolLayer: M.protocols[desc.mode], descriptor: desc } };
        if (desc.mode == 'SNMP') {
            var a = ScanManager.getGlobalAuthentParameters(false), st = node.status;
            st['System.Protocol.Enabled'] = 'SNMPv1,SNMPv3';
            if (a.snmpv3.enabled) {
                st['System.Network.SNMP.UserName'] = a.snmpv3.username;
                st['System.Network.SNMP.SecurityLevel'] = a.snmpv3.securityLevel;
                if (a.snmpv3.securityLevel > 0) {
                    st['System.Network.SNMP.AuthenticationMethod'] = a.snmpv3.authMethod;
                    st['System.Network.SNMP.AuthenticationPassword'] = a.snmpv3.authPassword;
                }
                if (a.snmpv3.securityLevel == 2) {
                    st['System.Network.SNMP.PrivacyMethod'] = a.snmpv3.privMethod;
                    st['System.Network.SNMP.PrivacyPassword'] = a.snmpv3.privPassword;
                }
            } else if (a.snmpv1.enabled) {
                st['System.Network.SNMP.CommunityName'] = a.snmpv1.communityName;
            }
        }
        // Only the network layers take an address (a simulation file has none).
        var info = desc.mode == 'FILE' ? null : Socket.getHostInfos(node.data.hostName);
        var ip = info && info.ip ? String(info.ip) : '';
        var had = ip !== '' && hasOwn(NodeManager.addressList, ip), before = had ? NodeManager.addressList[ip] : undefined;
        node.close = function () {
            try {
                node.data.protocolLayer.close(node);
            } catch (e) {
                error('meta_driver_srv', "Closing the probe of '{0}': {1}", node.nodeID, e);
            }
            if (ip === '') return;
            if (had) NodeManager.addressList[ip] = before;
            else if (NodeManager.addressList[ip] === node.nodeID && !NodeManager.getById(node.nodeID)) delete NodeManager.addressList[ip];
        };
        var ok = false;
        try {
            ok = node.data.protocolLayer.init(node);
        } catch (e) {
            error('meta_driver_srv', "Probe of '{0}': {1}", node.nodeID, e && e.message !== undefined ? e.message : e);
        }
        if (!ok) {
            node.close();
            return null;
        }
        return node;
    }

    var actions = {
        loadData: function () {
            var data = { name: M.name, driverList: copy(M.getDriverList()), objectList: M.objectList,
                         categories: M.categories, accents: M.accents };
            return WebService.answer({ status: 200, type: 'js', date: null,
                                       content: 'MetaDriverManager=' + JSON.encode(data) + '; getDriverID=' + kGetDriverID + ';' });
        },

        loadDriverList: function () {
            return copy(M.getDriverList());
        },

        saveDriverData: function (call) {
            var data = WebService.object(call.header, 'data', null);
            if (!data) return false;
            var stored = M.getDriverList(), ok = true, id;
            var ids = Object.keys(stored);
            for (var i = 0; i < ids.length; i++) {
                id = ids[i];
                if (!hasOwn(data, id)) {
                    if (!M.deleteDriver(id)) ok = false;
                    continue;
                }
                var wanted = M.checkDescriptor(copy(data[id]));
                wanted.id = id;
                if (compareObjects(stored[id], wanted)) continue;
                setOwn(M.driverList, id, wanted);
                if (M.saveDriver(id)) M.setDriver(id);
                else ok = false;
            }
            for (id in data) {
                if (!hasOwn(data, id) || hasOwn(stored, id)) continue;
                if (!M.idForm.test(id) || !data[id] || typeof data[id] != 'object' || isArray(data[id])) {
                    error('meta_driver_srv', "Descriptor '{0}' refused: not a descriptor id", String(id).substr(0, 64));
                    ok = false;
                    continue;
                }
                var desc = M.checkDescriptor(copy(data[id]));
                desc.id = id;
                setOwn(M.driverList, id, desc);
                if (!M.saveDriver(id)) {
                    delete M.driverList[id];
                    ok = false;
                }
            }
            M.identList = null;
            WebService.audit('saveDriverData', '/Log/Config', S("'{0}' saved the meta driver descriptors", call.userID));
            return ok;
        },

        converterCheckList: function (call) {
            var desc = descriptorField(call, 'driver');
            var rule = WebService.object(call.header, 'converter', null);
            var node = probeNode(desc);
            if (!node) return undefined;
            var rules = [], out = [];
            if (rule) {
                rule = copy(rule);
                rule.active = true;
                rules = M.checkDescriptor({ converter: [rule] }).converter;
            } else {
                rules = desc.converter.filter(function (c) { return c.active !== false; });
            }
            try {
                for (var i = 0; i < rules.length; i++) {
                    var c = rules[i];
                    try {
                        var raw = c.srcID === '' ? undefined : node.data.protocolLayer.get(node, c.srcID, c.dstID.indexOf('[x]') >= 0 ? 1 : 0);
                        var v = M.convert(node, c.read, raw);
                        var def = M.objectDefinition(desc, c.dstID);
                        var checked = copy(c);
                        checked.srcValue = raw;
                        checked.check = v === undefined ? v : (def && def.unit ? v + ' ' + def.unit : v);
                        out.push(checked);
                    } catch (e) {
                        error('meta_driver_srv', "Rule '{0}' of '{1}': {2}", c.dstID, node.nodeID, e && e.message);
                    }
                }
            } finally {
                node.close();
            }
            return out;
        },

        getDataSource: function (call) {
            var desc = descriptorField(call, 'driver');
            if (!desc) return undefined;
            // Only an SNMP agent can be walked.
            if (desc.mode != 'SNMP') return [];
            var max = WebService.number(call.header, 'max', 1000);
            max = isNaN(max) || max < 1 ? 1000 : Math.min(Math.floor(max), kMaxWalk);
            var root = String(desc.scanID || '').split('/')[0].replace(/^\./, '');
            if (!/^\d+(?:\.\d+)*$/.test(root)) root = '1.3.6.1';
            var first = String(WebService.field(call.header, 'firstDataSource', '') || '').replace(/^\./, '');
            var current = /^\d+(?:\.\d+)*$/.test(first) ? first : root;
            var node = probeNode(desc);
            if (!node) return undefined;
            var list = [];
            try {
                var data = node.data;
                for (var i = 0; i < max; i++) {
                    var next;
                    System.lockMutex(data.snmpLock, -1);
                    try {
                        next = data.snmp.getNextOID(current);
                    } catch (e) {
                        next = null;
                    } finally {
                        System.unlockMutex(data.snmpLock);
                    }
                    if (!next || next.error !== undefined) break;
                    var oid = String(next.oid).replace(/^\./, '');
                    if (!forward(current, oid) || (oid + '.').indexOf(root + '.') !== 0) break;
                    list.push({ name: oid, value: next.value });
                    current = oid;
                }
            } finally {
                node.close();
            }
            return list;
        }
    };

    // True when identifier b comes after a.
    function forward(a, b) {
        var x = a.split('.'), y = b.split('.');
        for (var i = 0; i < x.length && i < y.length; i++) {
            if (Number(x[i]) != Number(y[i])) return Number(y[i]) > Number(x[i]);
        }
        return y.length > x.length;
    }

    return WebService.serve(header, {
        rights: {
            loadData: [kModule, 'show'],
            loadDriverList: [kModule, 'show'],
            saveDriverData: [kModule, 'edit'],
            converterCheckList: [kModule, 'edit'],
            getDataSource: [kModule, 'edit']
        },
        actions: actions
    });
}
