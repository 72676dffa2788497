// UDPLayer: one UDP endpoint of the agent's datagram services. A receive
// loop hands every non-empty datagram {data, ip, port} to the callback;
// send() sends one; getFile() asks a peer for a file and waits for it (an
// "xml" FILE datagram, a "telmo" answer, or a TFTP read, RFC 1350), and
// setFile() is how the receive loop completes such a request.
//
// Places are settings ("udpServices" in the main configuration), so tests
// use high ports on loopback: the address bound, each service's port, the
// port of the peers' TFTP servers and the address "*" stands for.
//
// States: new -> running (run bound the port and receives) -> stopped (stop
// closed the socket, which wakes a receive in progress, and run returns
// with `ended` set). A stop before run leaves run without binding.
// `running` is set only once the port is bound: a file request waits for
// it (bindWait), since a datagram sent earlier leaves from a throwaway
// port, its answer is lost, and the bind may fail on the busy socket.

function UDPLayer(params) {
    params = params || {};
    this.name = params.name || 'UDP Layer';
    this.protocol = params.protocol || 'uxml';
    this.port = params.port !== undefined ? params.port : 4679;
    this.callBack = params.callBack;
    this.verbose = params.verbose || 0;
    this.bind = params.bind !== false;
    this.socket = new Socket('udp');
    this.running = false;
    this.stopped = false;
    this.ended = false;
    this.getFileQueue = {};
    this.transfers = [];
    this.looping = false;
}

UDPLayer.defaults = {
    bindAddress: '*',                   // address the listening services bind
    notifyPort: 4679,                   // notification and scan service (peers use the same)
    alarmPort: 4680,                    // alarm datagrams of network cards
    tftpPort: 69,                       // port of the peers' TFTP servers
    telmoPort: 200,                     // port of the TELMO devices
    broadcastAddress: '255.255.255.255',// the address "*" stands for
    announce: false                     // start-up announcement of the agent (a broadcast)
};

UDPLayer.setting = function (name) {
    var def = UDPLayer.defaults[name];
    if (typeof mainCfg == 'undefined' || !mainCfg) return def;
    var v = mainCfg.get(['udpServices', name]);
    return v === undefined || v === null || typeof v != typeof def ? def : v;
};

// A source address that no answer may go to: an answer to a forged
// broadcast or multicast source would reach every host of a network.
UDPLayer.isGroupAddress = function (ip) {
    var m = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(String(ip));
    if (!m) return true;
    var first = Number(m[1]);
    if (first === 0 || first >= 224) return true;
    return String(ip) === UDPLayer.setting('broadcastAddress');
};

// How long one receive of the loop waits (s) before it starts again; a
// send from another thread does not wait for it, and a stop wakes it.
UDPLayer.receiveWait = 0.25;
// File requests: the longest wait for the answer (ms), and the spacing of
// the looks at the pending table, short since the answer of a card on a
// LAN comes within milliseconds and a summary read waits on it.
UDPLayer.fileWait = 20000;
UDPLayer.filePollPause = 10;
// ms a file request waits for its listener to bind the port (start-up).
UDPLayer.bindWait = 2000;
// TFTP: time-out of each receive (s), block size, and the most blocks one
// file may have.
UDPLayer.tftpTimeout = 5;
UDPLayer.tftpBlock = 512;
UDPLayer.tftpMaxBlocks = 128;

UDPLayer.prototype.run = function () {
    if (this.stopped) {
        this.ended = true;
        return;
    }
    this.looping = true;
    this.ended = false;
    try {
        if (this.bind) this.socket.bind(UDPLayer.setting('bindAddress'), this.port);
        this.socket.setTimeout(UDPLayer.receiveWait);
    } catch (e) {
        error(this.name, 'Unable to open UDP port {0}: {1}', this.port, e);
        this.ended = true;
        return;
    }
    this.running = !this.stopped;
    if (this.running) trace(this.name, 'Listening on UDP port {0}', this.port);
    while (this.running) {
        var rec = null;
        try {
            rec = this.socket.recvFrom('*', 0);
        } catch (e) {
            error(this.name, 'Receive: {0}', e);
        }
        if (!this.running) break;
        if (!rec || rec.data === '') {
            System.sleep(10);
            continue;
        }
        if (this.verbose) trace(this.name, 'Receive {0}', rec.data);
        else debug(this.name, 'Receive {0}', rec.data);
        try {
            if (typeof this.callBack == 'function') this.callBack(rec, this);
        } catch (e) {
            error(this.name, 'Datagram from {0}: {1}', rec.ip, e);
        }
    }
    // A stop during the bind: the bind opened the socket again.
    if (this.stopped) this.socket.close();
    this.ended = true;
};

