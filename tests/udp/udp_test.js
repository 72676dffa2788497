// The UDP services on loopback: the listeners bind 127.0.0.1 on high ports,
// peers speak from 127.0.0.2 and 127.0.0.3. Time and scan replies, alarms
// by sender address, file requests (datagram and a two-block TFTP read) and
// the stop of every listener.
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/core/socket.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'managers/log_manager.js');
include(Scripts + 'libs/udp_layer.js');
include(Scripts + 'libs/udp_services.js');
include(Scripts + 'libs/xml_proxy.js');

var dir = scratchDir('udp');
DB.file = dir + '/kestun.db';
DB.init();
mainCfg = new Settings(dir + '/config.js', 'scripts/configs/default_cfg.js');
var base = 31000 + (System.getPID() % 8000) * 4;
mainCfg.set('udpServices', { bindAddress: '127.0.0.1', notifyPort: base, alarmPort: base + 1, tftpPort: base + 2,
                             telmoPort: base + 3, broadcastAddress: '127.255.255.255', announce: false });
mainCfg.set('telmo.enabled', false);
Servers = {};

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 10) System.sleep(10);
    return cond();
}
// A peer socket on a loopback address of its own.
function peer(ip, port) {
    var s = new Socket('udp');
    s.bind(ip, port || 0);
    s.setTimeout(3);
    return s;
}

// A managed node whose driver records the alarms it is given.
var alarms = [];
NodeManager.driverList.udpstub = {
    id: 'udpstub', eventList: [], taskList: [],
    init: function (node) {
        node.data = { shutdownDuration: 300, shutdownTimer: 600, shutoffControl: 1, loadSegment: 2, comMode: 'UDP' };
        node.state = { managed: true, subscribe: 2 };
    },
    setAlarm: function (node, message, mode) { alarms.push([node.nodeID, message, mode]); }
};
var card = NodeManager.createNode('card', 'udpstub');
card.driver.init(card);
NodeManager.addressList['127.0.0.2'] = 'card';

UDPServices.launch();
var notify = NodeManager.notifyService;
check(waitFor(function () { return notify.running && NodeManager.alarmService.running; }, 3000), 'listening');

test('a time request is answered to the asking port with the local time, after garbage', function () {
    var p = peer('127.0.0.3');
    p.sendTo('127.0.0.1', base, '<TIME_REQUEST');
    p.sendTo('127.0.0.1', base, '\xFF\x00\x01');
    p.sendTo('127.0.0.1', base, '<TIME_REQUEST/>');
    var rec = p.recvFrom('127.0.0.1', 0);
    var m = /^<TIME date="(\d{4})\/(\d\d)\/(\d\d)-(\d\d):(\d\d):(\d\d)"\/>$/.exec(rec.data);
    check(m, rec.data);
    var when = new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime();
    check(Math.abs(when - new Date().getTime()) < 3000, 'local time ' + rec.data);
    eq(rec.port, base);
    p.close();
});

test('a scan request is answered on the asker\'s notify port, with its node\'s settings or the agent\'s', function () {
    var host = Socket.getHostName(), pr = System.product, os = System.os;
    var v = 'v' + pr.vMajor + '.' + pr.vMinor, name = pr.name + ' ' + v;
    var head = '<SCAN class="APP.' + pr.code + '" name="' + name + '" type="' + os + '" version="' + v + '" ';
    var cases = [
        ['127.0.0.3', 'XML.V4', head + 'protocol="XML.V4" hostName="' + host +
            '" shutdownDuration="120" shutdownTimer="-1" shutoffControl="1" outletGroup="1"/>'],
        ['127.0.0.3', 'XML.V3', head + 'hostName="' + host +
            '" shutdownDuration="120" shutdownTimer="NONE" autoConfig="LOCAL" outletGroup="1"/>'],
        ['127.0.0.2', 'XML.V4', head + 'protocol="XML.V4" hostName="' + host +
            '" shutdownDuration="300" shutdownTimer="600" shutoffControl="1" outletGroup="2"/>']
    ];
    for (var i = 0; i < cases.length; i++) {
        var asker = peer(cases[i][0]), listener = peer(cases[i][0], base);
        asker.sendTo('127.0.0.1', base, '<SCAN_REQUEST protocol="' + cases[i][1] + '"/>');
        eq(listener.recvFrom('127.0.0.1', 0).data, cases[i][2], cases[i][0] + ' ' + cases[i][1]);
        asker.setTimeout(0.3);
        eq(asker.recvFrom('*', 0).data, '', 'nothing to the asking port');
        asker.close();
        listener.close();
    }
});

