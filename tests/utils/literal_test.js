// Literal text of values: dump, uneval/toSource, and the strict reader
// that must read them back and refuse anything that is code.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/utils.js');

var allBytes = '';
for (var c = 0; c < 256; c++) allBytes += String.fromCharCode(c);

// Same value: same type, members and dates, holes kept.
function same(a, b) {
    if (typeof a != typeof b) return false;
    if (a === null || typeof a != 'object') return a === b || (a !== a && b !== b);
    if (isDate(a)) return isDate(b) && (a.getTime() === b.getTime() || (isNaN(a.getTime()) && isNaN(b.getTime())));
    if (isArray(a) != isArray(b) || (isArray(a) && a.length != b.length)) return false;
    var ka = Object.keys(a), kb = Object.keys(b);
    if (ka.join('\n') != kb.join('\n')) return false;
    for (var i = 0; i < ka.length; i++) if (!same(a[ka[i]], b[ka[i]])) return false;
    return true;
}

var samples = {
    'nested objects': { a: { b: { c: [1, 2, { d: 'e' }] } }, 'with space': 1, 'if': true, '0': 'zero', '': 'empty name' },
    'dates': { now: new Date(1700000000123), epoch: new Date(0), before: new Date(-86400000), bad: new Date(NaN) },
    'quotes and escapes': { "it's": 'say "hi"\\ \'there\'', '\\': '\n\r\t\b\f\v\0', 'x\ny': 'line\u2028sep' },
    'non-ASCII': { '\xe9t\xe9': '\u20ac \u4e2d\u6587 \ud83d\ude00', 'lone': '\ud800' },
    'all byte values': { bytes: allBytes, name: allBytes.substr(1, 40) },
    'numbers': { a: -1.5e-7, b: 1e21, c: -0, d: 0x7fffffff, e: Infinity, f: -Infinity, g: NaN, h: 0.1 },
    'arrays with holes and undefined': { a: [1, , 3], b: [, ], c: [undefined, null], d: [] },
    'top-level values': [true, false, null, 'text', 42]
};

test('uneval and toSource read back as the same value', function () {
    for (var name in samples) {
        var v = samples[name];
        var text = uneval(v);
        check(same(parseLiteral(text), v), name + ': ' + text);
        eq(v.toSource(), text, name + ' toSource');
        check(!/[^\x00-\xff]/.test(text), name + ': characters above 255 are escaped');
        check(!/[\n\r]/.test(text), name + ': one line');
    }
    eq(parseLiteral(uneval(undefined)), undefined);
    eq(1 / parseLiteral(uneval(-0)), -Infinity, '-0 keeps its sign');
});

test('source forms of the engine', function () {
    eq(uneval({ 'scripts/a.js': { size: 1, csize: 2, time: 3, module: 'x' } }),
       "({'scripts/a.js':{size:1, csize:2, time:3, module:\"x\"}})", 'archive directory form');
    eq(uneval(new Date(5)), '(new Date(5))');
    eq(uneval({ d: new Date(5) }), '({d:(new Date(5))})');
    eq(uneval([1, 'a']), '[1, "a"]');
    eq((5).toSource(), '(new Number(5))');
    eq('a"b'.toSource(), '(new String("a\\"b"))');
    eq(uneval('\x01\x7f\xe9\u0100'), '"\\x01\\x7F\xe9\\u0100"');
    eq(new TypeError('m').toSource().indexOf('(new TypeError("m", '), 0);
    var e = parseLiteral(new RangeError('bad "x"').toSource());
    check(e instanceof RangeError, 'error type');
    eq(e.message, 'bad "x"');
    for (var k in { toSource: 1 }) {}
    eq(Object.keys({}).length, 0);
    var seen = [];
    for (var p in {}) seen.push(p);
    for (p in []) seen.push(p);
    eq(seen, [], 'toSource is not enumerable');
    var cyclic = { a: 1 };
    cyclic.self = cyclic;
    throws(function () { uneval(cyclic); }, 'cyclic');
});

test('dump: layout of the settings files', function () {
    eq(dump({ a: 1, b: 'x"y\n', c: [true, null] }, 10),
       "\n{\n  'a': 1, \n  'b': \"x\\\"y\\n\", \n  'c': \n  [\n    /*0:*/ true, \n    /*1:*/ null\n  ]\n}");
    eq(dump({ n: { deep: 1 } }), "\n{\n  'n': {object}\n}", 'level 1 shows a nested object as {object}');
    eq(dump([1, 2], 0), '[array size: 2]');
    eq(dump(function () {}, 0), 'function () ...');
    eq(dump(undefined), 'undefined');
    var d = new Date(2024, 0, 2, 3, 4, 5, 6);
    eq(dump({ d: d }), "\n{\n  'd': 2024/01/02-03:04:05.006\n}", 'dates unquoted');
});

