// Meta driver figures: conversions per second for each rule kind, and the
// time of one whole pass over a NUT PDU (connect, LIST VAR, 8 outlets
// converted) when KESTUN_NUT_PORT names a running server.
var Scripts = envp.KESTUN_ROOT + '/scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/core/socket.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'managers/log_manager.js');
include(Scripts + 'libs/nut_client.js');
include(Scripts + 'managers/meta_driver_manager.js');
var M = MetaDriverManager;
var node = { nodeID: 'b', status: {}, data: { hostName: 'h', ipAddress: '127.0.0.1' } };
var rules = [
    ['VALUE', '230.4'], ['VALUE("({value} - 32) * 5 / 9")', 212], ['MULT(0.1)', 499], ['LIST(1:1, 2:1, 3:1, 5:0, 6:1, 7:1)', 5],
    ['LINEAR(0:0, 100:50)', 30], ['STRFIND(OB, 0, 1)', 'OB DISCHRG'], ['BITCHECK(3, 1, 0)', 8], ['STRING("http://{hostName}")']
];
var total = 0, totalMs = 0;
for (var r = 0; r < rules.length; r++) {
    var n = 50000, start = new Date().getTime();
    for (var i = 0; i < n; i++) M.convert(node, rules[r][0], rules[r][1]);
    var ms = Math.max(1, new Date().getTime() - start);
    total += n;
    totalMs += ms;
    System.print(S('convert {0}: {1} /s', rules[r][0], Math.round(n * 1000 / ms)));
}
System.print(S('meta driver conversions (all rules): {0} /s', Math.round(total * 1000 / totalMs)));

if (envp.KESTUN_NUT_PORT) {
    M.folder = envp.KESTUN_ROOT + '/configs/drivers';
    mainCfg = { get: function (p) { return p == 'nut.requestPort' ? Number(envp.KESTUN_NUT_PORT) : undefined; } };
    var desc = M.loadDriver('nut_pdu');
    var pdu = { nodeID: '127.0.0.1/pdu', status: { 'System.Protocol.Enabled': 'NUT' }, event: {},
                data: { hostName: '127.0.0.1', descriptor: desc, protocolLayer: M.protocols.NUT } };
    NodeManager.set = function (n, o, v) { n.status[o] = v; };
    var times = [];
    for (var k = 0; k < 21; k++) {
        var t0 = System.getTickCount ? System.getTickCount() : new Date().getTime();
        var values = M.getObjectList(pdu, 'INFO|ALARM|MEASURE');
        times.push((System.getTickCount ? System.getTickCount() : new Date().getTime()) - t0);
    }
    times.sort(function (a, b) { return a - b; });
    System.print(S('NUT PDU pass ({0} values): median {1} ms, worst {2} ms', Object.keys(values).length,
                   times[10], times[20]));
}
System.exit(0);
