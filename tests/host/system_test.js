// System basics: evaluation, argument checks, names, argv and envp.
include(envp.KESTUN_TESTS + '/script/harness.js');

test('evaluate gives the completion value and passes exceptions through', function () {
    eq(System.evaluate('a.js', '1+1'), 2);
    var thrown;
    try { System.evaluate('b.js', 'throw 5'); } catch (e) { thrown = e; }
    eq(thrown, 5);
    var err = throws(function () { System.evaluate('c.js', 'var x = 1;\nundefinedName.y;'); }, 'undefinedName');
    eq(err.fileName, 'c.js');
    eq(err.lineNumber, 2);
    // Characters above 255 are taken by their low 8 bits: U+0131 is 0x31, "1".
    eq(System.evaluate('d.js', '\u0131 + 1'), 2);
    // Declarations land on the shared global object.
    System.evaluate('e.js', 'var evaluatedGlobal = 7;');
    eq(global.evaluatedGlobal, 7);
});

test('too few arguments give the usage text', function () {
    var cases = [
        [function () { System.evaluate('x'); }, 'System.evaluate(<script file name>, <script source>)'],
        [function () { System.print(); }, 'System.print(<msg>)'],
        [function () { System.createThread(); }, 'System.createThread(<function>)'],
        [function () { System.sleep(); }, 'System.sleep(<msDelay>)'],
        [function () { System.destroyMutex(); }, 'System.destroyMutex(<mutex>)'],
        [function () { System.lockMutex(); }, 'System.lockMutex(<mutex>, [timeout])'],
        [function () { System.unlockMutex(); }, 'System.unlockMutex(<mutex>)'],
        [function () { System.loadModule(); }, 'System.loadModule(<path>)'],
        [function () { new File().open('x'); }, 'File.open(<path>, <mode>)'],
        [function () { new File().write(); }, 'File.write(<content>)'],
        [function () { new File().seek(); }, 'File.seek(<pos>)'],
        [function () { new File().extract(); }, 'File.extract(<fileName>)'],
        [function () { File.compress(); }, 'File.compress(<content>)'],
        [function () { File.uncompress('x'); }, 'File.uncompress(<content>, <result size>)'],
        [function () { File.status(); }, 'File.status(<path>)'],
        [function () { File.remove(); }, 'File.remove(<path>)'],
        [function () { File.setTime('x'); }, 'File.setTime(<path>, <time>)'],
        [function () { File.createDir(); }, 'File.createDir(<path>)'],
        [function () { File.changeDir(); }, 'File.changeDir(<path>)'],
        [function () { File.openDir(); }, 'File.openDir(<path>)'],
        [function () { File.removeDir(); }, 'File.removeDir(<path>)']
    ];
    for (var i = 0; i < cases.length; i++) {
        var e = throws(cases[i][0], undefined, cases[i][1]);
        eq(e.message, 'Native function format error: ' + cases[i][1]);
        check(e instanceof Error, 'an Error');
    }
    // An explicit undefined counts as an argument.
    System.print(undefined);
});

test('declared argument counts are the functions\' lengths', function () {
    eq(System.evaluate.length, 1);
    eq(System.controlService === undefined || System.controlService.length == 2, true);
    eq(File.setTime.length, 2);
    eq(new File().open.length, 2);
});

test('system name and locale', function () {
    var name = System.getSysName();
    check(/^Linux\/\d+\.\d\d+\.\d\d+$/.test(name), name);
    eq(System.getSysName('Linux'), true);
    eq(System.getSysName('linux'), false);
    eq(System.getSysName('Windows'), false);
    eq(System.getLocale('C'), 'C');
    eq(System.getLocale('no_such_locale.XYZ'), 'C', 'unknown keeps the current');
    eq(typeof System.getPID(), 'number');
});

test('argv: absolute path first, read-only elements, replaceable array', function () {
    eq(argv[0].charAt(0), '/');
    eq(argv[0].substring(argv[0].lastIndexOf('/') + 1), 'kestun');
    eq(argv[argv.length - 2], 'two words');
    eq(argv[argv.length - 1], '\xc3\xa9t\xc3\xa9', 'arguments are byte strings');
    argv[0] = 'changed';
    check(argv[0] != 'changed', 'element is read-only');
    check(File.getCurrentWorkingDir() == argv[0].substring(0, argv[0].lastIndexOf('/')), 'cwd is the exe folder');
    var saved = argv;
    argv = ['replaced'];
    eq(argv[0], 'replaced');
    argv = saved;
});

test('envp: upper-cased names, read-only values', function () {
    eq(envp.KESTUN_MIXED_CASE, 'second');
    eq(envp.EMPTYVALUE, '');
    envp.PATH = 'x';
    check(envp.PATH != 'x');
    check(!('Kestun_Mixed_Case' in envp));
});

done();
