// The discovery, node configuration and meta driver services on a running
// agent (tests/web/agent.sh: loopback ports, no scan or discovery
// protocol on): every operation with no session, a forged token, the
// "user" profile and the "admin" profile; then the download and upload of
// configurations, descriptor ids, masked credentials and virtual power
// sources.
include(envp.KESTUN_TESTS + '/web/client.js');

Agent.create('discovery-services', 1);
File.put(Agent.app + '/modules.cfg', "'MetaDriver': { 'enabled': true },");
File.createPath(Agent.app + '/configs/sim');
File.put(Agent.app + '/configs/sim/probe_1.sim', "sim = { 'UPS.PowerSummary.RemainingCapacity': 87 };");
Agent.restart();

var admin = new Session('admin', 'kamet');
var userAdded = admin.call('user_srv.js', 'addUser', { login: 'operator', password: 'op-pass', profile: 'user' });
var user = new Session('operator', 'op-pass');

var D = 'data', N = 'null', F = 403, T = 'true';
var kProbe = JSON.stringify({ mode: 'FILE', check: 'probe-1', converter: [
    { dstID: 'UPS.PowerSummary.RemainingCapacity', srcID: 'UPS.PowerSummary.RemainingCapacity', read: 'VALUE', active: true }] });
var drivers = admin.call('meta_driver_srv.js', 'loadDriverList', {}).json;
var kCalls = [
    // service, action, fields, [no session, forged token, user, admin]
    ['discovery_srv.js', 'loadRangeScanGrid', {}, [F, F, D, D]],
    ['discovery_srv.js', 'loadAddressScan', {}, [F, F, D, D]],
    ['discovery_srv.js', 'quickScan', {}, [F, F, T, T]],
    ['discovery_srv.js', 'addressScan', { address: '' }, [F, F, T, T]],
    ['discovery_srv.js', 'applyRangeScan', { address: '[]', doScan: 'false' }, [F, F, T, T]],
    ['discovery_srv.js', 'cancelScan', {}, [F, F, T, T]],
    ['discovery_srv.js', 'setVPSProperties', { id: 'VPS-T', mode: 'SEQ', level: '0', list: '' }, [F, F, N, T]],
    ['discovery_srv.js', 'noSuchAction', {}, [F, F, N, N]],
    ['node_config_srv.js', 'loadDescriptors', { nodes: '["SIM0001"]' }, [F, F, D, D]],
    ['node_config_srv.js', 'loadUserConfigs', {}, [F, F, D, D]],
    ['node_config_srv.js', 'saveConfiguration', { configs: '[{"configID":"c1","descriptorID":"d1","objects":{"a":1}}]' },
     [F, F, N, T]],
    ['node_config_srv.js', 'renameConfiguration', { oldName: 'c1', newName: 'c2' }, [F, F, N, T]],
    ['node_config_srv.js', 'pushConfigurationToNodes', { objects: '[]', nodes: '[]', configID: 'c2' }, [F, F, N, T]],
    ['node_config_srv.js', 'removeConfiguration', { configID: 'c2' }, [F, F, N, T]],
    ['meta_driver_srv.js', 'loadData', {}, [F, F, N, D]],
    ['meta_driver_srv.js', 'loadDriverList', {}, [F, F, N, D]],
    ['meta_driver_srv.js', 'saveDriverData', { data: JSON.stringify(drivers) }, [F, F, N, T]],
    ['meta_driver_srv.js', 'converterCheckList', { driver: kProbe }, [F, F, N, D]],
    ['meta_driver_srv.js', 'getDataSource', { driver: kProbe }, [F, F, N, D]]
];

function answerKind(a) {
    if (a.status == 403) return 403;
    if (a.status != 200) return 'status ' + a.status;
    if (a.body === 'null') return N;
    if (a.body === 'true' || a.body === 'false') return a.body;
    return D;
}