test('a card\'s scan of its clients is answered, late, only for a node subscribed to it in UDP mode', function () {
    var asker = peer('127.0.0.2'), stranger = peer('127.0.0.3');
    stranger.sendTo('127.0.0.1', base, '<SCAN_CLIENT protocol="XML.V4"/>');
    asker.sendTo('127.0.0.1', base, '<SCAN_CLIENT protocol="XML.V4"/>');
    check(waitFor(function () { return card.taskList.length == 1; }, 2000), 'one answer scheduled');
    check(card.taskList[0].date - new Date().getTime() < UDPServices.scanClientSpread, 'within the spread');
    var reply = '';
    for (var t = 0; t < 60 && reply === ''; t++) {
        NodeManager.runTasks(new Date().getTime());
        asker.setTimeout(0.1);
        reply = asker.recvFrom('127.0.0.1', 0).data;
    }
    eq(reply, XMLProxy.getScanReply('card', 'XML.V4'));
    check(/shutdownDuration="300"/.test(reply), reply);
    stranger.setTimeout(0.2);
    eq(stranger.recvFrom('*', 0).data, '', 'no answer to an unknown card');
    card.data.comMode = 'TCP';
    card.taskList.length = 0;
    asker.sendTo('127.0.0.1', base, '<SCAN_CLIENT protocol="XML.V4"/>');
    System.sleep(300);
    eq(card.taskList.length, 0, 'TCP mode: no answer');
    card.data.comMode = 'UDP';
    asker.close();
    stranger.close();
});

test('no answer goes to a broadcast, multicast or unspecified source', function () {
    var cases = [['127.255.255.255', true], ['255.255.255.255', true], ['224.0.0.1', true], ['239.1.2.3', true],
                 ['0.0.0.0', true], ['', true], ['127.0.0.2', false], ['192.168.1.255', false]];
    for (var i = 0; i < cases.length; i++) eq(UDPLayer.isGroupAddress(cases[i][0]), cases[i][1], cases[i][0]);
});

test('an alarm reaches the node registered at its sender, only while managed', function () {
    var fromCard = peer('127.0.0.2'), fromElsewhere = peer('127.0.0.3');
    fromElsewhere.sendTo('127.0.0.1', base + 1, '<ALARM object="x" value="1"/>');
    fromCard.sendTo('127.0.0.1', base + 1, '<ALARM object="y" value="2"/>');
    check(waitFor(function () { return alarms.length > 0; }, 2000), 'delivered');
    System.sleep(200);
    eq(alarms, [['card', '<ALARM object="y" value="2"/>', 'UDP']]);
    card.state.managed = false;
    fromCard.sendTo('127.0.0.1', base + 1, '<ALARM object="z" value="3"/>');
    System.sleep(400);
    eq(alarms.length, 1, 'unmanaged node');
    card.state.managed = true;
    fromCard.close();
    fromElsewhere.close();
});

test('a FILE datagram completes the pending request once; one nobody asked for is dropped', function () {
    var cardPort = peer('127.0.0.2', base);
    eq(notify.setFile('127.0.0.2', 'x.xml', '<FILE url="x.xml"/>'), false, 'not asked');
    var answered;
    ThreadPool.run(function () {
        var req = cardPort.recvFrom('127.0.0.1', 0);
        answered = req.data;
        cardPort.sendTo('127.0.0.1', base, '<FILE url="summary.xml"><OBJECT name="a">1</OBJECT></FILE>');
        cardPort.sendTo('127.0.0.1', base, '<FILE url="summary.xml"><OBJECT name="a">2</OBJECT></FILE>');
    });
    var got = notify.getFile('127.0.0.2', 'summary.xml');
    eq(answered, '<FILE_REQUEST url="summary.xml"/>');
    eq(got, { status: '200', data: '<FILE url="summary.xml"><OBJECT name="a">1</OBJECT></FILE>' });
    eq(notify.getFileQueue, {}, 'request forgotten');
    cardPort.close();
});