UDPLayer.prototype.stop = function () {
    this.stopped = true;
    this.running = false;
    this.socket.close();
    var transfers = this.transfers.slice();
    for (var i = 0; i < transfers.length; i++) transfers[i].close();
    // A layer without a receive loop has nothing left to end.
    if (!this.looping) this.ended = true;
};

UDPLayer.prototype.send = function (address, port, message) {
    if (address == '*') address = UDPLayer.setting('broadcastAddress');
    if (this.verbose) trace(this.name, 'Send to {0}:{1} {2}', address, port, message);
    return this.socket.sendTo(String(address), port, String(message));
};

// Completes a pending request; a datagram nobody waits for is dropped, and
// so is a second answer to one request.
UDPLayer.prototype.setFile = function (address, file, content) {
    var key = S('{0}/{1}', address, file);
    if (!hasOwn(this.getFileQueue, key) || this.getFileQueue[key] !== '') return false;
    this.getFileQueue[key] = String(content);
    return true;
};

UDPLayer.prototype.waitFile = function (key) {
    // Counted, not timed by the clock, which may be set meanwhile.
    for (var t = 0; this.getFileQueue[key] === '' && !this.stopped && t < UDPLayer.fileWait; t += UDPLayer.filePollPause)
        System.sleep(UDPLayer.filePollPause);
    var data = this.getFileQueue[key];
    delete this.getFileQueue[key];
    return data ? { status: '200', data: data } : { status: '503', data: '' };
};

// True once a listener's port is bound (or the layer binds none), after
// waiting up to bindWait for a loop that is starting.
UDPLayer.prototype.waitListening = function () {
    for (var t = 0; this.bind && !this.running && !this.ended && !this.stopped && t < UDPLayer.bindWait; t += 10)
        System.sleep(10);
    return !this.bind || this.running;
};

UDPLayer.prototype.getFile = function (address, file) {
    address = String(address);
    try {
        if (this.protocol == 'tftp') return this.getTFTPFile(address, String(file));
        if (!this.waitListening()) {
            debug(this.name, "Not listening on UDP port {0}: '{1}' not asked of {2}", this.port, file, address);
            return { status: '503', data: '' };
        }
        var key;
        if (this.protocol == 'telmo') {
            var frame = String(file);
            key = S('{0}/{1}', address, binToNum(frame, 4, 2) + 1);
            this.getFileQueue[key] = '';
            this.send(address, this.port, frame);
        } else {
            key = S('{0}/{1}', address, file);
            this.getFileQueue[key] = '';
            this.send(address, this.port, X('<FILE_REQUEST url="{0}"/>', file));
        }
        return this.waitFile(key);
    } catch (e) {
        error(this.name, "Unable to get '{0}' from {1}: {2}", file, address, e);
        return { status: '503', data: '' };
    }
};

// A TFTP read on a socket of its own (its own transfer identifier). Each
// DATA block is acknowledged with its own number to the port it came from;
// a block shorter than 512 bytes ends the file, which is then handed whole
// to the callback (the TFTP service has one) or returned.
UDPLayer.prototype.getTFTPFile = function (address, file) {
    var socket = new Socket('udp'), blocks = [], next = 1, serverPort = 0;
    this.transfers.push(socket);
    try {
        socket.setTimeout(UDPLayer.tftpTimeout);
        socket.sendTo(address, UDPLayer.setting('tftpPort'), '\x00\x01' + file + '\x00octet\x00');
        for (;;) {
            var rec = socket.recvFrom(address, 0);
            if (!rec || rec.data === '' || this.stopped) return { status: '503', data: '' };
            var data = rec.data;
            if (serverPort && rec.port != serverPort) continue;   // another transfer's packet
            if (data.length < 4 || binToNum(data, 0, 2) != 3) {
                if (data.length >= 4 && binToNum(data, 0, 2) == 5)
                    debug(this.name, "TFTP error from {0}: '{1}'", address, data.substr(4).replace(/\x00.*$/, ''));
                return { status: '503', data: '' };
            }
            serverPort = rec.port;
            var block = binToNum(data, 2, 2);
            socket.sendTo(address, serverPort, '\x00\x04' + data.substr(2, 2));
            if (block != next) continue;                          // a repeat, acknowledged again
            blocks.push(data.substr(4));
            next = (next + 1) & 0xFFFF;
            if (data.length - 4 < UDPLayer.tftpBlock) break;
            if (blocks.length >= UDPLayer.tftpMaxBlocks) return { status: '503', data: '' };
        }
        var content = blocks.join('');
        if (content !== '' && typeof this.callBack == 'function') {
            this.callBack({ data: content, ip: address, port: serverPort }, this);
            return { status: '200', data: '' };
        }
        return content !== '' ? { status: '200', data: content } : { status: '503', data: '' };
    } finally {
        arrayRemove(this.transfers, socket);
        socket.close();
    }
};