test('every operation answers data, null or 403 as the caller allows', function () {
    eq(userAdded.body, 'true', 'the user-profile account was added');
    check(drivers && hasOwn(drivers, 'nut_ups'), 'the shipped descriptors are listed');
    var problems = [];
    kCalls.forEach(function (row) {
        var got = [
            callService(row[0], row[1], row[2]),
            user.call(row[0], row[1], row[2], { token: 'forged' }),
            user.call(row[0], row[1], row[2]),
            admin.call(row[0], row[1], row[2])
        ];
        for (var i = 0; i < 4; i++) {
            var kind = answerKind(got[i]), want = row[3][i];
            if (!(kind === want || (want === D && (kind === 'true' || kind === 'false'))))
                problems.push(S('{0} {1} [{2}]: got {3}, expected {4}', row[0], row[1],
                                ['none', 'forged', 'user', 'admin'][i], kind, want));
        }
    });
    eq(problems, []);
});

test('the descriptor editor checks rules against the device and walks only SNMP agents', function () {
    var checked = admin.call('meta_driver_srv.js', 'converterCheckList', { driver: kProbe }).json;
    eq([checked.length, checked[0].srcValue, checked[0].check], [1, 87, '87 %']);
    eq(admin.call('meta_driver_srv.js', 'getDataSource', { driver: kProbe }).json, []);
    check(/^MetaDriverManager=\{.*\}; getDriverID=function \(name\) \{[\s\S]*\};$/.test(
        admin.call('meta_driver_srv.js', 'loadData', {}).body), 'loadData is script text');
});

test('descriptor ids outside the id character set are refused and written nowhere', function () {
    var data = copy(drivers);
    data['../../configs/config'] = { name: 'x', mode: 'NUT', scanID: 'ups', converter: [] };
    data['My UPS'] = { name: 'x', mode: 'NUT', scanID: 'ups', converter: [] };
    data.my_ups = { name: 'My UPS', mode: 'NUT', scanID: 'myups', converter: [] };
    eq(admin.call('meta_driver_srv.js', 'saveDriverData', { data: JSON.stringify(data) }).body, 'false');
    var list = admin.call('meta_driver_srv.js', 'loadDriverList', {}).json;
    eq([hasOwn(list, 'my_ups'), hasOwn(list, 'My UPS'), hasOwn(list, '../../configs/config')], [true, false, false]);
    check(!!File.status(Agent.app + '/configs/drivers/my_ups.drv'), 'saved');
    check(!File.status(Agent.app + '/configs/config.drv'), 'nothing beside the main settings');
    // The complete list without it: deleted.
    eq(admin.call('meta_driver_srv.js', 'saveDriverData', { data: JSON.stringify(drivers) }).body, 'true');
    check(!File.status(Agent.app + '/configs/drivers/my_ups.drv'), 'deleted');
});

function download(id, cookie, extra) {
    return request('/server/node_config_srv.js?action=downloadConfiguration&configID=' + id + (extra || ''),
                   { cookie: cookie });
}
function configIDs() {
    return Object.keys(admin.call('node_config_srv.js', 'loadUserConfigs', {}).json.configList).sort();
}

test('a download needs a session; deleting needs a form with the token and the write right', function () {
    admin.call('node_config_srv.js', 'saveConfiguration', { configs: '[{"configID":"c3","descriptorID":"d1","objects":{"a":1}}]' });
    eq(download('c3').status, 403, 'no session');
    var got = download('c3', user.id);
    eq([got.status, got.headers['content-type'], got.headers['content-disposition']],
       [200, 'application/force-download', 'attachement; filename="c3.cfg"']);
    check(/configID: "c3"/.test(got.body) || /'configID': "c3"/.test(got.body), got.body.substr(0, 200));
    eq(download('nothing', user.id).body, '', 'no such configuration');
    eq(download('c3', admin.id, '&deleteConfig=1').status, 403, 'a plain GET deletes nothing');
    eq(user.call('node_config_srv.js', 'downloadConfiguration', { configID: 'c3', deleteConfig: '1' }).body, 'null');
    eq(configIDs(), ['c3']);
    got = admin.call('node_config_srv.js', 'downloadConfiguration', { configID: 'c3', deleteConfig: '1' });
    check(/c3/.test(got.body), 'sent before removal');
    eq(configIDs(), []);
});

