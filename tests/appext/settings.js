// Settings: defaults, lookups by path, write-back, interrupted saves and
// damaged or hostile files.
include(envp.KESTUN_TESTS + '/appext/common.js');

var dir = scratchDir('appext-settings');
var MAIN = 'scripts/configs/default_cfg.js', DEBUG = 'scripts/configs/debug_cfg.js';
var builtinKey = passwordKey;
var n = 0;

// A fresh settings file path in its own folder.
function fresh() {
    n++;
    return dir + '/c' + n + '/config.js';
}

// Captures the traced lines while fn runs.
function traced(fn) {
    var file = dir + '/trace' + (++n) + '.log', savedMode = debugMode, savedFile = traceFile;
    debugMode = true;
    traceFile = file;
    try {
        fn();
    } finally {
        debugMode = savedMode;
        traceFile = savedFile;
    }
    return readText(file) || '';
}

test('a missing file is made from the defaults', function () {
    var path = fresh();
    var s = new Settings(path, MAIN);
    var text = readText(path);
    eq(text.substr(0, 7), 'cfg =\n{', 'file start');
    check(text.indexOf('\r') < 0, 'line feeds only');
    eq(text.charAt(text.length - 1), '}');
    eq(s.changed, false);
    eq(s.currentSettings, s.defaultSettings, 'same content');
});

test('main configuration defaults', function () {
    var s = new Settings(fresh(), MAIN);
    var purge = function (t, c) { return { maxTime: t, maxCount: c }; };
    var cases = [
        ['httpServers.http.port', 4679], ['httpServers.https.port', 4680],
        ['snmp.requestPort', 161], ['snmp.trapPort', 162], ['snmp.timeout', 10000],
        ['snmp.discoveryV1', true], ['snmp.discoveryV3', false],
        ['telmo.enabled', true], ['telmo.shutdown', true],
        ['xmlVARN.tcpMode', true], ['xmlVARN.udpMode', true], ['xmlVARN.discovery', true],
        ['xmlProxy.port', 5001], ['xmlProxy.maxConnection', 250], ['xmlProxy.authentication', 'hmac-sha-1'],
        ['xmlProxy.tcpMode', true], ['xmlProxy.udpMode', true], ['smtp.port', 25], ['nut.discovery', true],
        ['acquisition.initDispatch', 100], ['acquisition.pollingRate', 60000], ['localization', {}],
        ['sysInfo.contact', ''], ['sysInfo.location', ''],
        ['shutdownSettings.powerSource', ''], ['shutdownSettings.loadSegment', 1],
        ['shutdownSettings.shutdownDuration', 120], ['shutdownSettings.shutdownTimer', -1],
        ['shutdownSettings.shutoffControl', 1], ['shutdownSettings.shutdownType', 'hibernate'],
        ['shutdownSettings.shutdownScript', ''], ['shutdownSettings.shutdownCriteria', ['#ShutdownReached']],
        ['autoUpdate.checkInterval', 7 * Date.dayTime], ['autoUpdate.lastUpdate', 0],
        ['autoUpdate.nextCheckUpdate', 0], ['autoUpdate.notifyUpdate', false],
        ['autoUpdate.updateLocation.port', 80], ['autoUpdate.updateLocation.path', 'upgrade'],
        ['autoUpdate.updateLocation.file', 'upgrade_info'], ['logExportLimit', 20000],
        ['logManager.purge.alarms', purge(28 * Date.dayTime, 50000)],
        ['logManager.purge.measures', purge(7 * Date.dayTime, 200000)],
        ['logManager.purge.stats', purge(28 * Date.dayTime, 20000)],
        ['logManager.purge.system', purge(28 * Date.dayTime, 50000)],
        ['logManager.purge.default', purge(28 * Date.dayTime, 50000)],
        ['logManager.stats.nodeStats', 10], ['scan.range', {}], ['scan.address.ip', ''],
        ['scan.address.password', ''], ['scan.firstScan', true], ['scan.autoScan', false],
        ['scan.udpScan', true], ['scan.serialScan', true], ['scan.usbScan', true], ['scan.telmoScan', true],
        ['scan.serialRange', '1-8'], ['systray.soundAlarm', false], ['systray.notificationIcon', true],
        ['systray.notificationBox', true],
        ['actionList.0.action', 'sendEmail'], ['actionList.0.active', false],
        ['actionList.0.params.digest', '60000'], ['actionList.0.params.subject', '/Config/Action/Email/DefaultSubject/SLV'],
        ['actionList.0.categories', ['#alarmEvents']], ['actionList.0.views', ['views']],
        ['actionList.1.action', 'sendNotification'], ['actionList.1.active', true], ['actionList.1.params', {}],
        ['actionList.1.categories', ['#alarmEvents', '#shutdownEvents']], ['actionList.1.criticality', '1234'],
        ['security.passwordKey', builtinKey], ['security.developerAccessCode', '47203918'],
        ['httpServers.https.keyPassword', 'tavrel'],
        ['serviceControl.unitFolder', '/etc/systemd/system'], ['serviceControl.systemctl', '/bin/systemctl']
    ];
    for (var i = 0; i < cases.length; i++) eq(s.get(cases[i][0]), cases[i][1], cases[i][0]);
    check(/^[a-z]{6}$/.test(s.get('snmp.defaultCommunityName')), 'six-letter community');
    check(/^[0-9]{8}$/.test(s.get('security.developerAccessCode')), 'eight digits');
    var modules = {
        ViewManagement: [false, false, 'create,remove', 'create'], NodeList: [false, false, undefined, undefined],
        LogManagement: [true, false, 'show,acknowledge,export,purge', 'show,export'],
        Management: [false, false, 'show,edit', 'show'], ActionSettings: [true, false, 'show,create,test', 'show'],
        Discovery: [true, false, 'show,create,run,edit,remove', 'show,run'], UserList: [true, false, 'show,create', ''],
        Shutdown: [true, false, 'show,edit,test', 'show'], Virtualization: [false, false, 'show,edit,test', 'show'],
        MetaDriver: [false, false, 'show,edit', ''], Redundancy: [false, true, 'show,edit', 'show'],
        SystemSettings: [true, false, 'show,edit,update', 'show'],
        SystemLogs: [true, false, 'show,edit,export,purge', 'show,export'], Maps: [false, false, 'show,edit', 'show'],
        PoweredApp: [false, false, '', ''], XMLProxy: [false, true, 'show', 'show']
    };
    var all = s.get('modules'), count = 0;
    for (var m in all) count++;
    eq(count, 16, 'module count');
    for (m in modules) {
        var r = all[m], want = modules[m];
        eq([r.enabled, r.option, r.admin, r.user], want, m);
    }
});

