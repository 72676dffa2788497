// Literal text of values: dump (indented, for people and settings files),
// the source forms (uneval, toSource) and the strict reader that reads them
// back. Data from outside the program goes through this reader, never
// through eval. Included by utils.js.

// ---------------------------------------------------------------------------
// dump

function dumpString(s) {
    return '"' + s.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n').replace(/\r/g, '\\r') + '"';
}

// Names are escaped too, so a name holding a quote reads back.
function dumpName(s) {
    return "'" + String(s).replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n').replace(/\r/g, '\\r') + "'";
}

function dump(value, level, indent) {
    if (level === undefined) level = 1;
    if (indent === undefined) indent = '\n';
    var inner = indent + '  ';
    switch (typeof value) {
    case 'undefined': return 'undefined';
    case 'number':
    case 'boolean': return String(value);
    case 'string': return dumpString(value);
    case 'function': return level <= 0 ? 'function () ...' : String(value);
    }
    if (value === null) return 'null';
    if (isDate(value)) return value.format();
    if (value instanceof XMLNode) return value.toXMLString();
    var parts = [], i;
    if (isArray(value)) {
        if (level <= 0) return S('[array size: {0}]', value.length);
        for (i = 0; i < value.length; i++)
            parts.push(inner + '/*' + i + ':*/ ' + dump(value[i], level - 1, inner));
        return indent + '[' + parts.join(', ') + indent + ']';
    }
    if (level <= 0) return '{object}';
    var names = [];
    if (value instanceof Error) names = ['name', 'message', 'fileName', 'lineNumber', 'stack'];
    for (var p in value) if (names.indexOf(p) < 0) names.push(p);
    for (i = 0; i < names.length; i++)
        parts.push(inner + dumpName(names[i]) + ': ' + dump(value[names[i]], level - 1, inner));
    return indent + '{' + parts.join(', ') + indent + '}';
}

// ---------------------------------------------------------------------------
// Source forms (uneval, toSource): compact literal text that reads back as
// the same value with parseLiteral. Texts are escaped the way the archive
// directory is written, so both give the same bytes.

var reservedWords = {};
('break case catch class const continue debugger default delete do else enum export extends false ' +
 'finally for function if implements import in instanceof interface let new null package private ' +
 'protected public return static super switch this throw true try typeof var void while with yield')
    .split(' ').forEach(function (w) { reservedWords[w] = true; });

function quoteText(s, q) {
    var out = [q], start = 0;
    for (var i = 0; i < s.length; i++) {
        var c = s.charCodeAt(i), e;
        if (c >= 0x20 && c != 0x7F && c != 0x5C && c != q.charCodeAt(0) && c <= 0xFF) continue;
        if (c == 0x5C) e = '\\\\';
        else if (c == q.charCodeAt(0)) e = '\\' + q;
        else if (c == 10) e = '\\n';
        else if (c == 13) e = '\\r';
        else if (c == 9) e = '\\t';
        else if (c <= 0xFF) e = '\\x' + String.leftPad(c.toString(16).toUpperCase(), 2, '0');
        else e = '\\u' + String.leftPad(c.toString(16).toUpperCase(), 4, '0');
        out.push(s.substring(start, i), e);
        start = i + 1;
    }
    out.push(s.substring(start), q);
    return out.join('');
}

function sourceName(name) {
    if (/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name) && !hasOwn(reservedWords, name)) return name;
    if (/^(0|[1-9][0-9]{0,8})$/.test(name)) return name;
    return quoteText(name, "'");
}

function sourceNumber(n) {
    return (n === 0 && 1 / n < 0) ? '-0' : String(n);
}

// The source form of an error. A type outside the reader's list (an error
// renamed by a script) is written as an Error, which keeps it readable.
function errorSource(e) {
    var name = hasOwn(literalErrors, e.name) ? e.name : 'Error';
    return '(new ' + name + '(' + quoteText(String(e.message), '"') + ', ' +
        quoteText(String(e.fileName || ''), '"') + ', ' + sourceNumber(Number(e.lineNumber) || 0) + '))';
}

// Containers nested deeper than this are refused, as cycles are: the reader
// would refuse their text (the parentheses of a top-level object and a date
// in the deepest container add four levels of their own).
function sourceMaxDepth() {
    return literalMaxDepth - 4;
}

