// System.open with 'runas', through a stand-in for pkexec ($KESTUN_PKEXEC)
// that asks, then refuses or becomes the program: the answer comes once the
// rights are granted or refused, not when the program ends; the program's
// own exit status is never a refusal; runAsAdmin hands the elevated copy
// its arguments as a list. The test runs with an argument holding blanks;
// the copy runAsAdmin starts (it has "-runas") only records its arguments.
if (System.getArg('-runas') > 0) {
    var copy = new File(envp.KESTUN_RECORD_DIR + '/copy', 'wb');
    copy.write(JSON.stringify(argv.slice(1)));
    copy.close();
    System.exit(0);
}
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/platform/util.js');

var rec = envp.KESTUN_RECORD_DIR;
var prog = Fixtures + '/elevated.sh';

function reset() {
    removeTree(rec);
    File.createDir(rec);
}

// The text of a file once it holds `text` (up to 20 s), else what it holds.
function waitFor(path, text) {
    for (var i = 0; i < 200; i++) {
        var t = readText(path);
        if (t !== undefined && t.indexOf(text) >= 0) return t;
        System.sleep(100);
    }
    return readText(path);
}

test('the answer comes when the rights are granted, while the program still runs', function () {
    reset();
    var r = System.open(prog, ['0', 'long', 'wait'], 'runas');
    var seen = readText(rec + '/ran') || '';
    writeText(rec + '/release', '');
    eq(r, true, 'result');
    check(seen.indexOf('done long') < 0, 'System.open waited for the program to end');
    check(/ran long\ndone long/.test(waitFor(rec + '/ran', 'done long')), 'the program did not run to its end');
});

test('the program\'s own status is no refusal; the elevation command\'s is', function () {
    var cases = [
        // program's status, elevation command's refusal status, result
        [127, undefined, true], [126, undefined, true], [3, undefined, true], [0, undefined, true],
        [0, 126, false], [0, 127, false], [0, 1, false]
    ];
    for (var i = 0; i < cases.length; i++) {
        reset();
        if (cases[i][1] !== undefined) writeText(rec + '/refuse', String(cases[i][1]));
        var what = 'status ' + cases[i][0] + ', refusal ' + cases[i][1];
        eq(System.open(prog, [String(cases[i][0]), 'c' + i], 'runas'), cases[i][2], what);
        if (cases[i][2]) check(waitFor(rec + '/ran', 'done c' + i).indexOf('done c' + i) >= 0, what + ': not run');
        else eq(readText(rec + '/ran'), undefined, what + ': ran all the same');
    }
});

test('parameters: a text is split into words, a list passes as it is', function () {
    reset();
    writeText(rec + '/release', '');
    eq(System.open(prog, '0 "a b"', 'runas'), true, 'text');
    eq(System.open(prog, ['0', 'c  d', '$HOME; x'], 'runas'), true, 'list');
    eq(System.open(prog, '0 e', false), true, 'third argument false still elevates');
    eq(readText(rec + '/elevate'), '<' + prog + '><0><a b>\n' + '<' + prog + '><0><c  d><$HOME; x>\n' +
       '<' + prog + '><0><e>\n', 'what the elevation command got');
});

test('runAsAdmin starts the elevated copy with its arguments intact', function () {
    reset();
    check(argv.indexOf('with two  blanks') > 0, 'the test runs without its argument holding blanks');
    var called = false, saved = System.getAdminRights;
    System.getAdminRights = function () { return false; };
    try {
        runAsAdmin(function () { called = true; });
    } finally {
        System.getAdminRights = saved;
    }
    check(!called, 'the work ran without the rights');
    var copy = waitFor(rec + '/copy', ']');
    check(copy !== undefined, 'no elevated copy ran');
    eq(JSON.parse(copy), argv.slice(1).concat(['-runas']), 'arguments of the elevated copy');
});

done();
