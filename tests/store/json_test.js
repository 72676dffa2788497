// JSON text: the encoder's rules and extensions, and a decoder that reads
// data only, whatever the text tries.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/json.js');

test('JSON.encode writes compact JSON with its escapes and leaves out what JSON cannot hold', function () {
    var xml = new XMLNode('ups');
    xml.attributes = { id: '1' };
    var cases = [
        [undefined, 'null'], [null, 'null'], [true, 'true'], [false, 'false'],
        [42, '42'], [-1.5, '-1.5'], [NaN, 'null'], [Infinity, 'null'], [-Infinity, 'null'],
        ['tab\there\x01', '"tab\\there\\u0001"'],
        ['\b\f\n\r"\\/', '"\\b\\f\\n\\r\\"\\\\/"'],
        ['\x1f\x7f\xe9\u20ac\u2028', '"\\u001f\x7f\xe9\u20ac\u2028"'],
        ['\u2029\x02"\\', '"\u2029\\u0002\\"\\\\"'],
        [{ f: function () {}, u: undefined, n: null, a: 1 }, '{"n":null,"a":1}'],
        [[1, undefined, function () {}, null, 'x'], '[1,null,"x"]'],
        [{ 'with "quote"': { nested: [[], {}] } }, '{"with \\"quote\\"":{"nested":[[],{}]}}'],
        [new Date(1700000000123), '(new Date(1700000000123))'],
        [{ when: new Date(0) }, '{"when":(new Date(0))}'],
        [new String('s'), '"s"'], [new Number(3), '3'], [new Boolean(false), 'false']
    ];
    cases.forEach(function (c) { eq(JSON.encode(c[0]), c[1], show(c[1])); });
    check(JSON.encode(xml).charAt(0) == '"', 'an XML value is sent as its text in a string');
    function Proto() { this.own = 1; }
    Proto.prototype.inherited = 2;
    eq(JSON.encode(new Proto()), '{"own":1}', 'own members only');
    var cyclic = { a: {} };
    cyclic.a.back = cyclic;
    throws(function () { JSON.encode(cyclic); }, 'cyclic');
    var shared = { x: 1 };
    eq(JSON.encode([shared, shared]), '[{"x":1},{"x":1}]', 'a shared member is not a cycle');
});

test('JSON.decode reads JSON and our own source forms back', function () {
    var value = { name: "O'Brien", list: [1, -2.5e3, true, null, 'two\nlines'], when: new Date(1700000000123),
                  nested: { '': 'empty name', 'a b': { c: [] } } };
    var back = JSON.decode(JSON.encode(value));
    eq(back.when.getTime(), value.when.getTime(), 'date');
    delete back.when;
    delete value.when;
    eq(back, value, 'encode then decode');
    eq(JSON.decode(uneval({ a: 1, 'b c': [new Date(5)] }))['b c'][0].getTime(), 5, 'uneval form');
    eq(JSON.decode("({'single': 'quoted', bare: 0x10, /* note */ list: [1, 2,]})"),
       { single: 'quoted', bare: 16, list: [1, 2] }, 'parenthesised literal with names of every kind');
    eq(JSON.decode(' \n[ "a" ] // trailing note\n'), ['a'], 'blanks and comments around the value');
    var e = JSON.decode('(new Error("broken", "x.js", 12))');
    eq([e instanceof Error, e.message, e.fileName, e.lineNumber], [true, 'broken', 'x.js', 12], 'error source form');
});

test('JSON.decode keeps hostile names as plain data', function () {
    var v = JSON.decode('{"__proto__": {"polluted": 1}, "constructor": "c", "hasOwnProperty": 2}');
    eq(Object.keys(v), ['__proto__', 'constructor', 'hasOwnProperty'], 'own members');
    eq(({}).polluted, undefined, 'Object.prototype untouched');
    eq(Object.getPrototypeOf(v), Object.prototype, 'prototype unchanged');
});

test('JSON.decode refuses code in every form and runs none of it', function () {
    DecodeRan = 0;
    var code = [
        'Hit()',
        'DecodeRan = 1',
        '{"a": DecodeRan = 1}',
        '{"a": Hit()}',
        '[1, Hit()]',
        '(Hit())',
        '(function () { DecodeRan = 1; })()',
        'function () {}',
        '{"a": function () { return 1; }}',
        '() => 1',
        '({}).constructor',
        '{"a": 1}.constructor.constructor("DecodeRan = 1")()',
        '[].constructor.constructor("DecodeRan = 1")()',
        'constructor',
        '{"a": constructor}',
        'new Function("DecodeRan = 1")()',
        'new Function("DecodeRan = 1")',
        'Function("DecodeRan = 1")()',
        'eval("DecodeRan = 1")',
        '({get a() { DecodeRan = 1; return 1; }})',
        '({set a(v) { DecodeRan = 1; }})',
        '({a: 1, get b() { return Hit(); }})',
        '/* hidden */ Hit()',
        '1 /* the value */ ; Hit()',
        '{"a": 1} // done\nHit()',
        '{"a": 1}; Hit()',
        '{"a": 1}\nHit()',
        '"a" + Hit()',
        '1 + 1',
        '-Hit()',
        '!0',
        'typeof Hit',
        'void Hit()',
        '(void Hit())',
        'new Date(Hit())',
        'new Date("2024-01-01")',
        'new Hit()',
        'new RegExp("x")',
        '/x/',
        'this',
        'global',
        'System',
        'Hit',
        '{"a": Hit}',
        '`template ${Hit()}`',
        '{["computed"]: 1}',
        '{"a": 1, ...x}',
        "'\\u0022 + Hit() + \\u0022'.length",
        '"\\x41".length',
        '"a",Hit()',
        '(1, Hit())',
        '[] ? Hit() : 0',
        '{a: 1} = 2',
        'x\u2028Hit()',
        '"unterminated',
        '{"a": 1',
        '',
        '   '
    ];
    code.forEach(function (text) {
        Hits = 0;
        throws(function () { JSON.decode(text); }, 'parseLiteral', show(text));
        eq(Hits + DecodeRan, 0, 'nothing ran for ' + show(text));
    });
});

var Hits = 0;
function Hit() { Hits++; return 1; }

done();