function sourceOf(v, top, seen) {
    switch (typeof v) {
    case 'undefined': return '(void 0)';
    case 'boolean': return String(v);
    case 'number': return sourceNumber(v);
    case 'string': return quoteText(v, '"');
    case 'function': return String(v);
    }
    if (v === null) return 'null';
    if (seen.indexOf(v) >= 0) throw new TypeError('uneval: cyclic structure');
    var cls = Object.prototype.toString.call(v);
    if (cls == '[object Date]') return '(new Date(' + sourceNumber(v.getTime()) + '))';
    if (cls == '[object Number]') return '(new Number(' + sourceNumber(v.valueOf()) + '))';
    if (cls == '[object String]') return '(new String(' + quoteText(v.valueOf(), '"') + '))';
    if (cls == '[object Boolean]') return '(new Boolean(' + v.valueOf() + '))';
    if (v instanceof Error) return errorSource(v);
    if (v instanceof XMLNode) return quoteText(v.toXMLString(), '"');
    if (seen.length >= sourceMaxDepth()) throw new TypeError('uneval: nested too deeply');
    seen.push(v);
    try {
        var parts = [], i;
        if (cls == '[object Array]') {
            for (i = 0; i < v.length; i++) parts.push(i in v ? sourceOf(v[i], false, seen) : '');
            // A trailing hole needs its own comma to count.
            if (v.length && !((v.length - 1) in v)) parts.push('');
            return '[' + parts.join(', ') + ']';
        }
        for (var p in v) parts.push(sourceName(p) + ':' + sourceOf(v[p], false, seen));
        return top ? '({' + parts.join(', ') + '})' : '{' + parts.join(', ') + '}';
    } finally {
        seen.pop();
    }
}

function uneval(v) {
    return sourceOf(v, true, []);
}

(function () {
    function toSource() { return uneval(this); }
    var protos = [Object.prototype, Array.prototype, String.prototype, Number.prototype,
                  Boolean.prototype, Date.prototype];
    for (var i = 0; i < protos.length; i++) defineHidden(protos[i], 'toSource', toSource);
    // Replaces the bootstrap's first form, which knows no escapes of ours.
    defineHidden(Error.prototype, 'toSource', function () { return errorSource(this); });
})();

// ---------------------------------------------------------------------------
// The strict literal reader: JSON plus the forms uneval, dump and the
// bootstrap's error source write. It builds values and never runs anything.
//
// Accepted: objects (names quoted either way, bare identifier names or
// numbers), arrays (holes too), strings in either quotes with the usual
// escapes, numbers (sign, fraction, exponent, hex, NaN, Infinity), true,
// false, null, undefined and (void 0), new Date(n), new Number/String/
// Boolean(literal), new <Error type>(message, file, line), parentheses
// around a value, and comments. With options.assignment, one leading
// "name =" (or "var name =") and a trailing ";" (the layout of settings
// files). With options.arithmetic (files a person edits), constant
// arithmetic on numbers too: + - * /, unary minus and plus, parentheses and
// the named constants of literalConstants.
//
// Every reader moves forward only and looks at each character a bounded
// number of times, so reading time grows with the text's length alone.

var literalErrors = { Error: Error, TypeError: TypeError, RangeError: RangeError, SyntaxError: SyntaxError,
                      ReferenceError: ReferenceError, EvalError: EvalError, URIError: URIError };
var literalMaxDepth = 400;
// Named constants a settings file may compute with.
var literalConstants = { 'Date.dayTime': Date.dayTime };

// One reading of one text: the text, the position and the nesting depth.
// Each reader below starts at the first character of its form and leaves
// the position just after it.
function LiteralReader(text, options) {
    this.s = String(text);
    this.i = 0;
    this.n = this.s.length;
    this.depth = 0;
    this.options = options || {};
}

// Throws a SyntaxError naming the line (counted from 1) and the offset;
// both are also its members `line` and `offset`.
LiteralReader.prototype.fail = function (what) {
    var near = this.s.substr(this.i, 30).replace(/[\r\n]+/g, ' ');
    var line = this.s.substr(0, this.i).split('\n').length;
    var e = new SyntaxError(S("parseLiteral: {0} at line {1} (offset {2}) near '{3}'", what, line, this.i, near));
    e.line = line;
    e.offset = this.i;
    e.reason = what;
    throw e;
};

