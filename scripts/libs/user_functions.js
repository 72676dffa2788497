// UserFunctions: all that a user script sees of the agent (with UserData
// and the language's own objects). Node data is handed out as copies; a
// value reaches a device only through its driver's setObject.

var UserFunctions = {
    getNodeList: function () {
        var out = {};
        for (var id in NodeManager.nodeList) setOwn(out, id, copy(NodeManager.nodeList[id].status));
        return out;
    },

    getNodeData: function (nodeID) {
        var node = NodeManager.getById(String(nodeID));
        return node ? copy(node.status) : false;
    },

    getNodeIdByName: function (name) {
        return NodeManager.getByName(String(name));
    },

    setNodeObject: function (nodeID, object, value) {
        var node = NodeManager.getById(String(nodeID));
        if (!node || !hasOwn(node.status, object)) return false;
        if (!node.driver || typeof node.driver.setObject != 'function') return false;
        NodeManager.addNodeTask({ node: node, actionName: 'setObject', args: [{ name: object, value: value }] });
        return true;
    },

    getConfig: function (path, defValue) {
        return mainCfg.get(path, defValue);
    },

    setConfig: function (path, value) {
        mainCfg.set(path, value);
        return mainCfg.save();
    },

    // The shutdown state of another machine fed by a known power source,
    // with sdConfig = {powerSourceID, shutdownTimer, shutdownDuration}.
    getShutdownState: function (appID, sdConfig) {
        var node = NodeManager.getById(String(appID));
        if (!node || !sdConfig) return false;
        NodeManager.set(node, 'System.PowerSource', String(sdConfig.powerSourceID));
        var source = NodeManager.getById(String(sdConfig.powerSourceID));
        if (!source || typeof ShutdownManager == 'undefined') return copy(node.shutdownState || {});
        var state = node.shutdownState || {};
        state.date = Math.floor(new Date().getTime() / 1000);
        if (node.status['System.ShutdownTimer'] !== sdConfig.shutdownTimer ||
            node.status['System.ShutdownDuration'] !== sdConfig.shutdownDuration) {
            NodeManager.set(node, 'System.ShutdownTimer', sdConfig.shutdownTimer);
            NodeManager.set(node, 'System.ShutdownDuration', sdConfig.shutdownDuration);
            ShutdownManager.setShutdownConfig(source, sdConfig);
        }
        node.shutdownState = ShutdownManager.computeShutdownState(source, sdConfig, state);
        return copy(node.shutdownState);
    },

    sendNotification: function (config) {
        config = config || {};
        EventManager.sendNotification({ actionID: 'UserScript', name: 'UserScript', test: true,
                                        params: { nodeName: config.nodeName, level: config.level,
                                                  message: config.message } });
    },

    sendEmail: function (config) {
        EventManager.sendEmail({ actionID: 'UserScript', name: 'UserScript', test: true, params: copy(config || {}) });
    },

    fileRead: function (path) {
        return File.get(String(path));
    },

    fileWrite: function (path, content) {
        return File.put(String(path), String(content));
    },

    fileAppend: function (path, content) {
        var f = new File(String(path), 'ab');
        try {
            return f.write(String(content));
        } finally {
            f.close();
        }
    },

    // A command line, or better an argument list: each element reaches the
    // program as one argument and no shell reads any of them.
    exec: function (cmd) {
        return System.exec(isArray(cmd) ? cmd.map(String) : String(cmd));
    },

    shutdown: function () {
        if (typeof ShutdownManager == 'undefined' || !ShutdownManager.shutdownEnabled) return false;
        ShutdownManager.shutdownNow();
        return true;
    },

    stringFormat: function (format) {
        return S.apply(null, arguments);
    },

    print: function (format) {
        System.print(S.apply(null, arguments));
    },

    getSysName: function (os) {
        return os === undefined ? System.getSysName() : System.getSysName(os);
    },

    dump: function (object, level) {
        return dump(object, level);
    }
};
