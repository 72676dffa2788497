// Trace lines, the trace file and its rotation (also from several threads
// at once), debug, error, hooks and log.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/utils.js');

var dir = scratchDir('trace');
var linePattern = /^(\d{4})\/(\d\d)\/(\d\d)-(\d\d):(\d\d):(\d\d)\.(\d{3}) \| (.{16,}) \| (.*)$/;

function readText(path) {
    var f = new File(path, 'rb');
    var t = f.read();
    f.close();
    return t === undefined ? '' : t;
}
function logFiles() {
    return File.openDir(dir + '/*.log').map(function (e) { return e.name; }).sort();
}
function clearDir() {
    logFiles().forEach(function (n) { File.remove(dir + '/' + n); });
}
function lines(path) {
    var t = readText(path);
    return t === '' ? [] : t.replace(/\n$/, '').split('\n');
}

test('trace line format: date, padded module, formatted message, one line feed', function () {
    openTrace(dir + '/fmt_{0}.log');
    check(/\/fmt_\d{8}_\d{6}\.log$/.test(traceFile), 'stamped name ' + traceFile);
    eq(readText(traceFile), '', 'created empty');
    trace('Mod', 'a{0}b{1} {x}', 1);
    trace('ModuleOfTwentyChars!', 'whole');
    var l = lines(traceFile);
    eq(l.length, 2);
    var m = linePattern.exec(l[0]);
    check(m, 'pattern: ' + l[0]);
    eq(m[8], 'Mod             ', 'three characters and 13 spaces');
    eq(m[9], 'a1bundefined {x}');
    eq(linePattern.exec(l[1])[8], 'ModuleOfTwentyChars!', 'a long name is never cut');
    var now = new Date();
    eq(Number(m[1]), now.getFullYear(), 'local year');
    check(readText(traceFile).slice(-1) == '\n' && readText(traceFile).indexOf('\r') < 0, 'line feed only');
    var before = readText(traceFile);
    openTrace(traceFile);
    eq(readText(traceFile), '', 'openTrace truncates a file of that name');
    check(before.length > 0, 'had content');
});

test('nothing is built without debug mode or a trace file', function () {
    traceFile = null;
    debugMode = false;
    trace('Mod', 'nowhere');
    eq(logFiles().filter(function (n) { return n.indexOf('fmt_') < 0; }), []);
});

test('rotation: at the limit the file still grows; past it a new debug-base file starts', function () {
    clearDir();
    debugBaseFileName = dir + '/run_{0}.log';
    debugMaxKBytes = 1;
    openTrace(dir + '/install.log');
    var f = new File(traceFile, 'wb');
    f.write(new Array(1025).join('x'));  // exactly 1024 bytes
    f.close();
    trace('Mod', 'still here');
    eq(traceFile, dir + '/install.log', 'no rotation at exactly the limit');
    check(readText(traceFile).length > 1024, 'line appended');
    trace('Mod', 'next file');
    check(/\/run_\d{8}_\d{6}\.log$/.test(traceFile), 'rotated to the debug base name: ' + traceFile);
    eq(lines(traceFile).length, 1);
    check(/next file$/.test(lines(traceFile)[0]), 'the line went to the new file');
    debugMaxKBytes = 0;
    f = new File(traceFile, 'ab');
    f.write(new Array(3000).join('y'));
    f.close();
    var name = traceFile;
    trace('Mod', 'no limit');
    eq(traceFile, name, '0 turns rotation off');
});

test('rotation within one second never truncates an earlier file', function () {
    clearDir();
    debugMaxKBytes = 1;
    openTrace(dir + '/install.log');
    var filler = new Array(200).join('z');
    for (var i = 0; i < 40; i++) trace('Mod', 'line {0} {1}', i, filler);
    var all = [];
    logFiles().forEach(function (n) { all = all.concat(lines(dir + '/' + n)); });
    eq(all.length, 40, 'every line kept across ' + logFiles().length + ' files');
    check(logFiles().length >= 5, 'rotated several times');
});

test('threads tracing at once lose no line and never overfill a file', function () {
    clearDir();
    debugMaxKBytes = 1;
    openTrace(dir + '/run_{0}.log');
    traceThreadsDone = 0;
    var perThread = 150, threads = 4;
    for (var t = 0; t < threads; t++) {
        // Thread text runs as global code: its counter is kept local.
        System.createThread('(function () { for (var i = 0; i < ' + perThread + '; i++) trace("T' + t +
                            '", "line {0} of thread {1}", i, ' + t + '); traceThreadsDone++; })();');
    }
    for (var w = 0; w < 3000 && traceThreadsDone < threads; w++) System.sleep(10);
    eq(traceThreadsDone, threads, 'threads finished');
    var seen = {}, count = 0, files = logFiles();
    files.forEach(function (n, k) {
        var text = readText(dir + '/' + n);
        if (k < files.length - 1) check(text.length <= 1024 + 100, n + ' holds ' + text.length + ' bytes');
        text.replace(/\n$/, '').split('\n').forEach(function (l) {
            var m = linePattern.exec(l);
            check(m, 'whole line: ' + l);
            check(!seen[m[9]], 'once: ' + m[9]);
            seen[m[9]] = true;
            count++;
        });
    });
    eq(count, perThread * threads, 'lines in ' + files.length + ' files');
});

