// The data service on a running agent with two simulated UPSs: masked
// secrets that a masked value sent back leaves unchanged, node lists,
// assets with the over-threshold hysteresis, access settings and exports.
include(envp.KESTUN_TESTS + '/web/client.js');

Agent.create('web-data', 2);
var admin = new Session('admin', 'kamet');

function data(action, fields) {
    var a = admin.call('data_srv.js', action, fields);
    if (a.status != 200) throw new Error(S('{0}: status {1} {2}', action, a.status, a.body));
    return a.json === undefined ? a.body : a.json;
}

function status(nodeID, object) {
    return data('loadNodeData', { nodes: JSON.stringify([nodeID]) }).nodeData[nodeID][object];
}

function save(values) {
    eq(data('saveNodeData', { data: JSON.stringify(values) }), true);
}

// The simulated load (35 %) and the names are published by the first polls.
function ready(id) {
    return status(id, 'System.PercentLoad') !== undefined && status(id, 'System.Name') != id;
}
for (var wait = 0; wait < 100 && !(ready('SIM0001') && ready('SIM0002')); wait++) System.sleep(100);
var names = [status('SIM0001', 'System.Name'), status('SIM0002', 'System.Name')];

test('secrets are sent masked and a masked value sent back changes nothing', function () {
    save({ SIM0001: { 'System.Password': 'abc123', 'System.Login': 'ops', 'System.Network.SNMP.CommunityName': 'priv8' } });
    var all = data('loadNodeData', { nodes: '["SIM0001","NONE"]' }).nodeData;
    eq([all.SIM0001['System.Password'], all.SIM0001['System.Login'], all.SIM0001['System.Network.SNMP.CommunityName']],
       ['******', '***', '*****']);
    eq(all.NONE, {});
    save({ SIM0001: { 'System.Password': '***', 'System.Login': '*' } });
    eq(status('SIM0001', 'System.Password'), '******', 'the six-character password is kept');
    eq(status('SIM0001', 'System.Login'), '***');
    eq(callService('data_srv.js', 'getNodeData', { fieldSet: '["System.Password"]' }).json.data[0],
       { 'System.Password': '******' }, 'the public operation too');
    var csv = admin.call('data_srv.js', 'exportDeviceData', { nodes: '["SIM0001"]', fields: '["nodeID","System.Password"]' });
    eq(csv.body, '"nodeID","System.Password"\r\n"SIM0001","******"\r\n', 'exports too');
});

test('loadNodeList gives one value row per node in the order of objectList', function () {
    var list = data('loadNodeList', { fieldSet: '["nodeID","System.Name","nodeID"]' }).nodeList;
    eq(list, { nodeData: { SIM0001: ['SIM0001', names[0]], SIM0002: ['SIM0002', names[1]] },
               nodeCount: 2, objectList: ['nodeID', 'System.Name'] });
    var filtered = data('loadNodeList', { fieldSet: '["nodeID"]', filter: '[{"object":"nodeID","op":"==","value":"SIM0002"}]' });
    eq(filtered.nodeList.nodeCount, 1);
});

test('assets: over-threshold flag with 3 points of hysteresis, threshold 100 removes it', function () {
    var flag = 'System.Overload[1].PresentStatus.OverThreshold', threshold = 'System.Overload[1].Threshold';
    function asset(value) {
        eq(data('assetNodes', { nodes: '["SIM0002"]', asset: JSON.stringify({ 'System.Overload[1].Threshold': value }) }), true);
        return [status('SIM0002', flag), status('SIM0002', threshold)];
    }
    eq(status('SIM0002', 'System.PercentLoad'), 35);
    eq(asset(33), [1, 33], 'load above the threshold');
    eq(asset(37), [1, 37], 'less than 3 points below: unchanged');
    eq(asset(39), [0, 39], 'more than 3 points below');
    eq(asset(0), [0, 39], 'zero is ignored');
    eq(asset(100), [0, undefined], 'threshold object removed');
});

test('assets: a name is set only for one node, an empty one gives the identifier back', function () {
    data('assetNodes', { nodes: '["SIM0001","SIM0002"]', asset: '{"System.Name":"both","System.UserType":"rack"}' });
    eq([status('SIM0001', 'System.Name'), status('SIM0002', 'System.Name')], names);
    eq([status('SIM0001', 'System.UserType'), status('SIM0002', 'System.UserType')], ['rack', 'rack']);
    data('assetNodes', { nodes: '["SIM0001"]', asset: '{"System.Name":"Server room"}' });
    eq(status('SIM0001', 'System.Name'), 'Server room');
    data('assetNodes', { nodes: '["SIM0001"]', asset: '{"System.Name":""}' });
    eq(status('SIM0001', 'System.Name'), 'SIM0001');
    save({ SIM0001: { 'System.UserType': 'tower' } });
    eq(data('getAssetType', {}), [['tower', 'tower'], ['rack', 'rack']]);
});

test('access settings: shared values, masked secrets kept, protocols enabled', function () {
    save({ SIM0001: { 'System.Protocol.Available': 'XMLVARN,SNMPv1', 'System.Login': 'ops', 'System.Password': 'abc123' },
           SIM0002: { 'System.Protocol.Available': 'XMLVARN', 'System.Login': 'other', 'System.Password': 'abc123' } });
    var access = data('loadAccessData', { nodes: '["SIM0001","SIM0002"]' });
    eq(access.capabilities, { xmlvarn: true, snmpv1: true, snmpv3: false, nut: false });
    eq(access.authent.xmlvarn, { enabled: false, username: '', password: '******' }, 'logins differ');
    eq(data('saveAccessData', { nodes: '["SIM0001","SIM0002"]',
                                authent: '{"xmlvarn":{"enabled":true,"username":"svc","password":"******"},' +
                                         '"snmpv1":{"enabled":false,"communityName":"c0mm"}}' }), true);
    access = data('loadAccessData', { nodes: '["SIM0001","SIM0002"]' });
    eq(access.authent.xmlvarn, { enabled: true, username: '***', password: '******' });
    eq(access.authent.snmpv1.communityName, '****', 'set on the node that has SNMPv1 only');
    eq([status('SIM0001', 'System.Protocol.Enabled'), status('SIM0001', 'System.CheckAccess')], ['XMLVARN', 0]);
});

test('exports: every object without a field list, CSV download or JSON by node', function () {
    var csv = admin.call('data_srv.js', 'exportDeviceData', { filter: '[{"object":"nodeID","op":"==","value":"SIM0002"}]' });
    eq(csv.status, 200);
    eq(csv.headers['content-disposition'], 'attachment; filename="device_data.csv"');
    var header = csv.body.split('\r\n')[0];
    check(header.indexOf('"nodeID","System.Name",') === 0, header);
    check(header.indexOf('"System.PercentLoad"') > 0, 'status objects as columns');
    var json = data('exportDeviceData', { nodes: '["SIM0001","SIM0002"]', fields: '["nodeID","System.UserType","none"]', format: 'json' });
    eq(json, { SIM0001: { nodeID: 'SIM0001', 'System.UserType': 'tower' },
               SIM0002: { nodeID: 'SIM0002', 'System.UserType': 'rack' } });
});

test('deleteNodes removes the nodes', function () {
    eq(data('deleteNodes', { nodes: '["SIM0002"]' }), true);
    eq(callService('data_srv.js', 'getNodeData', {}).json, { data: [{ nodeID: 'SIM0001' }] });
});

Agent.stop();
done();
