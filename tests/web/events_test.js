// The event, shutdown, system and action services on a running agent with a
// simulated UPS: every operation against no session, a forged token, the
// "user" profile and the "admin" profile; the long poll; secrets masked in
// every answer; system-event details limited to system entries; actions
// removed for good; the test action off the accept thread; polls capped per
// client address.
include(envp.KESTUN_TESTS + '/web/client.js');

var kWait = 3000;
Agent.create('web-events', 1, S("'webServices': { 'lastEventsWait': {0}, 'notificationWait': {0}, 'pollsPerPeer': 2 },", kWait));
var admin = new Session('admin', 'kamet');
eq(admin.call('user_srv.js', 'addUser', { login: 'operator', password: 'op-pass', profile: 'user' }).body, 'true');
var user = new Session('operator', 'op-pass');

function now() { return new Date().getTime(); }

// A request whose answer is read later: {socket}.
function postLater(service, action, form, session) {
    var fields = { sessionID: session.id };
    for (var k in form) fields[k] = form[k];
    return requestSocket('/server/' + service + '?action=' + action, { form: fields, cookie: session.id });
}

function answerOf(socket) {
    var a = readAnswer(socket);
    try {
        a.json = JSON.parse(a.body);
    } catch (e) {
        a.json = undefined;
    }
    return a;
}

function sqlite(query) {
    var out = Agent.app + '/sql.out';
    System.exec('sh -c ' + q('sqlite3 ' + q(Agent.app + '/db/kestun.db') + ' ' + q(query) + ' > ' + q(out)), '.', true);
    return String(File.get(out) || '').trim();
}

function waitFor(what, fn, ms) {
    var end = now() + (ms || 15000);
    for (;;) {
        var v = fn();
        if (v) return v;
        if (now() > end) throw new Error('timed out waiting for ' + what);
        System.sleep(100);
    }
}

// What a call must answer: 'data' (200, not "null"), 'null', either of
// them ('any'), a literal body, 403, or 'status N'.
var D = 'data', N = 'null', F = 403, T = 'true', A = 'any';
var day = 86400000, t0 = String(now());
var notifyAction = JSON.stringify({ actionID: '1', active: true, name: '/Config/Action/Notification/DefaultActionName',
                                    action: 'sendNotification', params: {}, criticality: '1234',
                                    categories: ['#alarmEvents', '#shutdownEvents'], views: ['views'] });