test('debug, error and hooks', function () {
    clearDir();
    debugMaxKBytes = 1024;
    openTrace(dir + '/dbg.log');
    debugMode = false;
    debugVerbose = { Loud: 1, Quiet: 0 };
    debug('Loud', 'off {0}', 1);
    error('Loud', 'off');
    eq(lines(traceFile).length, 0, 'debug and error write nothing without debug mode');
    trace('Any', 'trace writes whatever the mode');
    eq(lines(traceFile).length, 1);
    debugMode = true;
    debug('Loud', 'on {0}', 2);
    debug('Quiet', 'not shown');
    debug('constructor', 'unknown module');
    error('Quiet', 'bad {0}', 'thing');
    debugMode = false;
    var l = lines(traceFile);
    eq(l.length, 3);
    eq(linePattern.exec(l[1])[9], 'on 2');
    eq(linePattern.exec(l[2])[9], '!!!!  ERROR : bad thing');

    var got = [];
    setDebugHook(['H1', 'H2'], function (m, msg) { got.push(m + ':' + msg); });
    debug('H1', 'hello {0}', 'there');
    setDebugHook('H1', function (m, msg) { got.push('new ' + m + ':' + msg); });
    debug('H1', 'again');
    setDebugHook('H1', null);
    debug('H1', 'gone');
    eq(got, ['H1:hello there', 'H1:', 'new H1:again', 'new H1:']);
    setDebugHook('H2', null);
});

test('log: traces before the log manager exists, hands over once it does', function () {
    clearDir();
    openTrace(dir + '/log.log');
    debugMode = true;
    debugVerbose = {};
    log({ module: 'Task', level: 2, log: '/Log/Task/Error', msg: 'failed {0}', exception: new Error('boom') });
    log({ module: 'Task', level: 1, log: '/Log/Task/Error', msg: 'quiet' });
    var l = lines(traceFile).join('\n');
    check(l.indexOf('failed {0}\nException: ') >= 0 || l.indexOf('failed {0}') >= 0, 'message kept as is: ' + l);
    check(l.indexOf('boom') > 0, 'exception dumped');
    check(l.indexOf('quiet') < 0, 'level 1 needs the verbose level');

    var rows = [];
    LogManager = { insertLog: function (date, module, type, level, record) { rows.push([date, module, type, level, record]); return 77; } };
    NodeManager = { eventList: [] };
    var e = new Error('deep');
    e.stack = 'Error: deep\n    at ' + new Array(150).join('f') + ' (file.js:1)@x.js:12\n    at short (a.js:1)';
    log({ module: 'Mod', level: 2, log: '/Log/X', msg: 'm', exception: e });
    eq(rows.length, 1);
    eq(rows[0].slice(1, 4), ['Mod', 4, 2]);
    eq(rows[0][4].log, '/Log/X');
    eq(rows[0][4].msg, 'm');
    var stored = JSON.parse(rows[0][4].exception);
    eq(stored.message, 'deep');
    var longLine = stored.stack.split('\n')[1];
    check(longLine.length < 100 && longLine.indexOf('[....]') == 20 && /\)@x\.js:12$/.test(longLine), longLine);
    eq(NodeManager.eventList, [{ date: rows[0][0], type: 4, id: 77, level: 2 }]);
    delete global.LogManager;
    delete global.NodeManager;
    debugMode = false;
});

test('profile and call stack', function () {
    eq(profile('op'), '?');
    check(typeof profile('op') == 'number', 'elapsed ms');
    eq(profile('op'), '?', 'forgotten after the second call');
    profile('op');
    (function innerCaller() {
        var s = getCallStack();
        check(/^\s*at innerCaller /.test(s), 'starts at the caller: ' + s.split('\n')[0]);
    })();
});

test('dbg.watch traces every assignment and lets it through; unwatch ends it', function () {
    include('scripts/libs/dbg.js');
    clearDir();
    openTrace(dir + '/watch.log');
    var o = { speed: 1 };
    dbg.watch(o, 'speed');
    (function setter() { o.speed = 2; })();
    eq(o.speed, 2);
    dbg.unwatch(o, 'speed');
    o.speed = 3;
    eq(o.speed, 3);
    eq(Object.keys(o), ['speed']);
    var text = lines(traceFile).join('\n');
    check(/\| WATCH            \| speed: '1' -> '2' from:\n\s*at setter /.test(text), text);
    eq(text.indexOf("-> '3'"), -1, 'unwatched');
});

clearDir();
File.removeDir(dir);
done();