test('dump output reads back with the strict reader', function () {
    var v = { 'name with \'quote\'': 'v\\"\n\r', list: [1, [2, { x: -3.5 }], 'z'], '\xe9': '\xe9\u20ac', t: true, n: null };
    check(same(parseLiteral(dump(v, 10)), v), dump(v, 10));
    var file = 'cfg =' + dump(v, 10);
    check(same(parseLiteral(file, { assignment: true }), v), 'settings file layout');
});

test('strict reader: JSON and the literal forms', function () {
    eq(parseLiteral('{"a":[1,2.5,-3e2,true,false,null],"b":"\\u00e9\\n"}'), { a: [1, 2.5, -300, true, false, null], b: '\xe9\n' });
    eq(parseLiteral("({a:'x', 'b c':\"y\", 3:4, if:1, $_:2,})"), { '3': 4, a: 'x', 'b c': 'y', 'if': 1, $_: 2 });
    eq(parseLiteral('(new Date(12)) ').getTime(), 12);
    eq(parseLiteral('new Date(-5)').getTime(), -5);
    eq(parseLiteral(' /* c */ [1, // c\n 2] '), [1, 2]);
    eq(parseLiteral('0x1F'), 31);
    eq(parseLiteral('.5'), 0.5);
    eq(parseLiteral('(void 0)'), undefined);
    eq(parseLiteral('cfg = {a:1};', { assignment: true }), { a: 1 });
});

// Hostile texts: each must throw, none may run anything.
var ran = 0;
function sideEffect() { ran++; return 1; }
var hostile = [
    ['sideEffect()', 'function call'],
    ['{a: sideEffect()}', 'call as a member value'],
    ['(function(){ sideEffect(); })()', 'function expression'],
    ['this', 'this'],
    ['{a: this}', 'this as a value'],
    ['ran = 5', 'assignment'],
    ['{a: ran = 5}', 'assignment as a value'],
    ['{a: 1} + sideEffect()', 'operator after the value'],
    ['1 + 1', 'arithmetic'],
    ['-(1)', 'operator on a group'],
    ['{a: 1} /* x */ ; sideEffect()', 'code after a comment and a semicolon'],
    ['/* */ sideEffect() /* */', 'call between comments'],
    ['{a: 1 /* */, b: sideEffect}', 'identifier hidden behind a comment'],
    ['{a: [1, 2], b: Math.max}', 'member access'],
    ['{a: `x`}', 'template'],
    ['new sideEffect()', 'new of something else'],
    ['new Date(sideEffect())', 'call inside new Date'],
    ["new Date('2020')", 'new Date of text'],
    ['{a: undefined.x}', 'member of undefined'],
    ['{"a": 1', 'unterminated object'],
    ['"abc', 'unterminated text'],
    ['"a\nb"', 'line break in text'],
    ['[1,, 2', 'unterminated array'],
    ['{a b: 1}', 'two names'],
    ['010', 'octal number'],
    ['"\\101"', 'octal escape'],
    ['', 'empty text'],
    ['{a:1}}', 'text after the value'],
    ['cfg = {a:1}', 'assignment without the option'],
    ['/* unterminated comment {a:1}', 'unterminated comment'],
    ['{toString: function(){}}', 'function literal'],
    ['(void sideEffect())', 'void of a call'],
    [new Array(2000).join('[') , 'nesting too deep']
];

test('strict reader refuses code and malformed text', function () {
    hostile.forEach(function (h) {
        var e = throws(function () { parseLiteral(h[0]); }, 'parseLiteral', h[1]);
        check(e instanceof SyntaxError, h[1] + ': a SyntaxError');
    });
    eq(ran, 0, 'nothing ran');
});

function letters(n) { return new Array(n + 1).join('a'); }
function nested(depth) {
    var v = { leaf: new Date(7) };
    for (var k = 1; k < depth; k++) v = { n: v };
    return v;
}

// Every form uneval writes, including the ones near the reader's limits.
var readBack = [
    ['bare names of any length', (function () {
        var o = {};
        [1, 64, 65, 69, 300].forEach(function (n) { o[letters(n)] = n; });
        o['$' + letters(99)] = '$';
        o['_9' + letters(80)] = '_';
        return o;
    })()],
    ['number names up to and past nine digits', { '0': 1, '123456789': 2, '1234567890': 3, '4294967296': 4, '01': 5 }],
    ['reserved words and odd names', { 'if': 1, 'new': 2, 'void': 3, 'NaN': 4, 'Infinity': 5, 'undefined': 6, 'a-b': 7, ' ': 8 }],
    ['extreme numbers', [5e-324, -5e-324, 1.7976931348623157e308, 1.2345678901234568e+20, -1e-7, 0.1 + 0.2, 2147483648]],
    ['a long text', { t: new Array(20001).join('x\u00e9\n\u20ac') }],
    ['nesting near the limit', nested(sourceMaxDepth())],
    ['boxed values', [new Number(-0), new String('s\u0100'), new Boolean(false)]]
];

