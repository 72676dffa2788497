// The meta driver on a running agent: NUT UPS and PDU nodes through the NUT
// server, a UPS-MIB node through snmpd, each described by a shipped
// descriptor (agent_test.sh starts the peers).
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/run.js');
System.createThread('run();');

var kUPS = '127.0.0.1/ups', kPDU = '127.0.0.1/pdu', kSNMP = '127.0.0.1';
var kAC = 'UPS.PowerSummary.PresentStatus.ACPresent';

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 50) System.sleep(50);
    return cond();
}
function value(nodeID, object) {
    var node = NodeManager.getById(nodeID);
    return node ? node.status[object] : undefined;
}
waitFor(function () { return NodeManager.taskList.length > 0; }, 10000);
// As discovery creates them: the driver and the enabled protocol.
NodeManager.createNode(kUPS, 'meta', { 'System.Driver': 'nut_ups', 'System.Protocol.Enabled': 'NUT' });
NodeManager.createNode(kPDU, 'meta', { 'System.Driver': 'nut_pdu', 'System.Protocol.Enabled': 'NUT' });
NodeManager.createNode(kSNMP, 'meta', { 'System.Driver': 'snmp_ups_rfc1628', 'System.Protocol.Enabled': 'SNMPv1',
                                        'System.Network.SNMP.CommunityName': 'public' });

test('the NUT UPS publishes its values through the shipped descriptor', function () {
    // The pass's last reader and the identity: a pass is published value by value.
    check(waitFor(function () { return value(kUPS, 'UPS.PowerConverter.Output.Frequency') !== undefined &&
                                       value(kUPS, 'System.SerialNumber') !== undefined; }, 15000), 'values read');
    eq(value(kUPS, 'System.CommunicationDescription'), 'NUT UPS');
    eq(value(kUPS, 'System.Tag').split(',').slice(0, 2), ['DEV', 'UPS']);
    eq(value(kUPS, 'System.Protocol.Used'), 'NUT');
    eq(value(kUPS, 'System.IPAddress'), '127.0.0.1');
    eq(value(kUPS, 'System.PercentLoad'), 35);
    eq(value(kUPS, 'UPS.PowerConverter.Output.Voltage'), 230.1);
    eq(value(kUPS, 'UPS.Flow[4].ConfigApparentPower'), 1500);
    eq(value(kUPS, 'System.SerialNumber'), 'TP0001500');
});

test('the timed mains cut of the sequence gives ACPresent 0 at level 2, then back to 1', function () {
    check(waitFor(function () { return value(kUPS, kAC) === 0; }, 25000), 'on battery');
    eq(value(kUPS, 'UPS.PowerSummary.PresentStatus.Discharging'), 1);
    eq(value(kUPS, 'UPS.PowerSummary.PresentStatus.Charging'), 0);
    eq(value(kUPS, 'System.Status'), 2);
    eq(NodeManager.getById(kUPS).event[kAC].level, 2);
    check(waitFor(function () { return value(kUPS, kAC) === 1; }, 25000), 'mains back');
    eq(value(kUPS, 'UPS.PowerSummary.PresentStatus.Charging'), 1);
    eq(value(kUPS, 'System.Status'), 1);
});

test('the NUT PDU publishes Outlet[1..8], and later passes read exactly 8 indexes', function () {
    var name = function (o, what) { return 'PDU.OutletSystem.Outlet[' + o + '].' + what; };
    check(waitFor(function () { return value(kPDU, name(8, 'ActivePower')) !== undefined &&
                                       value(kPDU, name(8, 'iName')) !== undefined; }, 15000), 'outlets read');
    eq(value(kPDU, 'PDU.OutletSystem.Outlet.Count'), 8);
    eq(value(kPDU, 'PDU.Input[1].Voltage'), 231);
    for (var o = 1; o <= 8; o++) {
        eq(value(kPDU, name(o, 'Current')), o == 3 ? 0 : o * 0.25, 'current ' + o);
        eq(value(kPDU, name(o, 'PresentStatus.SwitchOnOff')), o == 3 ? 0 : 1, 'switched ' + o);
        eq(value(kPDU, name(o, 'PresentStatus.Switchable')), o == 8 ? 0 : 1, 'switchable ' + o);
        eq(value(kPDU, name(o, 'iName')), 'Outlet ' + o);
    }
    eq(value(kPDU, name(9, 'Current')), undefined);
    eq(NodeManager.getById(kPDU).data.objIndexCount['PDU.OutletSystem.Outlet[x].Current'], 8);
    // Outlet 3 switched off is critical.
    eq(value(kPDU, 'System.Status'), 3);
    eq(value(kPDU, 'System.Tag').split(',').slice(0, 2), ['DEV', 'PDU']);
});

