// Socket module against real peers on loopback: a second script thread is
// the other end of every connection.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/socket.js');

var NetT = { jobs: {} };

// Runs source text on a new script thread; join() waits for it and rethrows.
function spawn(name, body) {
    NetT.jobs[name] = { done: false, err: null };
    System.createThread('try {' + body + '} catch (e) { NetT.jobs["' + name +
        '"].err = String(e && e.message !== undefined ? e.message : e); }' +
        ' NetT.jobs["' + name + '"].done = true;');
}
function join(name) {
    // A guard against a hang, not a time measurement.
    for (var i = 0; i < 6000 && !NetT.jobs[name].done; i++) System.sleep(10);
    check(NetT.jobs[name].done, name + ' finished');
    if (NetT.jobs[name].err) fail(name + ': ' + NetT.jobs[name].err);
}

function listenOn(sock, address) {
    for (var i = 0; i < 50; i++) {
        var port = 20000 + Math.floor(Math.random() * 40000);
        try { sock.bind(address || '127.0.0.1', port); return port; } catch (e) {}
    }
    fail('no free port');
}

function allBytes() {
    var a = [];
    for (var i = 0; i < 256; i++) a.push(String.fromCharCode(i));
    return a.join('');
}

// Server side of the echo tests: one connection, echo until the peer closes.
function echoOnce(listener) {
    var c = listener.accept();
    c.setTimeout(20);
    var s;
    while ((s = c.recv()) !== '') c.send(s);
    c.close();
}

function sendBlock(listener, text) {
    var c = listener.accept();
    c.send(text);
    c.close();
}

test('tcp echo between two threads, all byte values', function () {
    var l = new Socket('tcp');
    var port = listenOn(l);
    NetT.l = l;
    spawn('echo', 'echoOnce(NetT.l)');
    var c = new Socket('tcp');
    c.setTimeout(20);
    eq(c.connect('127.0.0.1', port), true, 'connect');
    var data = allBytes() + allBytes();
    eq(c.send(data), data.length, 'send count');
    var got = '';
    while (got.length < data.length) {
        var s = c.recv();
        if (s === '') break;
        got += s;
    }
    eq(got, data, 'echoed bytes');
    c.close();
    join('echo');
    l.close();
});

test('accepted socket has ip and a distinct peer', function () {
    var l = new Socket('tcp');
    var port = listenOn(l);
    var a = new Socket('tcp'), b = new Socket('tcp');
    a.connect('127.0.0.1', port);
    b.connect('127.0.0.1', port);
    var ca = l.accept(), cb = l.accept();
    eq(ca.ip, '127.0.0.1', 'ip');
    check(ca.peer && cb.peer && ca.peer !== cb.peer, 'peer keys differ: ' + ca.peer + ' ' + cb.peer);
    check(ca instanceof Socket, 'accepted is a Socket');
    a.close(); b.close(); ca.close(); cb.close(); l.close();
});

test('recv(count) gives at most count; 10000 one-byte reads keep every byte', function () {
    var l = new Socket('tcp');
    var port = listenOn(l);
    var text = [];
    for (var i = 0; i < 10000; i++) text.push(String.fromCharCode(i % 251));
    NetT.l = l;
    NetT.text = text.join('');
    spawn('block', 'sendBlock(NetT.l, NetT.text)');
    var c = new Socket('tcp');
    c.setTimeout(20);
    c.connect('127.0.0.1', port);
    var first = c.recv(30);
    check(first.length >= 1 && first.length <= 30, 'recv(30) length ' + first.length);
    eq(first, NetT.text.substring(0, first.length), 'first bytes');
    var n = first.length, bad = -1;
    while (n < 10000) {
        var s = c.recv(1);
        if (s.length !== 1) break;
        if (bad < 0 && s.charCodeAt(0) !== n % 251) bad = n;
        n++;
    }
    eq(n, 10000, 'bytes read one at a time');
    eq(bad, -1, 'first wrong byte');
    eq(c.recv(1), '', 'end of stream after the peer closed');
    eq(c.recv(0), '', 'recv(0)');
    join('block');
    c.close();
    l.close();
});

test('recv gives empty text at time-out; closed socket recv/send', function () {
    var l = new Socket('tcp');
    var port = listenOn(l);
    var c = new Socket('tcp');
    c.setTimeout(1);
    c.connect('127.0.0.1', port);
    var srv = l.accept();
    eq(c.recv(), '', 'silent peer');
    srv.send('late');
    eq(c.recv(4), 'late', 'data after a time-out');
    c.close();
    eq(c.recv(), '', 'recv after close');
    eq(c.send('x'), -1, 'send after close');
    srv.close();
    l.close();
});