test('debug settings defaults', function () {
    var s = new Settings(fresh(), DEBUG);
    eq(s.get('enabled'), false);
    eq(s.get('maxKBytes'), 1024);
    eq(s.get('baseFileName'), 'run_{0}.log');
    var v = s.get('verbose'), ones = [], zeros = 0;
    for (var k in v) {
        if (v[k] === 1) ones.push(k);
        else if (v[k] === 0) zeros++;
    }
    eq(ones, ['NodeManager', 'ShutdownManager', 'XMLProxy']);
    eq(zeros, 30);
    eq(v.TFTPService, 0);
    eq(v['HTTP-Server'], 0);
});

test('lookups by text and array paths, set and write-back', function () {
    var path = fresh();
    var s = new Settings(path, MAIN);
    eq(s.get(['logManager', 'purge', 'alarms', 'maxTime']), 2419200000);
    eq(s.set(['scan', 'range', '10.0.0.1'], { from: '10.0.0.1', to: '10.0.0.9' }).to, '10.0.0.9');
    eq(s.set('new.deep.key', 'v'), 'v', 'intermediate objects made');
    s.set('httpServers.http.port', 8080);
    eq(s.changed, true);
    eq(s.save(), true);
    eq(s.changed, false);
    var again = new Settings(path, MAIN);
    eq(again.get('httpServers.http.port'), 8080);
    eq(again.get(['scan', 'range', '10.0.0.1']), { from: '10.0.0.1', to: '10.0.0.9' }, 'name with dots');
    eq(again.get('new.deep'), { key: 'v' });
    eq(again.get('missing.key', 'dflt'), 'dflt', 'caller default');
    eq(again.changed, true, 'caller default stored');
    again['delete']('new.deep.key');
    eq(again.get('new.deep'), {});
    eq(Settings.getPathItems('a.b'), ['a', 'b']);
    var arr = ['a.b', 'c'];
    check(Settings.getPathItems(arr) === arr, 'array unchanged');
});

