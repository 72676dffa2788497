// The network card driver and the HTTP client against the card simulator:
// signed summaries and their time stamps, access checks, the TCP
// subscription and its alarm chain, the watchdog, and alarms that only
// their source address vouches for.
include(envp.KESTUN_TESTS + '/nmc/common.js');

// Every trace line goes to a file the tests read.
var traceLog = dir + '/trace.log';
traceFile = traceLog;
debugMode = true;
debugVerbose = { nmc: 1 };

function alarmDate(d) {
    return S('{0}/{1}/{2}-{3}:{4}:{5}', d.getFullYear(), pad2(d.getMonth() + 1), pad2(d.getDate()),
             pad2(d.getHours()), pad2(d.getMinutes()), pad2(d.getSeconds()));
}
// An alarm anyone can make: the check code holds no secret.
function forgedAlarm(session, count, object, value) {
    var d = new Date(), t = d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds();
    return S('<ALARM date="{0}" messageID="{1}" sessionID="{2}" messageCount="{3}" object="{4}" value="{5}"/>',
             alarmDate(d), MessageKey.encode(t + session + count), session, count, object, value);
}
function summaryReads() {
    var n = 0, reqs = card({ cmd: 'state' }).requests;
    for (var i = 0; i < reqs.length; i++) if (reqs[i].path == '/upsprop.xml') n++;
    return n;
}

// -------------------------------------------------------------------------
// HTTP client

test('HTTP answers: status, folded and repeated headers, cookies from every Set-Cookie', function () {
    var cases = [
        ['HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody', '200', 'body'],
        ['HTTP/1.1 404 Not Found\r\n\r\n', '404', ''],
        ['garbage', '503', ''],
        ['HTTP/1.0 200 OK\n\nlf only', '200', 'lf only']
    ];
    for (var i = 0; i < cases.length; i++) {
        var a = HTTPClient.parseAnswer(cases[i][0]);
        eq([a.status, a.data], [cases[i][1], cases[i][2]], cases[i][0]);
    }
    var raw = 'HTTP/1.0 200 OK\r\nX-Long: one\r\n\ttwo\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n' +
              'Set-Cookie: old\r\n\r\n';
    var answer = HTTPClient.parseAnswer(raw);
    eq(answer.headers['X-Long'], 'one two');
    eq(answer.headers['Set-Cookie'], ['a=1; Path=/', 'b=2', 'old']);
    var client = new HTTPClient({ host: CARD, cookies: { old: 'x' } });
    client.keepCookies(answer);
    eq(client.cookies, { a: '1', b: '2' });
});

test('HTTP answers are read within a size cap and a time limit', function () {
    var server = new Socket('tcp');
    server.bind('127.0.0.1', 18081);
    var served = 0;
    // Three clients: one gets an endless answer, one a trickle, one a page.
    ThreadPool.run(function () {
        for (var k = 0; k < 3; k++) {
            var c = server.accept();
            c.setTimeout(5);
            c.recv(4096);
            if (k == 0) {
                var block = new Array(8193).join('x');
                c.send('HTTP/1.0 200 OK\r\n\r\n');
                while (c.send(block) >= 0 && served < 2000) served++;
            } else if (k == 1) {
                c.send('HTTP/1.0 200 OK\r\n\r\n');
                for (var j = 0; j < 40 && c.send('.') >= 0; j++) System.sleep(100);
            } else {
                c.send('HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello');
            }
            c.close();
        }
    });
    var big = new HTTPClient({ host: '127.0.0.1', port: 18081, maxSize: 100000 }).get('big');
    eq(big.status, '503', 'endless answer');
    check(/larger than 100000 bytes/.test(big.failure), big.failure);
    var slow = new HTTPClient({ host: '127.0.0.1', port: 18081, timeLimit: 1 }).get('slow');
    eq(slow.status, '503', 'trickled answer');
    check(/within 1 s/.test(slow.failure), slow.failure);
    var ok = new HTTPClient({ host: '127.0.0.1', port: 18081 }).get('page');
    eq([ok.status, ok.data], ['200', 'hello']);
    server.close();
});

test('HTTPS GET with Basic authentication; a pinned fingerprint refuses another certificate', function () {
    var client = new HTTPClient({ host: CARD, mode: 'ssl', login: CARD_LOGIN, password: CARD_PASSWORD,
                                  peerFingerprint: Socket.getCertificateFingerprint(dir + '/cert.pem') });
    eq(client.get('manage.htm').status, '200');
    var last = card({ cmd: 'state' }).requests.pop();
    eq([last.tls, last.auth, last.agent, last.host], [true, CARD_LOGIN + ':' + CARD_PASSWORD, 'Tessily http client', CARD + ':443']);
    var pinned = new HTTPClient({ host: CARD, mode: 'ssl', peerFingerprint: new Array(65).join('a') });
    eq(pinned.get('manage.htm').status, '503');
});

