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

    scanDefaults: { shutdownDuration: 120, shutdownTimer: -1, shutoffControl: 0, loadSegment: 1 },

    setting: function (name, def) {
        if (typeof mainCfg == 'undefined' || !mainCfg) return def;
        var v = mainCfg.get(['xmlProxy', name]);
        return v === undefined || v === null ? def : v;
    },

    productText: function (format) {
        return System.getProductInfo(format);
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
