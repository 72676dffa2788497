// parseXML on the native parser: the tree operations the application uses,
// malformed documents, and documents that try to declare entities.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/utils.js');

var descriptor =
    '<?xml version="1.0" encoding="UTF-8"?>\n' +
    '<SYSTEM_CONFIG model="M" version="1">\n' +
    ' <GROUP id="System">\n' +
    '  <ITEM object="System.Contact" type="String:49" access="RW" default=""/>\n' +
    '  <GROUP id="Outlet[x]" iterator="x:1..3">\n' +
    '   <ITEM object="Outlet[x].Delay" type="Time:-1..5999940" unit="s" default="a|b|c"/>\n' +
    '  </GROUP>\n' +
    ' </GROUP>\n' +
    ' <GROUP id="Hidden" hidden="TRUE"><ITEM object="x" type="Boolean"/></GROUP>\n' +
    '</SYSTEM_CONFIG>';

test('tree: names, attributes, children, descendants, text', function () {
    var x = parseXML(descriptor);
    check(x instanceof XMLNode, 'an XMLNode');
    eq(x.name, 'SYSTEM_CONFIG');
    eq(x.attr('model'), 'M');
    eq(x.attr('missing'), undefined);
    eq(x.attr('missing', ''), '', 'default for a missing attribute');
    eq(x.attr('constructor'), undefined, 'own attributes only');
    eq(x.elements('GROUP').length, 2);
    eq(x.elements().length, 2);
    eq(x.descendants('GROUP').map(function (g) { return g.attr('id'); }), ['System', 'Outlet[x]', 'Hidden']);
    eq(x.descendants('ITEM').length, 3);
    var leaf = x.descendants('GROUP').filter(function (g) { return !g.element('GROUP'); });
    eq(leaf.map(function (g) { return g.attr('id'); }), ['Outlet[x]', 'Hidden']);
    eq(leaf[0].element('ITEM').attr('default'), 'a|b|c');
    eq(x.element('NOPE'), undefined);
});

test('text: entities, character references, CDATA; simple content reads as text', function () {
    var x = parseXML('<A><B>1 &lt; 2 &amp; &#233;&#x20AC;</B><C><![CDATA[<raw> & ]]>more</C><D/></A>');
    eq(x.element('B').text(), '1 < 2 & \xe9\u20ac');
    eq(x.childText('C'), '<raw> & more');
    eq(x.childText('D'), '');
    eq(x.childText('E'), '');
    eq(String(x.element('B')), '1 < 2 & \xe9\u20ac', 'simple content as text');
    eq(x.element('B') + '', '1 < 2 & \xe9\u20ac');
});

test('serialisation escapes and reads back the same', function () {
    var src = '<R a="q&quot;&lt;&amp;&gt;" b="line&#10;two"><T>x &lt;y&gt; &amp; z</T><E/>tail</R>';
    var x = parseXML(src);
    eq(x.attr('a'), 'q"<&>');
    eq(x.attr('b'), 'line\ntwo');
    var out = x.toXMLString();
    eq(out, src);
    eq(parseXML(out).toXMLString(), out, 'stable');
    eq(dump(x), out, 'dump writes XML text');
});

test('byte strings and text pass through unchanged', function () {
    var x = parseXML('<A n="\xc3\xa9">\xe9\u20ac</A>');
    eq(x.attr('n'), '\xc3\xa9', 'UTF-8 bytes stay bytes');
    eq(x.text(), '\xe9\u20ac');
});

test('declaration and NUL characters are removed; several top-level elements make a fragment', function () {
    eq(parseXML('<?xml version="1.0" encoding="ISO-8859-1"?><A>\0x</A>\0').text(), 'x');
    var f = parseXML('<Subscription>DONE</Subscription>\n<Port>5001</Port>\n<Secret>42</Secret>\n');
    eq(f.name, '');
    eq([f.childText('Subscription'), f.childText('Port'), f.childText('Secret')], ['DONE', '5001', '42']);
    eq(f.toXMLString(), '<Subscription>DONE</Subscription>\n<Port>5001</Port>\n<Secret>42</Secret>\n');
    eq(parseXML(''), undefined);
    eq(parseXML(undefined), undefined);
});

test('attribute names cannot reach prototypes', function () {
    var x = parseXML('<A __proto__="p" constructor="c" hasOwnProperty="h"/>');
    eq(x.attr('__proto__'), 'p');
    eq(x.attr('constructor'), 'c');
    eq(Object.getPrototypeOf(x.attributes), Object.prototype);
    eq(x.toXMLString(), '<A __proto__="p" constructor="c" hasOwnProperty="h"/>');
});

var bad = [
    ['<a><b></a>', 'mismatched tag'],
    ['<a>', 'no element found'],
    ['<a x="1" x="2"/>', 'duplicate attribute'],
    ['<a>&undefinedEntity;</a>', 'undefined entity'],
    ['just text', 'syntax error'],
    ['<a></a>trailing text', 'junk after document element'],
    ['<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">' +
     '<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]><lolz>&lol3;</lolz>',
     'document type declarations are refused'],
    ['<!DOCTYPE a SYSTEM "file:///etc/passwd"><a>&x;</a>', 'document type declarations are refused'],
    ['<!DOCTYPE a [<!ENTITY % p SYSTEM "http://127.0.0.1:1/x"> %p;]><a/>', 'document type declarations are refused'],
    ['<a><!DOCTYPE b></a>', 'not well-formed'],
    [new Array(600).join('<a>') + new Array(600).join('</a>'), 'nested too deeply']
];

test('malformed and hostile documents throw the parse error text, the reason traced', function () {
    var reasons = [];
    setDebugHook('XML', function (m, text) { if (text) reasons.push(text); });
    try {
        bad.forEach(function (b, k) {
            var e = throws(function () { parseXML(b[0]); }, "Error while parsing XML: '", b[1]);
            eq(typeof e, 'string', b[1] + ': the text itself is thrown');
            check(String(reasons[k]).indexOf(b[1]) >= 0, b[1] + ': reason ' + reasons[k]);
        });
    } finally {
        setDebugHook('XML', null);
    }
});

test('error text shows long documents by head and tail', function () {
    var long = '<a>' + new Array(200).join('x') + '</b>';
    eq(throws(function () { parseXML(long); }),
       "Error while parsing XML: '" + long.substr(0, 100) + '...' + long.substr(long.length - 50) + "'");
    eq(throws(function () { parseXML('<a>'); }), "Error while parsing XML: '<a>'");
});

done();