// Blanks and comments.
LiteralReader.prototype.space = function () {
    var s = this.s, n = this.n;
    while (this.i < n) {
        var c = s.charAt(this.i);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
            c == '\u00a0' || c == '\ufeff' || c == '\u2028' || c == '\u2029') {
            this.i++;
        } else if (c == '/' && s.charAt(this.i + 1) == '*') {
            var end = s.indexOf('*/', this.i + 2);
            if (end < 0) this.fail('unterminated comment');
            this.i = end + 2;
        } else if (c == '/' && s.charAt(this.i + 1) == '/') {
            while (this.i < n && s.charAt(this.i) != '\n' && s.charAt(this.i) != '\r') this.i++;
        } else {
            break;
        }
    }
};

// The next character after blanks and comments ('' at the end).
LiteralReader.prototype.peek = function () {
    this.space();
    return this.s.charAt(this.i);
};

LiteralReader.prototype.expect = function (c) {
    if (this.peek() != c) this.fail("expected '" + c + "'");
    this.i++;
};

function isWordStart(c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

function isWordPart(c) {
    return isWordStart(c) || (c >= '0' && c <= '9');
}

// The identifier at the position, however long, not taken ('' when there
// is none).
LiteralReader.prototype.word = function () {
    var s = this.s, j = this.i;
    if (!isWordStart(s.charAt(j))) return '';
    for (j++; j < this.n && isWordPart(s.charAt(j)); j++);
    return s.substring(this.i, j);
};

// Takes the keyword w when it stands whole at the position.
LiteralReader.prototype.take = function (w) {
    var s = this.s;
    if (this.peek() && s.substr(this.i, w.length) == w && !/[A-Za-z0-9_$]/.test(s.charAt(this.i + w.length))) {
        this.i += w.length;
        return true;
    }
    return false;
};

LiteralReader.prototype.hexDigits = function (count) {
    var t = this.s.substr(this.i, count);
    if (t.length != count || !/^[0-9a-fA-F]+$/.test(t)) this.fail('bad escape');
    this.i += count;
    return parseInt(t, 16);
};

// One escape after its backslash: the text it stands for.
LiteralReader.prototype.readEscape = function () {
    var s = this.s, e = s.charAt(this.i++);
    switch (e) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'v': return '\v';
    case '0':
        if (/[0-9]/.test(s.charAt(this.i))) this.fail('octal escape');
        return '\0';
    case 'x': return String.fromCharCode(this.hexDigits(2));
    case 'u': return String.fromCharCode(this.hexDigits(4));
    case '\r':
        if (s.charAt(this.i) == '\n') this.i++;
        return '';
    case '\n': case '\u2028': case '\u2029': return '';
    case '': this.fail('unterminated text');
    }
    if (/[1-9]/.test(e)) this.fail('octal escape');
    return e;
};

// A text in either quotes.
LiteralReader.prototype.readString = function () {
    var s = this.s, q = s.charAt(this.i++), out = [], start = this.i;
    for (;;) {
        if (this.i >= this.n) this.fail('unterminated text');
        var c = s.charAt(this.i);
        if (c == q) break;
        if (c == '\n' || c == '\r') this.fail('line break in text');
        if (c != '\\') { this.i++; continue; }
        out.push(s.substring(start, this.i));
        this.i++;
        out.push(this.readEscape());
        start = this.i;
    }
    out.push(s.substring(start, this.i));
    this.i++;
    return out.join('');
};

// The end of the number token at the position: its sign, then letters,
// digits and dots, with a sign after a decimal exponent's "e".
LiteralReader.prototype.numberEnd = function () {
    var s = this.s, j = this.i;
    if (s.charAt(j) == '+' || s.charAt(j) == '-') j++;
    var hex = s.charAt(j) == '0' && (s.charAt(j + 1) == 'x' || s.charAt(j + 1) == 'X');
    while (j < this.n) {
        var c = s.charAt(j);
        if (isWordPart(c) || c == '.') j++;
        else if ((c == '+' || c == '-') && !hex && (s.charAt(j - 1) == 'e' || s.charAt(j - 1) == 'E')) j++;
        else break;
    }
    return j;
};

