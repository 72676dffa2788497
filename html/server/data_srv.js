// Data service: node status objects for the web interface. getNodeData is
// public; every other operation needs a session and its form token. Reads
// send secrets masked (one "*" per character); writes need the "admin"
// profile, since a faked status (mains lost, battery low) would make the
// agent switch its UPS off and shut the computer down; a masked value sent
// back is never stored.
function (header, response) {
    var kViewID = /^[A-Za-z0-9_.-]{1,64}$/;
    var kProtocols = {
        xmlvarn: { name: 'XMLVARN', objects: { username: 'System.Login', password: 'System.Password' } },
        snmpv1: { name: 'SNMPv1', objects: { communityName: 'System.Network.SNMP.CommunityName' } },
        snmpv3: { name: 'SNMPv3', objects: {
            username: 'System.Network.SNMP.UserName', securityLevel: 'System.Network.SNMP.SecurityLevel',
            authMethod: 'System.Network.SNMP.AuthenticationMethod',
            authPassword: 'System.Network.SNMP.AuthenticationPassword',
            privMethod: 'System.Network.SNMP.PrivacyMethod', privPassword: 'System.Network.SNMP.PrivacyPassword' } },
        nut: { name: 'NUT', objects: {} }
    };
    var kThreshold = 'System.Overload[1].Threshold';
    var kOverThreshold = 'System.Overload[1].PresentStatus.OverThreshold';

    // A node's field as sent: the identifier, or the masked status value
    // (null when the node lacks it).
    function fieldValue(node, name) {
        if (name == 'nodeID') return node.nodeID;
        return hasOwn(node.status, name) ? WebService.mask(name, node.status[name]) : null;
    }

    function filterOf(call) {
        var filter = WebService.list(call.header, 'filter', []) || [];
        for (var i = 0; i < filter.length; i++) {
            if (filter[i] === null || typeof filter[i] != 'object' || isArray(filter[i]))
                throw new Error('A filter is a list of {object, op, value}');
        }
        return filter;
    }

    // The nodes of a `nodes` field, existing ones only.
    function nodesOf(call) {
        var ids = WebService.textList(call.header, 'nodes', []) || [];
        var nodes = [];
        for (var i = 0; i < ids.length; i++) {
            var node = NodeManager.getById(ids[i]);
            if (node) nodes.push(node);
        }
        return nodes;
    }

    function unique(list) {
        var seen = {}, out = [];
        for (var i = 0; i < list.length; i++) {
            if (hasOwn(seen, list[i])) continue;
            setOwn(seen, list[i], true);
            out.push(list[i]);
        }
        return out;
    }

    function protocolList(node, object) {
        var v = hasOwn(node.status, object) ? String(node.status[object]) : '';
        return v ? v.split(',') : [];
    }

    function setViewItem(call, item, value) {
        var viewID = WebService.field(call.header, 'viewID', '');
        if (!kViewID.test(viewID)) return null;
        return ViewManager.setUserViewItem(call.userID, viewID, item, value);
    }

    // "System.Overload[1].Threshold" of assetNodes, with 3 points of
    // hysteresis on the over-threshold flag.
    function setThreshold(node, value) {
        var threshold = Number(value);
        if (isNaN(threshold) || threshold === 0) return;
        if (hasOwn(node.status, 'System.PercentLoad')) {
            var load = Number(node.status['System.PercentLoad']);
            if (load > threshold) NodeManager.set(node, kOverThreshold, '1');
            else if (load < threshold - 3) NodeManager.set(node, kOverThreshold, '0');
        }
        if (threshold == 100) {
            delete node.status[kThreshold];
            DB.insert("DELETE FROM status WHERE nodeID='{0}' AND object='{1}';", node.nodeID, kThreshold);
        } else {
            NodeManager.set(node, kThreshold, threshold);
        }
    }

    // The user-defined objects of a node read through a user-defined
    // descriptor (the meta driver's node.data.descriptor) that an active
    // reader of the descriptor fills: [{objectID, name, value, unit, group}].
    // An indexed family "[x]" is listed as long as the node has values.
    function userObjects(node) {
        var descriptor = node.data && node.data.descriptor;
        var objects = descriptor && descriptor.objectList, readers = descriptor && descriptor.converter;
        var filled = {}, items = [];
        for (var r = 0; isArray(readers) && r < readers.length; r++) {
            if (readers[r] && readers[r].active !== false && typeof readers[r].dstID == 'string')
                setOwn(filled, readers[r].dstID, true);
        }
        function item(def, id, name) {
            return { objectID: id, name: name, value: WebService.mask(id, node.status[id]), unit: def.unit, group: def.group };
        }
        for (var k in objects || {}) {
            var def = objects[k];
            if (!hasOwn(objects, k) || !def || typeof def.objectID != 'string' || !hasOwn(filled, def.objectID)) continue;
            var name = def.name || def.objectID;
            if (def.objectID.indexOf('[x]') >= 0) {
                for (var n = 1; hasOwn(node.status, def.objectID.replace('[x]', '[' + n + ']')); n++)
                    items.push(item(def, def.objectID.replace('[x]', '[' + n + ']'), name + ' #' + n));
            } else if (hasOwn(node.status, def.objectID)) {
                var v = node.status[def.objectID];
                if (v !== '' && v !== 0 && v !== '0') items.push(item(def, def.objectID, name));
            }
        }
        return items;
    }

    var actions = {
        getNodeData: function (call) {
            var fields = WebService.textList(call.header, 'fieldSet', ['nodeID']);
            var ids = NodeManager.getFilteredNodeList(filterOf(call));
            var data = [];
            for (var i = 0; i < ids.length; i++) {
                var node = NodeManager.getById(ids[i]), record = {};
                for (var f = 0; f < fields.length; f++) setOwn(record, fields[f], fieldValue(node, fields[f]));
                data.push(record);
            }
            return { data: data };
        },

        loadNodeList: function (call) {
            var fields = unique(WebService.textList(call.header, 'fieldSet', ['nodeID']));
            var ids = NodeManager.getFilteredNodeList(filterOf(call));
            var nodeData = {};
            for (var i = 0; i < ids.length; i++) {
                var node = NodeManager.getById(ids[i]), values = [];
                for (var f = 0; f < fields.length; f++) values.push(fieldValue(node, fields[f]));
                setOwn(nodeData, node.nodeID, values);
            }
            return { nodeList: { nodeData: nodeData, nodeCount: ids.length, objectList: fields } };
        },

        loadNodeData: function (call) {
            var ids = WebService.textList(call.header, 'nodes', []) || [];
            var nodeData = {};
            for (var i = 0; i < ids.length; i++) {
                var node = NodeManager.getById(ids[i]), values = {};
                if (node) {
                    for (var object in node.status) {
                        if (hasOwn(node.status, object)) setOwn(values, object, fieldValue(node, object));
                    }
                }
                setOwn(nodeData, ids[i], values);
            }
            return { nodeData: nodeData };
        },

        loadNodeUserData: function (call) {
            var nodes = nodesOf(call), out = {};
            for (var i = 0; i < nodes.length; i++) setOwn(out, nodes[i].nodeID, userObjects(nodes[i]));
            return out;
        },

        saveNodeData: function (call) {
            var data = WebService.object(call.header, 'data', {});
            for (var id in data) {
                var node = hasOwn(data, id) ? NodeManager.getById(id) : undefined;
                var values = node ? data[id] : null;
                if (!values || typeof values != 'object') continue;
                for (var object in values) {
                    if (hasOwn(values, object) && !WebService.isMasked(values[object]))
                        NodeManager.set(node, object, values[object]);
                }
            }
            return true;
        },

        saveSelectedNode: function (call) {
            return setViewItem(call, 'selectedNode', WebService.json(call.header, 'selectedNode', null));
        },

        savePageSize: function (call) {
            return setViewItem(call, 'pageSize', Number(WebService.field(call.header, 'size', 0)) || 0);
        },

        saveActivePage: function (call) {
            return setViewItem(call, 'activePage', Number(WebService.field(call.header, 'page', 0)) || 0);
        },

        saveShowAcknowledgeEvents: function (call) {
            var v = WebService.field(call.header, 'showAck', '');
            return setViewItem(call, 'showAck', v === 'true' || v === '1');
        },

        checkAccess: function (call) {
            var nodes = nodesOf(call), ids = [];
            for (var i = 0; i < nodes.length; i++) ids.push(nodes[i].nodeID);
            NodeManager.checkAccess(ids);
            return true;
        },

        loadAccessData: function (call) {
            var nodes = nodesOf(call);
            var capabilities = { xmlvarn: false, snmpv1: false, snmpv3: false, nut: false };
            var authent = {};
            for (var p in kProtocols) {
                var proto = kProtocols[p], entry = { enabled: false };
                for (var i = 0; i < nodes.length; i++) {
                    if (protocolList(nodes[i], 'System.Protocol.Available').indexOf(proto.name) >= 0) capabilities[p] = true;
                    if (protocolList(nodes[i], 'System.Protocol.Enabled').indexOf(proto.name) >= 0) entry.enabled = true;
                }
                for (var field in proto.objects) {
                    var object = proto.objects[field], shared, differ = false, found = false;
                    for (var n = 0; n < nodes.length; n++) {
                        if (!hasOwn(nodes[n].status, object)) continue;
                        var v = nodes[n].status[object];
                        if (found && String(v) !== String(shared)) differ = true;
                        found = true;
                        shared = v;
                    }
                    if (!found && object == 'System.Network.SNMP.SecurityLevel') entry[field] = 0;
                    else entry[field] = found && !differ ? WebService.mask(object, shared) : '';
                }
                authent[p] = entry;
            }
            return { capabilities: capabilities, authent: authent };
        },

        saveAccessData: function (call) {
            var nodes = nodesOf(call);
            var authent = WebService.object(call.header, 'authent', {}) || {};
            for (var i = 0; i < nodes.length; i++) {
                var node = nodes[i];
                if (!hasOwn(node.status, 'System.Protocol.Available')) continue;
                var available = protocolList(node, 'System.Protocol.Available'), usable = [], snmpv3 = false;
                for (var p in kProtocols) {
                    var proto = kProtocols[p];
                    if (!hasOwn(authent, p) || !authent[p] || typeof authent[p] != 'object' ||
                        available.indexOf(proto.name) < 0) continue;
                    for (var field in proto.objects) {
                        var v = authent[p][field];
                        if (!hasOwn(authent[p], field) || v === null || typeof v == 'object' || WebService.isMasked(v)) continue;
                        NodeManager.set(node, proto.objects[field], typeof v == 'number' ? v : String(v));
                        if (p == 'snmpv3') snmpv3 = true;
                    }
                    if (authent[p].enabled === true) usable.push(proto.name);
                }
                NodeManager.set(node, 'System.Protocol.Enabled', usable.join(','));
                NodeManager.set(node, 'System.CheckAccess', 0);
                if (snmpv3 && typeof Snmp != 'undefined' && typeof Snmp.clearUSMUserList == 'function') Snmp.clearUSMUserList();
            }
            for (var r = 0; r < nodes.length; r++) NodeManager.resetCommunication(nodes[r]);
            return true;
        },

        deleteNodes: function (call) {
            var nodes = nodesOf(call), ids = [];
            for (var i = 0; i < nodes.length; i++) ids.push(nodes[i].nodeID);
            if (ids.length) NodeManager.deleteNode(ids);
            WebService.audit('deleteNodes', '/Log/Data/DeleteNodes',
                             S("'{0}' removed {1} node{2}", call.userID, ids.length, ids.length > 1 ? 's' : ''));
            return true;
        },

        getAssetType: function () {
            var seen = {}, out = [];
            for (var id in NodeManager.nodeList) {
                var node = NodeManager.getById(id);
                var type = node && hasOwn(node.status, 'System.UserType') ? String(node.status['System.UserType']) : '';
                if (type === '' || hasOwn(seen, type)) continue;
                setOwn(seen, type, true);
                out.push([type, type]);
            }
            return out;
        },

        assetNodes: function (call) {
            var asset = WebService.object(call.header, 'asset', {}) || {};
            var nodes = nodesOf(call);
            for (var i = 0; i < nodes.length; i++) {
                var node = nodes[i];
                for (var object in asset) {
                    if (!hasOwn(asset, object)) continue;
                    var value = asset[object];
                    if (value === null || typeof value == 'object' || WebService.isMasked(value)) continue;
                    if (object == 'System.Name') {
                        if (nodes.length == 1) NodeManager.set(node, object, String(value) === '' ? node.nodeID : String(value));
                    } else if (object == kThreshold) {
                        setThreshold(node, value);
                    } else {
                        NodeManager.set(node, object, typeof value == 'number' ? value : String(value));
                    }
                }
            }
            WebService.audit('assetNodes', '/Log/Data/AssetNodes',
                             S("'{0}' set asset for {1} node(s)", call.userID, nodes.length));
            return true;
        },

        exportDeviceData: function (call) {
            var ids = WebService.textList(call.header, 'nodes', []) || [];
            if (!ids.length) ids = NodeManager.getFilteredNodeList(filterOf(call));
            var nodes = [];
            for (var i = 0; i < ids.length; i++) {
                var node = NodeManager.getById(ids[i]);
                if (node) nodes.push(node);
            }
            var fields = WebService.textList(call.header, 'fields', []) || [];
            if (!fields.length) {
                fields = ['nodeID'];
                for (var n = 0; n < nodes.length; n++) for (var o in nodes[n].status) if (hasOwn(nodes[n].status, o)) fields.push(o);
            }
            fields = unique(fields);
            if (WebService.field(call.header, 'format', 'csv') == 'json') {
                var out = {};
                for (var j = 0; j < nodes.length; j++) {
                    var record = {};
                    for (var f = 0; f < fields.length; f++) {
                        if (fields[f] == 'nodeID' || hasOwn(nodes[j].status, fields[f]))
                            setOwn(record, fields[f], fieldValue(nodes[j], fields[f]));
                    }
                    setOwn(out, nodes[j].nodeID, record);
                }
                return out;
            }
            var rows = [CSVJoin('', fields.slice())];
            for (var k = 0; k < nodes.length; k++) {
                var row = [];
                for (var c = 0; c < fields.length; c++) {
                    var v = fieldValue(nodes[k], fields[c]);
                    row.push(v === null ? '' : String(v));
                }
                rows.push(CSVJoin('', row));
            }
            return WebService.answer({
                status: 200, type: 'csv', content: rows.join(''),
                header: { 'Cache-Control': 'must-revalidate', 'Pragma': 'must-revalidate',
                          'Content-Type': 'application/vnd.excel',
                          'Content-Disposition': 'attachment; filename="device_data.csv"' }
            });
        }
    };

    return WebService.serve(header, {
        publicActions: { getNodeData: true },
        rights: { saveNodeData: 'admin', checkAccess: 'admin', saveAccessData: 'admin', deleteNodes: 'admin',
                  assetNodes: 'admin' },
        actions: actions
    });
}
