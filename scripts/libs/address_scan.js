// AddressScan: what one IP address holds. The scan manager's probes call
// `probe`, which tries, in order and only while nothing is found, the card
// protocol (product file over HTTP on 4679, then 80), SNMP (v3, then v1)
// and the NUT protocol, and returns the nodes to create:
// [{id, nodeClass, status}].
//
// A probe sends only the credentials it is given: the scan manager hands a
// device that merely announced itself none at all, so such a probe tries
// the two protocols that need none (the product file and the NUT list).
// The progress of the probe moves 20 (ready), +10 per card port, 60, 80,
// 100, as each protocol is done.

var AddressScan = {
    name: 'AddressScan',
    cardPorts: [4679, 80],
    productFiles: ['product.xml', 'vornups/product.xml'],
    // A product file is small: a larger answer is not one.
    productMaxSize: 256 * 1024,
    sysObjectID: '1.3.6.1.2.1.1.2.0',
    protocolOrder: [['xmlvarn', 'XMLVARN'], ['snmpv1', 'SNMPv1'], ['snmpv3', 'SNMPv3'], ['nut', 'NUT']],

    // -----------------------------------------------------------------------
    // Tables

    // Product files: root element, `type` (or '' for any), `name` (or ''),
    // driver class. The first matching row wins.
    productTable: [
        ['PRODUCT', 'NMC-A', '', 'nmc'],
        ['PRODUCT', 'NMC-B', '', 'nmc'],
        ['PRODUCT', 'NMC-MINI', '', 'nmc'],
        // Another agent of this product line (its alarm relay's product file).
        ['PRODUCT_INFO', '', '{name}', 'slx']
    ],

    // SNMP agents: {nodeClass, prefix of sysObjectID, sub-OID whose first
    // successor must hold `text` (upper case)}. A row whose driver is not
    // installed is passed over, and the meta drivers are tried after them.
    snmpTable: [
        // The standard UPS MIB: upsIdentManufacturer answers.
        { nodeClass: 'rfc1628', prefix: '', subOID: '1.3.6.1.2.1.33.1.1.1', text: '' }
    ],

    // -----------------------------------------------------------------------
    // The probe

    // scanCfg: {ip, macAddress, type, cancelled, progress}; authent: the
    // credentials to use; report: lines of a verbose probe. The caller checks
    // the classes and creates the nodes.
    probe: function (scanCfg, authent, report) {
        var A = AddressScan, ip = String(scanCfg.ip);
        var nodeID = A.nodeID(ip);
        var status = {}, enabled = [];
        for (var i = 0; i < A.protocolOrder.length; i++) {
            var p = A.protocolOrder[i];
            if (authent && authent[p[0]] && authent[p[0]].enabled) enabled.push(p[1]);
        }
        status['System.Protocol.Enabled'] = enabled.join(',');
        if (scanCfg.macAddress) status['System.MacAddress'] = String(scanCfg.macAddress);
        report.push(S("Scan {0} as '{1}', protocols {2}", ip, nodeID, enabled.join(',') || 'none'));
        scanCfg.progress = 20;

        var found = [];
        if (enabled.indexOf('XMLVARN') >= 0 && !A.stopped(scanCfg))
            found = A.probeCard(scanCfg, ip, nodeID, status, authent, report);
        scanCfg.progress = 60;
        if (!found.length && (enabled.indexOf('SNMPv3') >= 0 || enabled.indexOf('SNMPv1') >= 0) && !A.stopped(scanCfg))
            found = A.probeSNMP(scanCfg, ip, nodeID, status, authent, report);
        scanCfg.progress = 80;
        if (!found.length && enabled.indexOf('NUT') >= 0 && !A.stopped(scanCfg))
            found = A.probeNUT(ip, nodeID, status, report);
        scanCfg.progress = 100;
        return found;
    },

    stopped: function (scanCfg) {
        return !!scanCfg.cancelled || ScanManager.interrupted();
    },

    // The host name when it resolves back to the address, else the address.
    nodeID: function (ip) {
        var info = Socket.getHostInfos(ip);
        var host = info && info.host ? String(info.host) : '';
        if (host && host != ip) {
            var back = Socket.getHostInfos(host);
            if (back && String(back.ip) === ip) return host;
        }
        return ip;
    },

    setting: function (path, def) {
        var v = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get(path) : undefined;
        return v === undefined || v === null || v === '' ? def : v;
    },

    withStatus: function (base, extra) {
        var out = {}, k;
        for (k in base) if (hasOwn(base, k)) out[k] = base[k];
        for (k in extra) if (hasOwn(extra, k)) out[k] = extra[k];
        return out;
    },

    // -----------------------------------------------------------------------
    // Card protocol

    getFile: function (ip, port, file) {
        var client = new HTTPClient({ name: 'Scan', host: ip, port: port, mode: 'tcp',
                                      timeout: 10, timeLimit: 15, maxSize: AddressScan.productMaxSize });
        return client.get(file);
    },

    probeCard: function (scanCfg, ip, nodeID, status, authent, report) {
        var A = AddressScan, xml = null;
        for (var i = 0; i < A.cardPorts.length && !xml && !A.stopped(scanCfg); i++) {
            var port = A.cardPorts[i];
            var answer = A.getFile(ip, port, A.productFiles[0]);
            if (answer.status == '404') answer = A.getFile(ip, port, A.productFiles[1]);
            scanCfg.progress += 10;
            report.push(S('Scan {0}: product file on port {1}: {2}', ip, port, answer.status));
            if (answer.status == '200') xml = parseXML(answer.data);
        }
        if (!xml) return [];
        var nodeClass = A.productClass(xml);
        if (!nodeClass) {
            report.push(S("Scan {0}: product '{1}' type '{2}' is not known", ip, xml.attr('name', ''), xml.attr('type', '')));
            return [];
        }
        var driver = NodeManager.loadDriver(nodeClass);
        var credentials = driver && typeof driver.discoveryCredentials == 'function'
            ? driver.discoveryCredentials(scanCfg, authent) : A.cardCredentials(scanCfg, authent);
        var found = [{ id: nodeID, nodeClass: nodeClass, status: A.withStatus(status, credentials) }];
        report.push(S("Scan {0}: card protocol, class '{1}'", ip, nodeClass));
        if (xml.name == 'PRODUCT_INFO' && xml.descendants('ALARMS').length && !A.ownRelayOn()) {
            var endpoints = xml.descendants('ENDPOINT');
            for (var k = 0; k < endpoints.length; k++) {
                var id = String(endpoints[k].attr('id', '')), cls = String(endpoints[k].attr('class', ''));
                if (id === '' || cls != 'DEV.UPS') continue;
                found.push({ id: S('{0}/{1}', nodeID, id), nodeClass: 'slx', status: A.withStatus(status, credentials) });
            }
        }
        return found;
    },

    // The class of a product file, from the table.
    productClass: function (xml) {
        var table = AddressScan.productTable, type = String(xml.attr('type', '')), name = String(xml.attr('name', ''));
        for (var i = 0; i < table.length; i++) {
            var row = table[i];
            var wantName = row[2] == '{name}' ? AddressScan.productName() : row[2];
            if (xml.name == row[0] && (!row[1] || row[1] == type) && (!wantName || wantName == name)) return row[3];
        }
        return undefined;
    },

    productName: function () {
        return typeof XMLProxy != 'undefined' && XMLProxy ? XMLProxy.productText('{name}') : '';
    },

    ownRelayOn: function () {
        return typeof ViewManager != 'undefined' && ViewManager.getOption('XMLProxy', 'enabled') === true;
    },

    // Card credentials for a driver that has no rule of its own: the same
    // as the card driver's (none for a device that announced itself).
    cardCredentials: function (scanCfg, authent) {
        if (!scanCfg || scanCfg.type == 'QUICKSCAN' || !authent || !authent.xmlvarn) return {};
        return { 'System.Login': String(authent.xmlvarn.username || ''),
                 'System.Password': String(authent.xmlvarn.password || '') };
    },

    // -----------------------------------------------------------------------
    // SNMP

    // Sessions tried in order: v3 with the user, then v1 with the community.
    snmpSessions: function (authent) {
        var out = [], v3 = authent.snmpv3, v1 = authent.snmpv1;
        if (v3 && v3.enabled && v3.username) {
            var level = Number(v3.securityLevel) || 0;
            var s = { version: 3, name: String(v3.username), secLevel: level },
                st = { 'System.Network.SNMP.UserName': String(v3.username), 'System.Network.SNMP.SecurityLevel': level };
            if (level > 0) {
                s.authMethod = String(v3.authMethod || '');
                s.authPasswd = String(v3.authPassword || '');
                st['System.Network.SNMP.AuthenticationMethod'] = s.authMethod;
                st['System.Network.SNMP.AuthenticationPassword'] = s.authPasswd;
            }
            if (level == 2) {
                s.privMethod = String(v3.privMethod || '');
                s.privPasswd = String(v3.privPassword || '');
                st['System.Network.SNMP.PrivacyMethod'] = s.privMethod;
                st['System.Network.SNMP.PrivacyPassword'] = s.privPasswd;
            }
            out.push({ session: s, status: st, label: 'SNMPv3' });
        }
        if (v1 && v1.enabled && v1.communityName !== undefined && v1.communityName !== '') {
            out.push({ session: { version: 1, name: String(v1.communityName) },
                       status: { 'System.Network.SNMP.CommunityName': String(v1.communityName) }, label: 'SNMPv1' });
        }
        return out;
    },

    probeSNMP: function (scanCfg, ip, nodeID, status, authent, report) {
        var A = AddressScan, tries = A.snmpSessions(authent);
        var address = S('{0}:{1}', ip, Number(A.setting('snmp.requestPort', 161)));
        var timeout = Number(A.setting('snmp.timeout', 10000));
        for (var i = 0; i < tries.length && !A.stopped(scanCfg); i++) {
            var snmp = new Snmp(), opened = false;
            var session = tries[i].session;
            session.ipAddress = address;
            session.timeout = timeout;
            try {
                opened = snmp.open(session);
            } catch (e) {
                report.push(S('Scan {0}: {1} session refused: {2}', ip, tries[i].label, e.message));
                continue;
            }
            if (!opened) continue;
            snmp.ipAddress = address;
            try {
                var id = snmp.getOIDValue(A.sysObjectID);
                if (id === undefined || id === null) {
                    report.push(S('Scan {0}: no {1} answer', ip, tries[i].label));
                    continue;
                }
                var m = /\d+(?:\.\d+)*/.exec(String(id));
                var match = A.snmpClass(snmp, m ? m[0] : '');
                if (!match) {
                    report.push(S('Scan {0}: {1} agent {2} has no driver', ip, tries[i].label, m ? m[0] : id));
                    return [];
                }
                report.push(S("Scan {0}: {1}, class '{2}'{3}", ip, tries[i].label, match.nodeClass,
                              match.status['System.Driver'] ? S(" ('{0}')", match.status['System.Driver']) : ''));
                var st = A.withStatus(A.withStatus(status, tries[i].status), match.status);
                st['System.Name'] = nodeID;
                return [{ id: nodeID, nodeClass: match.nodeClass, status: st }];
            } finally {
                snmp.close();
            }
        }
        return [];
    },

    // {nodeClass, status} for a sysObjectID, from the table, else from the
    // meta drivers' SNMP keys; undefined when nothing matches.
    snmpClass: function (snmp, sysID) {
        var A = AddressScan, walks = {};
        function successor(subOID) {
            if (!hasOwn(walks, subOID)) {
                var v;
                try {
                    var list = snmp.walk(subOID, 1);
                    v = list && list.length ? list[0] : null;
                } catch (e) {
                    v = null;
                }
                walks[subOID] = v;
            }
            return walks[subOID];
        }
        function matches(entry) {
            if (entry.prefix && sysID.indexOf(entry.prefix) < 0) return false;
            if (!entry.subOID) return !!entry.prefix;
            var next = successor(entry.subOID);
            if (!next || String(next.oid).replace(/^\./, '').indexOf(entry.subOID) !== 0) return false;
            return String(next.value === undefined ? '' : next.value).toUpperCase().indexOf(String(entry.text || '').toUpperCase()) >= 0;
        }
        for (var i = 0; i < A.snmpTable.length; i++) {
            var e = A.snmpTable[i];
            if (matches(e) && NodeManager.loadDriver(e.nodeClass)) return { nodeClass: e.nodeClass, status: {} };
        }
        var keys = A.metaKeys('SNMP'), pass, k;
        for (pass = 0; pass < 2; pass++) {
            for (k = 0; k < keys.length; k++) {
                var key = keys[k];
                var entry = pass === 0 ? { prefix: key.scanID } : { subOID: key.scanID, text: key.expected };
                if (pass === 0 && key.expected) continue;
                if (matches(entry)) return { nodeClass: 'meta', status: A.metaStatus(key.driverID) };
            }
        }
        return undefined;
    },

    // The identification keys of one mode: [{scanID, expected, driverID}],
    // from "mode/scanID[/expected]".
    metaKeys: function (mode) {
        var out = [];
        if (typeof MetaDriverManager == 'undefined') return out;
        MetaDriverManager.findDriver();
        var list = MetaDriverManager.identList || {};
        for (var key in list) {
            if (!hasOwn(list, key)) continue;
            var parts = key.split('/');
            if (parts[0] != mode || !parts[1]) continue;
            out.push({ scanID: parts[1].replace(/^\./, ''), expected: parts.slice(2).join('/'), driverID: list[key] });
        }
        return out;
    },

    metaStatus: function (driverID) {
        var d = MetaDriverManager.driverList[driverID] || {};
        return { 'System.Driver': driverID, 'System.Platform': String(d.id || driverID),
                 'System.CommunicationDescription': String(d.name || driverID) };
    },

    // -----------------------------------------------------------------------
    // NUT

    probeNUT: function (ip, nodeID, status, report) {
        var A = AddressScan;
        var client = new NUTClient(ip, Number(A.setting('nut.requestPort', 3493)), Number(A.setting('nut.timeout', 5)));
        var devices;
        try {
            client.connect(null);
            devices = client.getDeviceList();
        } catch (e) {
            report.push(S('Scan {0}: no NUT server ({1})', ip, e.message));
            return [];
        } finally {
            client.close();
        }
        var found = [];
        for (var i = 0; i < devices.length; i++) {
            var driverID = typeof MetaDriverManager != 'undefined' ? MetaDriverManager.findDriver('NUT/' + devices[i].type) : undefined;
            if (!driverID) {
                report.push(S("Scan {0}: NUT device '{1}' of type '{2}' has no driver", ip, devices[i].id, devices[i].type));
                continue;
            }
            var d = MetaDriverManager.driverList[driverID] || {};
            found.push({ id: S('{0}/{1}', nodeID, devices[i].id), nodeClass: 'meta',
                         status: A.withStatus(status, { 'System.Driver': driverID,
                                                        'System.CommunicationDescription': String(d.name || driverID),
                                                        'System.Protocol.Available': 'NUT' }) });
            report.push(S("Scan {0}: NUT device '{1}', driver '{2}'", ip, devices[i].id, driverID));
        }
        return found;
    }
};
