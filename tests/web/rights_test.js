// Rights of the profiles from the main configuration's `modules`, and the
// lookups keyed by outside text (module, profile, right, login, session).
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/json.js');
include(envp.KESTUN_TESTS + '/../scripts/managers/view_manager.js');

var dir = scratchDir('web-rights');
File.put(dir + '/config.js', "cfg = { 'modules': { 'Maps': { 'enabled': true }, 'Shutdown': { 'enabled': false } } }");
mainCfg = new Settings(dir + '/config.js', 'scripts/configs/default_cfg.js');

test('a right exists when the module is enabled and lists it for the profile', function () {
    var cases = [
        // module, profile, right, expected
        ['UserList', 'admin', 'create', true],
        ['UserList', 'user', 'create', false],
        ['UserList', 'user', '', false],
        ['LogManagement', 'user', 'export', true],
        ['LogManagement', 'user', 'purge', false],
        ['Maps', 'admin', 'edit', true],            // switched on by the settings
        ['Maps', 'user', 'edit', false],
        ['Shutdown', 'admin', 'edit', false],       // switched off by the settings
        ['Management', 'admin', 'edit', false],     // off by default
        ['Discovery', 'admin', 'run', true],
        ['Discovery', 'admin', 'ru', false],
        ['NoSuchModule', 'admin', 'show', false],
        ['constructor', 'admin', 'show', false],
        ['__proto__', 'admin', 'show', false],
        ['UserList', 'constructor', 'show', false],
        ['UserList', 'enabled', 'true', false],
        ['UserList', 'admin', 'toString', false]
    ];
    cases.forEach(function (c) {
        eq(ViewManager.checkOption(c[0], c[1], c[2]), c[3], c.slice(0, 3).join(' '));
    });
});

test('options and the modules of a profile', function () {
    eq([ViewManager.checkOption('Redundancy', 'option'), ViewManager.getOption('Redundancy', 'enabled')], [true, false]);
    eq([ViewManager.getOption('UserList', 'constructor'), ViewManager.getOption('constructor', 'enabled')], [null, null]);
    var user = ViewManager.getProfileModule('user');
    eq(user.LogManagement, { user: 'show,export' });
    eq(user.UserList, { user: '' });
    eq([user.Shutdown, user.Management, user.NodeList], [undefined, undefined, undefined]);
    eq(Object.keys(ViewManager.getProfileModule('constructor')), []);
});

test('logins: letters, digits and . _ @ - only', function () {
    var good = ['admin', 'j.doe', 'ops_2', 'a@b.example', 'x-y'];
    var bad = ['', ' admin', "o'brien", 'a b', '../x', 'a/b', 'a\\b', 'a\0', '.hidden', '-x',
               'é', new Array(66).join('a'), 'a;b', 'a"b'];
    good.forEach(function (l) { eq(ViewManager.validLogin(l), true, l); });
    bad.forEach(function (l) { eq(ViewManager.validLogin(l), false, JSON.stringify(l)); });
});

test('users and sessions are looked up as own members only', function () {
    ViewManager.userList = {};
    ViewManager.sessionList = {};
    ['constructor', '__proto__', 'toString', 'hasOwnProperty'].forEach(function (name) {
        eq(ViewManager.getUserRecord(name), undefined, name);
        eq(ViewManager.getProfile(name), undefined, name);
        eq(ViewManager.getUser({ cookies: JSON.decode('{"sessionID":"' + name + '"}') }), undefined, name);
    });
    eq(ViewManager.getUser({}), undefined, 'no cookies');
});

test('challenges and session identifiers come from the random source, 40 hex digits each', function () {
    var seen = {};
    for (var i = 0; i < 50; i++) {
        var c = ViewManager.generateUserAuthenticationChallenge('admin');
        check(/^[0-9a-f]{40}$/.test(c) && !seen[c], c);
        seen[c] = true;
    }
    eq(ViewManager.staleChallenges.length, ViewManager.maxStaleChallenges, 'replaced ones kept, bounded');
    check(/^[0-9a-f]{40}$/.test(ViewManager.randomHex(20)));
});

done();
