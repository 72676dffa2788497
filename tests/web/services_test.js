// Every operation of the data, user, maps, labels and system-init services
// called with no session, a forged token, the "user" profile and the
// "admin" profile, against a running agent; then the probes that must
// fail: code in JSON fields, prototype names as session and action, paths in
// map file names.
include(envp.KESTUN_TESTS + '/web/client.js');

Agent.create('web-services', 2);
File.put(Agent.app + '/configs/images/maps/floor.png', '\x89PNG\r\n\x1a\nfloor');

var admin = new Session('admin', 'kamet');
var userAdded = admin.call('user_srv.js', 'addUser', { login: 'operator', password: 'op-pass', profile: 'user' });
var user = new Session('operator', 'op-pass');

// What a call must answer: 'data' (200, not "null"), 'null', or 403.
var D = 'data', N = 'null', F = 403;
var nodes = '["SIM0001"]';
var kCalls = [
    // service, action, fields, [no session, forged token, user, admin]
    ['data_srv.js', 'getNodeData', { fieldSet: '["nodeID","System.Status"]' }, [D, D, D, D]],
    ['data_srv.js', 'loadNodeList', { fieldSet: '["nodeID","System.Name"]' }, [F, F, D, D]],
    ['data_srv.js', 'loadNodeData', { nodes: nodes }, [F, F, D, D]],
    ['data_srv.js', 'loadNodeUserData', { nodes: nodes }, [F, F, D, D]],
    ['data_srv.js', 'saveNodeData', { data: '{"SIM0001":{"System.Location":"rack 4"}}' }, [F, F, N, D]],
    ['data_srv.js', 'saveSelectedNode', { viewID: 'nodeList', selectedNode: '"SIM0001"' }, [F, F, D, D]],
    ['data_srv.js', 'savePageSize', { viewID: 'nodeList', size: '25' }, [F, F, D, D]],
    ['data_srv.js', 'saveActivePage', { viewID: 'nodeList', page: '2' }, [F, F, D, D]],
    ['data_srv.js', 'saveShowAcknowledgeEvents', { viewID: 'nodeList', showAck: 'true' }, [F, F, D, D]],
    ['data_srv.js', 'checkAccess', { nodes: nodes }, [F, F, N, D]],
    ['data_srv.js', 'loadAccessData', { nodes: nodes }, [F, F, D, D]],
    ['data_srv.js', 'saveAccessData', { nodes: nodes, authent: '{}' }, [F, F, N, D]],
    ['data_srv.js', 'deleteNodes', { nodes: '["NO-SUCH-NODE"]' }, [F, F, N, D]],
    ['data_srv.js', 'getAssetType', {}, [F, F, D, D]],
    ['data_srv.js', 'assetNodes', { nodes: nodes, asset: '{"System.UserType":"rack"}' }, [F, F, N, D]],
    ['data_srv.js', 'exportDeviceData', { nodes: nodes }, [F, F, D, D]],
    ['data_srv.js', 'noSuchAction', {}, [F, F, N, N]],
    ['user_srv.js', 'queryLoginChallenge', {}, [D, D, D, D]],
    ['user_srv.js', 'checkUserSession', {}, ['false', F, 'true', 'true']],
    ['user_srv.js', 'checkAdmin', {}, [F, F, 'false', 'true']],
    ['user_srv.js', 'addUser', { login: 'table-user', password: 'x1', profile: 'user' }, [F, F, N, 'true']],
    ['user_srv.js', 'loadUserList', {}, [F, F, N, D]],
    ['user_srv.js', 'editUser', { login: 'table-user', password: '', profile: 'admin' }, [F, F, N, 'true']],
    ['user_srv.js', 'loadUserProfile', { login: 'table-user' }, [F, F, D, D]],
    ['user_srv.js', 'removeUser', { login: 'table-user' }, [F, F, N, 'true']],
    ['user_srv.js', 'loadUserData', {}, [F, F, D, D]],
    ['maps_srv.js', 'getSynoptic', {}, [F, F, N, N]],
    ['maps_srv.js', 'getBackgrounds', {}, [F, F, D, D]],
    ['maps_srv.js', 'loadBackground', { filename: 'floor.png' }, [D, D, D, D]],
    ['maps_srv.js', 'removeBackground', { background: 'gone.png' }, [F, F, N, 'false']]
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
    var problems = [];
    kCalls.forEach(function (row) {
        var service = row[0], action = row[1], fields = row[2], want = row[3];
        var got = [
            callService(service, action, fields),
            user.call(service, action, fields, { token: 'forged' }),
            user.call(service, action, fields),
            admin.call(service, action, fields)
        ];
        for (var i = 0; i < 4; i++) {
            var kind = answerKind(got[i]);
            // A 'data' expectation is met by true/false answers as well.
            var ok = kind === want[i] || (want[i] === D && (kind === 'true' || kind === 'false'));
            if (!ok) problems.push(S('{0} {1} [{2}]: got {3}, expected {4}', service, action,
                                      ['none', 'forged', 'user', 'admin'][i], kind, want[i]));
        }
        // The 403 texts name the reason.
        if (want[0] === F) check(/^No sessionID cookie : /.test(got[0].body), action + ': ' + got[0].body);
        if (want[1] === F) check(/^Bad CSRF token : /.test(got[1].body), action + ': ' + got[1].body);
    });
    eq(problems, []);
});