var kCalls = [
    // service, action, fields, [no session, forged token, user, admin]
    ['events_srv.js', 'loadEventList', { start: '0', limit: '10', sort: 'status', dir: 'ASC' }, [F, F, D, D]],
    ['events_srv.js', 'getEventsOfDaysInterval', { from: '0', to: String(now() + day) }, [F, F, D, D]],
    ['events_srv.js', 'loadNodeEvents', { nodeID: 'SIM0001' }, [F, F, D, D]],
    ['events_srv.js', 'getNodeStatusCount', {}, [F, F, D, D]],
    ['events_srv.js', 'getNodesStats', { nodeID: 'SIM0001', mode: 'sum' }, [F, F, D, D]],
    ['events_srv.js', 'loadNodeMeasures', { nodeID: 'SIM0001', objectList: '["System.PercentLoad"]', from: '0', to: t0 }, [F, F, D, D]],
    ['events_srv.js', 'loadSystemEvents', { level: 'INFO' }, [F, F, D, D]],
    ['events_srv.js', 'getSystemEventDetails', { logID: '1' }, [F, F, D, D]],
    ['events_srv.js', 'acknowledgeEvents', { logIDList: '[]' }, [F, F, N, T]],
    ['events_srv.js', 'acknowledgeAllEvents', {}, [F, F, N, T]],
    ['events_srv.js', 'savePurgeLogDate', { date: '1' }, [F, F, N, T]],
    ['events_srv.js', 'loadPurgeLogDate', {}, [F, F, N, '1']],
    ['events_srv.js', 'purgeSystemLogs', {}, [F, F, N, T]],
    // Downloads skip the form token, not the session.
    ['events_srv.js', 'exportLogs', {}, [N, D, D, D]],
    ['events_srv.js', 'exportSystemLogs', {}, [N, D, D, D]],
    ['events_srv.js', 'exportStatistics', { from: '0', to: t0 }, [N, D, D, D]],
    ['events_srv.js', 'checkExport', {}, [F, F, D, D]],
    ['events_srv.js', 'checkSystemExport', {}, [F, F, D, D]],
    ['events_srv.js', 'loadLastEvents', { date: '0' }, [F, F, D, D]],
    // Public for a client on this computer (tray_poll_test: anyone else).
    ['events_srv.js', 'loadLastNotifications', { date: '0' }, [D, D, D, D]],
    ['events_srv.js', 'getLastEvent', {}, [F, F, A, A]],
    ['events_srv.js', 'noSuchAction', {}, [F, F, N, N]],
    ['shutdown_srv.js', 'loadShutdownData', {}, [F, F, D, D]],
    ['shutdown_srv.js', 'loadShutdownConfig', {}, [F, F, D, D]],
    ['shutdown_srv.js', 'saveShutdownSettings', { descriptor: '{"shutdownDuration":120}' }, [F, F, N, T]],
    ['shutdown_srv.js', 'saveShutdownCriteria', { descriptor: '["#ShutdownReached"]' }, [F, F, N, T]],
    ['shutdown_srv.js', 'saveUPSConfiguration', { descriptor: '{}' }, [F, F, N, T]],
    ['shutdown_srv.js', 'testLoginPassword', {}, [F, F, N, T]],
    ['shutdown_srv.js', 'testShutdownConfig', {}, [F, F, N, T]],
    ['shutdown_srv.js', 'noSuchAction', {}, [F, F, N, N]],
    ['system_srv.js', 'loadSystemData', {}, [F, F, D, D]],
    ['system_srv.js', 'loadSystemConfig', {}, [F, F, D, D]],
    ['system_srv.js', 'saveSystemSettings', { contact: 'ops', location: 'rack 1' }, [F, F, N, T]],
    ['system_srv.js', 'saveLanguageSettings', { language: 'en-gb', dateFormat: 'yyyy-mm-dd' }, [F, F, N, T]],
    ['system_srv.js', 'saveScanSettings', { autoScan: 'false', authent: '{}' }, [F, F, N, T]],
    ['system_srv.js', 'saveUpdateSettings', { interval: '0' }, [F, F, N, T]],
    ['system_srv.js', 'checkForUpdate', {}, [F, F, N, '0']],
    ['system_srv.js', 'applyUpdate', {}, [F, F, N, 'status 503']],
    ['system_srv.js', 'postponeUpdate', {}, [F, F, T, T]],
    ['system_srv.js', 'saveModulesSettings', { modules: '{"XMLProxy":false,"UserList":false}' }, [F, F, N, D]],
    ['system_srv.js', 'getAbout', {}, [F, F, D, D]],
    ['action_srv.js', 'loadActionData', {}, [F, F, D, D]],
    ['action_srv.js', 'loadActionList', {}, [F, F, D, D]],
    ['action_srv.js', 'loadActionCfg', { actionID: '1' }, [F, F, D, D]],
    ['action_srv.js', 'addAction', { descriptor: '{"name":"t","action":"sendNotification","criticality":"34",' +
                                     '"categories":["#alarmEvents"],"views":["views"]}' }, [F, F, N, T]],
    ['action_srv.js', 'copyAction', { sourceID: '1', nameCopy: 'copy' }, [F, F, N, T]],
    ['action_srv.js', 'editAction', { descriptor: notifyAction }, [F, F, N, T]],
    ['action_srv.js', 'testAction', { actionID: '1' }, [F, F, N, T]],
    ['action_srv.js', 'removeAction', { actionID: 'no-such' }, [F, F, N, T]],
    ['action_srv.js', 'noSuchAction', {}, [F, F, N, N]]
];

