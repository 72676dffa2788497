// Formatting, values and objects, binary strings, CSV, user files and the
// stored password form.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/utils.js');

test('S, X and padding', function () {
    eq(S('a{0}b{1}', 1), 'a1bundefined');
    eq(S('{x} {0} {00} {1}{0}', 'v', 'w'), '{x} v v wv');
    eq(S(''), '');
    eq(S(null), null);
    eq(S(undefined), undefined);
    eq(String.format('{0}', '$&$1'), '$&$1', 'replacement patterns are literal');
    eq(X('<a href="{0}">{1}</a>', 'x"&y', '<b>'), '<a href="x&quot;&amp;y">&lt;b&gt;</a>');
    eq(String.leftPad(7, 3, '0'), '007');
    eq(String.leftPad('abcd', 2), 'abcd', 'never truncates');
    eq(String.rightPad('a', 3, ''), 'a  ', 'empty pad is a space');
    eq(String.trim(' \t\r\n\v\fx y\f\v\n '), 'x y');
    check('abc'.startWith('ab') && !'abc'.startWith('b'), 'startWith');
    check('abc'.endWith('bc') && !'abc'.endWith('abcd'), 'endWith');
    eq('2'.findIn([1, 2, 3]), 1);
    eq('z'.findIn(['a']), -1);
    eq(hex(255), 'ff');
    eq(hex(10, 4), '000a');
    eq(dumpBin('\x00\x7f\xff'), ' 00 7f ff');
    eq(dumpBin(''), '');
    eq(dumpBin(undefined), '');
    eq(new Date(2024, 1, 3, 4, 5, 6, 7).format(), '2024/02/03-04:05:06.007');
    eq(Date.dayTime, 86400000);
});

test('Error text', function () {
    var e = new TypeError('bad');
    var t = String(e);
    check(t.indexOf('ERROR TypeError : bad\n  in file ') == 0, t);
    check(/utils_test\.js:\d+\n/.test(t), 'file and line');
    check(e.stack.indexOf('TypeError: bad\n') == 0, 'stack text begins with name and message');
});

test('merge and copy', function () {
    eq(merge({ a: [1, 2] }, { a: [9] }), { a: [9, 2] });
    eq(merge(5, { a: 1 }), 5);
    eq(merge({ a: 1 }, 5), 5);
    eq(merge({ a: { b: 1, c: 2 } }, { a: { c: 3 }, d: null }), { a: { b: 1, c: 3 }, d: null });
    eq(copy(new Date(5)), {}, 'a date copies as an empty object');
    var src = { x: { y: [1] } }, c = copy(src);
    c.x.y.push(2);
    eq(src.x.y, [1], 'deep copy');
    var deep = {}, p = deep;
    for (var i = 0; i < 120; i++) p = p.n = {};
    var d = copy(deep);
    for (i = 0; i < 99; i++) d = d.n;
    eq(d.n, undefined, 'below 100 levels values are dropped');
    eq(merge(undefined, undefined), undefined);
});

test('lookups and comparisons', function () {
    eq(isArray([]), true);
    eq(isArray({ length: 0 }), false);
    eq(isArray(0), 0);
    eq(arrayRemove([1, 2, 1], 1), [2, 1]);
    eq(findElement({ a: 1, b: '2' }, 2), 'b');
    eq(findElement([5, 6], 6), 1);
    eq(findElement({}, 1), -1);
    eq(compare('', 0, '=='), true);
    eq(compare('ABC', 'b', 'contains'), true);
    eq(compare('10', '9', '>'), true, 'numbers compare as numbers');
    eq(compare('b', 'A', '>'), true, 'texts compare lower-cased');
    eq(compare(undefined, '', '=='), true);
    eq(compare(1, 2, 'process.exit()'), true, 'unknown operator');
    eq(compare(1, 2, 'constructor'), true, 'only listed operators');
    eq(compare(1, 1, '!='), false);
    eq(compareObjects({ a: 1, b: { c: [1] } }, { b: { c: [1] }, a: 1 }), true);
    eq(compareObjects({ a: 1 }, { a: 1, b: 2 }), false);
    eq(compareObjects({ a: '1' }, { a: 1 }), false);
    eq(compareObjects(null, {}), false);
    eq(isDefined({ a: { b: 0 } }, 'a', 'b'), true);
    eq(isDefined({ a: null }, 'a', 'b'), false);
    eq(isDefined(undefined), false);
    eq(getProperty({ a: { b: 0 } }, 'a', 'b', 7), 0);
    eq(getProperty({ a: null }, 'a', 'b', 7), 7);
    eq(getProperty(null, 'a', 7), 7);
    eq(getParam(undefined, 3), 3);
    eq(getParam(null, 3), null);
    eq(convertValue(10, 'div', 4), 2.5);
    eq(convertValue(10, 'mult', 4), 40);
    eq(convertValue(2, 'list', { 2: 'two', defaultValue: 'other' }), 'two');
    eq(convertValue(3, 'list', { 2: 'two', defaultValue: 'other' }), 'other');
    eq(filterArray([3, 1, 2], [2, 3]), [3, 2]);
    eq(intersectStringArray('a,b,c', ['c', 'a']), 'a,c');
    eq(intersectStringArray(undefined, 'a'), '');
    var r = rand(5, 10);
    check(r >= 10 && r < 15 && r === Math.floor(r), 'rand range');
    check([7, 8].indexOf(rand([7, 8])) >= 0, 'rand element');
    eq(round(1.005 * 1000 / 1000, 1), 1);
    eq(round(2.345), 2.35);
    eq(round(2.5, 0), 3);
    eq(nullFunction(), null);
});