// -------------------------------------------------------------------------
// Product information and summaries

var node = cardNode();

test('product information: UDP unanswered falls back to HTTP; pages, identity, tags, signed summary', function () {
    check(nmc.getProductInfo(node), JSON.stringify(node.data.lastError));
    eq(node.data.comMode, 'TCP');
    eq(node.state.reset, false);
    eq(node.data.checkDataAuthentication, true);
    eq(node.data.getSummary, { url: 'upsprop.xml', security: 'hmac-sha-1' });
    eq(node.status['System.URL'], 'https://127.0.0.2/ups_prop.htm');
    eq([node.status['System.Platform'], node.status['System.CommunicationDescription']], ['nmca', 'Sim Card / EA']);
    var tags = String(node.status['System.Tag']);
    check(/CFG/.test(tags) && /UPG/.test(tags) && /SDN/.test(tags), tags);
    eq(NodeManager.addressList[CARD], CARD);
    // The summary held "R&D": signed on its escaped form, published decoded.
    eq(node.status['UPS.PowerSummary.iProduct'], 'Sim UPS 3000 R&D');
    eq(node.status['UPS.PowerSummary.PresentStatus.ACPresent'], 1);
    eq([node.status['System.RunTimeToShutdown'], node.status['System.PercentLoad'], node.status['System.SerialNumber']],
       [-1, 30, 'AQ1234']);
    eq(node.status['Environment.PresentStatus.CommunicationLost'], 1, 'no sensor on the card');
    eq(node.status['System.LastAcquisition'], undefined);
    nmc.getSummary(node);
    eq(node.data.shutdownCapabilities.loadSegmentList, [1, 2], 'outlet 3 is in ECO mode');
    eq(node.state.subscribe, 1, 'a power source wants a subscription');
});

test('summaries: a tampered page and a clock off by 15 s or more publish nothing; 14 s is accepted', function () {
    var object = 'UPS.PowerSummary.PresentStatus.ACPresent';
    card({ cmd: 'set', objects: { 'UPS.PowerSummary.RemainingCapacity': 80 } });
    card({ cmd: 'fault', tamper: true });
    eq(nmc.getSummary(node), false, 'tampered');
    check(/Bad data authentication/.test(node.data.lastError.error), node.data.lastError.error);
    eq([node.status[object], node.status['UPS.PowerSummary.RemainingCapacity']], [1, 100]);
    card({ cmd: 'fault', tamper: false, skew: 16 });
    eq(nmc.getSummary(node), false, 'skew 16 s');
    check(/Bad summary data timestamp/.test(node.data.lastError.error), node.data.lastError.error);
    eq(node.status['UPS.PowerSummary.RemainingCapacity'], 100);
    card({ cmd: 'fault', skew: 14 });
    eq(nmc.getSummary(node), true, 'skew 14 s');
    eq(node.status['UPS.PowerSummary.RemainingCapacity'], 80);
    // The window follows the card's clock.
    card({ cmd: 'fault', skew: 0 });
    eq(nmc.getSummary(node), true, 'back to 0');
});

test('the full object list publishes nothing that can start a shutdown, nor credentials', function () {
    card({ cmd: 'set', objects: { 'UPS.PowerSummary.PresentStatus.ACPresent': 0, 'UPS.PowerSummary.Voltage': 48 } });
    check(nmc.getObjectList(node));
    eq(node.status['UPS.PowerSummary.Voltage'], 48);
    eq(node.status['UPS.PowerSummary.PresentStatus.ACPresent'], 1);
    eq(node.status['System.Password'], CARD_PASSWORD);
    card({ cmd: 'fault', silent: true });
    card({ cmd: 'set', objects: { 'UPS.PowerSummary.PresentStatus.ACPresent': 1 } });
    card({ cmd: 'fault', silent: false });
});

// -------------------------------------------------------------------------
// Access checks and settings