test('bind on a busy port throws, for tcp and udp', function () {
    var l = new Socket('tcp');
    var port = listenOn(l, '*');
    throws(function () { new Socket('tcp').bind('*', port); }, 'Unable to bind port ' + port);
    throws(function () { new Socket('ssl').bind('*', port); }, 'Unable to bind port');
    l.close();
    var u = new Socket('udp');
    var uport = listenOn(u);
    throws(function () { new Socket('udp').bind('127.0.0.1', uport); }, 'Unable to bind port');
    u.close();
    // The port is free again once closed.
    var again = new Socket('tcp');
    eq(again.bind('*', port), true, 'rebind after close');
    again.close();
});

test('close from another thread ends a blocked accept, which then throws', function () {
    var l = new Socket('tcp');
    listenOn(l);
    NetT.l = l;
    NetT.acceptOutcome = null;
    spawn('acceptor', 'try { NetT.l.accept(); NetT.acceptOutcome = "returned"; }' +
                      ' catch (e) { NetT.acceptOutcome = "threw " + e.message; }');
    System.sleep(200);
    l.close();
    join('acceptor');
    check(/^threw/.test(NetT.acceptOutcome), 'accept outcome: ' + NetT.acceptOutcome);
    throws(function () { l.accept(); }, 'closed', 'accept on a closed listener');
});

test('close from another thread ends a blocked recvFrom', function () {
    var u = new Socket('udp');
    u.setTimeout(0);            // no time-out: only close can end it
    listenOn(u);
    NetT.u = u;
    NetT.rec = null;
    spawn('receiver', 'NetT.rec = NetT.u.recvFrom("*", 0)');
    System.sleep(200);
    u.close();
    join('receiver');
    eq(NetT.rec.data, '', 'data of the interrupted receive');
});

test('udp echo; recvFrom on an unbound socket listens where sendTo sent from', function () {
    var srv = new Socket('udp');
    srv.setTimeout(20);
    var port = listenOn(srv);
    NetT.srv = srv;
    NetT.port = port;
    spawn('udpecho', 'var r = NetT.srv.recvFrom("*", NetT.port);' +
                     'NetT.srv.sendTo(r.ip, r.port, "re:" + r.data);');
    var c = new Socket('udp');
    c.setTimeout(20);
    var payload = '\x00\x01' + allBytes();
    eq(c.sendTo('127.0.0.1', port, payload), payload.length, 'sendTo count');
    var r = c.recvFrom('*', 0);
    eq(r.data, 're:' + payload, 'echoed datagram');
    eq(r.ip, '127.0.0.1', 'sender ip');
    eq(r.port, port, 'sender port');
    join('udpecho');
    c.close();
    srv.close();
});

test('a send on a udp socket goes while another thread waits to receive on it, and the answer comes to that receive', function () {
    var listener = new Socket('udp');
    listener.setTimeout(30);
    listenOn(listener);
    var peer = new Socket('udp');
    peer.setTimeout(10);
    var peerPort = listenOn(peer);
    NetT.listener = listener;
    NetT.rec = null;
    spawn('listener', 'NetT.rec = NetT.listener.recvFrom("*", 0)');
    System.sleep(200);
    // Held up by the receive, the request would wait its 30 s out.
    listener.sendTo('127.0.0.1', peerPort, 'request');
    var req = peer.recvFrom('*', 0);
    eq(req.data, 'request');
    peer.sendTo(req.ip, req.port, 'answer');
    join('listener');
    eq(NetT.rec.data, 'answer');
    peer.close();
    listener.close();
});

test('recvFrom: empty data at time-out, other senders filtered out', function () {
    var u = new Socket('udp');
    u.setTimeout(1);
    var port = listenOn(u);
    var r = u.recvFrom('*', port);
    eq(r.data, '', 'nothing arrived');
    var other = new Socket('udp');
    other.sendTo('127.0.0.1', port, 'from 127.0.0.1');
    eq(u.recvFrom('127.0.0.2', port).data, '', 'a datagram from another address is not taken');
    other.sendTo('127.0.0.1', port, 'again');
    eq(u.recvFrom('127.0.0.1', port).data, 'again', 'matching sender');
    other.close();
    u.close();
});

test('host names and addresses', function () {
    var bad = Socket.getHostInfos('no-such-host.invalid');
    check(!bad.ip, 'unresolvable name gives no ip: ' + bad.ip);
    eq(Socket.getHostInfos('127.0.0.1').ip, '127.0.0.1', 'address stays');
    eq(Socket.getHostInfos('localhost').ip, '127.0.0.1', 'localhost');
    eq(typeof Socket.hostName, 'string', 'loader stored the host name');
    eq(Socket.hostName, Socket.getHostName(), 'host name');
    check(/^\d+\.\d+\.\d+\.\d+$/.test(Socket.getLocalAddress()), 'local address ' + Socket.getLocalAddress());
    throws(function () { new Socket('tcp').connect('no-such-host.invalid', 80); }, 'Unable to connect');
});