function answerKind(a) {
    if (a.status == 403) return 403;
    if (a.status != 200) return 'status ' + a.status;
    if (a.body === 'null' || a.body === 'true' || a.body === 'false' || a.body === '0' || a.body === '1') return a.body;
    return D;
}

test('every operation answers data, null or 403 as the caller allows', function () {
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
            var ok = kind === want[i] || (want[i] === D && (kind === 'true' || kind === 'false')) ||
                (want[i] === A && (kind === D || kind === N));
            if (!ok) problems.push(S('{0} {1} [{2}]: got {3}, expected {4}', service, action,
                                      ['none', 'forged', 'user', 'admin'][i], kind, want[i]));
        }
        if (want[0] === F) check(/^No sessionID cookie : /.test(got[0].body), action + ': ' + got[0].body);
        if (want[1] === F) check(/^Bad CSRF token : /.test(got[1].body), action + ': ' + got[1].body);
    });
    eq(problems, []);
});

test('answers carry what the web lists read', function () {
    var list = admin.call('events_srv.js', 'loadEventList', { limit: '5' }).json;
    check(typeof list.count == 'number' && list.data.length <= 5, JSON.stringify(list).substr(0, 200));
    if (list.data.length) eq(Object.keys(list.data[0]).sort(), ['ack', 'date', 'logID', 'message', 'name', 'status']);
    var bad = admin.call('events_srv.js', 'loadEventList', { sort: 'date; DROP TABLE logs', dir: 'up' }).json;
    eq(bad, { count: 0, data: [] }, 'a sort key or direction outside the lists answers empty');
    var system = admin.call('system_srv.js', 'loadSystemConfig').json;
    eq(system.map(function (e) { return e[0]; }), ['sysInfo', 'language', 'scan', 'update', 'modules']);
    eq(system[1][1].language, 'en-gb');
    eq(system[1][1].dateFormat, 'yyyy-mm-dd');
    eq(system[0][1].contact, 'ops');
    var shutdown = admin.call('shutdown_srv.js', 'loadShutdownData').json;
    eq(shutdown.shutdownSources.map(function (s) { return s[0]; }), ['SIM0001']);
    // The XML proxy's service exists: switching its module on starts it.
    eq(admin.call('system_srv.js', 'saveModulesSettings', { modules: '{"XMLProxy":true}' }).json,
       { notAvailable: [] }, 'a module whose service exists starts');
    eq(admin.call('system_srv.js', 'saveModulesSettings', { modules: '{"XMLProxy":false}' }).json,
       { notAvailable: [] });
});

test('the long poll: a change reaches a waiting client before the limit; no change answers null at the limit', function () {
    var first = admin.call('events_srv.js', 'loadLastEvents', { date: '0' }).json;
    check(first && typeof first.date == 'number' && first.data.length > 0 && first.nodeStatusCount, 'first answer');
    var since = first.date, started = now(), seen = false;
    var pending = postLater('events_srv.js', 'loadLastEvents', { date: String(since) }, admin);
    System.sleep(200);
    admin.call('data_srv.js', 'saveNodeData', { data: '{"SIM0001":{"System.Location":"rack 9"}}' });
    // Other values of the simulated UPS may answer first: poll on with each
    // answer's date, as the browser does.
    while (!seen && now() - started < kWait) {
        var a = answerOf(pending).json;
        check(a !== null, 'news arrived before the limit');
        if (!a) break;
        check(a.date >= since, 'dates never go back');
        since = a.date;
        seen = a.data.some(function (e) { return e.object == 'System.Location' && e.value == 'rack 9'; });
        if (!seen) pending = postLater('events_srv.js', 'loadLastEvents', { date: String(since) }, admin);
    }
    check(seen, 'the change reached the waiting client');
    eq(admin.call('events_srv.js', 'loadLastEvents', { date: String(now() + day) }).body, 'null');
});