var literalNumberForm = /^[+-]?(?:0[xX][0-9a-fA-F]+|Infinity|NaN|(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)$/;

// A number with its sign: decimal, hexadecimal, NaN or Infinity.
LiteralReader.prototype.readNumber = function () {
    var t = this.s.substring(this.i, this.numberEnd());
    if (!literalNumberForm.test(t)) this.fail('bad number');
    this.i += t.length;
    var sign = 1;
    if (t.charAt(0) == '-' || t.charAt(0) == '+') {
        if (t.charAt(0) == '-') sign = -1;
        t = t.substr(1);
    }
    if (/^0[xX]/.test(t)) return sign * parseInt(t, 16);
    if (/^0[0-9]/.test(t) && !/[.eE]/.test(t)) this.fail('octal number');
    return sign * Number(t);
};

// Defined, not assigned: a "__proto__" member stays a member.
function setLiteralMember(obj, name, v) {
    Object.defineProperty(obj, name, { value: v, writable: true, enumerable: true, configurable: true });
}

// A member name: quoted, a number or a bare identifier.
LiteralReader.prototype.readName = function () {
    var c = this.peek();
    if (c == '"' || c == "'") return this.readString();
    if (/[0-9.]/.test(c)) return String(this.readNumber());
    var name = this.word();
    if (!name) this.fail('expected a member name');
    this.i += name.length;
    return name;
};

LiteralReader.prototype.readObject = function () {
    this.i++;
    var obj = {};
    if (this.peek() == '}') { this.i++; return obj; }
    for (;;) {
        var name = this.readName();
        this.expect(':');
        setLiteralMember(obj, name, this.readValue());
        var c = this.peek();
        if (c == ',') {
            this.i++;
            if (this.peek() == '}') { this.i++; return obj; }
            continue;
        }
        if (c == '}') { this.i++; return obj; }
        this.fail("expected ',' or '}'");
    }
};

// An array, holes included.
LiteralReader.prototype.readArray = function () {
    this.i++;
    var arr = [], len = 0;
    for (;;) {
        var c = this.peek();
        if (c == ']') { this.i++; arr.length = len; return arr; }
        if (c == ',') { this.i++; len++; continue; }
        arr[len++] = this.readValue();
        c = this.peek();
        if (c == ',') { this.i++; continue; }
        if (c == ']') { this.i++; arr.length = len; return arr; }
        this.fail("expected ',' or ']'");
    }
};

// The arguments of "new Name(...)": literals only.
LiteralReader.prototype.readArguments = function () {
    this.expect('(');
    var args = [];
    if (this.peek() != ')') {
        for (;;) {
            args.push(this.readValue());
            if (this.peek() != ',') break;
            this.i++;
        }
    }
    this.expect(')');
    return args;
};

// After "new": a date, a boxed literal or an error, from a fixed list.
LiteralReader.prototype.readConstruction = function () {
    var self = this, name = this.word();
    this.i += name.length;
    var args = this.readArguments();
    function argType(k, t) {
        if (typeof args[k] != t) self.fail('new ' + name + ' takes a ' + t + ' here');
    }
    switch (name) {
    case 'Date':
        if (args.length != 1) this.fail('new Date takes one number');
        argType(0, 'number');
        return new Date(args[0]);
    case 'Number': argType(0, 'number'); return new Number(args[0]);
    case 'String': argType(0, 'string'); return new String(args[0]);
    case 'Boolean': argType(0, 'boolean'); return new Boolean(args[0]);
    }
    if (hasOwn(literalErrors, name)) {
        var e = new literalErrors[name](args.length ? String(args[0]) : '');
        if (args.length > 1) setLiteralMember(e, 'fileName', String(args[1]));
        if (args.length > 2) setLiteralMember(e, 'lineNumber', Number(args[2]));
        return e;
    }
    this.fail("'new " + name + "' is not a literal");
};

// A value in parentheses (an expression with options.arithmetic), or
// (void 0).
LiteralReader.prototype.readGroup = function () {
    this.i++;
    var v;
    if (this.take('void')) {
        if (this.peek() != '0') this.fail('only (void 0) is a literal');
        this.i++;
        v = undefined;
    } else {
        v = this.readValue();
    }
    this.expect(')');
    return v;
};

var literalKeywords = { 'true': true, 'false': false, 'null': null, 'undefined': undefined,
                        'NaN': NaN, 'Infinity': Infinity };

// A keyword value, a construction after "new", or with options.arithmetic
// a named constant.
LiteralReader.prototype.readKeyword = function () {
    for (var w in literalKeywords) {
        if (hasOwn(literalKeywords, w) && this.take(w)) return { value: literalKeywords[w] };
    }
    if (this.take('new')) {
        this.space();
        return { value: this.readConstruction() };
    }
    if (this.options.arithmetic) return this.readConstant();
    return null;
};

// A dotted name from literalConstants, such as Date.dayTime.
LiteralReader.prototype.readConstant = function () {
    var start = this.i, name = this.word();
    if (!name) return null;
    this.i += name.length;
    while (this.s.charAt(this.i) == '.' && isWordStart(this.s.charAt(this.i + 1))) {
        this.i++;
        var part = this.word();
        this.i += part.length;
        name += '.' + part;
    }
    if (hasOwn(literalConstants, name)) return { value: literalConstants[name] };
    this.i = start;
    this.fail("'" + name + "' is neither a literal nor a known constant");
};

LiteralReader.prototype.readValue = function () {
    if (++this.depth > literalMaxDepth) this.fail('nested too deeply');
    try {
        return this.options.arithmetic ? this.readSum() : this.readPrimary();
    } finally {
        this.depth--;
    }
};

// Constant arithmetic (options.arithmetic): sums of products of signed
// primaries, on numbers only.
LiteralReader.prototype.arithmeticOperand = function (v, op) {
    if (typeof v != 'number') this.fail("'" + op + "' takes numbers only");
    return v;
};

LiteralReader.prototype.readSum = function () {
    var v = this.readProduct();
    for (;;) {
        var op = this.peek();
        if (op != '+' && op != '-') return v;
        this.arithmeticOperand(v, op);
        this.i++;
        var w = this.arithmeticOperand(this.readProduct(), op);
        v = op == '+' ? v + w : v - w;
    }
};

LiteralReader.prototype.readProduct = function () {
    var v = this.readSigned();
    for (;;) {
        var op = this.peek();
        if (op != '*' && op != '/') return v;
        this.arithmeticOperand(v, op);
        this.i++;
        var w = this.arithmeticOperand(this.readSigned(), op);
        v = op == '*' ? v * w : v / w;
    }
};

LiteralReader.prototype.readSigned = function () {
    var op = this.peek();
    if (op != '-' && op != '+') return this.readPrimary();
    this.i++;
    if (++this.depth > literalMaxDepth) this.fail('nested too deeply');
    try {
        var v = this.arithmeticOperand(this.readSigned(), op);
        return op == '-' ? -v : v;
    } finally {
        this.depth--;
    }
};

// One value without arithmetic around it.
LiteralReader.prototype.readPrimary = function () {
    var c = this.peek();
    if (c == '{') return this.readObject();
    if (c == '[') return this.readArray();
    if (c == '"' || c == "'") return this.readString();
    if (c == '(') return this.readGroup();
    if (/[-+0-9.]/.test(c)) return this.readNumber();
    var k = this.readKeyword();
    if (k) return k.value;
    if (this.i >= this.n) this.fail('value expected, end of text found');
    this.fail('not a literal');
};

// The "name =" or "var name =" that opens a settings file.
LiteralReader.prototype.readAssignment = function () {
    var save = this.i, w = this.word();
    if (!w) return;
    this.i += w.length;
    if (w == 'var' && isWordStart(this.peek())) {
        w = this.word();
        this.i += w.length;
    }
    if (this.peek() == '=' && this.s.charAt(this.i + 1) != '=') this.i++;
    else this.i = save;
};

// The whole text: one value, with nothing but blanks and comments after it.
LiteralReader.prototype.readDocument = function () {
    var assignment = this.options.assignment;
    this.space();
    if (assignment) this.readAssignment();
    var result = this.readValue();
    this.space();
    if (assignment && this.s.charAt(this.i) == ';') {
        this.i++;
        this.space();
    }
    if (this.i < this.n) this.fail('text after the value');
    return result;
};

function parseLiteral(text, options) {
    return new LiteralReader(text, options).readDocument();
}

// A literal file (settings, stored descriptors): read from disk, else from
// the archive, and parsed with the strict reader, never evaluated.
function readFileText(path) {
    var text = (typeof File.get == 'function') ? File.get(path) : load(path).content;
    if (text === undefined || text === null || text === false) throw new Error(S("Unable to load '{0}'", path));
    text = String(text);
    if (text.substr(0, 3) == '\xEF\xBB\xBF') text = text.substr(3);
    return text;
}

function readLiteralFile(path) {
    return parseLiteral(readFileText(path), { assignment: true });
}
