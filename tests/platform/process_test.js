// Starting programs, shortcuts, the process list and the processor load.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/platform/util.js');

var dir = scratchDir('process');
var dump = Fixtures + '/argv_dump.sh';

// Runs the argument dumper with `rest` appended to its command line and
// gives the lines it wrote (working folder first).
function runDump(rest, directory) {
    var out = dir + '/argv-' + (runDump.n = (runDump.n || 0) + 1);
    var ok = System.exec(q(dump) + ' ' + q(out) + (rest ? ' ' + rest : ''), directory, true);
    check(ok === true, 'exec of the dumper gave ' + ok);
    var text = readText(out);
    check(text !== undefined, 'the dumper wrote nothing');
    return text.replace(/\n$/, '').split('\n');
}

test('command lines are split into words, never seen by a shell', function () {
    var cases = [
        // command-line text after the output file, the words the program gets
        ['plain words here', ['plain', 'words', 'here']],
        ['"with space" \'single quoted\'', ['with space', 'single quoted']],
        ['"a \\"quoted\\" word" back\\\\slash', ['a "quoted" word', 'back\\slash']],
        ['C:\\dir\\file', ['C:\\dir\\file']],
        ['""  \'\'', ['', '']],
        ['esc\\ aped', ['esc aped']],
        ['$HOME `id` ; | > * &&', ['$HOME', '`id`', ';', '|', '>', '*', '&&']],
        ['"../up/../and" ..', ['../up/../and', '..']],
        ['"unterminated quote', ['unterminated quote']],
        // Text is a byte string (UTF-8 as a script source gives it) and goes
        // out unchanged; a character above 0xFF goes out in UTF-8.
        ['"' + utf8('\u00e9crit \u00e0 Z\u00fcrich') + '" \u03a9mega', [utf8('\u00e9crit \u00e0 Z\u00fcrich'), utf8('\u03a9mega')]],
    ];
    for (var i = 0; i < cases.length; i++) {
        var lines = runDump(cases[i][0]);
        var got = lines.slice(1).map(function (l) { return l.slice(1, -1); });
        eq(got, cases[i][1], 'words of ' + cases[i][0]);
    }
    // The text a shell would run as a second command stays an argument.
    var marker = dir + '/should-not-exist';
    runDump('x; touch ' + marker);
    check(File.status(marker) === false, 'a shell ran part of the command line');
});

test('the working folder is the one given, else the caller\'s', function () {
    eq(runDump('', dir)[0], 'cwd:' + dir, 'given folder');
    var here = runDump('')[0];
    check(here != 'cwd:' + dir, 'without a folder: ' + here);
});

test('a program that cannot start gives false at once', function () {
    eq(System.exec('/nonexistent/program arg'), false, 'missing program');
    eq(System.exec('no-such-program-on-path-kestun'), false, 'missing on PATH');
    eq(System.exec(q(Fixtures + '/util-not-there.sh')), false, 'missing script');
    eq(System.exec(q(envp.KESTUN_TESTS + '/platform/util.js')), false, 'not executable');
    eq(System.exec(q(dump) + ' x', dir + '/no-such-folder', true), false, 'missing folder');
    eq(System.exec(''), false, 'empty command');
    eq(System.exec('   '), false, 'blank command');
});

test('wait lets the program finish first; the result stays true', function () {
    var out = dir + '/late';
    eq(System.exec(q(Fixtures + '/late_write.sh') + ' ' + q(out) + ' 7', undefined, true), true, 'waited exec');
    eq(readText(out), 'done\n', 'file written before exec returned');
    var out2 = dir + '/late2';
    eq(System.exec(q(Fixtures + '/late_write.sh') + ' ' + q(out2), undefined, 0), true, 'exec without wait');
    eq(File.status(out2), false, 'no wait: the program is still running');
    // Let it end before the folder goes.
    System.exec('/bin/sleep 1.5', undefined, true);
    eq(readText(out2), 'done\n', 'the unwaited program ran');
});

test('usage errors', function () {
    throws(function () { System.exec(); },
           'Native function format error: System.exec(<command>, [directory], [wait], [silent], [useExecV])');
    throws(function () { System.open(); }, 'Native function format error: System.open(<file>, [params], [\'runas\'])');
    throws(function () { System.shutdown(); }, 'Native function format error: System.shutdown(<params>)');
    throws(function () { System.createLink(); }, 'Native function format error: System.createLink(<link>)');
});