test('checkAccess: 1 over TLS with the right password, 2 when refused or empty (no request), 0 unanswered', function () {
    eq(nmc.checkAccess(node), 1);
    var last = card({ cmd: 'state' }).requests.pop();
    eq([last.path, last.tls, last.auth], ['/manage.htm', true, CARD_LOGIN + ':' + CARD_PASSWORD]);
    eq(node.status['System.CheckAccess'], 1);
    eq(nmc.checkAccess(node, { login: CARD_LOGIN, password: 'wrong' }), 2);
    card({ cmd: 'clear' });
    eq(nmc.checkAccess(node, { login: CARD_LOGIN, password: '' }), 2);
    eq(nmc.checkAccess(node, { login: '', password: CARD_PASSWORD }), 2);
    eq(card({ cmd: 'state' }).requests.length, 0, 'no request without a password');
    card({ cmd: 'fault', http: false });
    eq(nmc.checkAccess(node), 0);
    var reqs = card({ cmd: 'state' }).requests;
    for (var i = 0; i < reqs.length; i++) check(reqs[i].tls, 'the password stays on TLS: ' + JSON.stringify(reqs[i]));
    card({ cmd: 'fault', http: true });
    eq(nmc.checkAccess(node), 1);
});

test('setObject posts the settings as a multipart file with the credentials', function () {
    check(nmc.setObject(node, [{ name: 'System.ShutdownDuration', value: 180 }, { name: 'System.Location', value: 'R&D <2>' }]));
    var written = card({ cmd: 'state' }).settings.pop();
    eq(written.objects, { 'System.ShutdownDuration': '180', 'System.Location': 'R&D <2>' });
    check(written.document.indexOf('<?xml version="1.0" encoding="UTF-8"?>\n<SET_OBJECT>') === 0, written.document);
    throws(function () {
        var saved = node.status['System.Password'];
        node.status['System.Password'] = 'wrong';
        try { nmc.setObject(node, [{ name: 'System.Contact', value: 'x' }]); } finally { node.status['System.Password'] = saved; }
    }, 'Cannot send set_object file. Status: 401');
});

// -------------------------------------------------------------------------
// Subscription and alarms

test('TCP subscription: the document, the NUL handshake, then alarms update ACPresent between polls', function () {
    subscribed(node);
    var sub = card({ cmd: 'state' }).subscriptions.pop();
    var expected = ['<?xml version="1.0"?>', '<Subscribe>', System.getProductInfo('<Class>{name} v{vMajor}.{vMinor}</Class>'),
                    '<Type>connected socket</Type>', S('<HostName>{0}</HostName>', node.data.clientID),
                    '<XMLClientParameters>', '<ShutdownDuration>150</ShutdownDuration>', '<ShutdownTimer>NONE</ShutdownTimer>',
                    '<AutoConfig>LOCAL</AutoConfig>', '<OutletGroup>1</OutletGroup>', '</XMLClientParameters>',
                    '<Warning></Warning>', '</Subscribe>', ''].join('\n');
    eq(sub.document, expected);
    eq(sub.handshake, S('<Subscription Identification="{0}"></Subscription>', node.data.sessionID));
    var reads = summaryReads();
    card({ cmd: 'set', objects: { 'UPS.PowerSummary.PresentStatus.ACPresent': 0 } });
    check(passes(function () { return node.status['UPS.PowerSummary.PresentStatus.ACPresent'] === 0; }, 3000), 'mains cut seen');
    eq(node.status['System.Status'], 2);
    card({ cmd: 'set', objects: { 'UPS.PowerSummary.PresentStatus.ACPresent': 1 } });
    check(passes(function () { return node.status['UPS.PowerSummary.PresentStatus.ACPresent'] === 1; }, 3000), 'mains back');
    eq(summaryReads(), reads, 'no poll in between');
});

test('the message counter wraps from 255 to 1 on the card and here', function () {
    // The chain rule alone: 255 is followed by 1; 0 restarts with the card's session.
    var chain = { sessionID: 9, messageCount: 255 };
    eq(nmc.checkChain(node, chain, nmc.parseAlarm(forgedAlarm(9, 255))), '');
    nmc.advance(chain);
    eq(chain.messageCount, 1);
    eq(nmc.checkChain(node, chain, nmc.parseAlarm(forgedAlarm(12, 0))), '');
    eq(chain, { sessionID: 12, messageCount: 0 });
    // And live: 300 keep-alive messages, then a change still arrives.
    for (var i = 0; i < 300; i++) card({ cmd: 'beat' });
    card({ cmd: 'set', objects: { 'UPS.PowerSummary.RunTimeToEmpty': 1500 } });
    check(passes(function () { return node.status['UPS.PowerSummary.RunTimeToEmpty'] === 1500; }, 3000), 'alarm after the wrap');
    eq(node.state.subscribe, 2);
    eq(node.data.messageCount, card({ cmd: 'state' }).tcpChain.count);
});