test('the public start-up and label scripts answer anyone, without Last-Modified', function () {
    var init = request('/server/system_init_srv.js');
    eq(init.status, 200);
    check(/^var System = \{ os: ".*", product: \{.*"manufacturer":"Brantic".*\}, getProductInfo: function \(format\) \{/
          .test(init.body), init.body.substr(0, 200));
    check(/defaultPassword: true \}$/.test(init.body), 'the initial password is in use');
    eq(init.headers['last-modified'], undefined);
    var labels = request('/server/labels_srv.js');
    eq(labels.status, 200);
    check(labels.body.indexOf('Labels = {"') === 0, 'label table first');
    check(labels.body.indexOf('\nfunction L(key)') > 0 && labels.body.indexOf('\nfunction getEventLabel(') > 0,
          'L and getEventLabel as source text');
    check(/\nLocalization = \{.*"langCode":"eng".*\};\nL10N\.init\(Localization\);\n$/.test(labels.body),
          labels.body.substr(-200));
});

test('writes of the user profile change nothing', function () {
    user.call('data_srv.js', 'saveNodeData', { data: '{"SIM0002":{"System.Location":"faked"}}' });
    user.call('user_srv.js', 'addUser', { login: 'intruder', password: 'x', profile: 'admin' });
    var loc = admin.call('data_srv.js', 'getNodeData', { fieldSet: '["System.Location"]', filter: '[{"object":"nodeID","op":"==","value":"SIM0002"}]' });
    eq(loc.json, { data: [{ 'System.Location': null }] });
    eq(admin.call('user_srv.js', 'loadUserProfile', { login: 'intruder' }).body, 'false');
});

test('code in JSON fields is never run: the request ends without an answer', function () {
    var marker = Agent.app + '/ran';
    var probes = [
        ['data_srv.js', 'getNodeData', { fieldSet: "(function(){File.put('" + marker + "','x');return ['nodeID']})()" }, undefined],
        ['data_srv.js', 'getNodeData', { fieldSet: '["nodeID"].concat(System.exit(3))' }, undefined],
        ['data_srv.js', 'loadNodeData', { nodes: '[File.put("' + marker + '","x")]' }, admin],
        ['data_srv.js', 'saveNodeData', { data: '({get x(){System.exit(4)}})' }, admin],
        ['data_srv.js', 'getNodeData', { filter: '[{"object":"nodeID","op":"==","value":this}]' }, undefined],
        ['data_srv.js', 'getNodeData', { fieldSet: '{"not":"a list"}' }, undefined]
    ];
    probes.forEach(function (p) {
        var a = p[3] ? p[3].call(p[0], p[1], p[2]) : callService(p[0], p[1], p[2]);
        eq(a.status, 0, p[2][Object.keys(p[2])[0]]);
    });
    eq(File.status(marker), false, 'no file written by a probe');
    eq(callService('data_srv.js', 'getNodeData', {}).json.data.length, 2, 'the agent still answers');
});

test('prototype names as session identifier and as action find nothing', function () {
    ['constructor', '__proto__', 'toString', 'hasOwnProperty'].forEach(function (name) {
        var a = callService('data_srv.js', 'loadNodeList', { sessionID: name }, name);
        eq(a.status, 403, 'session ' + name);
        check(/^No sessionID cookie/.test(a.body), a.body);
        eq(admin.call('data_srv.js', name, {}).body, 'null', 'action ' + name);
        eq(admin.call('user_srv.js', name, {}).body, 'null', 'user action ' + name);
        eq(callService('user_srv.js', name, {}).status, 403, 'action ' + name + ' without a session');
    });
    eq(callService('user_srv.js', 'checkUserSession', { sessionID: 'constructor' }, 'constructor').body, 'false');
});

test('map file names are bare image names inside the maps folder', function () {
    var secret = File.get(Agent.app + '/configs/config.js');
    ['../config.js', '../../configs/config.js', '..%2F..%2Fdb%2Fkestun.db', '/etc/passwd', 'floor.png/..',
     '..png', 'notes.txt', 'floor.png\0.txt', ''].forEach(function (name) {
        var a = request('/server/maps_srv.js?action=loadBackground&filename=' + encodeURIComponent(name));
        eq(a.status, 404, name);
    });
    eq(request('/server/maps_srv.js?action=loadBackground&filename=floor.png').body, '\x89PNG\r\n\x1a\nfloor');
    ['../../db/kestun.db', '../config.js', '../../kestun'].forEach(function (name) {
        eq(admin.call('maps_srv.js', 'removeBackground', { background: name }).body, 'false', name);
    });
    check(File.status(Agent.app + '/db/kestun.db') && File.get(Agent.app + '/configs/config.js') === secret,
          'files outside the folder are untouched');
});

// A multipart upload of one file part plus the form token.
function upload(session, fileName, content) {
    var b = '----kestun-boundary';
    var body = ['--' + b, 'Content-Disposition: form-data; name="sessionID"', '', session.id,
                '--' + b, 'Content-Disposition: form-data; name="background-upload"; filename="' + fileName + '"',
                'Content-Type: application/octet-stream', '', content, '--' + b + '--', ''].join('\r\n');
    return request('/server/maps_srv.js?action=uploadBackground',
                   { body: body, type: 'multipart/form-data; boundary=' + b, cookie: session.id });
}

test('uploads need the maps edit right and a whitelisted bare name', function () {
    var a = upload(admin, 'C:\\maps\\hall.png', 'PNGDATA');
    eq([a.status, a.body], [200, '{success: true}']);
    eq(File.get(Agent.app + '/configs/images/maps/hall.png'), 'PNGDATA');
    eq(upload(user, 'hall2.png', 'x').body, 'null', 'the user profile has no edit right');
    ['..png', 'evil.js', 'x.png.sh', '.hidden.png'].forEach(function (name) {
        var r = upload(admin, name, 'x');
        eq([r.status, r.body], [500, '{failure: true}'], name);
    });
    eq(admin.call('maps_srv.js', 'getBackgrounds', {}).json, ['floor.png', 'hall.png']);
    eq(admin.call('maps_srv.js', 'removeBackground', { background: 'hall.png' }).body, 'true');
    eq(File.status(Agent.app + '/configs/images/maps/hall.png'), false);
});

Agent.stop();
done();
