// The proxy without a running agent: the switch-off delay per segment, the
// masks, the signed object list, the handshake's numbers, and the writes
// refused while the key is the default one.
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
include(Scripts + 'managers/config_manager.js');
include(Scripts + 'managers/view_manager.js');
include(Scripts + 'managers/shutdown_manager.js');
include(Scripts + 'libs/xml_proxy.js');

var dir = scratchDir('proxy');
DB.file = dir + '/kestun.db';
DB.init();
mainCfg = new Settings(dir + '/config.js', 'scripts/configs/default_cfg.js');
ViewManager.userList.admin = { password: 'adminpw', profile: 'admin' };

function now() { return Math.floor(new Date().getTime() / 1000); }
function client(id, segment, duration, estimate) {
    var node = NodeManager.createNode(id, 'none');
    if (estimate !== undefined) node.status['System.EstimatedRunTimeToShutdownDate'] = estimate;
    return { nodeID: id, loadSegment: segment, shutdownDuration: duration, shutoffControl: 1,
             connection: { close: function () {} } };
}

test('the time until a segment may be cut: the example, the clamp and no date', function () {
    mainCfg.set('shutdownSettings.loadSegment', 1);
    mainCfg.set('shutdownSettings.shutdownDuration', 120);
    ShutdownManager.shutdownState = { shutdownDate: now() + 60 };
    XMLProxy.clientList = {};
    XMLProxy.addClient(client('c2', 2, 300, now() + 30));
    var cases = [[1, 330], [2, 330], [3, -1]];
    for (var i = 0; i < cases.length; i++) {
        var got = XMLProxy.computeLoadSegmentRunTimeToShutoff(undefined, cases[i][0]);
        check(Math.abs(got - cases[i][1]) <= 1, 'segment ' + cases[i][0] + ': ' + got);
    }
    // A client estimated after the agent is shut down no later than it.
    XMLProxy.addClient(client('c3', 3, 10, now() + 5000));
    check(Math.abs(XMLProxy.computeLoadSegmentRunTimeToShutoff(undefined, 3) - 70) <= 1, 'capped by the agent');
    // Far dates stay within the device's register; past ones give 0.
    XMLProxy.addClient(client('c3', 3, 9999999, now() + 30));
    eq(XMLProxy.computeLoadSegmentRunTimeToShutoff(undefined, 3), 65535);
    ShutdownManager.shutdownState = { shutdownDate: now() - 1000 };
    XMLProxy.clientList = {};
    eq(XMLProxy.computeLoadSegmentRunTimeToShutoff(undefined, 1), 0);
    mainCfg.set('shutdownSettings.shutdownDuration', 'abc');
    eq(XMLProxy.computeLoadSegmentRunTimeToShutoff(undefined, 1), -1, 'a duration that is no number');
    ShutdownManager.shutdownState = undefined;
    mainCfg.set('shutdownSettings.shutdownDuration', 120);
    XMLProxy.takeClients();
});

test('credentials are served as asterisks of their length; other values unchanged', function () {
    var cases = [['System.Password', 'abcd', '****'], ['System.AccessPassword', 'secret1', '*******'],
                 ['System.Login', 'root', '****'], ['System.Network.SNMP.CommunityName', 'public', '******'],
                 ['System.Network.SNMP.PrivacyPassword', '', ''], ['System.Description', 'R&D', 'R&D'],
                 ['UPS.PowerSummary.RunTimeToEmpty', 1200, 1200]];
    for (var i = 0; i < cases.length; i++) eq(XMLProxy.passwordFilter(cases[i][0], cases[i][1]), cases[i][2], cases[i][0]);
});

