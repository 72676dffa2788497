// Figures of the network card driver against the card simulator; run by
// nmc_bench.sh inside its network namespace.
include(envp.KESTUN_TESTS + '/nmc/common.js');
include(Scripts + 'libs/udp_layer.js');
include(Scripts + 'libs/udp_services.js');
UDPLayer.defaults.bindAddress = '127.0.0.1';
UDPLayer.defaults.announce = false;
UDPLayer.defaults.tftpPort = 16969;
UDPLayer.defaults.telmoPort = 16200;
UDPServices.launch();
waitFor(function () { return NodeManager.notifyService.running && NodeManager.alarmService.running; }, 3000);


var AC = 'UPS.PowerSummary.PresentStatus.ACPresent';
function cutTimes(node, runs) {
    var times = [];
    for (var i = 0; i < runs; i++) {
        var t0 = new Date().getTime();
        card({ cmd: 'set', objects: { 'UPS.PowerSummary.PresentStatus.ACPresent': 0 } });
        if (!waitFor(function () { return node.status[AC] === 0; }, 5000)) { times.push(NaN); continue; }
        times.push(new Date().getTime() - t0);
        card({ cmd: 'set', objects: { 'UPS.PowerSummary.PresentStatus.ACPresent': 1 } });
        waitFor(function () { return node.status[AC] === 1; }, 5000);
        System.sleep(50);
    }
    return times;
}
function report(label, times) {
    var sorted = times.slice().sort(function (a, b) { return a - b; });
    System.print(S('{0}: median {1} ms, worst {2} ms of {3}', label, sorted[Math.floor(sorted.length / 2)],
                   sorted[sorted.length - 1], sorted.length));
}

var tcp = cardNode(true, CARD);
NodeManager.set(tcp, 'System.CommunicationMode', 'TCP');
nmc.getProductInfo(tcp);
nmc.getSummary(tcp);
subscribed(tcp);

// From here the scheduler runs on its own thread, as in the agent.
var running = true;
ThreadPool.run(function () {
    while (running) {
        NodeManager.runTasks(new Date().getTime());
        System.sleep(100);
    }
});
report('mains cut to ACPresent 0, TCP alarm channel', cutTimes(tcp, 20));

var t0 = new Date().getTime(), n = 0;
while (new Date().getTime() - t0 < 3000) {
    if (nmc.getSummary(tcp)) n++;
}
System.print(S('signed summaries fetched over HTTP and verified: {0} per second', Math.round(n * 1000 / (new Date().getTime() - t0))));
var page = parseXML(new HTTPClient({ host: CARD }).get('upsprop.xml').data), words = [], objects = page.elements('OBJECT');
for (var i = 0; i < objects.length; i++) words.push(objects[i].attr('name'), nmc.escapeText(objects[i].text()));
t0 = new Date().getTime();
n = 0;
while (new Date().getTime() - t0 < 2000) {
    for (var k = 0; k < 100; k++) nmc.sign(tcp, words.join('|'));
    n += 100;
}
System.print(S('summary signature checks alone ({0} objects): {1} per second', objects.length,
               Math.round(n * 1000 / (new Date().getTime() - t0))));
NodeManager.deleteNode(CARD);
System.sleep(500);

var udp = cardNode(true, CARD + '/udp');
nmc.getProductInfo(udp);
nmc.getSummary(udp);
nmc.checkAccess(udp);
nmc.subscribe(udp);
card({ cmd: 'udpAlarms', on: true, host: '127.0.0.1', port: UDPLayer.setting('alarmPort') });
report('mains cut to ACPresent 0, UDP alarm then signed summary', cutTimes(udp, 20));
running = false;
for (var name in Servers) Servers[name].stop();
System.exit(0);