test('open runs a program with its parameters', function () {
    var out = dir + '/opened';
    eq(System.open(dump, q(out) + ' "two words" one'), true, 'open of a program');
    for (var i = 0; i < 100 && File.status(out) === false; i++) System.sleep(50);
    var lines = readText(out).replace(/\n$/, '').split('\n');
    eq(lines.slice(1), ['<two words>', '<one>'], 'arguments');
});

test('createLink writes a desktop entry', function () {
    var prog = dir + '/my prog';
    writeText(prog, '#!/bin/sh\n');
    System.exec('/bin/chmod 755 ' + q(prog), undefined, true);
    var doc = dir + '/notes.txt';
    writeText(doc, 'x');
    var cases = [
        [{link: dir + '/Start Agent.lnk', command: prog, params: '-start "a b" 100% $HOME',
          description: 'Starts the agent', iconPath: dir + '/icon.png', iconIndex: 2},
         'Start Agent.desktop',
         '[Desktop Entry]\nVersion=1.0\nType=Application\nName=Start Agent\nComment=Starts the agent\n' +
         'Exec="' + prog + '" -start "a b" 100%% "\\\\$HOME"\nTerminal=false\nIcon=' + dir + '/icon.png\n'],
        [{link: dir + '/Elevated.lnk', command: prog, params: '-install', runas: 1},
         'Elevated.desktop',
         '[Desktop Entry]\nVersion=1.0\nType=Application\nName=Elevated\n' +
         'Exec=pkexec "' + prog + '" -install\nTerminal=false\n'],
        [{link: dir + '/Notes.lnk', command: doc},
         'Notes.desktop',
         '[Desktop Entry]\nVersion=1.0\nType=Application\nName=Notes\nExec=xdg-open ' + doc + '\nTerminal=false\n'],
        [{link: dir + '/Web.lnk', command: 'http://127.0.0.1:4679/', description: 'two\nlines'},
         'Web.desktop',
         '[Desktop Entry]\nVersion=1.0\nType=Link\nName=Web\nComment=two\\nlines\nURL=http://127.0.0.1:4679/\n'],
    ];
    for (var i = 0; i < cases.length; i++) {
        eq(System.createLink(cases[i][0]), undefined, 'result');
        eq(readText(dir + '/' + cases[i][1]), cases[i][2], cases[i][1]);
    }
    // Nothing to write to, or no object at all: no error, no result.
    eq(System.createLink({link: dir + '/no-such-folder/x.lnk', command: prog}), undefined, 'unwritable');
    eq(System.createLink('just text'), undefined, 'not an object');
});

test('enumProcesses lists this process by its executable', function () {
    var list = System.enumProcesses();
    check(list.length > 1, 'only ' + list.length + ' processes');
    var me = list.filter(function (p) { return p.pid === System.getPID(); });
    eq(me.length, 1, 'own pid listed once');
    eq(me[0].name, 'kestun', 'own name');
    me[0].pid = 1;
    eq(me[0].pid, System.getPID(), 'records are read-only');
    for (var i = 0; i < list.length; i++)
        check(typeof list[i].name == 'string' && typeof list[i].pid == 'number', 'record ' + i);
    eq(Object.keys(me[0]), ['name', 'pid'], 'enumerable fields');
});

test('getAdminRights tells whether we run as root', function () {
    var out = dir + '/uid';
    System.exec('/bin/sh ' + q(Fixtures + '/uid.sh') + ' ' + q(out), undefined, true);
    eq(System.getAdminRights(), readText(out) == '0\n', 'root or not');
});

test('getCPULoad gives whole percentages', function () {
    for (var i = 0; i < 3; i++) {
        var load = System.getCPULoad();
        check(typeof load == 'number' && load >= 0 && load <= 100 && load === Math.floor(load), 'load ' + load);
    }
    // Threads share one series of samples.
    var results = [];
    var m = System.createMutex();
    global.cpuResults = results;
    global.cpuMutex = m;
    for (var t = 0; t < 4; t++)
        System.createThread('var v = System.getCPULoad(); System.lockMutex(cpuMutex); cpuResults.push(v); System.unlockMutex(cpuMutex);');
    for (var w = 0; w < 200 && results.length < 4; w++) System.sleep(20);
    eq(results.length, 4, 'every thread got a figure');
    results.forEach(function (v) { check(v >= 0 && v <= 100, 'thread load ' + v); });
});

removeTree(dir);
done();
