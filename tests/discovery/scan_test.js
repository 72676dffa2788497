// Network discovery on a running agent (scan_test.sh made the namespace and
// started snmpd on 192.0.2.1 and the NUT server on 192.0.2.2): range scans,
// known addresses, cancel, progress, broadcasts and quick scans, and the
// credentials each probe may send.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/run.js');

var SNMP = '192.0.2.1', NUT = '192.0.2.2', CARD = '192.0.2.3', AGENT = '192.0.2.100', BCAST = '192.0.2.9';
var RANGE = { from: '192.0.2.1', to: '192.0.2.8' };
var CARD_PASSWORD = 'c&rd<pw>';

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 50) System.sleep(50);
    return cond();
}
function status(nodeID, object) {
    var node = NodeManager.getById(nodeID);
    return node ? node.status[object] : undefined;
}
function scanEvents(since) {
    return NodeManager.eventList.filter(function (e) { return e.id === 'scan' && e.date >= since; })
        .map(function (e) { return e.progress; });
}
function scanDone(ms) {
    return waitFor(function () { return !ScanManager.scanIsRunning && ScanManager.progress === -1; }, ms);
}

// Broadcasts land here; the test answers from a device's address.
var listener = new Socket('udp');
listener.bind(BCAST, 4679);
listener.setTimeout(0.2);
function received(ms) {
    var got = [], end = new Date().getTime() + ms;
    while (new Date().getTime() < end) {
        var rec = listener.recvFrom('*', 0);
        if (rec && rec.data) got.push(rec.data);
    }
    return got;
}
function announce(fromIP, mac) {
    var s = new Socket('udp');
    s.bind(fromIP, 0);
    s.sendTo(AGENT, 4679, '<SCAN macAddress="' + mac + '"/>');
    s.close();
}

// The card simulator, on 192.0.2.3.
var dir = scratchDir('discovery');
Socket.createSSLCertificate({ keyFile: dir + '/key.pem', outputFile: dir + '/cert.pem', CN: CARD });
System.exec(['/usr/bin/python3', envp.KESTUN_TESTS + '/peers/nmc_card.py', '--addr', CARD, '--dir', dir,
             '--cert', dir + '/cert.pem', '--key', dir + '/key.pem', '--password', CARD_PASSWORD,
             '--lifetime', '600'], '.', false);
check(waitFor(function () { return !!File.status(dir + '/ports.json'); }, 15000), 'card simulator started');
var cardControl = new Socket('tcp');
cardControl.setTimeout(10);
cardControl.connect('127.0.0.1', JSON.parse(File.get(dir + '/ports.json')).control);
function cardState() {
    cardControl.send('{"cmd":"state"}\n');
    var text = '';
    while (text.indexOf('\n') < 0) text += cardControl.recv(65536);
    return JSON.parse(text);
}

var started = new Date().getTime();
System.createThread('run();');
check(waitFor(function () { return NodeManager.taskList.length > 0 && !!NodeManager.notifyService; }, 15000), 'agent started');

test('a first start broadcasts nothing and queues no network scan', function () {
    eq(received(2500), []);
    var names = NodeManager.taskList.map(function (t) { return t.name; });
    eq(names.indexOf('Startup Scan Network'), -1, 'no start-up broadcast');
    eq(names.indexOf('Auto notification'), -1, 'no announcement');
    eq([ScanManager.progress, ScanManager.scanListSize, scanEvents(started)], [-1, 0, []]);
    eq(mainCfg.get('scan.firstScan'), false, 'the first start is done');
});

test('a range scan finds the SNMP agent, the NUT devices and the card, with their classes', function () {
    var since = new Date().getTime();
    ScanManager.rangeScan([RANGE], 'tester');
    eq(ScanManager.scanListSize, 8, 'eight addresses queued');
    check(scanDone(30000), 'the scan ended');
    var snmpClass = NodeManager.loadDriver('rfc1628') ? 'rfc1628' : 'meta';
    var nodes = NodeManager.getAllNodeID().sort();
    eq(nodes, [SNMP, NUT + '/pdu', NUT + '/ups', CARD]);
    var classes = nodes.map(function (id) { return NodeManager.getById(id).nodeClass; });
    eq(classes, [snmpClass, 'meta', 'meta', 'nmc']);
    if (snmpClass == 'meta') eq(status(SNMP, 'System.Driver'), 'snmp_ups_rfc1628');
    eq(status(SNMP, 'System.Network.SNMP.CommunityName'), 'public');
    check(/SNMPv1/.test(status(SNMP, 'System.Protocol.Enabled')), 'SNMPv1 enabled');
    eq([status(NUT + '/ups', 'System.Driver'), status(NUT + '/pdu', 'System.Driver'),
        status(NUT + '/pdu', 'System.Protocol.Available')], ['nut_ups', 'nut_pdu', 'NUT']);
    // An administrator's scan: the card gets the global card credentials.
    eq([status(CARD, 'System.Login'), status(CARD, 'System.Password')], ['admin', CARD_PASSWORD]);
    var progress = scanEvents(since);
    eq([progress[0], progress[progress.length - 2], progress[progress.length - 1]], [0, 100, -1], 'progress ' + progress);
    for (var i = 1; i < progress.length - 1; i++) check(progress[i] >= progress[i - 1], 'progress never goes back: ' + progress);
    // The devices become monitored nodes.
    check(waitFor(function () { return status(NUT + '/ups', 'System.SerialNumber') !== undefined; }, 15000), 'NUT UPS read');
});