test('defaults fill the gaps and are never changed', function () {
    var path = fresh();
    var s = new Settings(path, MAIN);
    // The port removed from the user file comes back.
    s.set('httpServers.http.port', undefined);
    s.save();
    s = new Settings(path, MAIN);
    eq(s.changed, false);
    eq(s.get('httpServers.http.port'), 4679);
    eq(s.changed, true, 'filled value marks changed');
    s.set('shutdownSettings.shutdownCriteria', []);
    eq(s.get('shutdownSettings.shutdownCriteria'), ['#ShutdownReached']);
    eq(s.get('modules.NewModule.option', null), null, 'caller default null');
    check(s.currentSettings.modules.NewModule.option === null, 'null stored');
    s.set('httpServers.userOnly', 'mine');
    eq(s.get('httpServers').userOnly, 'mine', 'user-only member survives');
    var v = s.get('httpServers');
    v.http.port = 1;
    eq(s.get('httpServers.http.port'), 4679, 'result is a copy');
    s.set('localization', undefined);
    s.get('localization');
    s.set('localization.lang', 'fr');
    eq(s.defaultSettings.localization, {}, 'defaults untouched');
});

test('setting the same value changes nothing and save writes nothing', function () {
    var path = fresh();
    var s = new Settings(path, MAIN);
    var before = readText(path);
    eq(s.set('smtp.port', 25), 25);
    eq(s.changed, false);
    eq(s.save(), false);
    eq(readText(path), before);
    s.set('actionList', s.get('actionList'));
    eq(s.changed, true, 'an equal but distinct object is a change');
});

test('paths cannot reach prototypes', function () {
    var s = new Settings(fresh(), MAIN);
    eq(s.set('__proto__.polluted', 1), undefined);
    eq(s.set(['snmp', '__proto__', 'polluted'], 1), undefined);
    eq({}.polluted, undefined);
    eq(s.get('constructor'), undefined, 'inherited names are not settings');
    eq(s.get('snmp.hasOwnProperty'), undefined);
    // A plain value on the way is not replaced by an object.
    eq(s.set('smtp.port.x', 1), undefined);
    eq(s.get('smtp.port'), 25);
});

test('no files at all throws, a file without defaults works', function () {
    var e = throws(function () { new Settings(fresh(), 'scripts/configs/no_such_cfg.js'); });
    eq(e, 'Unable to load settings');
    var path = fresh();
    File.createPath(File.pathInfo(path).dir);
    writeText(path, "sim = { 'enabled': true, 'nodeGenerator': { 'count': 3 } };\n");
    var s = new Settings(path);
    eq(s.get('nodeGenerator.count'), 3);
    s.set('enabled', false);
    eq(s.save(), true);
    eq(new Settings(path).get('enabled'), false);
});

test('hand-edited layouts and computed values read', function () {
    var path = fresh();
    File.createPath(File.pathInfo(path).dir);
    var comments = '';
    for (var k = 0; k < 1000; k++) comments += '/* section ' + k + ': see the manual */\n';
    writeText(path, '\xEF\xBB\xBF// my settings\n' + comments + 'var cfg = {\n  /* port */ "httpServers": {"http": {"port": 9000,},},\n' +
              "  'list': [ /*0:*/ 1, /*1:*/ 'two' ],\n" +
              "  shutdownSettings: { shutdownDuration: 3 * 60, shutdownTimer: -(1) },\n" +
              "  logManager: { purge: { alarms: { maxTime: 28 * Date.dayTime } } }\n};\n");
    var s = new Settings(path, MAIN);
    eq(s.damage, null);
    eq(s.get('httpServers.http.port'), 9000);
    eq(s.get('list'), [1, 'two']);
    eq(s.get('shutdownSettings.shutdownDuration'), 180);
    eq(s.get('shutdownSettings.shutdownTimer'), -1);
    eq(s.get('logManager.purge.alarms.maxTime'), 2419200000);
    eq(s.get('logManager.purge.alarms.maxCount'), 50000, 'gaps still filled');
    eq(readText(path + '.good'), readText(path), 'the file that read is kept as the last good copy');
    // The same comments before a plain "cfg =": read in one pass too.
    path = fresh();
    File.createPath(File.pathInfo(path).dir);
    writeText(path, comments + "cfg = { 'smtp': { 'port': 2525 } };\n");
    eq(new Settings(path, MAIN).get('smtp.port'), 2525);
});