test('notifications: the test notification reaches a waiting tray poll once; no news answers the state of the power source', function () {
    var since = callService('events_srv.js', 'loadLastNotifications', { date: '0' }).json.date;
    eq(admin.call('action_srv.js', 'testAction', { actionID: '1' }).body, 'true');
    var a = callService('events_srv.js', 'loadLastNotifications', { date: String(since) }).json;
    eq(a.events.length, 1, 'the waiting poll got it');
    check(/^This is a test for 'Notification to Systray' action launched at /.test(a.events[0].message),
          JSON.stringify(a.events));
    var next = callService('events_srv.js', 'loadLastNotifications', { date: String(a.date) }).json;
    eq(next.events, [], 'shown once');
    // The simulated UPS is the power source: its status comes along.
    eq([next.powerSource, next.alarmLevel, next.status['UPS.PowerSummary.PresentStatus.ACPresent']], ['SIM0001', 1, 1]);
});

test('secrets are masked for every caller: mail passwords, scan credentials', function () {
    var mail = JSON.stringify({ actionID: '0', active: false, name: 'mail', action: 'sendEmail', criticality: '1234',
                                categories: ['#alarmEvents'], views: ['views'],
                                params: { server: '127.0.0.1', login: 'u', password: 'secret1', recipients: 'a@b.example',
                                          sender: 'c@d.example', subject: 's', message: 'm', digest: '0' } });
    eq(admin.call('action_srv.js', 'editAction', { descriptor: mail }).body, 'true');
    [admin, user].forEach(function (who) {
        var row = who.call('action_srv.js', 'loadActionList').json.filter(function (r) { return r[0] == '0'; })[0];
        eq(row[1].params.password, '*******', who.login + ' list');
        eq(who.call('action_srv.js', 'loadActionCfg', { actionID: '0' }).json.params.password, '*******', who.login + ' one');
    });
    // Sent back masked: the stored password stays.
    eq(admin.call('action_srv.js', 'editAction', { descriptor: mail.replace('secret1', '*******') }).body, 'true');
    eq(admin.call('action_srv.js', 'loadActionCfg', { actionID: '0' }).json.params.password, '*******');
    check(String(File.get(Agent.app + '/configs/config.js')).indexOf('secret1') < 0, 'stored encoded');

    var authent = { xmlvarn: { username: 'scan', password: 'scanpw', enabled: false },
                    snmpv1: { communityName: 'private', enabled: false },
                    snmpv3: { username: 'v3', securityLevel: 2, authMethod: 'SHA1', authPassword: 'authpw12',
                              privMethod: 'AES', privPassword: 'privpw123', enabled: false } };
    eq(admin.call('system_srv.js', 'saveScanSettings', { autoScan: 'false', authent: JSON.stringify(authent) }).body, 'true');
    var shown = admin.call('system_srv.js', 'loadSystemConfig').json[2][1].authent;
    eq([shown.xmlvarn.password, shown.snmpv1.communityName, shown.snmpv3.authPassword, shown.snmpv3.privPassword],
       ['******', '*******', '********', '*********']);
    eq([shown.xmlvarn.username, shown.snmpv3.securityLevel, shown.snmpv3.authMethod], ['scan', 2, 'SHA1']);
    eq(admin.call('system_srv.js', 'saveScanSettings', { authent: JSON.stringify(shown) }).body, 'true');
    var config = String(File.get(Agent.app + '/configs/config.js'));
    check(config.indexOf('"scanpw"') > 0 && config.indexOf('"privpw123"') > 0, 'masked values sent back change nothing');
});