test('a bad count, message ID or session drops the subscription and resets the node', function () {
    var faults = ['badCount', 'badId', 'badSession'];
    for (var i = 0; i < faults.length; i++) {
        subscribed(node);
        var fault = { cmd: 'fault' };
        fault[faults[i]] = true;
        card(fault);
        card({ cmd: 'beat' });
        check(passes(function () { return node.state.reset; }, 3000), faults[i] + ' resets');
        eq([node.state.subscribe == 2, node.alarmConnection], [false, undefined], faults[i]);
    }
    subscribed(node);
});

test('silence past the watchdog drops the subscription, and the subscribe step makes a new one', function () {
    var subs = card({ cmd: 'state' }).subscriptions.length;
    nmc.alarmTimeout = 2;
    card({ cmd: 'fault', silent: true });
    try {
        check(passes(function () { return node.state.subscribe != 2; }, 6000), 'unsubscribed');
        check(/Read alarm timeout: No alarms since/.test(node.data.lastError.error), node.data.lastError.error);
        card({ cmd: 'fault', silent: false });
        NodeManager.addNodeTask({ node: node, actionName: 'subscribe', checker: nmc.checker, delay: 0, interval: 300,
                                  taskID: 'resubscribe' });
        check(passes(function () { return node.state.subscribe == 2; }, 5000), 'subscribed again');
        eq(card({ cmd: 'state' }).subscriptions.length, subs + 1);
    } finally {
        TaskManager.removeTask(node.taskList, 'resubscribe');
        nmc.alarmTimeout = 90;
        card({ cmd: 'fault', silent: false });
    }
});

test('a card closing the alarm connection is noticed and the node subscribes again', function () {
    subscribed(node);
    card({ cmd: 'drop' });
    check(passes(function () { return node.state.subscribe == 1; }, 4000), 'unsubscribed');
    subscribed(node);
});

test('a spoofed UDP alarm changes nothing by itself: no switch, no reset, the signed summary decides', function () {
    subscribed(node);
    var reads = summaryReads(), lastAlarm = node.data.lastAlarmDate, count = node.data.messageCount;
    System.sleep(20);
    // It names the session the card uses, and even a fresh one.
    var spoofs = [forgedAlarm(node.data.sessionID, count, 'UPS.PowerSummary.PresentStatus.ACPresent', 0),
                  forgedAlarm(4242, 1, 'UPS.PowerSummary.PresentStatus.ACPresent', 0),
                  forgedAlarm(4242, 2, 'UPS.PowerSummary.PresentStatus.ACPresent', 0),
                  forgedAlarm(4242, 3, 'UPS.PowerSummary.PresentStatus.ACPresent', 0)];
    for (var i = 0; i < spoofs.length; i++) nmc.setAlarm(node, spoofs[i], 'UDP');
    eq([node.data.comMode, node.state.reset, node.state.subscribe], ['TCP', false, 2]);
    eq([node.data.lastAlarmDate, node.data.messageCount], [lastAlarm, count], 'the TCP chain is untouched');
    check(passes(function () { return summaryReads() > reads; }, 3000), 'a summary read follows');
    eq(node.status['UPS.PowerSummary.PresentStatus.ACPresent'], 1, 'the card says the mains are there');
    eq(summaryReads(), reads + 1, 'one read for the burst');
    // A TCP alarm that fails the chain does not refresh the watchdog either.
    eq(nmc.setAlarm(node, forgedAlarm(node.data.sessionID, count + 7, 'UPS.PowerSummary.PresentStatus.ACPresent', 0), 'TCP'), false);
    eq(node.data.lastAlarmDate, lastAlarm);
    eq(node.status['UPS.PowerSummary.PresentStatus.ACPresent'], 1);
});

test('UDP alarms roll a TCP node back to UDP only while its TCP subscription is down, after several in a chain', function () {
    var fresh = cardNode(true, CARD + '/2');
    check(nmc.getProductInfo(fresh));
    fresh.state.dataValid = true;
    eq(fresh.state.subscribe, 1);
    eq(nmc.setAlarm(fresh, forgedAlarm(77, 1), 'UDP'), false);
    eq(nmc.setAlarm(fresh, forgedAlarm(77, 5), 'UDP'), false, 'out of chain: starts over');
    eq(fresh.data.comMode, 'TCP');
    eq([nmc.setAlarm(fresh, forgedAlarm(78, 1), 'UDP'), nmc.setAlarm(fresh, forgedAlarm(78, 2), 'UDP')], [false, false]);
    eq(nmc.setAlarm(fresh, forgedAlarm(78, 3), 'UDP'), true, 'the third in a chain');
    eq([fresh.data.comMode, fresh.state.reset], ['UDP', true]);
    // Its next product step tries UDP, finds no answer and comes back.
    check(nmc.getProductInfo(fresh));
    eq(fresh.data.comMode, 'TCP');
    NodeManager.deleteNode(CARD + '/2');
});