function upload(session, content) {
    var b = 'XyZzy42';
    var body = ['--' + b, 'Content-Disposition: form-data; name="sessionID"', '', session.id,
                '--' + b, 'Content-Disposition: form-data; name="config"; filename="up.cfg"',
                'Content-Type: application/octet-stream', '', content, '--' + b + '--', ''].join('\r\n');
    return request('/server/node_config_srv.js?action=uploadConfiguration',
                   { body: body, type: 'multipart/form-data; boundary=' + b, cookie: session.id });
}

test('uploaded configurations are data: code in them is refused, not run', function () {
    var bad = upload(admin, '(function () { File.put("pwned", "x"); return { configID: "evil" }; })()');
    eq([bad.status, bad.body], [500, '{failure: true}']);
    check(!File.status(Agent.app + '/pwned'), 'nothing ran');
    eq(upload(user, '{"configID":"u1","objects":{}}').body, 'null', 'the user profile may not upload');
    var good = upload(admin, '{"configID":"u1","descriptorID":"d1","objects":{"b":2}}');
    eq([good.status, good.headers['content-type'], good.body], [200, 'text/html; charset=utf-8', '{success: true}']);
    eq(configIDs(), ['u1']);
});

test('credentials are masked in the discovery answers', function () {
    var grid = admin.call('discovery_srv.js', 'loadRangeScanGrid', {}).json;
    var address = admin.call('discovery_srv.js', 'loadAddressScan', {}).json;
    eq([grid.authent.snmpv1.communityName, address.authent.snmpv1.communityName], ['******', '******']);
    check(admin.call('discovery_srv.js', 'loadRangeScanGrid', {}).body.indexOf('public') < 0, 'no community in the clear');
});

test('saved ranges: a user without "create" scans nothing into the settings', function () {
    var ranges = JSON.stringify([['', '127.0.0.200', '127.0.0.200']]);
    eq(user.call('discovery_srv.js', 'applyRangeScan', { address: ranges, doScan: 'false' }).body, 'true');
    eq(admin.call('discovery_srv.js', 'loadRangeScanGrid', {}).json.ranges, []);
    eq(admin.call('discovery_srv.js', 'applyRangeScan', { address: ranges, doScan: 'false' }).body, 'true');
    var rows = admin.call('discovery_srv.js', 'loadRangeScanGrid', {}).json.ranges;
    eq([rows.length, rows[0][1], rows[0][2]], [1, '127.0.0.200', '127.0.0.200']);
    admin.call('discovery_srv.js', 'applyRangeScan', { rangeToDelete: JSON.stringify([rows[0][0]]) });
    eq(admin.call('discovery_srv.js', 'loadRangeScanGrid', {}).json.ranges, []);
});

test('virtual power sources: a safe id, a known mode and a level below the node count', function () {
    var cases = [
        // fields, answer
        [{ id: '', mode: 'PAR', level: '0', list: '' }, N],
        [{ id: "v'; DROP TABLE nodes; --", mode: 'PAR', level: '0', list: '' }, N],
        [{ id: '../vps', mode: 'PAR', level: '0', list: '' }, N],
        [{ id: 'VPS1', mode: 'XYZ', level: '0', list: '' }, N],
        [{ id: 'VPS1', mode: 'PAR', level: '3', list: 'SIM0001|A2|A3' }, N],
        [{ id: 'VPS1', mode: 'PAR', level: '-1', list: 'SIM0001|A2|A3' }, N],
        [{ id: 'VPS1', mode: 'PAR', level: '2', list: 'SIM0001|A2|A3' }, T]
    ];
    cases.forEach(function (c) {
        eq(admin.call('discovery_srv.js', 'setVPSProperties', c[0]).body, c[1], JSON.stringify(c[0]));
    });
    var data = admin.call('data_srv.js', 'loadNodeData', { nodes: '["VPS1"]' }).json.nodeData.VPS1;
    eq([data['System.Name'], data['System.RedundancyMode'], data['System.RedundancyLevel'], data['System.PowerSource[1]'],
        data['System.PowerSource[3]']], ['VPS1', 'PAR', 2, 'SIM0001', 'A3']);
});

Agent.stop();
done();