test('system-event details answer system entries only, never a pending digest', function () {
    // A digest mail action, and mains cut on the simulated UPS: its pending
    // digest becomes a log row.
    var digest = JSON.stringify({ actionID: '0', active: true, name: 'mail', action: 'sendEmail', criticality: '1234',
                                  categories: ['#alarmEvents'], views: ['views'],
                                  params: { server: '127.0.0.1', login: 'u', password: '*******', recipients: 'a@b.example',
                                            sender: 'c@d.example', subject: 's', message: 'm', digest: '3600000' } });
    eq(admin.call('action_srv.js', 'editAction', { descriptor: digest }).body, 'true');
    File.put(Agent.app + '/configs/sim/SIM0001.json', '{"mains": 0, "load": 35, "fault": "none"}');
    var digestID = waitFor('a pending digest row', function () { return sqlite('SELECT logID FROM logs WHERE type=3;'); });
    var systemID = sqlite('SELECT MAX(logID) FROM logs WHERE type=4;');
    var eventID = waitFor('a node event', function () { return sqlite('SELECT MAX(logID) FROM logs WHERE type=0;'); });
    eq(admin.call('events_srv.js', 'getSystemEventDetails', { logID: digestID }).body, 'false', 'the digest row');
    eq(admin.call('events_srv.js', 'getSystemEventDetails', { logID: eventID }).body, 'false', 'a node event');
    var row = admin.call('events_srv.js', 'getSystemEventDetails', { logID: systemID }).json;
    eq([Number(row.logID), Number(row.type)], [Number(systemID), 4]);
    File.put(Agent.app + '/configs/sim/SIM0001.json', '{"mains": 1, "load": 35, "fault": "none"}');
});

test('the test action runs off the accept thread: its answer comes before the command ends', function () {
    var marker = Agent.app + '/command.done';
    var command = JSON.stringify({ actionID: 'cmd', active: false, name: 'slow', action: 'execScript', criticality: '4',
                                   categories: ['#alarmEvents'], views: ['views'],
                                   params: { command: "sh -c 'sleep 2; touch " + marker + "'" } });
    eq(admin.call('action_srv.js', 'addAction', { descriptor: command }).body, 'true');
    var id = admin.call('action_srv.js', 'loadActionList').json.filter(function (r) { return r[1].name == 'slow'; })[0][0];
    eq(admin.call('action_srv.js', 'testAction', { actionID: id }).body, 'true');
    eq(File.status(marker), false, 'answered while the command still runs');
    eq(request('/default.html').status, 200, 'the server answers meanwhile');
    waitFor('the command', function () { return File.status(marker); });
});

test('a client address holds at most pollsPerPeer waiting polls; one more gets one look and no wait', function () {
    var future = String(now() + day);
    var held = [postLater('events_srv.js', 'loadLastEvents', { date: future }, admin),
                postLater('events_srv.js', 'loadLastEvents', { date: future }, admin)];
    System.sleep(500);
    var extra = answerOf(postLater('events_srv.js', 'loadLastEvents', { date: future }, admin));
    eq(extra.body, 'null');
    held[0].setTimeout(0.1);
    eq(held[0].recv(100), '', 'the first two still wait');
    held[0].setTimeout(20);
    eq([answerOf(held[0]).body, answerOf(held[1]).body], ['null', 'null']);
});

test('removed actions stay removed, the default ones too, in the stored settings', function () {
    ['0', '1'].forEach(function (id) {
        eq(admin.call('action_srv.js', 'removeAction', { actionID: id }).body, 'true');
    });
    function ids() { return admin.call('action_srv.js', 'loadActionList').json.map(function (r) { return r[0]; }); }
    check(ids().indexOf('0') < 0 && ids().indexOf('1') < 0, JSON.stringify(ids()));
    waitFor('the pending digest to go with its action', function () {
        return sqlite('SELECT COUNT(*) FROM logs WHERE type=3;') === '0';
    });
    eq(admin.call('action_srv.js', 'loadActionCfg', { actionID: '1' }).body, 'null');
    // The stored file read with the defaults, as the next start reads it.
    var stored = new Settings(Agent.app + '/configs/config.js', 'scripts/configs/default_cfg.js').get('actionList');
    eq([stored['0'], stored['1']], [null, null]);
    check(Object.keys(stored).length >= 4, JSON.stringify(Object.keys(stored)));
});

Agent.stop();
done();