test('an interrupted save leaves a file that reads', function () {
    // Killed while the copy was being written: the file is whole.
    var path = fresh();
    var s = new Settings(path, MAIN);
    s.set('sysInfo.contact', 'ops team');
    s.save();
    var full = readText(path);
    writeText(path + '.tmp', full.substr(0, 100));
    s = new Settings(path, MAIN);
    eq(s.get('sysInfo.contact'), 'ops team');
    eq(File.status(path + '.tmp'), false, 'stale copy removed');
    eq(readText(path), full);
    // Killed before the first file was in place: its complete copy is taken.
    path = fresh();
    File.createPath(File.pathInfo(path).dir);
    writeText(path + '.tmp', "cfg = {'sysInfo': {'location': \"rack 9\"}}");
    eq(new Settings(path, MAIN).get('sysInfo.location'), 'rack 9');
    eq(File.status(path + '.tmp'), false);
    check(readText(path).indexOf('rack 9') > 0, 'file written');
});

// Runs fn with the console and the system log captured.
function reported(fn) {
    var lines = [], print = System.print, syslog = System.syslog;
    System.print = function (t) { lines.push('console: ' + t); };
    System.syslog = function (t) { lines.push('syslog: ' + t); };
    try {
        fn();
    } finally {
        System.print = print;
        System.syslog = syslog;
    }
    return lines;
}

// Damaged files of every kind: each is left as it is, reported with its
// line and reason, and the agent runs on the last good copy.
var damaged = [
    ['cut short', null, "expected ','"],
    ['a syntax error', "cfg = {\n  'smtp': {\n    'port': 25,,\n  }\n};\n", 3],
    ['an unknown name', "cfg = {\n  'autoUpdate': { 'checkInterval': 7 * Date.weekTime }\n};", 2],
    ['a call', "cfg = {\n  'smtp': { 'port': System.exit(3) } };", 2],
    ['code after the value', "cfg = { 'smtp': { 'port': 1 } }; hostileRan = true;", 1],
    ['a function', "cfg = (function () { hostileRan = true; return { 'smtp': { 'port': 1 } }; })();", 1],
    ['a getter', "cfg = { 'smtp': { get port() { hostileRan = true; return 1; } } };", 1],
    ['empty', '', 'empty'],
    ['not an object', 'cfg = [1, 2];', 'settings object']
];

test('a damaged settings file is never moved or overwritten, and settings are not saved', function () {
    damaged.forEach(function (d) {
        var path = fresh();
        var s = new Settings(path, MAIN);
        s.set('sysInfo.contact', 'last good');
        s.save();
        var text = d[1] === null ? readText(path).substr(0, 150) : d[1];
        writeText(path, text);
        var lines = reported(function () { s = new Settings(path, MAIN); });
        eq(typeof hostileRan, 'undefined', 'not run: ' + d[0]);
        check(s.damage !== null, d[0] + ': damaged');
        eq(lines.length, 2, d[0] + ': console and system log');
        var msg = lines[0];
        check(msg.indexOf("'" + path + "' cannot be read: line ") > 0, d[0] + ': ' + msg);
        if (typeof d[2] == 'number') check(msg.indexOf('line ' + d[2] + ':') > 0, d[0] + ': line in ' + msg);
        else check(msg.indexOf(d[2]) > 0, d[0] + ': reason in ' + msg);
        check(msg.indexOf('last good copy') > 0, d[0] + ': ' + msg);
        eq(lines[1], 'syslog: ' + msg.substr(9));
        eq(s.get('sysInfo.contact'), 'last good', d[0] + ': runs on the last good copy');
        eq(s.get('smtp.port'), 25, d[0]);
        s.set('sysInfo.location', 'rack 1');
        lines = reported(function () { eq(s.save(), false, d[0] + ': save refused'); });
        check(/not saved: fix or remove the file/.test(lines[0]), d[0] + ': refusal reported: ' + lines[0]);
        eq(readText(path), text, d[0] + ': file untouched');
        eq(File.status(path + '.bad'), false, d[0] + ': nothing moved aside');
        eq(s.get('sysInfo.location'), 'rack 1', d[0] + ': the change is kept in memory');
    });
});

