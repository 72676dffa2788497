// On a running agent with a UPS-MIB node on the snmpd peer: time from
// writing a mains cut in the peer's state file to ACPresent 0, 20 times,
// mains restored between runs; first through the status poll, then with it
// off through a trap sent right after the cut.
include('scripts/run.js');
System.createThread('run();');
var kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';
var kCreds = { 'System.Protocol.Enabled': 'SNMPv1', 'System.Network.SNMP.CommunityName': 'public' };
function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 2) System.sleep(2);
    return cond();
}
function ac(id) {
    var node = NodeManager.getById(id);
    return node ? node.status[kAC] : undefined;
}
function mains(on) {
    File.put(envp.KESTUN_UPS_STATE, JSON.stringify({ mains: on }));
}
function sendTrap() {
    System.exec(['/usr/bin/snmptrap', '-v', '2c', '-c', 'public', '-M', '/nonexistent',
                 '127.0.0.1:' + envp.KESTUN_SNMP_TRAP_PORT, '', '.1.3.6.1.2.1.33.2.1'], '.', false, true);
}
function measure(id, mode) {
    NodeManager.createNode(id, 'rfc1628', kCreds);
    if (!waitFor(function () { return ac(id) === 1; }, 30000)) {
        System.print(S('snmp bench: node {0} did not answer', id));
        return;
    }
    var times = [];
    for (var i = 0; i < 20; i++) {
        // A random phase against the status poll.
        System.sleep(200 + Math.floor(Math.random() * 2000));
        var start = new Date().getTime();
        mains(0);
        if (mode == 'trap') sendTrap();
        if (!waitFor(function () { return ac(id) === 0; }, 20000)) break;
        times.push(new Date().getTime() - start);
        mains(1);
        if (mode == 'trap') sendTrap();
        if (!waitFor(function () { return ac(id) === 1; }, 20000)) break;
    }
    times.sort(function (a, b) { return a - b; });
    if (times.length < 20) System.print(S('snmp bench ({0}): only {1} runs completed', mode, times.length));
    else System.print(S('mains cut on the SNMP agent to ACPresent 0, {0}: median {1} ms, worst {2} ms (20 cuts)',
                        mode == 'trap' ? 'through a trap (status poll off)' : 'through the 2 s status poll',
                        (times[9] + times[10]) / 2, times[19]));
    NodeManager.deleteNode(id);
}
if (!waitFor(function () {
    return NodeManager.eventList.some(function (e) { return e.type == 4 && e.id == 'start'; });
}, 10000)) {
    System.print('snmp bench: the agent did not start');
    System.exit(1);
}
mains(1);
measure('127.0.0.1/poll', 'poll');
mainCfg.set('snmp.statusPollingRate', 0);
measure('127.0.0.1/trap', 'trap');
System.exit(0);
