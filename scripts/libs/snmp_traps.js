// SNMP trap receiver: one UDP socket on the `snmp.trapPort` setting (0 turns
// it off), read by one pool thread. A trap only says "look now": its sender's
// address names the node (NodeManager.addressList) and that node's driver is
// told through its `trap(node)` member, which polls the device at once. What
// a trap says is never trusted, so a forged one costs one poll at most; v3
// traps, whose contents we could not read without the sender's keys, work
// the same way.
//
// States: stopped --start()--> listening (socket bound, reader running)
//         stopped --start() fails to bind--> stopped, tried again by a later
//                   start() after `retryInterval`
//         listening --stop()--> stopped (closing the socket ends the reader)

var SnmpTraps = {
    socket: null,
    port: 0,
    lastTry: 0,
    retryInterval: 60000,   // ms between two attempts to bind a busy port
    received: 0,            // traps taken, for traces and tests

    // Starts the receiver unless it runs, the setting turns it off, or a
    // bind failed less than `retryInterval` ago. True while it runs.
    start: function () {
        if (SnmpTraps.socket) return true;
        var port = typeof mainCfg != 'undefined' && mainCfg ? Number(mainCfg.get('snmp.trapPort')) : 162;
        if (!(port > 0 && port < 65536)) return false;
        var now = new Date().getTime();
        if (SnmpTraps.lastTry && now - SnmpTraps.lastTry < SnmpTraps.retryInterval) return false;
        SnmpTraps.lastTry = now;
        var socket = new Socket('udp');
        try {
            socket.bind('*', port);
        } catch (e) {
            socket.close();
            error('SnmpTraps', 'Unable to receive SNMP traps on UDP port {0}: {1}', port, e);
            return false;
        }
        // A finite wait, so the reader notices a stop even without a close.
        socket.setTimeout(5);
        SnmpTraps.socket = socket;
        SnmpTraps.port = port;
        SnmpTraps.lastTry = 0;
        ThreadPool.run(SnmpTraps.listen, socket);
        trace('SnmpTraps', 'Receiving SNMP traps on UDP port {0}', port);
        return true;
    },

    stop: function () {
        var socket = SnmpTraps.socket;
        SnmpTraps.socket = null;
        SnmpTraps.port = 0;
        if (socket) socket.close();
    },

    // The reader, on its pool thread, for as long as its socket is current.
    listen: function (socket) {
        while (SnmpTraps.socket === socket) {
            var datagram;
            try {
                datagram = socket.recvFrom('*', 0);
            } catch (e) {
                if (SnmpTraps.socket === socket) error('SnmpTraps', 'Receive: {0}', e);
                break;
            }
            if (SnmpTraps.socket !== socket) break;
            if (!datagram || !datagram.data) continue;
            try {
                SnmpTraps.dispatch(datagram.ip, datagram.data);
            } catch (e) {
                error('SnmpTraps', 'Trap from {0}: {1}', datagram.ip, e);
            }
        }
    },

    // Hands a trap from `ip` to the driver of the node registered there.
    dispatch: function (ip, data) {
        var version = SnmpTraps.messageVersion(data);
        if (version === null) return false;
        if (!hasOwn(NodeManager.addressList, ip)) return false;
        var node = NodeManager.getById(NodeManager.addressList[ip]);
        if (!node || !node.driver || typeof node.driver.trap != 'function') return false;
        SnmpTraps.received++;
        debug('SnmpTraps', "Trap (SNMP {0}) from {1} for '{2}'", version, ip, node.nodeID);
        node.driver.trap(node);
        return true;
    },

    // The version of an SNMP message that can be a notification ("v1",
    // "v2c", "v3"), or null: a BER SEQUENCE whose first member is the
    // version number, followed for v1 and v2c by the community and a trap,
    // SNMPv2-trap or inform PDU. Anything else is dropped unread.
    messageVersion: function (data) {
        var at = { pos: 0 };
        if (SnmpTraps.header(data, at, 0x30) === null) return null;
        var len = SnmpTraps.header(data, at, 0x02);
        if (len === null || len != 1) return null;
        var version = data.charCodeAt(at.pos);
        at.pos += 1;
        if (version == 3) return 'v3';
        if (version !== 0 && version !== 1) return null;
        len = SnmpTraps.header(data, at, 0x04);
        if (len === null) return null;
        at.pos += len;
        var pdu = data.charCodeAt(at.pos);
        if (pdu != 0xA4 && pdu != 0xA6 && pdu != 0xA7) return null;
        return version === 0 ? 'v1' : 'v2c';
    },

    // Reads a BER tag and length at `at.pos`: the length, with `at.pos` moved
    // to the contents, or null when the tag differs or the length runs past
    // the data.
    header: function (data, at, tag) {
        var pos = at.pos;
        if (pos + 2 > data.length || data.charCodeAt(pos) != tag) return null;
        var len = data.charCodeAt(pos + 1);
        pos += 2;
        if (len & 0x80) {
            var count = len & 0x7F;
            if (count < 1 || count > 3 || pos + count > data.length) return null;
            len = 0;
            for (var i = 0; i < count; i++) len = len * 256 + data.charCodeAt(pos + i);
            pos += count;
        }
        if (pos + len > data.length) return null;
        at.pos = pos;
        return len;
    }
};