test('every source form uneval writes reads back as the same value', function () {
    readBack.forEach(function (c) {
        var text = uneval(c[1]);
        var back;
        try {
            back = parseLiteral(text);
        } catch (e) {
            fail(c[0] + ': ' + e.message);
        }
        if (c[0] == 'boxed values') {
            eq(Object.prototype.toString.call(back[1]), '[object String]', 'boxed text');
            eq(1 / back[0].valueOf(), -Infinity, 'boxed -0');
            eq(back[2].valueOf(), false);
        } else {
            check(same(back, c[1]), c[0]);
        }
    });
    throws(function () { uneval(nested(sourceMaxDepth() + 1)); }, 'nested too deeply', 'deeper than the reader takes');
});

test('error source forms read back, renamed errors as Error', function () {
    var renamed = new TypeError('m\u20ac "q"\n');
    renamed.name = 'MyError';
    var cases = [[new Error('plain'), 'Error'], [new URIError('u'), 'URIError'], [renamed, 'Error']];
    var odd = new RangeError('r');
    odd.lineNumber = 'sideEffect()';
    cases.push([odd, 'RangeError']);
    cases.forEach(function (c) {
        var text = c[0].toSource();
        eq(text, uneval(c[0]), 'toSource and uneval agree');
        var back = parseLiteral(text);
        check(back instanceof Error, text);
        eq(back.name, c[1], text);
        eq(back.message, c[0].message);
        check(!/[^\x00-\xff]/.test(text), 'escaped: ' + text);
    });
    eq(parseLiteral(odd.toSource()).lineNumber, 0, 'a line that is no number is written as 0');
    eq(ran, 0);
});

test('settings arithmetic: constant expressions and named time constants', function () {
    var cases = [
        ['3 * 60', 180], ['28 * Date.dayTime', 2419200000], ['-(1 + 2) * 4', -12], ['10 / 4', 2.5],
        ['2 - -3', 5], ['1 - 2 - 3', -4], ['2 + 3 * 4', 14], ['(2 + 3) * 4', 20], ['-Date.dayTime', -86400000],
        ['1e+3 - 1', 999], ['0x10 * 2', 32], ['7 * 24 * 60 * 60 * 1000', 604800000], ['1 / 0', Infinity],
        ['{a: 3 * 60, b: [1 + 1, "x"], c: (2)}', { a: 180, b: [2, 'x'], c: 2 }]
    ];
    cases.forEach(function (c) {
        eq(parseLiteral(c[0], { arithmetic: true }), c[1], c[0]);
    });
    var refused = ["'a' + 1", '1 + "a"', 'Math.max', 'Date.now()', 'Date.dayTime()', 'Date', '1 +', '{a: 1} * 2',
                   'sideEffect * 2', 'Date.dayTime.x', '2 * (1', '(void 0) + 1', 'null + 1'];
    refused.forEach(function (t) {
        var e = throws(function () { parseLiteral(t, { arithmetic: true }); }, 'parseLiteral', t);
        check(e instanceof SyntaxError, t);
    });
    throws(function () { parseLiteral('3 * 60'); }, 'parseLiteral', 'arithmetic only when asked');
    eq(ran, 0);
});

test('reader errors name the line; long runs of comments read in one pass', function () {
    var e = throws(function () { parseLiteral('{\n  a: 1,\n  b: oops\n}'); }, 'line 3');
    eq(e.line, 3);
    eq(e.reason, 'not a literal');
    var text = '';
    for (var k = 0; k < 1000; k++) text += '/* section ' + k + ': see the manual */\n';
    eq(parseLiteral(text + 'var cfg = {a: 1 /* x */, /* y */ b: 2};\n' + text,
                    { assignment: true, arithmetic: true }), { a: 1, b: 2 });
});

test('strict reader: __proto__ keys are members, prototypes stay', function () {
    var v = parseLiteral('{"__proto__": {"polluted": true}, "a": {"__proto__": [1]}}');
    eq(Object.getPrototypeOf(v), Object.prototype);
    eq(Object.getPrototypeOf(v.a), Object.prototype);
    check(Object.prototype.hasOwnProperty.call(v, '__proto__'), 'own member');
    eq(Object.getOwnPropertyDescriptor(v, '__proto__').value, { polluted: true });
    eq(({}).polluted, undefined, 'Object.prototype untouched');
    var m = merge({}, v);
    eq(Object.getPrototypeOf(m), Object.prototype, 'merge keeps the prototype too');
    eq(({}).polluted, undefined);
});

test('readLiteralFile: settings file with BOM and assignment; code is refused', function () {
    var dir = scratchDir('literal');
    var f = new File(dir + '/cfg.js', 'wb');
    f.write('\xEF\xBB\xBFcfg =' + dump({ a: 1, s: 'x' }, 10) + '\n');
    f.close();
    eq(readLiteralFile(dir + '/cfg.js'), { a: 1, s: 'x' });
    f = new File(dir + '/bad.js', 'wb');
    f.write('cfg = {a: sideEffect()}');
    f.close();
    throws(function () { readLiteralFile(dir + '/bad.js'); }, 'not a literal');
    eq(ran, 0);
    File.remove(dir + '/cfg.js');
    File.remove(dir + '/bad.js');
    File.removeDir(dir);
});

done();
