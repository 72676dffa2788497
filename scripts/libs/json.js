// JSON text of the log records, the stored descriptors and the web answers.
//
// JSON.encode writes compact JSON, with dates in their source form
// "(new Date(n))". JSON.decode reads JSON plus the literal forms our own
// serializers write (parenthesised objects, single-quoted or bare names,
// new Date(n), comments) with the strict literal reader: the text is data,
// never run, whether it comes from a browser, a database row or a file.

(function () {
    // Strings: \b \t \n \f \r \" \\, other characters below 0x20 as \u00xx in
    // lower case, the rest as they are. The engine's quoting does exactly
    // that, except that it also escapes U+2028 and U+2029.
    var kEscapes = { '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r', '"': '\\"', '\\': '\\\\' };
    var quote = JSON.stringify;

    function escapeChar(c) {
        if (hasOwn(kEscapes, c)) return kEscapes[c];
        return '\\u' + String.leftPad(c.charCodeAt(0).toString(16), 4, '0');
    }

    function text(s) {
        if (!/[\u2028\u2029]/.test(s)) return quote(s);
        return '"' + s.replace(/[\x00-\x1f"\\]/g, escapeChar) + '"';
    }

    // Left out of arrays and objects.
    function absent(v) {
        return v === undefined || typeof v == 'function';
    }

    function encode(v, seen) {
        switch (typeof v) {
        case 'undefined': return 'null';
        case 'boolean': return String(v);
        case 'number': return isFinite(v) ? String(v) : 'null';
        case 'string': return text(v);
        case 'function': return 'null';
        }
        if (v === null) return 'null';
        if (isDate(v)) return '(new Date(' + v.getTime() + '))';
        // XML travels as its text in a string, which every reader can take.
        if (v instanceof XMLNode) return text(v.toXMLString());
        var cls = Object.prototype.toString.call(v);
        if (cls == '[object Number]' || cls == '[object String]' || cls == '[object Boolean]')
            return encode(v.valueOf(), seen);
        if (seen.indexOf(v) >= 0) throw new TypeError('JSON.encode: cyclic structure');
        seen.push(v);
        try {
            var parts = [], i;
            if (isArray(v)) {
                for (i = 0; i < v.length; i++) {
                    if (!absent(v[i])) parts.push(encode(v[i], seen));
                }
                return '[' + parts.join(',') + ']';
            }
            for (var name in v) {
                if (hasOwn(v, name) && !absent(v[name])) parts.push(text(name) + ':' + encode(v[name], seen));
            }
            return '{' + parts.join(',') + '}';
        } finally {
            seen.pop();
        }
    }

    JSON.encode = function (value) {
        return encode(value, []);
    };

    // Plain JSON takes the engine's parser, which builds data only (a
    // "__proto__" member stays a member); any other text goes to the strict
    // literal reader, whose SyntaxError names the offset.
    var parse = JSON.parse;
    JSON.decode = function (text) {
        text = String(text);
        try {
            return parse(text);
        } catch (e) {
            return parseLiteral(text);
        }
    };
})();