test('connect to a closed port throws; bad mode and missing arguments', function () {
    var l = new Socket('tcp');
    var port = listenOn(l);
    l.close();
    var c = new Socket('tcp');
    c.setTimeout(5);
    throws(function () { c.connect('127.0.0.1', port); }, 'Unable to connect to 127.0.0.1:' + port);
    eq(c.recv(), '', 'recv after a failed connect');
    throws(function () { new Socket('raw'); }, 'unknown mode');
    throws(function () { c.connect('127.0.0.1'); }, 'Native function format error');
    throws(function () { new Socket('tcp').sendTo('127.0.0.1', 9, 'x'); }, 'udp');
});

test('loader is harmless when included twice', function () {
    var before = Socket;
    include(envp.KESTUN_TESTS + '/../scripts/libs/core/socket.js');
    check(Socket === before, 'same class');
});

// ---- TLS ----

var tlsDir = scratchDir('tls');
var tlsPass = 'testpw';
function makeCert(name, cn) {
    return Socket.createSSLCertificate({
        keyFile: tlsDir + '/' + name + '.key', password: tlsPass,
        outputFile: tlsDir + '/' + name + '.pem', CN: cn, O: 'Maker', OU: 'Maker Certificate Autority',
        serial: 42, notBefore: 0, notAfter: 3600
    });
}

function tlsServer(certName) {
    var l = new Socket('ssl');
    l.cert = tlsDir + '/' + certName + '.pem';
    l.key = tlsDir + '/' + certName + '.key';
    l.keyPassword = tlsPass;
    return l;
}

// One TLS connection: echo what arrives, the handshake runs on this thread.
function tlsEchoOnce(listener) {
    var c = listener.accept();
    c.setTimeout(20);
    var s;
    while ((s = c.recv()) !== '') c.send(s);
    c.close();
}

test('tls server and client with a made certificate, pinned and unpinned', function () {
    var pem = makeCert('srv', 'localhost');
    check(pem.indexOf('-----BEGIN CERTIFICATE-----') === 0, 'certificate text returned');
    makeCert('other', 'localhost');
    var l = tlsServer('srv');
    var port = listenOn(l);
    NetT.tl = l;
    var pin = Socket.getCertificateFingerprint(tlsDir + '/srv.pem');
    eq(pin.length, 64, 'fingerprint length');
    var cases = [
        { what: 'no check', props: {}, ok: true },
        { what: 'right pin', props: { peerFingerprint: pin.replace(/(..)(?!$)/g, '$1:').toUpperCase() }, ok: true },
        { what: 'wrong pin', props: { peerFingerprint: Socket.getCertificateFingerprint(tlsDir + '/other.pem') }, ok: false, msg: 'fingerprint' },
        { what: 'own CA file, matching name', props: { caFile: tlsDir + '/srv.pem' }, host: 'localhost', ok: true },
        { what: 'other CA file', props: { caFile: tlsDir + '/other.pem' }, host: 'localhost', ok: false, msg: 'certificate' },
        { what: 'own CA file, other name', props: { caFile: tlsDir + '/srv.pem' }, host: '127.0.0.1', ok: false, msg: 'certificate' }
    ];
    for (var i = 0; i < cases.length; i++) {
        var k = cases[i];
        spawn('tls' + i, 'tlsEchoOnce(NetT.tl)');
        var c = new Socket('ssl');
        c.setTimeout(20);
        for (var p in k.props) c[p] = k.props[p];
        var err = null;
        try { c.connect(k.host || '127.0.0.1', port); } catch (e) { err = e.message; }
        if (k.ok) {
            eq(err, null, k.what + ': connect');
            var msg = 'hello ' + allBytes();
            eq(c.send(msg), msg.length, k.what + ': send');
            var got = '';
            while (got.length < msg.length) { var s = c.recv(); if (s === '') break; got += s; }
            eq(got, msg, k.what + ': echo');
        } else {
            check(err && err.indexOf(k.msg) >= 0, k.what + ': refused, got ' + err);
            eq(c.send('x'), -1, k.what + ': nothing sent on a refused connection');
        }
        c.close();
        join('tls' + i);
    }
    l.close();
    var bad = new Socket('ssl');
    bad.peerFingerprint = 'zz';
    throws(function () { bad.connect('127.0.0.1', port); }, 'SHA-256', 'malformed pin');
});

test('tls bind refuses a wrong pass phrase or missing files', function () {
    var l = tlsServer('srv');
    l.keyPassword = 'wrong!';
    throws(function () { l.bind('127.0.0.1', 0); }, 'pass phrase');
    var m = new Socket('ssl');
    throws(function () { m.bind('127.0.0.1', 0); }, 'cert and key');
});

test('a plain client on a tls server does not stall it', function () {
    var l = tlsServer('srv');
    var port = listenOn(l);
    var plain = new Socket('tcp');
    plain.connect('127.0.0.1', port);
    var conn = l.accept();
    conn.setTimeout(5);
    plain.send('GET / HTTP/1.0\r\n\r\n');
    eq(conn.recv(), '', 'handshake fails, recv gives empty text');
    plain.close(); conn.close(); l.close();
});

done();
