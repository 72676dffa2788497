// The UPS-MIB driver on a running agent, against snmpd on loopback serving
// the UPS MIB peer (tests/peers/snmp/ups_mib.py), whose state file the test
// rewrites to cut the mains, raise alarms or switch to three phases. The
// full poll runs every 60 s, so anything seen sooner came through the
// status poll, a trap, or a poll the test ordered.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/run.js');
System.createThread('run();');

var kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';
var kV1 = { 'System.Protocol.Enabled': 'SNMPv1', 'System.Network.SNMP.CommunityName': 'public' };
var kV3 = { 'System.Network.SNMP.UserName': 'shaaes', 'System.Network.SNMP.SecurityLevel': 2,
            'System.Network.SNMP.AuthenticationMethod': 'SHA1',
            'System.Network.SNMP.AuthenticationPassword': 'auth-pass-1',
            'System.Network.SNMP.PrivacyMethod': 'AES', 'System.Network.SNMP.PrivacyPassword': 'priv-pass-1' };

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) System.sleep(20);
    return cond();
}
function merge(a, b) {
    var r = {}, k;
    for (k in a) r[k] = a[k];
    for (k in b || {}) r[k] = b[k];
    return r;
}
// The UPS as the peer shows it; what is not given takes the peer's defaults.
function ups(state) {
    File.put(envp.KESTUN_UPS_STATE, JSON.stringify(state));
}
function value(id, object) {
    var node = NodeManager.getById(id);
    return node ? node.status[object] : undefined;
}
// Runs one step of the node now, under its lock, and waits for its end.
function step(id, action) {
    var task = NodeManager.addNodeTask({ node: NodeManager.getById(id), actionName: action || 'getSummary' });
    check(waitFor(function () { return task.state == 'end'; }, 10000), action + ' ended');
}
// Product information read and the scheduled full poll's first turn over
// (the next one is a polling rate away).
function started(id) {
    return waitFor(function () {
        var node = NodeManager.getById(id);
        if (!node || !node.state || node.state.getProductInfo != 2) return false;
        var polls = node.taskList.filter(function (t) { return t.actionName == 'getSummary' && t.interval; });
        return polls.length == 1 && polls[0].lastExecution > 0 && polls[0].state == 'start' && node.state.getData == 2;
    }, 15000);
}
function entries(mark, id, object) {
    return NodeManager.getEventList(mark - 1).filter(function (e) { return e.nodeID === id && e.object === object; });
}

check(waitFor(function () {
    return NodeManager.eventList.some(function (e) { return e.type == 4 && e.id == 'start'; });
}, 10000), 'node manager started');

var kMain = '127.0.0.1';
ups({});
NodeManager.createNode(kMain, 'rfc1628', kV1);

test('a v1 node reads identity and lines from row 1, minutes as seconds and 499 as 49.9 Hz', function () {
    check(started(kMain), 'product information and first poll');
    var expected = {
        'System.Description': 'Example UPS 3000',
        'System.CommunicationDescription': 'IETF 1628 Mib 2 - SNMP Device',
        'System.IPAddress': '127.0.0.1',
        'System.Contact': 'ops@example.org',
        'System.Location': 'test bench',
        'System.Protocol.Available': 'SNMPv1,SNMPv3',
        'System.Protocol.Used': 'SNMPv1',
        'System.Tag': 'DEV,UPS,MNG',
        'System.Status': 1,
        'UPS.PowerSummary.RunTimeToEmpty': 720,
        'UPS.PowerSummary.RemainingCapacity': 100,
        'UPS.PowerConverter.Input[1].Voltage': 230,
        'UPS.PowerConverter.Input[1].Current': 1.2,
        'UPS.PowerConverter.Input[1].Frequency': 49.9,
        'UPS.PowerConverter.Output.Voltage': 230,
        'UPS.PowerConverter.Output.Current': 1.5,
        'UPS.PowerConverter.Output.Frequency': 50,
        'System.PercentLoad': 20,
        'System.ActivePower': 300,
        'System.ApparentPower': 345,
        'UPS.PowerSummary.PresentStatus.ACPresent': 1,
        'UPS.PowerSummary.PresentStatus.Charging': 1,
        'UPS.PowerSummary.PresentStatus.Discharging': 0,
        'UPS.PowerSummary.PresentStatus.Good': 1,
        'UPS.PowerSummary.PresentStatus.Overload': 0,
        'UPS.PowerSummary.PresentStatus.NeedReplacement': 0,
        'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit': 0,
        'UPS.PowerConverter.Input[2].PresentStatus.Used': 0,
        'System.PresentStatus.CommunicationError': 0,
        'System.CommunicationLost': 0
    };
    for (var object in expected) eq(value(kMain, object), expected[object], object);
    eq(value(kMain, 'UPS.PowerSummary.PercentLoad'), undefined, 'the load is stored as System.PercentLoad only');
    eq(value(kMain, 'UPS.PowerConverter.Output.Phase[1].Voltage'), undefined, 'no phases on a one-line unit');
    eq(NodeManager.addressList['127.0.0.1'], kMain);
});