test('a two-block TFTP file arrives whole, each block acknowledged by number to the transfer port', function () {
    var first = '', second = 'end of file \xE9\xFF\x00+';
    for (var i = 0; i < 512; i++) first += String.fromCharCode((i * 7) & 0xFF);
    var server = peer('127.0.0.2', base + 2), log = [];
    ThreadPool.run(function () {
        var rrq = server.recvFrom('*', 0);
        log.push(rrq.data);
        var transfer = peer('127.0.0.2');
        transfer.sendTo(rrq.ip, rrq.port, '\x00\x03\x00\x01' + first);
        log.push(transfer.recvFrom('*', 0).data);
        transfer.sendTo(rrq.ip, rrq.port, '\x00\x03\x00\x02' + second);
        log.push(transfer.recvFrom('*', 0).data);
        transfer.close();
    });
    var got = NodeManager.tftpService.getFile('127.0.0.2', 'info.txt');
    // The service hands the file to its callback (MAC address scan) and
    // answers 200; a layer without callback returns it.
    eq(got.status, '200');
    waitFor(function () { return log.length == 3; }, 2000);
    eq(log, ['\x00\x01info.txt\x00octet\x00', '\x00\x04\x00\x01', '\x00\x04\x00\x02']);
    server.close();
    server = peer('127.0.0.2', base + 2);
    var plain = new UDPLayer({ name: 'tftp', protocol: 'tftp', port: base + 2, bind: false });
    ThreadPool.run(function () {
        var rrq = server.recvFrom('*', 0);
        var transfer = peer('127.0.0.2');
        transfer.sendTo(rrq.ip, rrq.port, '\x00\x03\x00\x01' + first);
        transfer.recvFrom('*', 0);
        // A repeat of block 1 is acknowledged again and not kept twice.
        transfer.sendTo(rrq.ip, rrq.port, '\x00\x03\x00\x01' + first);
        transfer.recvFrom('*', 0);
        transfer.sendTo(rrq.ip, rrq.port, '\x00\x03\x00\x02' + second);
        transfer.recvFrom('*', 0);
        transfer.close();
    });
    got = plain.getFile('127.0.0.2', 'info.txt');
    eq(got.status, '200');
    eq(got.data.length, 512 + second.length);
    check(got.data === first + second, 'content intact');
    server.close();
});

test('a TELMO request is completed by the answer carrying its op code + 1 from that device', function () {
    var telmo = new UDPLayer({ name: 'TELMOService', protocol: 'telmo', port: base + 3, bind: false,
                               callBack: UDPServices.onTelmo });
    ThreadPool.run(function (l) { l.run(); }, telmo);
    var device = peer('127.0.0.2', base + 3), asked;
    ThreadPool.run(function () {
        var req = device.recvFrom('*', 0);
        asked = req.data;
        // Another op code first: it completes nothing.
        device.sendTo(req.ip, req.port, '\x01\x00\x02\x20\x01\x05other');
        device.sendTo(req.ip, req.port, '\x01\x00\x02\x20\x01\x01answer\xFF');
    });
    var got = telmo.getFile('127.0.0.2', '\x01\x00\x02\x20\x01\x00ask');
    eq(asked, '\x01\x00\x02\x20\x01\x00ask');
    eq(got, { status: '200', data: '\x01\x00\x02\x20\x01\x01answer\xFF' });
    telmo.stop();
    check(waitFor(function () { return telmo.ended; }, 2000), 'loop ended');
    device.close();
});

test('a file request made before its listener has bound the port waits for it, and the answer comes back', function () {
    // base + 3 is bound by no service here (the TELMO layer binds none).
    var late = new UDPLayer({ name: 'late', protocol: 'xml', port: base + 3, callBack: UDPServices.onNotify });
    var cardPort = peer('127.0.0.2', base + 3), wait = UDPLayer.fileWait;
    ThreadPool.run(function () {
        var req = cardPort.recvFrom('*', 0);
        cardPort.sendTo(req.ip, req.port, '<FILE url="late.xml">ok</FILE>');
    });
    ThreadPool.run(function (l) { System.sleep(300); l.run(); }, late);
    UDPLayer.fileWait = 2000;
    try {
        eq(late.getFile('127.0.0.2', 'late.xml'), { status: '200', data: '<FILE url="late.xml">ok</FILE>' });
        late.stop();
        check(waitFor(function () { return late.ended; }, 2000), 'loop ended');
        // A listener that never runs: no request, no wait beyond bindWait.
        var never = new UDPLayer({ name: 'never', protocol: 'xml', port: base + 3 }), bindWait = UDPLayer.bindWait;
        UDPLayer.bindWait = 100;
        eq(never.getFile('127.0.0.2', 'late.xml').status, '503');
        UDPLayer.bindWait = bindWait;
        cardPort.setTimeout(0.2);
        eq(cardPort.recvFrom('*', 0).data, '', 'nothing sent');
    } finally {
        UDPLayer.fileWait = wait;
        cardPort.close();
    }
});

test('stop closes every socket and ends every listener', function () {
    eq(Servers.telmoService, undefined, 'no TELMO service while telmo.enabled is false');
    var names = ['notifyService', 'alarmService', 'tftpService'];
    for (var i = 0; i < names.length; i++) Servers[names[i]].stop();
    for (i = 0; i < names.length; i++) check(waitFor(function () { return Servers[names[i]].ended; }, 2000), names[i]);
    // The ports are free again.
    var again = peer('127.0.0.1', base);
    again.close();
    again = peer('127.0.0.1', base + 1);
    again.close();
});

done();
