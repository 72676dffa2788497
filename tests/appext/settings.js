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

test('hand-edited layouts read', function () {
    var path = fresh();
    File.createPath(File.pathInfo(path).dir);
    writeText(path, '\xEF\xBB\xBF// my settings\nvar cfg = {\n  /* port */ "httpServers": {"http": {"port": 9000,},},\n' +
              "  'list': [ /*0:*/ 1, /*1:*/ 'two' ]\n};\n");
    var s = new Settings(path, MAIN);
    eq(s.get('httpServers.http.port'), 9000);
    eq(s.get('list'), [1, 'two']);
});

test('an interrupted save is recovered', function () {
    // Killed while the file was being replaced: the file is cut short, the
    // complete copy is beside it.
    var path = fresh();
    var s = new Settings(path, MAIN);
    s.set('sysInfo.contact', 'ops team');
    s.save();
    var full = readText(path);
    writeText(path + '.tmp', full);
    writeText(path, full.substr(0, full.length >> 1));
    s = new Settings(path, MAIN);
    eq(s.get('sysInfo.contact'), 'ops team', 'user value kept');
    eq(readText(path), full, 'file restored');
    eq(File.status(path + '.tmp'), false, 'copy removed');
    eq(readText(path + '.bad'), full.substr(0, full.length >> 1), 'cut file kept aside');

    // Killed while the copy was being written: the file is whole.
    writeText(path + '.tmp', full.substr(0, 100));
    s = new Settings(path, MAIN);
    eq(s.get('sysInfo.contact'), 'ops team');
    eq(File.status(path + '.tmp'), false, 'stale copy removed');

    // Cut file and no copy: defaults, and the user's text kept aside.
    path = fresh();
    s = new Settings(path, MAIN);
    s.set('sysInfo.location', 'rack 4');
    s.save();
    full = readText(path);
    writeText(path, full.substr(0, 200));
    s = new Settings(path, MAIN);
    eq(s.get('sysInfo.location'), '', 'defaults');
    eq(readText(path + '.bad'), full.substr(0, 200));
    s.set('sysInfo.location', 'rack 5');
    s.save();
    eq(readText(path + '.bad'), full.substr(0, 200), 'kept aside copy survives the next save');
    eq(new Settings(path, MAIN).get('sysInfo.location'), 'rack 5');

    // Emptied file.
    writeText(path, '');
    eq(new Settings(path, MAIN).get('smtp.port'), 25);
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

test('a hostile settings file is not run', function () {
    var bodies = [
        "cfg = (function () { hostileRan = true; return { 'smtp': { 'port': 1 } }; })();",
        "cfg = { 'smtp': { 'port': System.exit(3) } };",
        "cfg = { 'smtp': { 'port': 1 } }; hostileRan = true;",
        "cfg = { 'smtp': { get port() { hostileRan = true; return 1; } } };",
        "cfg = { 'smtp': { 'port': 1 }, 'x': new Function('hostileRan = true')() };",
        "hostileRan = true, { 'smtp': { 'port': 1 } }"
    ];
    var path = fresh();
    new Settings(path, MAIN);
    for (var i = 0; i < bodies.length; i++) {
        writeText(path, bodies[i]);
        var s;
        var out = traced(function () { s = new Settings(path, MAIN); });
        eq(typeof hostileRan, 'undefined', 'not run: ' + bodies[i]);
        eq(s.get('smtp.port'), 25, 'defaults: ' + bodies[i]);
        check(out.indexOf('Unable to load user settings file') >= 0, 'traced: ' + out);
        check(out.indexOf("kept as '" + path + (i ? '.' + i : '') + ".bad'") >= 0, 'kept aside: ' + out);
        eq(readText(path + (i ? '.' + i : '') + '.bad'), bodies[i], 'kept text');
    }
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
