// System extensions: argument lookup, product text, the critical section,
// data folders, platform values and distribution detection.
include(envp.KESTUN_TESTS + '/appext/common.js');

test('getArg finds whole arguments after the program path', function () {
    var saved = argv;
    try {
        argv = [saved[0], '-start', '-debug', '-developer:123'];
        var cases = [['-debug', 2], ['-start', 1], ['-absent', 0], [saved[0], 0], ['-developer', 0],
                     ['-developer:123', 3], ['debug', 0]];
        for (var i = 0; i < cases.length; i++) eq(System.getArg(cases[i][0]), cases[i][1], cases[i][0]);
    } finally {
        argv = saved;
    }
});

test('getProductInfo fills fields and marks unknown ones', function () {
    var cases = [
        ['{manufacturer} {name} v{vMajor}.{vMinor}.{vBuild}', 'Brantic Solvane v1.30.096'],
        ['{nothing}', '?'],
        ['{constructor}{toString}', '??'],
        ['{code}-{key} {engine}', 'SLV-Solvanix Brantic kestun core'],
        ['{not closed', '{not closed'],
        ['{v-Major}', '{v-Major}']
    ];
    for (var i = 0; i < cases.length; i++) eq(System.getProductInfo(cases[i][0]), cases[i][1], cases[i][0]);
    var saved = System.product.helpLink;
    System.product.helpLink = '';
    eq(System.getProductInfo('[{helpLink}]'), '[?]', 'empty field');
    System.product.helpLink = saved;
});

test('platform values on this machine', function () {
    eq(System.bin, '');
    eq(System.script, '.sh');
    eq(System.dll, '.so');
    eq(System.os, System.getSysName());
    var machine = String.trim(readText('/proc/sys/kernel/arch') || '');
    if (machine == 'x86_64' || machine === '') {
        eq(System.architecture, 'amd64');
        eq(System.RPM_architecture, 'x86_64');
    }
    eq([System.EXEC_WAIT, System.EXEC_NOWAIT, System.EXEC_SILENT, System.EXEC_VERBOSE,
        System.EXEC_USE_EXECV, System.EXEC_USE_SYSTEM], [true, false, true, false, true, false]);
    eq(File.AFS_ID, '\xAB\xCD\xAB\xCD');
});

test('getSysInfo', function () {
    eq(System.getSysInfo('APPDATA'), envp.HOME + '/brantic-slv');
    eq(System.getSysInfo('USERNAME'), envp.USER);
    eq(System.getSysInfo('USERDATA'), undefined);
    eq(System.getSysInfo('other'), undefined);
});

test('getDistribInfo reads the Debian version', function () {
    var info = System.getDistribInfo();
    var debian = readText('/etc/debian_version');
    check(debian, 'this machine is a Debian system');
    eq(info.name, 'debian');
    eq(info.version, String.trim(debian.split('\n')[0]));
    eq(info.pkg, '.deb');
    check(/^12(\.|$)/.test(info.version), 'Debian 12, got ' + info.version);
});

test('execCritical returns, swallows, and always unlocks', function () {
    eq(System.execCritical(function () { return 7; }), 7);
    eq(System.execCritical(function () { throw new Error('boom'); }), undefined);
    // Released after the throw: another thread can take it.
    var state = { got: false };
    global.criticalState = state;
    System.createThread('System.execCritical(function () { criticalState.got = true; });');
    for (var i = 0; i < 200 && !state.got; i++) System.sleep(10);
    check(state.got, 'lock taken by another thread');
});

test('execCritical serialises a test-and-change between threads', function () {
    global.criticalCount = { n: 0, done: 0 };
    // Thread texts run at global scope: their own variables go in a function.
    var src = '(function () { for (var k = 0; k < 50; k++) System.execCritical(function () {' +
              ' var v = criticalCount.n; System.sleep(1); criticalCount.n = v + 1; });' +
              'System.execCritical(function () { criticalCount.done++; }); })();';
    for (var t = 0; t < 4; t++) System.createThread(src);
    for (var i = 0; i < 1000 && criticalCount.done < 4; i++) System.sleep(10);
    eq(criticalCount.done, 4, 'threads finished');
    eq(criticalCount.n, 200, 'no lost update');
});

test('control ignores messages that are not stop requests and exits on the others', function () {
    var exits = [], seen = [], nativeExit = System.nativeExit;
    setDebugHook('System', function (m, text) { if (text) seen.push(text); });
    System.nativeExit = function (code) { exits.push(code); };
    try {
        System.control('CONTROL_START');
        System.control('SOMETHING');
        eq(exits, [], 'no exit on other messages');
        eq(seen, ['Receive control: CONTROL_START', 'Receive control: SOMETHING'], 'both received');
        ['CONTROL_STOP', 'SIGTERM', 'SIGINT'].forEach(function (msg) { System.control(msg); });
        eq(exits, [0, 0, 0], 'stop requests end with 0');
    } finally {
        System.nativeExit = nativeExit;
        setDebugHook('System', null);
    }
});

done();
