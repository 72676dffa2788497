// The node manager: the agent's model of every device and application it
// watches. NodeManager.set is the only way a status object changes; it
// converts, adapts, evaluates the event rules, keeps "System.Status" and
// writes the row. Drivers run as node tasks, one node's tasks never
// overlapping (each holds the node's lock).
//
// Divisions, in order: settings and tables; registry and lookups; setting
// a value (conversion, adapters, rules, overall status); managed and
// communication state; tags; node tasks and drivers; creating and deleting
// nodes; filters; power links; the last-events list; start-up, main loop
// and stop.
//
// A node's communication state (checkCommunicationState):
//
//   answering --step fails--> failing (comLostTimeStamp set, elapsed counts)
//   failing --elapsed > comLostTimeOut--> lost ("System.CommunicationLost" 1,
//                                         reset so product information is read again)
//   failing or lost --step succeeds--> answering ("System.CommunicationLost" 0)

var NodeManager = {
    name: 'NodeManager',
    STATUS: { NONE: 0, OK: 1, WARNING: 2, CRITICAL: 3, COMMLOST: 4, UNMANAGED: 5 },

    // Tag groups in their positions in "System.Tag".
    tagsDefined: {
        category: ['DEV', 'APP'],
        type: ['UPS', 'PDU', 'VPS', 'POL', 'NET', 'STO', 'DCC', 'AMR', 'PMR', 'GEN', 'SRV', 'UFO', 'QTM',
               'MRV', 'SLV', 'SLX', 'PXC'],
        capability: ['SDN', 'CFG', 'UPG'],
        state: ['PWS', 'PSC', 'MNG'],
        osTypes: ['OSX', 'WIN', 'LINUX']
    },
    tagGroups: ['category', 'type', 'capability', 'state', 'osTypes'],
    // Tags that make a node managed.
    managedTags: ['APP', 'MNG', 'PWS', 'PSC', 'SIM'],

    // Periods of the manager, each a key of "acquisition" in the main
    // configuration so tests can shorten them.
    defaults: {
        initDispatch: 100,          // ms per node spreading the first "init" tasks
        pollingRate: 60000,         // ms, base period of data steps
        comLostTimeOut: 120,        // s of continuous failure before communication is lost
        eventListWindow: 30000,     // ms an entry stays in the last-events list
        purgeInterval: 30000,       // ms between purges of that list
        flushInterval: 10000,       // ms between database flushes
        powerLinksDelay: 5000,      // ms before the first power-link computation
        powerLinksInterval: 20000,  // ms between power-link computations
        schedulerPause: 100         // ms between scheduler passes
    },

    nodeList: {},
    driverList: {},
    addressList: {},
    nameList: false,
    powerLinks: {},
    eventList: [],
    taskList: [],
    nodeStatusCount: { 0: 0, 1: 0, 2: 0, 3: 0, 4: 0, 5: 0 },
    statusCountChanged: true,
    startNodeCount: 0,

    // -----------------------------------------------------------------------
    // Settings

    setting: function (name) {
        var def = NodeManager.defaults[name];
        if (typeof mainCfg == 'undefined' || !mainCfg) return def;
        var v = mainCfg.get(['acquisition', name]);
        return typeof v == 'number' && v >= 0 ? v : def;
    },

    getPollingRate: function () {
        return NodeManager.setting('pollingRate');
    },

    // -----------------------------------------------------------------------
    // Registry and lookups

    getById: function (nodeID) {
        return hasOwn(NodeManager.nodeList, nodeID) ? NodeManager.nodeList[nodeID] : undefined;
    },

    node: function (nodeOrID) {
        if (nodeOrID !== null && typeof nodeOrID == 'object') return nodeOrID;
        return NodeManager.getById(nodeOrID);
    },

    getAllNodeID: function () {
        return Object.keys(NodeManager.nodeList);
    },

    getNodeStatus: function (nodeOrID, object) {
        var node = NodeManager.node(nodeOrID);
        if (!node) return null;
        return hasOwn(node.status, object) ? node.status[object] : undefined;
    },

    getByName: function (name) {
        var names = NodeManager.nameList;
        if (!names) {
            names = {};
            for (var id in NodeManager.nodeList) {
                var n = NodeManager.nodeList[id];
                if (n && n.status && hasOwn(n.status, 'System.Name')) setOwn(names, String(n.status['System.Name']), id);
            }
            NodeManager.nameList = names;
        }
        return hasOwn(names, name) ? names[name] : undefined;
    },

    isNodePowerProvider: function (node) {
        return !!(node && node.data && node.data.clientCount > 0);
    },

    getNodeStatusCount: function () {
        if (NodeManager.statusCountChanged) {
            NodeManager.statusCountChanged = false;
            var count = { 0: 0, 1: 0, 2: 0, 3: 0, 4: 0, 5: 0 };
            for (var id in NodeManager.nodeList) {
                var s = NodeManager.nodeList[id].status['System.Status'];
                if (hasOwn(count, s)) count[s]++;
            }
            NodeManager.nodeStatusCount = count;
        }
        return NodeManager.nodeStatusCount;
    },

    // -----------------------------------------------------------------------
    // Setting a value

    set: function (nodeOrID, object, value) {
        var node = NodeManager.node(nodeOrID);
        if (!node || !node.status) return;
        if (typeof value != 'number' && typeof value != 'string') return;
        // A probe node (the descriptor editor's) is no node: no event, no row.
        if (node.probe) {
            node.status[String(object)] = NodeManager.convert(String(object), value);
            return;
        }
        object = String(object);
        value = NodeManager.convert(object, value);
        var adapted = NodeManager.adapt(node, object, value);
        if (!adapted) return;
        object = adapted[0];
        value = adapted[1];
        if (object == '__proto__' || (typeof value != 'number' && typeof value != 'string')) return;
        var first = !hasOwn(node.status, object);
        if (!first && NodeManager.sameValue(node.status[object], value)) return;

        var now = new Date().getTime();
        var shown = NodeManager.shownValue(object, value);
        var event = NodeManager.checkEvent(node, object, value);
        if (event) {
            node.event[object] = { value: event.value, level: event.level, date: now };
            if (object != 'System.Status') NodeManager.setNodeStatus(node);
            var managed = !node.state || node.state.managed;
            if (managed || (first && event.level === 0)) {
                var logID = LogManager.insertLog(now, node.nodeID, event.level === 0 ? 1 : 0, event.level,
                                                 { object: object, value: shown });
                NodeManager.eventList.push({ logID: logID, date: now, nodeID: node.nodeID, object: object,
                                             value: shown, type: 0, level: event.level });
                if (typeof EventManager != 'undefined') NodeManager.dispatchEvent({ date: now, nodeID: node.nodeID,
                    object: object, value: shown, type: 0, level: event.level });
            }
        } else {
            NodeManager.eventList.push({ date: now, nodeID: node.nodeID, object: object, value: shown,
                                         type: 0, level: 0 });
        }
        node.status[object] = value;
        if (object == 'System.Name') NodeManager.nameList = false;
        if (object == 'System.Status') NodeManager.statusCountChanged = true;
        debug('NodeManager', "set [{0}] {1} = {2}", node.nodeID, object, shown);
        NodeManager.storeStatus(node, object, value);
    },

    // Credentials and identities keep their text: a password "0123", a
    // serial number "00123" or a firmware version "1.10" is not a number.
    textObjects: /Password|Login|CommunityName|SerialNumber|Version|^System\.Name$/,
    // Secrets: stored encoded, shown masked.
    secretObjects: /Password|CommunityName/,
    numberText: /^(?:[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|0[xX][0-9a-fA-F]+)$/,

    // A failing action or user script never reaches the driver that set the value.
    dispatchEvent: function (event) {
        try {
            EventManager.fireEvent(event);
        } catch (e) {
            error('NodeManager', "Event of '{0}' {1}: {2}", event.nodeID, event.object, e);
        }
    },

    convert: function (object, value) {
        if (typeof value != 'string') return value;
        // Credentials are kept exactly, spaces included.
        if (NodeManager.secretObjects.test(object) || /Login/.test(object)) return value;
        var text = value.replace(/^[ \t\r\n\v\f]+|[ \t\r\n\v\f]+$/g, '');
        if (NodeManager.textObjects.test(object)) return text;
        return text !== '' && NodeManager.numberText.test(text) ? Number(text) : text;
    },

    // The number 1 and the text "1" are the same value; "" and 0 are not.
    sameValue: function (a, b) {
        if (typeof a == typeof b) return a === b;
        return String(a) === String(b);
    },

    shownValue: function (object, value) {
        return NodeManager.secretObjects.test(object) && value !== '' ? '******' : value;
    },

    storeStatus: function (node, object, value) {
        if (NodeManager.secretObjects.test(object)) value = encodePassword(value);
        DB.insert('status', { nodeID: node.nodeID, object: object, value: value });
    },

    // The value stored in a status row, back in memory.
    loadedValue: function (object, value) {
        if (value === null || value === undefined) return '';
        if (NodeManager.secretObjects.test(object)) return decodePassword(String(value));
        if (typeof value == 'number') return value;
        return NodeManager.convert(object, String(value));
    },

    adapt: function (node, object, value) {
        var adapters = node.driver && node.driver.adapterList;
        // A renamed object is adapted again under its new name; the bound
        // stops a chain that renames in a circle.
        for (var hops = 0; adapters && hasOwn(adapters, object) && hops < 16; hops++) {
            var adapter = adapters[object];
            if (typeof adapter == 'function') {
                var pair = adapter(node, value, node.status[object]);
                if (!pair) return null;
                return pair;
            }
            var name = adapter.objectName || object;
            value = convertValue(value, adapter.op, adapter.operande);
            if (name == object) break;
            object = name;
        }
        return [object, value];
    },

    checkEvent: function (node, object, value) {
        var lists = [node.eventList, node.driver && node.driver.eventList];
        for (var l = 0; l < lists.length; l++) {
            var rules = lists[l];
            for (var i = 0; rules && i < rules.length; i++) {
                if (rules[i].obj !== object) continue;
                var event = NodeManager.processEvent(node, rules[i], value);
                if (event) return event;
            }
        }
        return null;
    },

    processEvent: function (node, rule, value) {
        var level = typeof rule.level == 'function' ? rule.level(node) : rule.level;
        if (!hasOwn(node.event, rule.obj)) node.event[rule.obj] = {};
        var last = node.event[rule.obj].value;
        switch (rule.op) {
        case 'eq':
            if (value == rule.val) return { value: value, level: level };
            if (last !== undefined && level > 1) return { value: value, level: 1 };
            return null;
        case 'match':
            return value == rule.val && (level > 1 || last !== undefined) ? { value: value, level: level } : null;
        case 'gt':
            return value > rule.val ? { value: value, level: level } : null;
        case 'lt':
            return value < rule.val ? { value: value, level: level } : null;
        case 'var':
            if (last === undefined || last === 0 || last === '' || Math.abs(value - last) >= rule.val)
                return { value: value, level: level };
            if (value <= rule.min) return { value: rule.min, level: level };
            if (value >= rule.max) return { value: rule.max, level: level };
            return null;
        }
        return null;
    },

    setNodeStatus: function (node) {
        var level = node.data && node.data.status !== undefined ? node.data.status : 1;
        for (var o in node.event) {
            var l = node.event[o].level;
            if (typeof l == 'number' && l > level) level = l;
        }
        if (node.status['System.Status'] === level) return;
        node.status['System.Status'] = level;
        NodeManager.statusCountChanged = true;
        NodeManager.eventList.push({ date: new Date().getTime(), nodeID: node.nodeID, object: 'System.Status',
                                     value: level, type: 0, level: 0 });
        NodeManager.storeStatus(node, 'System.Status', level);
    },

    // -----------------------------------------------------------------------
    // Managed and communication state

    setManagedState: function (node) {
        for (var id in NodeManager.nodeList) {
            var other = NodeManager.nodeList[id];
            if (NodeManager.hasTag(other, 'System.Tag', 'DEV') && !NodeManager.hasTag(other, 'System.Tag', 'MNG')) {
                NodeManager.addTags(other, 'System.Tag', 'MNG');
                NodeManager.resetCommunication(other);
            }
        }
        var managed = NodeManager.hasTag(node, 'System.Tag', NodeManager.managedTags);
        if (!node.state) node.state = {};
        if (managed != !!node.state.managed) {
            node.state.managed = managed;
            if (!node.data) node.data = {};
            node.data.status = managed ? NodeManager.STATUS.OK : NodeManager.STATUS.UNMANAGED;
            NodeManager.setNodeStatus(node);
        }
        return node.state.managed;
    },

    resetCommunication: function (node) {
        if (!node || !node.state) return;
        node.state.reset = true;
        if (node.driver && typeof node.driver.resetCommunication == 'function') {
            try {
                node.driver.resetCommunication(node);
            } catch (e) {
                error('NodeManager', "resetCommunication of '{0}': {1}", node.nodeID, e);
            }
        }
    },

    checkCommunicationState: function (node) {
        var data = node.data, state = node.state;
        if (data.comLostTimeStamp === undefined) data.comLostTimeStamp = -1;
        if (data.comLostTimeOut === undefined) data.comLostTimeOut = NodeManager.setting('comLostTimeOut');
        state.comLost = state.getProductInfo == 1 || state.getData == 1 || state.subscribe == 1;
        if (state.comLost) {
            var now = Math.floor(new Date().getTime() / 1000);
            if (data.comLostTimeStamp == -1) data.comLostTimeStamp = now;
            state.errorElapsedTime = now - data.comLostTimeStamp;
            if (state.errorElapsedTime > data.comLostTimeOut && !state.comLostAlarm) {
                if (!state.reset) NodeManager.resetCommunication(node);
                NodeManager.set(node, 'System.CommunicationLost', 1);
                state.comLostAlarm = true;
            }
        } else {
            if (state.comLostAlarm || state.comLostAlarm === undefined) {
                NodeManager.set(node, 'System.CommunicationLost', 0);
                if (!hasOwn(node.status, 'System.Status')) NodeManager.set(node, 'System.Status', 1);
                state.comLostAlarm = false;
            }
            data.comLostTimeStamp = -1;
            state.errorElapsedTime = -1;
        }
        state.comError = !!(state.comLostRemote || state.comErrorRemote || state.comErrorLocal);
        NodeManager.set(node, 'System.PresentStatus.CommunicationError', state.comError ? 1 : 0);
    },

    initNodeProtocolCapabilities: function (node, available, used) {
        var availableList = available ? String(available).split(',') : [];
        if (!hasOwn(node.status, 'System.Protocol.Enabled')) {
            var enable = [];
            if (availableList.indexOf('XMLVARN') >= 0) enable.push('XMLVARN');
            if (availableList.indexOf('SNMPv1') >= 0) {
                enable.push('SNMPv1');
                var community = node.status['System.Password'];
                if (community === undefined || community === '')
                    community = typeof mainCfg != 'undefined' ? mainCfg.get('snmp.defaultCommunityName') : '';
                NodeManager.set(node, 'System.Network.SNMP.CommunityName', String(community));
            }
            NodeManager.set(node, 'System.Protocol.Enabled', enable.join(','));
        }
        var enabled = intersectStringArray(availableList, node.status['System.Protocol.Enabled']);
        NodeManager.set(node, 'System.Protocol.Available', String(available || ''));
        NodeManager.set(node, 'System.Protocol.Enabled', enabled);
        NodeManager.set(node, 'System.Protocol.Used', used === undefined ? '' : intersectStringArray(enabled, used));
    },

    // -----------------------------------------------------------------------
    // Tags

    tagList: function (node, tagObject) {
        var text = node && node.status ? node.status[tagObject] : undefined;
        if (text === undefined || text === null || text === '') return [];
        return String(text).split(',');
    },

    hasTag: function (nodeOrID, tagObject, tags) {
        return NodeManager.getTags(NodeManager.node(nodeOrID), tagObject, tags).length > 0;
    },

    getTags: function (node, tagObject, tags) {
        var text = node && node.status ? node.status[tagObject] : undefined;
        if (text === undefined || text === null) return [];
        text = String(text);
        if (!isArray(tags)) tags = [tags];
        var present = [];
        for (var i = 0; i < tags.length; i++) if (text.indexOf(tags[i]) >= 0) present.push(tags[i]);
        return present;
    },

    sortTags: function (list) {
        var tags = list.slice(), changed = false;
        for (var g = 0; g < NodeManager.tagGroups.length; g++) {
            var group = NodeManager.tagsDefined[NodeManager.tagGroups[g]];
            for (var i = 0; i < group.length; i++) {
                var at = tags.indexOf(group[i]);
                if (at < 0) continue;
                if (at != g) {
                    tags.splice(at, 1);
                    if (g >= tags.length) tags.push(group[i]);
                    else tags.splice(g, 0, group[i]);
                    changed = true;
                }
                break;
            }
        }
        return [tags, changed];
    },

    addTags: function (node, tagObject, tags) {
        var list = NodeManager.tagList(node, tagObject), added = false;
        var more = String(tags).split(',');
        for (var i = 0; i < more.length; i++) {
            var t = more[i].replace(/^\s+|\s+$/g, '');
            if (t && list.indexOf(t) < 0) {
                list.push(t);
                added = true;
            }
        }
        if (!added) return;
        NodeManager.set(node, tagObject, NodeManager.sortTags(list)[0].join(','));
        NodeManager.notice('nodeChange', 0, node.nodeID);
    },

    removeTags: function (node, tagObject, tags) {
        if (!hasOwn(node.status, tagObject)) return;
        var list = NodeManager.tagList(node, tagObject), removed = false;
        var less = String(tags).split(',');
        for (var i = 0; i < less.length; i++) {
            var at = list.indexOf(less[i].replace(/^\s+|\s+$/g, ''));
            if (at >= 0) {
                list.splice(at, 1);
                removed = true;
            }
        }
        if (!removed) return;
        NodeManager.set(node, tagObject, list.join(','));
        NodeManager.notice('nodeChange', 0, node.nodeID);
    },

    // -----------------------------------------------------------------------
    // Node tasks and drivers

    // A class names a file under scripts/drivers/: nothing else may reach
    // the path.
    driverClass: /^[A-Za-z0-9_]+$/,

    addNodeTask: function (task) {
        var node = task.node, action = task.action, actionName = task.actionName;
        return TaskManager.addTask({
            name: S('[{0}] -> {1}', node.nodeID, task.name || actionName),
            taskList: node.taskList,
            scope: node.driver,
            // A task handed to a worker just before its node closed does nothing.
            action: function (n, args) {
                if (n.closed) return undefined;
                return (action || n.driver[actionName])(n, args);
            },
            actionName: actionName,
            args: [node, task.args],
            delay: task.delay,
            interval: task.interval,
            checker: task.checker,
            taskID: task.taskID,
            lock: task.noLock ? undefined : node.lock
        });
    },

    loadDriver: function (nodeClass) {
        System.execCritical(function () {
            if (hasOwn(NodeManager.driverList, nodeClass)) return;
            var file = S('scripts/drivers/{0}.js', nodeClass);
            if (!NodeManager.driverClass.test(nodeClass)) {
                error('NodeManager', "Unable to load driver: '{0}' : \n {1}", file, 'not a driver class');
                return;
            }
            try {
                include(file);
            } catch (e) {
                error('NodeManager', "Unable to load driver: '{0}' : \n {1}", file, e);
            }
            var driver = hasOwn(NodeManager.driverList, nodeClass) ? NodeManager.driverList[nodeClass] : null;
            if (driver && typeof driver.initDriver == 'function') driver.initDriver();
        });
        return hasOwn(NodeManager.driverList, nodeClass) ? NodeManager.driverList[nodeClass] : null;
    },

    initNode: function (nodeID) {
        var node = NodeManager.getById(nodeID);
        if (!node) return;
        var driver = NodeManager.loadDriver(node.nodeClass);
        node.driver = driver || undefined;
        node.taskList = [];
        node.lock = System.createMutex();
        if (!driver) return;
        // Alarms still active when the node was stored count again, without
        // firing anything.
        var now = new Date().getTime();
        for (var object in node.status) {
            var event = NodeManager.checkEvent(node, object, node.status[object]);
            if (event && event.level > 1) node.event[object] = { value: event.value, level: event.level, date: now };
        }
        var delay = Math.round(Math.random() * NodeManager.startNodeCount * NodeManager.setting('initDispatch'));
        NodeManager.addNodeTask({ node: node, actionName: 'init', delay: delay });
    },

    checkAccess: function (ids) {
        if (!isArray(ids)) ids = [ids];
        for (var i = 0; i < ids.length; i++) {
            var node = NodeManager.getById(ids[i]);
            if (node && node.driver && typeof node.driver.checkAccess == 'function')
                NodeManager.addNodeTask({ node: node, actionName: 'checkAccess' });
        }
    },

    // Closes a node's driver and destroys its lock, on a manager task. The
    // lock is taken first, so a step still running finishes before its
    // links close; tasks handed to workers meanwhile find the node closed.
    closeNode: function (node) {
        TaskManager.addTask({
            name: S("Close '{0}'", node.nodeID),
            taskList: NodeManager.taskList,
            action: function () {
                if (!node.lock) return;
                System.lockMutex(node.lock, -1);
                var pending = node.taskList ? node.taskList.splice(0, node.taskList.length) : [];
                try {
                    node.closed = true;
                    if (node.driver && typeof node.driver.close == 'function') node.driver.close(node);
                } catch (e) {
                    error('NodeManager', "Unable to close driver properly for '{0}': '{1}'", node.nodeID, e);
                } finally {
                    System.unlockMutex(node.lock);
                }
                // Workers already waiting for the lock run through before it goes.
                for (var t = 0; t < 500 && NodeManager.busyTask(pending); t++) System.sleep(10);
                System.destroyMutex(node.lock);
                node.lock = undefined;
            }
        });
    },

    busyTask: function (tasks) {
        for (var i = 0; i < tasks.length; i++) if (tasks[i].lock && tasks[i].thread) return true;
        return false;
    },

    // -----------------------------------------------------------------------
    // Creating and deleting nodes

    createNode: function (nodeID, nodeClass, values) {
        nodeID = String(nodeID);
        var old = NodeManager.getById(nodeID);
        var node = old;
        if (!old || old.nodeClass != nodeClass) {
            DB.insert('nodes', { nodeID: nodeID, nodeClass: nodeClass });
            var hadPWS = old ? NodeManager.hasTag(old, 'System.Tag', 'PWS') : false;
            if (old) {
                // The old class's rows would come back at the next start.
                DB.insert("DELETE FROM status WHERE nodeID='{0}';", nodeID);
                NodeManager.closeNode(old);
            }
            node = { nodeID: nodeID, nodeClass: nodeClass, data: {}, status: {}, event: {} };
            setOwn(NodeManager.nodeList, nodeID, node);
            NodeManager.initNode(nodeID);
            if (hadPWS) NodeManager.addTags(node, 'System.Tag', 'PWS');
            NodeManager.set(node, 'System.Name', nodeID);
            NodeManager.statusCountChanged = true;
            NodeManager.notice('nodeChange', 0, nodeID);
        }
        for (var object in values || {}) {
            if (hasOwn(values, object)) NodeManager.set(node, object, values[object]);
        }
        return node;
    },

    deleteNode: function (ids) {
        if (!isArray(ids)) ids = [ids];
        ids = ids.map(String);
        NodeManager.nameList = false;
        if (typeof ShutdownManager != 'undefined' && ids.some(function (id) {
                return NodeManager.hasTag(id, 'System.Tag', ['PWS', 'PSC']); }))
            ShutdownManager.unsetPowerSource();
        DB.insert('DELETE FROM nodes WHERE nodeID IN ({0});', ids);
        DB.insert('DELETE FROM status WHERE nodeID IN ({0});', ids);
        for (var i = 0; i < ids.length; i++) {
            var node = NodeManager.getById(ids[i]);
            if (!node) continue;
            NodeManager.closeNode(node);
            for (var address in NodeManager.addressList) {
                if (NodeManager.addressList[address] === node.nodeID) delete NodeManager.addressList[address];
            }
            NodeManager.deletePowerLinks(node.nodeID);
            delete NodeManager.nodeList[node.nodeID];
            // The XML proxy forgets the node as a client here.
        }
        NodeManager.statusCountChanged = true;
        NodeManager.notice('nodeChange', 0);
    },

    // -----------------------------------------------------------------------
    // Filters

    getFilteredNodeList: function (filters) {
        var ids = [];
        for (var id in NodeManager.nodeList) if (NodeManager.filterNode(filters, id)) ids.push(id);
        return ids;
    },

    filterNode: function (filters, nodeID) {
        var node = NodeManager.getById(nodeID);
        if (!node) return false;
        for (var i = 0; filters && i < filters.length; i++) {
            var f = filters[i];
            if (f.object == 'Log.Status') return true;
            if (f.object == 'System.Tag' || f.object == 'nodeType' || f.object == 'nodeCategory') {
                var tags = NodeManager.tagList(node, 'System.Tag'), pass = false;
                for (var t = 0; t < tags.length && !pass; t++) pass = compare(tags[t], f.value, f.op);
                if (!pass) return false;
                continue;
            }
            var subject = f.object == 'nodeID' ? nodeID :
                (hasOwn(node.status, f.object) ? node.status[f.object] : undefined);
            if (!compare(subject, f.value, f.op)) return false;
        }
        return true;
    },

    // -----------------------------------------------------------------------
    // Power links

    getPowerLink: function (linkID) {
        return hasOwn(NodeManager.powerLinks, linkID) ? NodeManager.powerLinks[linkID] : undefined;
    },

    ensurePowerLink: function (linkID) {
        var link = NodeManager.getPowerLink(linkID);
        if (!link) {
            link = { inputLinks: [], outputLinks: [] };
            setOwn(NodeManager.powerLinks, linkID, link);
        }
        return link;
    },

    setPowerLink: function (linkID, data) {
        var link = NodeManager.ensurePowerLink(linkID);
        for (var p in data) if (hasOwn(data, p) && p != '__proto__') link[p] = isArray(data[p]) ? data[p].slice() : data[p];
        var sides = { inputLinks: 'outputLinks', outputLinks: 'inputLinks' };
        for (var side in sides) {
            if (!isArray(data[side])) continue;
            var opposite = sides[side];
            for (var i = 0; i < data[side].length; i++) {
                var other = NodeManager.ensurePowerLink(data[side][i]);
                if (other[opposite].indexOf(linkID) < 0) other[opposite].push(linkID);
            }
            for (var id in NodeManager.powerLinks) {
                if (data[side].indexOf(id) < 0) arrayRemove(NodeManager.powerLinks[id][opposite], linkID);
            }
        }
        return link;
    },

    deletePowerLinks: function (nodeID) {
        delete NodeManager.powerLinks[nodeID];
        for (var o = 1; o <= 3; o++) delete NodeManager.powerLinks[nodeID + '/' + o];
    },

    computePowerLinks: function () {
        var id, node;
        for (id in NodeManager.nodeList) {
            node = NodeManager.nodeList[id];
            if (!NodeManager.hasTag(node, 'System.Tag', 'APP')) continue;
            var status = node.status;
            var source = hasOwn(status, 'System.PowerSource') ? status['System.PowerSource'] : status['System.UPS[1]'];
            if (source === undefined || source === '') continue;
            // A source behind the agent's own power source ("agent/UPS/outlet")
            // is resolved here once the shutdown manager names that source.
            var segment = hasOwn(status, 'System.OutletGroup') ? status['System.OutletGroup'] : status['System.UPS[1].OutletGroup'];
            var link = NodeManager.setPowerLink(id, {
                inputLinks: [S('{0}/{1}', source, segment)],
                shutdownTimer: Number(status['System.ShutdownTimer']),
                shutdownDuration: Number(status['System.ShutdownDuration']),
                shutoffControl: Number(status['System.ShutoffControl']),
                loadSegment: Number(status['System.OutletGroup'])
            });
            if (typeof ShutdownManager != 'undefined') NodeManager.estimateShutdown(node, link, String(source));
        }
        for (id in NodeManager.nodeList) {
            node = NodeManager.nodeList[id];
            if (!NodeManager.hasTag(node, 'System.Tag', ['UPS', 'VPS'])) continue;
            for (var o = 1; o <= 3; o++) {
                var link = NodeManager.getPowerLink(id + '/' + o);
                if (link && link.outputLinks.length)
                    NodeManager.set(node, S('System.Outlet[{0}].PoweredApplications', o), JSON.encode(link.outputLinks));
            }
        }
    },

    // An application's estimated time to shutdown, from its known power source.
    estimateShutdown: function (node, link, sourceID) {
        var source = NodeManager.getById(sourceID);
        if (!source) return;
        var state = node.shutdownState || {};
        state.date = Math.floor(new Date().getTime() / 1000);
        state = ShutdownManager.computeShutdownState(source, link, state);
        if (!state) return;
        node.shutdownState = state;
        link.estimatedRunTimeToShutdown = state.shutdownDelay;
        link.estimatedRunTimeToShutdownDate = state.shutdownDate;
        NodeManager.set(node, 'System.EstimatedRunTimeToShutdown', state.shutdownDelay);
        if (state.shutdownDate !== undefined) NodeManager.set(node, 'System.EstimatedRunTimeToShutdownDate', state.shutdownDate);
        if (state.runTimeToEmpty !== undefined) NodeManager.set(node, 'System.RunTimeToEmpty', state.runTimeToEmpty);
        var text = S("PowerLink state: {0}/#{1} / '{2}' -> {3} s", node.nodeID, link.loadSegment, state.shutdownCriterion,
                     state.shutdownDelay);
        if (link.state !== text) debug('NodeManager', '{0}', text);
        link.state = text;
    },

    // -----------------------------------------------------------------------
    // The last-events list

    notice: function (id, level, nodeID) {
        var entry = { date: new Date().getTime(), type: 4, id: id, level: level };
        if (nodeID !== undefined) entry.nodeID = nodeID;
        NodeManager.eventList.push(entry);
    },

    getEventList: function (date) {
        var list = NodeManager.eventList, out = [];
        for (var i = 0; i < list.length; i++) if (list[i].date > date) out.push(list[i]);
        return out;
    },

    purgeEventList: function () {
        var limit = new Date().getTime() - NodeManager.setting('eventListWindow');
        var list = NodeManager.eventList, n = 0;
        while (n < list.length && list[n].date < limit) n++;
        if (n) list.splice(0, n);
    },

    // -----------------------------------------------------------------------
    // Start-up, main loop and stop

    loadRegistry: function () {
        var rows = DB.query('SELECT nodeID, nodeClass FROM nodes;') || [];
        for (var i = 0; i < rows.length; i++) {
            var id = String(rows[i].nodeID);
            setOwn(NodeManager.nodeList, id, { nodeID: id, nodeClass: String(rows[i].nodeClass),
                                               data: {}, status: {}, event: {} });
        }
        NodeManager.startNodeCount = rows.length;
        var values = DB.query('SELECT nodeID, object, value FROM status;') || [];
        for (var k = 0; k < values.length; k++) {
            var node = NodeManager.getById(String(values[k].nodeID));
            var object = String(values[k].object);
            if (node && object != '__proto__') node.status[object] = NodeManager.loadedValue(object, values[k].value);
        }
        for (var nodeID in NodeManager.nodeList) NodeManager.initNode(nodeID);
        for (nodeID in NodeManager.nodeList) {
            var n = NodeManager.nodeList[nodeID];
            if (NodeManager.hasTag(n, 'System.Tag', 'DEV') && !NodeManager.hasTag(n, 'System.Tag', 'MNG'))
                NodeManager.addTags(n, 'System.Tag', 'MNG');
        }
        NodeManager.statusCountChanged = true;
    },

    run: function () {
        NodeManager.loadRegistry();
        if (typeof EventManager != 'undefined') EventManager.init();
        if (typeof ShutdownManager != 'undefined') ShutdownManager.init();
        LogManager.init();
        if (typeof ScanManager != 'undefined') ScanManager.init();
        TaskManager.addTask({ name: 'Purge Event List', taskList: NodeManager.taskList,
                              delay: NodeManager.setting('purgeInterval'),
                              interval: NodeManager.setting('purgeInterval'), maxTime: 120000,
                              action: NodeManager.purgeEventList });
        TaskManager.addTask({ name: 'Flush DB', taskList: NodeManager.taskList, delay: 0,
                              interval: NodeManager.setting('flushInterval'),
                              action: function () { DB.flush(); } });
        NodeManager.launchServices();
        if (typeof ScanManager != 'undefined' && (mainCfg.get('scan.autoScan') || mainCfg.get('scan.firstScan'))) {
            mainCfg.set('scan.firstScan', false);
            mainCfg.save();
            // A broadcast only when the settings ask for one: a first start
            // announces nothing to the network by itself.
            if (mainCfg.get('scan.udpScan') && mainCfg.get('scan.broadcastAtStart') === true)
                TaskManager.addTask({ name: 'Startup Scan Network', taskList: NodeManager.taskList, delay: 10000,
                                      action: function () { ScanManager.setScan({ type: 'BROADCAST' }); } });
            TaskManager.addTask({ name: 'Startup Serial Scan', taskList: NodeManager.taskList, delay: 0,
                                  action: function () { ScanManager.setScan({ type: 'SERIAL' }); } });
            TaskManager.addTask({ name: 'Startup USB Scan', taskList: NodeManager.taskList, delay: 0,
                                  action: function () { ScanManager.setScan({ type: 'USB' }); } });
        }
        TaskManager.addTask({ name: 'Compute Power Links', taskList: NodeManager.taskList,
                              delay: NodeManager.setting('powerLinksDelay'),
                              interval: NodeManager.setting('powerLinksInterval'),
                              action: NodeManager.computePowerLinks });
        NodeManager.notice('start', 1);
        trace('NodeManager', 'Started with {0} node(s)', NodeManager.startNodeCount);
        var pause = NodeManager.setting('schedulerPause');
        for (;;) {
            try {
                NodeManager.runTasks(new Date().getTime());
            } catch (e) {
                error('NodeManager', 'Scheduler pass: {0}', e);
            }
            System.sleep(pause);
        }
    },

    // The UDP listener services (scripts/libs/udp_services.js).
    launchServices: function () {
        if (typeof UDPServices != 'undefined') UDPServices.launch();
    },

    runTasks: function (now) {
        TaskManager.runTaskList(NodeManager.taskList, now);
        for (var id in NodeManager.nodeList) {
            var node = NodeManager.nodeList[id];
            if (node && node.taskList) TaskManager.runTaskList(node.taskList, now);
        }
        if (typeof UserScriptTask != 'undefined') TaskManager.runTaskList(UserScriptTask.taskList, now);
    },

    stop: function () {
        var stops = typeof UserScriptTask != 'undefined' ? UserScriptTask.stopList : [];
        for (var k = 0; k < stops.length && typeof stops[k] == 'function'; k++) {
            try {
                stops[k]();
            } catch (e) {
                error('NodeManager', 'User script stop handler: {0}', e);
            }
        }
        for (var id in NodeManager.nodeList) {
            var node = NodeManager.nodeList[id];
            if (!node || !node.driver || typeof node.driver.close != 'function') continue;
            try {
                node.driver.close(node);
            } catch (e) {
                error('NodeManager', "Unable to close driver properly for '{0}': '{1}'", id, e);
            }
        }
        if (typeof ScanManager != 'undefined') ScanManager.releaseLocks();
    }
};