test('known addresses are skipped and a cancel empties the queue', function () {
    var since = new Date().getTime(), before = NodeManager.getAllNodeID().length;
    ScanManager.setScan({ type: 'RANGE', rangeList: [RANGE] });
    eq(Object.keys(ScanManager.scanList).sort(), ['192.0.2.4', '192.0.2.5', '192.0.2.6', '192.0.2.7', '192.0.2.8']);
    ScanManager.cancelScan();
    check(scanDone(5000), 'the loop ended');
    eq([ScanManager.scanListSize, Object.keys(ScanManager.scanList), ScanManager.receiveScanInterrupted], [0, [], false]);
    eq(scanEvents(since).pop(), -1);
    eq(NodeManager.getAllNodeID().length, before);
});

test('an announcement is scanned only shortly after a broadcast, and without the global credentials', function () {
    NodeManager.deleteNode([CARD, SNMP]);
    cardState();
    // Seventy seconds after the last broadcast, with automatic scans off.
    ScanManager.lastQuickScan = new Date().getTime() - 70000;
    announce(CARD, '00:11:22:33:44:55');
    System.sleep(1500);
    eq([ScanManager.scanListSize, NodeManager.getById(CARD)], [0, undefined], 'ignored');

    ScanManager.setScan({ type: 'BROADCAST' });
    eq(received(1000), ['<SCAN_REQUEST/>']);
    var before = cardState().requests.length;
    announce(CARD, '00:11:22:33:44:55');
    announce(SNMP, '00:11:22:33:44:66');
    check(waitFor(function () { return !!NodeManager.getById(CARD); }, 10000), 'the card found');
    check(scanDone(10000), 'the quick scans ended');
    eq(NodeManager.getById(CARD).nodeClass, 'nmc');
    eq([status(CARD, 'System.MacAddress'), status(CARD, 'System.Login'), status(CARD, 'System.Password')],
       ['00:11:22:33:44:55', undefined, undefined]);
    var sent = cardState().requests.slice(before).filter(function (r) { return r.auth !== null; });
    eq(sent, [], 'no credentials reached the card');
    // SNMP needs a secret: the agent that merely announced itself is not asked.
    eq(NodeManager.getById(SNMP), undefined);
    // An administrator's scan of the same address finds it.
    ScanManager.setScan({ type: 'NODE', ip: SNMP, authent: ScanManager.getGlobalAuthentParameters(false) });
    check(scanDone(10000), 'the node scan ended');
    check(!!NodeManager.getById(SNMP), 'found by a node scan');
});

test('ranges: bounds, invalid ranges, and saved ranges', function () {
    eq(ScanManager.ipv4ToNum('10.0.1.5') - ScanManager.ipv4ToNum('10.0.0.250') + 1, 12);
    eq([ScanManager.numToIpv4(ScanManager.ipv4ToNum('255.0.1.255')), ScanManager.ipv4ToNum('1.2.3.256')],
       ['255.0.1.255', NaN]);
    eq(ScanManager.queueRange({ from: '10.0.1.5', to: '10.0.0.250' }, {}), 0, 'ends before it starts');
    eq(ScanManager.queueRange({ from: '10.0.0.0', to: '10.1.0.0' }, {}), 0, 'more than 65536');
    eq(ScanManager.scanListSize, 0);
    var ids = ScanManager.saveRange([{ from: '192.0.2.1', to: '192.0.2.8' }, ['', '192.0.2.10', '192.0.2.20']]);
    eq(ids.length, 2);
    check(ids[0] !== ids[1], 'unique ids');
    ScanManager.saveRange([[ids[1], '192.0.2.11', '192.0.2.21']]);
    eq(mainCfg.get('scan.range')[ids[1]], { from: '192.0.2.11', to: '192.0.2.21' }, 'updated in place');
    ScanManager.rangeDelete([ids[0]]);
    eq(Object.keys(mainCfg.get('scan.range')), [ids[1]]);
});

test('credentials: masked for display, restored only from the stored ones', function () {
    ScanManager.setGlobalAuthentParameters({ snmpv3: { username: 'ops', securityLevel: 2, authMethod: 'SHA',
        authPassword: 'auth-pass-1', privMethod: 'AES', privPassword: 'priv-pass-1', enabled: false } });
    var shown = ScanManager.getGlobalAuthentParameters(true);
    eq([shown.xmlvarn.password, shown.snmpv1.communityName, shown.snmpv3.authPassword, shown.snmpv3.privPassword],
       ['********', '******', '***********', '***********']);
    check(String(mainCfg.get('snmp.authPassword')).charCodeAt(0) === 1, 'stored encoded');
    // A masked secret sent back leaves the stored one.
    ScanManager.setGlobalAuthentParameters({ snmpv3: { authPassword: '*****', privPassword: 'new-priv' } });
    var clear = ScanManager.getGlobalAuthentParameters(false);
    eq([clear.snmpv3.authPassword, clear.snmpv3.privPassword], ['auth-pass-1', 'new-priv']);
    eq(ScanManager.unobfuscateGlobalAuthenticationParameters(shown).xmlvarn.password, CARD_PASSWORD);
    var own = ScanManager.withoutStoredSecrets({ xmlvarn: shown.xmlvarn, snmpv1: { communityName: 'mine', enabled: true } });
    eq([own.xmlvarn.password, own.snmpv1.communityName], ['', 'mine']);
    // Nothing sent: the global switches, no secret; a masked v3 password drops v3.
    var none = ScanManager.withoutStoredSecrets(null);
    eq([none.xmlvarn.enabled, none.xmlvarn.password, none.snmpv1.enabled, none.snmpv1.communityName], [true, '', true, '']);
    eq(ScanManager.withoutStoredSecrets({ snmpv3: { username: 'ops', authPassword: '****', enabled: true } }).snmpv3.enabled,
       false);
});

done();