test('binary strings', function () {
    eq(numToBin(2, 0x1234), '\x12\x34');
    eq(numToBin(2, 0x1234, true), '\x34\x12');
    eq(numToBin(4, -1), '\xff\xff\xff\xff');
    eq(numToBin(1, 0x1ff), '\xff');
    eq(binToNum('\xff\xff\xff\xff'), -1);
    eq(binToNum('\x12\x34'), 0x1234);
    eq(binToNum('\x12\x34', 0, 2, true), 0x3412);
    eq(binToNum('\x00\x01\x02', 1), 0x0102);
    eq(binToNum('\x01\x02\x03\x04\x05\x06', 0, 6), 0x03040506, 'only the last four bytes count');
    eq(binToNum('\x01\x02\x03\x04\x05\x06\x07\x08\x09', 0), 0x05060708, 'capped at 8 bytes');
    for (var v = -70000; v < 70000; v += 997) eq(binToNum(numToBin(4, v, true), 0, 4, true), v, 'round trip ' + v);
    eq(binToString('abc\0def', 0), 'abc');
    eq(binToString('abc\0def', 4), 'def');
    eq(binToString('abcdef', 1, 3), 'bcd');
    eq(binToString('ab\0cd', 0, 5, true), 'dc', 'backwards to the first NUL');
});

test('CSV lines', function () {
    var row = ['a', 'say "hi"', 3];
    var csv = CSVJoin('', row);
    eq(csv, '"a","say ""hi""","3"\r\n');
    eq(row[1], 'say ""hi""', 'quotes doubled in place');
    eq(CSVJoin(csv, ['x']), csv + '"x"\r\n');
    eq(CSVJoin(undefined, []), '\r\n', 'an empty row is an empty line');
});

test('stored password form', function () {
    eq(checkPassword(''), false);
    eq(checkPassword('****'), false);
    eq(checkPassword('*a*'), true);
    eq(encodePassword(''), '');
    eq(decodePassword(''), '');
    ['secret', 'p\xe4ss w\u20acrd', 'a', '0123456789abcdefghij'].forEach(function (p) {
        var stored = encodePassword(p);
        eq(stored.charCodeAt(0), 1, 'code-1 mark');
        check(stored.indexOf(p) < 0, 'not in clear');
        eq(encodePassword(stored), stored, 'already stored');
        eq(decodePassword(stored), p, 'round trip');
    });
    eq(decodePassword('plain'), 'plain');
    eq(passwordKey.length, 7);
    var saved = passwordKey, stored = encodePassword('secret');
    passwordKey = 'another';
    check(decodePassword(stored) !== 'secret', 'the key is the setting');
    eq(decodePassword(encodePassword('secret')), 'secret');
    passwordKey = saved;
});

test('loadUserFile: globals hidden except the listed ones; built-ins visible', function () {
    var dir = scratchDir('userfile');
    UserFunctions = { f: 1 };
    var f = new File(dir + '/user.js', 'wb');
    f.write('\xEF\xBB\xBF({ sys: typeof System, inc: typeof include, uf: typeof UserFunctions, ' +
            'date: typeof Date, math: Math.max(1, 2) })');
    f.close();
    var v = loadUserFile(dir + '/user.js', ['UserFunctions']);
    eq(v, { sys: 'undefined', inc: 'undefined', uf: 'object', date: 'function', math: 2 });
    f = new File(dir + '/cfg.js', 'wb');
    f.write('defCfg = { keep: 28 * 86400000 }');
    f.close();
    eq(loadUserFile(dir + '/cfg.js'), { keep: 2419200000 });
    f = new File(dir + '/broken.js', 'wb');
    f.write('({ a: ');
    f.close();
    throws(function () { loadUserFile(dir + '/broken.js'); });
    throws(function () { loadUserFile(dir + '/missing.js'); });
    ['user.js', 'cfg.js', 'broken.js'].forEach(function (n) { File.remove(dir + '/' + n); });
    File.removeDir(dir);
    delete global.UserFunctions;
});

done();