// -------------------------------------------------------------------------
// UDP mode, through the agent's UDP services

include(Scripts + 'libs/udp_layer.js');
include(Scripts + 'libs/udp_services.js');
UDPLayer.defaults.bindAddress = '127.0.0.1';
UDPLayer.defaults.announce = false;
UDPLayer.defaults.tftpPort = 16969;
UDPLayer.defaults.telmoPort = 16200;
UDPLayer.fileWait = 3000;
UDPServices.launch();
check(waitFor(function () { return NodeManager.notifyService.running && NodeManager.alarmService.running; }, 3000),
      'UDP services running');

test('UDP mode: files over FILE datagrams; a UDP alarm brings a signed summary read, which publishes the cut', function () {
    var u = cardNode(true, CARD + '/udp');
    check(nmc.getProductInfo(u), JSON.stringify(u.data.lastError));
    eq(u.data.comMode, 'UDP');
    check(nmc.getSummary(u) && u.state.dataValid);
    eq(nmc.checkAccess(u), 1);
    nmc.subscribe(u);
    eq(u.state.subscribe, 2, 'the card reports a duration at least ours and alarms came lately');
    card({ cmd: 'udpAlarms', on: true, host: '127.0.0.1', port: UDPLayer.setting('alarmPort') });
    card({ cmd: 'clear' });
    try {
        card({ cmd: 'set', objects: { 'UPS.PowerSummary.PresentStatus.ACPresent': 0 } });
        check(passes(function () { return u.status['UPS.PowerSummary.PresentStatus.ACPresent'] === 0; }, 5000), 'cut seen');
        var asked = JSON.stringify(card({ cmd: 'state' }).requests);
        check(asked.indexOf('<FILE_REQUEST url=\\"upsprop.xml\\"/>') >= 0, 'summary read over UDP: ' + asked);
        card({ cmd: 'set', objects: { 'UPS.PowerSummary.PresentStatus.ACPresent': 1 } });
        check(passes(function () { return u.status['UPS.PowerSummary.PresentStatus.ACPresent'] === 1; }, 5000), 'back');
    } finally {
        card({ cmd: 'udpAlarms', on: false });
    }
    // A card that stops answering FILE requests is read over HTTP.
    card({ cmd: 'fault', udpFile: false });
    try {
        u.state.reset = true;
        check(nmc.getProductInfo(u));
        eq(u.data.comMode, 'TCP');
    } finally {
        card({ cmd: 'fault', udpFile: true });
    }
    NodeManager.deleteNode(CARD + '/udp');
});

// -------------------------------------------------------------------------
// Credentials

test('credentials: clear HTTP noted once per node, the password never in the trace, announced hosts get none', function () {
    card({ cmd: 'fault', clearOnly: true });
    try {
        node.state.reset = true;
        check(nmc.getProductInfo(node));
        eq(node.data.management.security, '');
        eq(nmc.checkAccess(node), 1);
        eq(nmc.checkAccess(node), 1);
        var last = card({ cmd: 'state' }).requests.pop();
        eq([last.tls, last.path], [false, '/manage.htm']);
    } finally {
        card({ cmd: 'fault', clearOnly: false });
    }
    var text = readText(traceLog);
    eq(text.split('credentials go over clear HTTP').length - 1, 1, 'noted once');
    check(text.indexOf('checkAccess manage.htm as admin/********') >= 0, 'masked password shown');
    check(text.indexOf(CARD_PASSWORD) < 0 && text.indexOf(Base64.encode(CARD_LOGIN + ':' + CARD_PASSWORD)) < 0,
          'no password in the trace');
    var authent = { xmlvarn: { username: 'ops', password: 'global' } };
    eq(nmc.discoveryCredentials({ type: 'QUICKSCAN', ip: '10.0.0.9' }, authent), {});
    eq(nmc.discoveryCredentials({ type: 'NODE', ip: '10.0.0.9' }, authent), { 'System.Login': 'ops', 'System.Password': 'global' });
});

test('new shutdown settings reset the node; the same ones change nothing', function () {
    node.state.reset = false;
    eq(nmc.setShutdownConfig(node, { shutdownDuration: 150, loadSegment: 1 }), false);
    eq(node.state.reset, false);
    eq(nmc.setShutdownConfig(node, { shutdownDuration: 200 }), true);
    eq([node.state.reset, node.alarmConnection], [true, undefined]);
});

NodeManager.deleteNode(CARD);
passes(function () { return !node.lock; }, 2000);
for (var name in Servers) Servers[name].stop();
done();