test('the alarm table drives the alarms, each raised and cleared', function () {
    var flags = ['UPS.PowerSummary.PresentStatus.Overload', 'UPS.PowerSummary.PresentStatus.NeedReplacement',
                 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit',
                 'UPS.PowerConverter.Input[2].PresentStatus.Used', 'System.PresentStatus.CommunicationError'];
    var cases = [
        [{ alarms: ['outputOverload'] }, 'UPS.PowerSummary.PresentStatus.Overload', 1, 3],
        [{ alarms: ['batteryBad'] }, 'UPS.PowerSummary.PresentStatus.NeedReplacement', 1, 3],
        [{ alarms: ['lowBattery'] }, 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', 1, 3],
        // A depleted battery is low even without the alarm.
        [{ batteryStatus: 4 }, 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', 1, 3],
        [{ alarms: ['onBypass'] }, 'UPS.PowerConverter.Input[2].PresentStatus.Used', 1, 2],
        [{ alarms: ['upsOutputOff'] }, 'UPS.PowerSummary.PresentStatus.Good', 0, 3],
        // The agent lost its UPS.
        [{ alarms: ['communicationsLost'] }, 'System.PresentStatus.CommunicationError', 1, 2]
    ];
    for (var i = 0; i < cases.length; i++) {
        var c = cases[i], mark = new Date().getTime();
        ups(c[0]);
        step(kMain);
        eq(value(kMain, c[1]), c[2], JSON.stringify(c[0]) + ' ' + c[1]);
        var raised = entries(mark, kMain, c[1]);
        check(raised.length >= 1 && raised[0].level == c[3], JSON.stringify(c[0]) + ' event ' + JSON.stringify(raised));
        for (var f = 0; f < flags.length; f++)
            if (flags[f] != c[1]) eq(value(kMain, flags[f]), 0, JSON.stringify(c[0]) + ' leaves ' + flags[f]);
        eq(value(kMain, kAC), 1, 'mains stay present');
        mark = new Date().getTime();
        ups({});
        step(kMain);
        eq(value(kMain, c[1]), 1 - c[2], 'cleared ' + c[1]);
        eq(entries(mark, kMain, c[1])[0].level, 1, 'end of alarm ' + c[1]);
    }
    eq(value(kMain, 'System.Status'), 1);
    eq(value(kMain, 'UPS.PowerSummary.PresentStatus.CommunicationLost'), undefined, 'not stored itself');
});

test('without the on-battery alarm or the alarm group, the output source decides', function () {
    var cases = [
        // Battery source, no alarm: on battery, in the same summary.
        [{ mains: 0, onBatteryAlarm: false }, { ACPresent: 0, Discharging: 1, Charging: 0, Good: 1 }, 0],
        [{ mains: 0, alarmGroup: false }, { ACPresent: 0, Discharging: 1, Charging: 0, Good: 1 }, 0],
        [{ alarmGroup: false, outputSource: 2 }, { ACPresent: 1, Good: 0 }, 0],
        [{ alarmGroup: false, outputSource: 4 }, { ACPresent: 1, Good: 1 }, 1],
        [{}, { ACPresent: 1, Discharging: 0, Charging: 1, Good: 1 }, 0]
    ];
    for (var i = 0; i < cases.length; i++) {
        ups(cases[i][0]);
        step(kMain);
        for (var flag in cases[i][1])
            eq(value(kMain, 'UPS.PowerSummary.PresentStatus.' + flag), cases[i][1][flag],
               JSON.stringify(cases[i][0]) + ' ' + flag);
        eq(value(kMain, 'UPS.PowerConverter.Input[2].PresentStatus.Used'), cases[i][2], JSON.stringify(cases[i][0]) + ' bypass');
    }
});

test('a three-phase unit publishes every line; the load is the highest line, the power the sum', function () {
    ups({ phases: 3, inputVoltage: [230, 231, 229], outputLoad: [20, 45, 30], outputPower: [300, 700, 450],
          outputCurrent: [15, 30, 20] });
    step(kMain);
    var expected = {
        'System.PercentLoad': 45,
        'System.ActivePower': 1450,
        'System.ApparentPower': 1495,
        'UPS.PowerConverter.Input[1].Voltage': 230,
        'UPS.PowerConverter.Input[1].Phase[2].Voltage': 231,
        'UPS.PowerConverter.Input[1].Phase[3].Voltage': 229,
        'UPS.PowerConverter.Input[1].Phase[3].Frequency': 49.9,
        'UPS.PowerConverter.Output.Voltage': 230,
        'UPS.PowerConverter.Output.Current': 1.5,
        'UPS.PowerConverter.Output.Phase[2].PercentLoad': 45,
        'UPS.PowerConverter.Output.Phase[2].Current': 3,
        'UPS.PowerConverter.Output.Phase[3].ActivePower': 450
    };
    for (var object in expected) eq(value(kMain, object), expected[object], object);
    ups({});
    step(kMain);
    eq(value(kMain, 'System.PercentLoad'), 20);
});

test('the over-threshold flag rises above the threshold and falls 3 points below it', function () {
    var flag = 'System.Overload[1].PresentStatus.OverThreshold';
    NodeManager.set(kMain, 'System.Overload[1].Threshold', 80);
    var cases = [[81, 1], [78, 1], [76, 0], [79, 0], [81, 1]];
    for (var i = 0; i < cases.length; i++) {
        ups({ outputLoad: cases[i][0] });
        step(kMain);
        eq(value(kMain, 'System.PercentLoad'), cases[i][0]);
        eq(value(kMain, flag), cases[i][1], 'load ' + cases[i][0]);
    }
    ups({});
    step(kMain);
    eq(value(kMain, flag), 0);
});

test('a node without credentials fails its product information', function () {
    var id = '127.0.0.1/none';
    NodeManager.createNode(id, 'rfc1628', { 'System.Protocol.Enabled': '' });
    check(waitFor(function () {
        var node = NodeManager.getById(id);
        return node && node.state && node.state.getProductInfo == 1;
    }, 15000), 'failed');
    eq(NodeManager.getById(id).data.lastError.error, 'Authentication parameter not set.');
    eq(NodeManager.getById(id).state.reset, true);
    NodeManager.deleteNode(id);
});

test('v3 authPriv with SHA and AES is used first; v3 enabled without a user falls back to v1', function () {
    var v3 = '127.0.0.1/v3', fallback = '127.0.0.1/fallback';
    NodeManager.createNode(v3, 'rfc1628', merge(kV3, { 'System.Protocol.Enabled': 'SNMPv1,SNMPv3',
                                                       'System.Network.SNMP.CommunityName': 'public' }));
    NodeManager.createNode(fallback, 'rfc1628', merge(kV1, { 'System.Protocol.Enabled': 'SNMPv1,SNMPv3' }));
    check(started(v3), 'v3 node reads');
    check(started(fallback), 'fallback node reads');
    eq(value(v3, 'System.Protocol.Used'), 'SNMPv3');
    eq(NodeManager.getById(v3).data.snmpAuthent.version, 3);
    eq(value(v3, 'UPS.PowerConverter.Input[1].Frequency'), 49.9);
    eq(value(fallback, 'System.Protocol.Used'), 'SNMPv1');
    eq(value(fallback, 'System.Description'), 'Example UPS 3000');
});

test('a reset drops the cached credentials: new ones take effect only then', function () {
    var id = '127.0.0.1/fallback', node = NodeManager.getById(id);
    NodeManager.set(id, 'System.Network.SNMP.CommunityName', 'wrong');
    step(id);
    eq(node.state.getData, 2, 'the cached community still reads');
    eq(node.data.snmpAuthent.name, 'public');
    NodeManager.resetCommunication(node);
    eq(value(id, 'System.Protocol.Used'), '', 'nothing used after the reset');
    check(waitFor(function () { return node.state.getProductInfo == 1; }, 15000), 'the wrong community fails');
    eq(node.state.reset, true);
    // Now a v3 user: the next product information takes it.
    for (var k in kV3) NodeManager.set(id, k, kV3[k]);
    NodeManager.resetCommunication(node);
    check(waitFor(function () { return node.state.getProductInfo == 2; }, 15000), 'the v3 user reads');
    eq(value(id, 'System.Protocol.Used'), 'SNMPv3');
    NodeManager.deleteNode(id);
});

test('a mains cut is seen by the status poll, long before the full poll', function () {
    var mark = new Date().getTime();
    ups({ mains: 0 });
    check(waitFor(function () { return value(kMain, kAC) === 0; }, 8000), 'ACPresent 0');
    eq(entries(mark, kMain, kAC)[0].level, 2);
    eq(value(kMain, 'UPS.PowerSummary.PresentStatus.Discharging'), 1);
    eq(value(kMain, 'System.Status'), 2);
    // Only the full poll reads the input lines.
    eq(value(kMain, 'UPS.PowerConverter.Input[1].Voltage'), 230, 'the full poll did not run');
    ups({});
    check(waitFor(function () { return value(kMain, kAC) === 1; }, 8000), 'ACPresent 1 again');
    eq(value(kMain, 'System.Status'), 1);
});

test('only SNMP notifications count as traps', function () {
    var cases = [
        // v1 trap: version 0, community "public", Trap-PDU.
        ['\x30\x0f\x02\x01\x00\x04\x06public\xa4\x02\x06\x00', 'v1'],
        ['\x30\x0f\x02\x01\x01\x04\x06public\xa7\x02\x02\x00', 'v2c'],
        ['\x30\x0f\x02\x01\x01\x04\x06public\xa6\x02\x02\x00', 'v2c'],
        ['\x30\x06\x02\x01\x03\x30\x01\x00', 'v3'],
        // A get request, a length past the end, a wrong version, noise.
        ['\x30\x0f\x02\x01\x00\x04\x06public\xa0\x02\x02\x00', null],
        ['\x30\x7f\x02\x01\x00\x04\x06public\xa4\x02\x06\x00', null],
        ['\x30\x0f\x02\x01\x07\x04\x06public\xa4\x02\x06\x00', null],
        ['\x30\x0f\x02\x01\x00\x04\x46public\xa4\x02\x06\x00', null],
        ['GET / HTTP/1.0\r\n\r\n', null],
        ['', null]
    ];
    for (var i = 0; i < cases.length; i++) eq(SnmpTraps.messageVersion(cases[i][0]), cases[i][1], 'case ' + i);
    // A trap from an address of no node goes nowhere.
    var received = SnmpTraps.received;
    eq(SnmpTraps.dispatch('127.0.0.9', cases[0][0]), false);
    eq(SnmpTraps.received, received);
});

test('a trap from the agent polls its status at once; with the status poll off nothing else would', function () {
    NodeManager.deleteNode(kMain);
    NodeManager.deleteNode('127.0.0.1/v3');
    mainCfg.set('snmp.statusPollingRate', 0);
    var id = '127.0.0.1/trap';
    NodeManager.createNode(id, 'rfc1628', kV1);
    check(started(id), 'trap node reads');
    eq(SnmpTraps.port, Number(envp.KESTUN_SNMP_TRAP_PORT));
    ups({ mains: 0 });
    System.sleep(2500);
    eq(value(id, kAC), 1, 'not seen without a trap');
    var received = SnmpTraps.received;
    // upsTrapOnBattery, as a UPS agent sends it.
    var sent = System.exec(['/usr/bin/snmptrap', '-v', '2c', '-c', 'public', '-M', '/nonexistent',
                            '127.0.0.1:' + envp.KESTUN_SNMP_TRAP_PORT, '', '.1.3.6.1.2.1.33.2.1'], '.', true, true);
    check(sent, 'snmptrap ran');
    check(waitFor(function () { return value(id, kAC) === 0; }, 3000), 'ACPresent 0 after the trap');
    eq(SnmpTraps.received, received + 1);
    ups({});
});

test('stopping snmpd loses communication after the grace period', function () {
    var id = '127.0.0.1/trap';
    mainCfg.set('snmp.statusPollingRate', 2000);
    NodeManager.deleteNode(id);
    NodeManager.createNode(kMain, 'rfc1628', kV1);
    check(started(kMain), 'node reads');
    var start = new Date().getTime();
    System.exec(['/bin/sh', envp.KESTUN_SNMPD_PEER, 'stop', envp.KESTUN_SNMPD_DIR], '.', true, true);
    check(waitFor(function () { return value(kMain, 'System.CommunicationLost') === 1; }, 20000), 'lost');
    check(new Date().getTime() - start > 2000, 'not before the grace period');
    eq(value(kMain, 'System.Status'), 4);
    check(NodeManager.getById(kMain).data.lastError, 'the failure is kept');
});

stop();
done();