test('the UPS-MIB node reads the agent through SNMP v1', function () {
    check(waitFor(function () { return value(kSNMP, 'UPS.PowerSummary.RunTimeToEmpty') !== undefined; }, 15000),
          'values read');
    eq(value(kSNMP, 'UPS.PowerSummary.RunTimeToEmpty'), 25 * 60);
    eq(value(kSNMP, 'UPS.PowerSummary.RemainingCapacity'), 100);
    eq(value(kSNMP, kAC), 1, 'output source normal');
    eq(value(kSNMP, 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit'), 0);
    eq(value(kSNMP, 'System.Protocol.Used'), 'SNMPv1');
    check(waitFor(function () { return value(kSNMP, 'System.Description') === 'Model 1500'; }, 5000), 'model');
});

test('an object the agent lacks is black-listed: asked once per pass, asked again in the next pass', function () {
    var node = NodeManager.getById(kSNMP);
    var desc = copy(node.data.descriptor);
    var missing = '1.3.6.1.2.1.33.1.7.7.0';
    desc.converter = [
        { dstID: 'System.PercentLoad', srcID: missing, read: 'VALUE', active: true },
        { dstID: 'UPS.PowerSummary.Voltage', srcID: missing, read: 'VALUE', active: true },
        { dstID: 'UPS.PowerConverter.Output.Voltage', srcID: missing, read: 'VALUE', active: true },
        { dstID: 'UPS.PowerSummary.RemainingCapacity', srcID: '1.3.6.1.2.1.33.1.2.4.0', read: 'VALUE', active: true },
        { dstID: 'UPS.PowerSummary.RemainingCapacity', srcID: '1.3.6.1.2.1.33.1.2.4.0', read: 'VALUE', active: true }
    ];
    var probe = { nodeID: 'probe', status: node.status, data: { hostName: '127.0.0.1', descriptor: desc,
                  protocolLayer: MetaDriverManager.protocols.SNMP, snmpAuthent: node.data.snmpAuthent } };
    var asked = {};
    var original = Snmp.prototype.getOIDValue;
    Snmp.prototype.getOIDValue = function (oid) {
        if (this === probe.data.snmp) asked[oid] = (asked[oid] || 0) + 1;
        return original.call(this, oid);
    };
    try {
        var objects = ['System.PercentLoad', 'UPS.PowerSummary.Voltage', 'UPS.PowerConverter.Output.Voltage',
                       'UPS.PowerSummary.RemainingCapacity'];
        eq(MetaDriverManager.getStatus(probe, objects), { 'UPS.PowerSummary.RemainingCapacity': 100 });
        eq(asked[missing], 1, 'missing object asked once');
        eq(asked['1.3.6.1.2.1.33.1.2.4.0'], 1, 'a value read once per pass');
        MetaDriverManager.getStatus(probe, objects);
        eq(asked[missing], 2, 'a new pass asks again');
    } finally {
        Snmp.prototype.getOIDValue = original;
    }
});

test('a node whose descriptor is missing or hostile stays in reset with no status', function () {
    NodeManager.createNode('127.0.0.2/x', 'meta', { 'System.Driver': '../../configs/config' });
    check(waitFor(function () { var n = NodeManager.getById('127.0.0.2/x'); return n && n.data && n.data.lastError; }, 5000));
    var n = NodeManager.getById('127.0.0.2/x');
    check(/Invalid meta driver id/.test(n.data.lastError.error), n.data.lastError.error);
    check(n.state.reset, 'still in reset');
    eq(n.status['System.Status'] === 1, false);
});

test('a stopped NUT server loses communication', function () {
    var peer = envp.KESTUN_TESTS + '/peers/nut/nutd.sh';
    System.exec(peer + ' stop ' + envp.KESTUN_NUT_DIR, '.', true, true);
    check(waitFor(function () { return value(kUPS, 'System.CommunicationLost') === 1; }, 20000), 'lost');
    eq(value(kUPS, 'System.Status'), 4);
});

stop();
done();