test('without a good copy the defaults are used; a fixed file is taken with the changes made meanwhile', function () {
    var path = fresh();
    File.createPath(File.pathInfo(path).dir);
    writeText(path, "cfg = { 'smtp': { 'port': 26 }, }}");
    var s;
    var lines = reported(function () { s = new Settings(path, MAIN); });
    check(lines[0].indexOf('Running on the defaults') > 0, lines[0]);
    eq(s.get('smtp.port'), 25);
    s.set('sysInfo.location', 'rack 2');
    eq(File.status(path + '.good'), false);
    // The person fixes the file: it is taken, the change made meanwhile applied.
    writeText(path, "cfg = { 'smtp': { 'port': 26 }, 'sysInfo': { 'contact': 'me' } }");
    eq(s.save(), true);
    eq(s.damage, null);
    var again = new Settings(path, MAIN);
    eq(again.get('smtp.port'), 26, 'the fixed file wins');
    eq(again.get('sysInfo.contact'), 'me');
    eq(again.get('sysInfo.location'), 'rack 2', 'the change made meanwhile');
    eq(readText(path + '.good'), readText(path), 'good copy follows');

    // Damaged again, then removed: written from memory.
    writeText(path, 'cfg = {');
    reported(function () { s = new Settings(path, MAIN); });
    s.set('sysInfo.location', 'rack 3');
    reported(function () { eq(s.save(), false); });
    File.remove(path);
    eq(s.save(), true);
    eq(new Settings(path, MAIN).get('sysInfo.location'), 'rack 3');
    eq(new Settings(path, MAIN).get('sysInfo.contact'), 'me', 'from the last good copy');
});

test('a reload keeps what other threads set and save meanwhile', function () {
    var path = fresh();
    global.sharedCfg = new Settings(path, MAIN);
    global.sharedDone = 0;
    var threads = 4, rounds = 40;
    var src = '(function () { for (var j = 0; j < ' + rounds + '; j++) {' +
              ' sharedCfg.set(["threads", "t{0}", "v" + j], j);' +
              ' if (j % 3 == 0) sharedCfg.save(); }' +
              ' System.lockMutex(Settings.mutex); sharedDone++; System.unlockMutex(Settings.mutex); })();';
    for (var t = 0; t < threads; t++) System.createThread(S(src, t));
    for (var i = 0; i < 3000 && sharedDone < threads; i++) sharedCfg.load();
    for (i = 0; i < 1000 && sharedDone < threads; i++) System.sleep(10);
    eq(sharedDone, threads, 'threads finished');
    sharedCfg.save();
    [sharedCfg, new Settings(path, MAIN)].forEach(function (s, k) {
        var v = s.get('threads'), missing = [];
        for (t = 0; t < threads; t++)
            for (var j = 0; j < rounds; j++)
                if (!v['t' + t] || v['t' + t]['v' + j] !== j) missing.push(t + '/' + j);
        eq(missing, [], k ? 'in the file' : 'in memory');
    });
});

test('read-only settings create and write nothing', function () {
    var path = fresh();
    var s = new Settings(path, MAIN, { readOnly: true });
    eq(s.get('security.developerAccessCode'), '47203918');
    eq(File.status(File.pathInfo(path).dir), false, 'no folder, no file');
    File.createPath(File.pathInfo(path).dir);
    writeText(path, 'cfg = { broken');
    var lines = reported(function () { s = new Settings(path, MAIN, { readOnly: true }); });
    eq(lines, [], 'not reported');
    eq(s.get('smtp.port'), 25);
    s.set('smtp.port', 1);
    eq(s.save(), false);
    eq(readText(path), 'cfg = { broken');
    eq(File.status(path + '.good'), false);
});

test('a save that cannot write leaves the file and keeps the change pending', function () {
    var path = fresh();
    var s = new Settings(path, MAIN);
    var before = readText(path);
    File.createDir(path + '.tmp');          // the copy cannot be written
    s.set('smtp.port', 2525);
    eq(s.save(), false);
    eq(s.changed, true);
    eq(readText(path), before, 'file untouched');
    File.removeDir(path + '.tmp');
    eq(s.save(), true);
    eq(new Settings(path, MAIN).get('smtp.port'), 2525);
});

test('the main configuration sets the stored-password key', function () {
    var path = fresh();
    var s = new Settings(path, MAIN);
    eq(passwordKey, builtinKey, 'built-in key by default');
    var stored = encodePassword('secret');
    s.set('security.passwordKey', 'AnotherK');
    s.save();
    try {
        new Settings(path, MAIN);
        eq(passwordKey, 'AnotherK', 'key from the settings');
        check(encodePassword('secret') !== stored, 'other key, other stored form');
        eq(decodePassword(encodePassword('secret')), 'secret');
    } finally {
        passwordKey = builtinKey;
    }
    new Settings(fresh(), DEBUG);
    eq(passwordKey, builtinKey, 'other settings pairs leave it alone');
});

test('text beyond one byte per character is stored as UTF-8', function () {
    var path = fresh();
    var s = new Settings(path, MAIN);
    s.set('sysInfo.contact', 'J\u0151rg \u00e9');
    eq(s.save(), true);
    eq(new Settings(path, MAIN).get('sysInfo.contact'), 'J\xC5\x91rg \u00e9');
});

File.removeDirectory(dir);
done();