test('an object list escapes its values and signs the escaped text', function () {
    var text = XMLProxy.getXMLObjectList('SUMMARY', [['System.Location', 'R&D <"lab">'], ['System.Contact', undefined]]);
    var lines = text.split('\n');
    eq(lines[1], '<OBJECT name="System.Location">R&amp;D &lt;"lab"&gt;</OBJECT>');
    eq(lines[2], '<OBJECT name="System.Contact"></OBJECT>');
    var root = parseXML(text);
    eq(root.elements('OBJECT')[0].text(), 'R&D <"lab">');
    eq(root.attr('authentication'), HMAC.encode('adminpw', 'System.Location|R&amp;D &lt;"lab"&gt;|System.Contact|'));
    mainCfg.set('xmlProxy.key', 'own key');
    eq(parseXML(XMLProxy.getXMLObjectList('X', [['a', 1]])).attr('authentication'), HMAC.encode('own key', 'a|1'));
    mainCfg.set('xmlProxy.key', '');
    ViewManager.userList.admin.password = '';
    eq(XMLProxy.getXMLObjectList('X', [['a', 1]]).split('\n')[0], '<X authentication="">', 'no key, no code');
    ViewManager.userList.admin.password = 'adminpw';
});

test('handshake numbers: whole numbers in range, an empty one counts as 0', function () {
    var cases = [[['120', '-1', '1', '2'], { shutdownDuration: 120, shutdownTimer: -1, shutoffControl: 1, loadSegment: 2 }],
                 [['', '', '', '1'], { shutdownDuration: 0, shutdownTimer: 0, shutoffControl: 0, loadSegment: 1 }],
                 [['120', '-1', '1', ''], undefined], [['1e3', '-1', '1', '1'], undefined],
                 [['120.5', '-1', '1', '1'], undefined], [['NaN', '-1', '1', '1'], undefined],
                 [['10000', '-1', '1', '1'], undefined], [['120', '-2', '1', '1'], undefined],
                 [['120', '-1', '2', '1'], undefined], [['120', '-1', '1', '4'], undefined]];
    for (var i = 0; i < cases.length; i++) {
        var n = cases[i][0];
        var root = parseXML(S('<C><SHUTDOWN_DURATION>{0}</SHUTDOWN_DURATION><SHUTDOWN_TIMER>{1}</SHUTDOWN_TIMER>' +
                              '<SHUTOFF_CONTROL>{2}</SHUTOFF_CONTROL><OUTLET_GROUP>{3}</OUTLET_GROUP></C>', n[0], n[1], n[2], n[3]));
        eq(XMLProxy.handshakeValues(root), cases[i][1], n.join(','));
    }
});

test('set_object and upgrade are refused while the key is the admin password; seeds are single use', function () {
    function request(op, inner) {
        var seed = XMLProxy.newSeed();
        var body = S('<R seed="{0}" authentication="{1}"{2}</R>', seed, HMAC.encode(XMLProxy.key(), seed), inner);
        var response = { header: {} };
        XMLProxy.answer({ get: { 'do': op, endpoint: 'MASTER' }, content: body, ip: '127.0.0.9' }, response);
        return [response.content, body];
    }
    mainCfg.set('sysInfo.location', 'hall');
    eq(request('set_object', '><OBJECT name="System.Location">roof</OBJECT>')[0], "<SET_OBJECT result='NOK'/>");
    eq(mainCfg.get('sysInfo.location'), 'hall');
    eq(request('upgrade', ' action="DOWNLOAD">')[0], '<DONE/>');
    mainCfg.set('xmlProxy.key', 'own key');
    var done = request('set_object', '><OBJECT name="System.Location">roof</OBJECT><OBJECT name="Nope">1</OBJECT>');
    eq(done[0], "<SET_OBJECT result='OK'/>");
    eq(mainCfg.get('sysInfo.location'), 'roof');
    var again = XMLProxy.answer({ get: { 'do': 'set_object', endpoint: 'MASTER' }, content: done[1], ip: '127.0.0.9' }, { header: {} });
    check(/^<SEED>\d+<\/SEED>$/.test(again.content), 'second use: ' + again.content);
    eq(request('upgrade', ' action="DOWNLOAD">')[0], '<OK/>');
    var bodies = ['<R seed="1"', '\xFF\xFE', '<!DOCTYPE r [<!ENTITY a "b">]><R seed="&a;"/>', '<R/>'];
    for (var i = 0; i < bodies.length; i++) {
        var answer = XMLProxy.answer({ get: { 'do': 'node_list', endpoint: 'MASTER' }, content: bodies[i], ip: '127.0.0.9' },
                                     { header: {} });
        check(/^<SEED>\d+<\/SEED>$/.test(answer.content), 'malformed body ' + i + ': ' + answer.content);
    }
    mainCfg.set('xmlProxy.key', '');
});

done();
