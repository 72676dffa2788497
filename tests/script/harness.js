// Minimal assertion harness for script tests run by the real executable.
// A test file includes this, calls test(name, fn) for each case and done()
// at the end, which prints the closing count line and exits non-zero on any
// failure.
var Harness = { passed: 0, failed: 0, current: '', scratch: [] };

function fail(msg) {
    throw new Error('assertion failed: ' + msg);
}

function check(cond, what) {
    if (!cond) fail(what || 'condition is false');
}

function show(v) {
    if (typeof v === 'string') return JSON.stringify(v);
    try { return JSON.stringify(v); } catch (e) { return String(v); }
}

function eq(actual, expected, what) {
    if (actual !== expected &&
        !(typeof actual === 'object' && typeof expected === 'object' && show(actual) === show(expected))) {
        fail((what ? what + ': ' : '') + 'got ' + show(actual) + ', expected ' + show(expected));
    }
}

function throws(fn, pattern, what) {
    try { fn(); } catch (e) {
        var m = (e && e.message !== undefined) ? e.message : String(e);
        if (pattern !== undefined && String(m).indexOf(pattern) < 0)
            fail((what ? what + ': ' : '') + 'error "' + m + '" lacks "' + pattern + '"');
        return e;
    }
    fail((what ? what + ': ' : '') + 'no exception');
}

function test(name, fn) {
    Harness.current = name;
    try {
        fn();
        Harness.passed++;
    } catch (e) {
        Harness.failed++;
        System.print('FAIL ' + name + ': ' + (e && e.message !== undefined ? e.message : String(e)) +
                     (e && e.lineNumber ? ' (line ' + e.lineNumber + ')' : ''));
    }
}

// A scratch folder unique to this run, removed by done().
function scratchDir(tag) {
    var base = (envp.TMPDIR || '/tmp') + '/kestun-test-' + tag + '-' + System.getPID();
    File.createDir(base);
    Harness.scratch.push(base);
    return base;
}

function done() {
    // Dot folders too, which File.removeDirectory leaves alone by design.
    for (var i = 0; i < Harness.scratch.length; i++)
        System.exec('/bin/rm -rf "' + Harness.scratch[i] + '"', '.', true, true);
    System.print(Harness.passed + ' passed, ' + Harness.failed + ' failed');
    System.exit(Harness.failed ? 1 : 0);
}
