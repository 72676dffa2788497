// Script utilities every other script relies on: formatting, tracing,
// the literal text of values (dump, uneval) and its strict reader, copies,
// merges and comparisons, binary strings, XML, CSV, user files and the
// stored password form. Included first, so everything loaded later may trace.

var global = global || this;

// ---------------------------------------------------------------------------
// Global state shared by every script thread. Declared without initialiser
// so a value set before this file is included survives.

var debugMode;
if (debugMode === undefined) debugMode = false;
var debugVerbose;
if (!debugVerbose) debugVerbose = {};
var debugMaxKBytes;
if (debugMaxKBytes === undefined) debugMaxKBytes = 1024;
var debugBaseFileName;
if (!debugBaseFileName) debugBaseFileName = 'run_{0}.log';
var debugHooks;
if (!debugHooks) debugHooks = {};
var traceFile;
if (traceFile === undefined) traceFile = null;
// The key of the stored password form. A setting may replace it; passwords
// stored under another key cannot be read back.
var passwordKey;
if (passwordKey === undefined) passwordKey = 'kS7n!q\xE9';

// One lock for the trace file: rotation and appends of several threads
// never truncate or interleave each other.
var traceMutex;
if (traceMutex === undefined) traceMutex = System.createMutex();

function hasOwn(obj, name) {
    return obj !== null && obj !== undefined && Object.prototype.hasOwnProperty.call(obj, name);
}

// ---------------------------------------------------------------------------
// Formatting

String.format = function (str) {
    if (str === undefined || str === null || str === '') return str;
    var args = arguments;
    return String(str).replace(/\{(\d+)\}/g, function (m, n) {
        return String(args[Number(n) + 1]);
    });
};
var S = String.format;

function xmlEscape(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;')
        .replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function X(str) {
    var args = [str];
    for (var i = 1; i < arguments.length; i++) args.push(xmlEscape(arguments[i]));
    return S.apply(null, args);
}

String.leftPad = function (value, size, pad) {
    var s = String(value);
    if (pad === undefined || pad === null || pad === '') pad = ' ';
    pad = String(pad);
    while (s.length < size) s = pad + s;
    return s;
};

String.rightPad = function (value, size, pad) {
    var s = String(value);
    if (pad === undefined || pad === null || pad === '') pad = ' ';
    pad = String(pad);
    while (s.length < size) s += pad;
    return s;
};

String.trim = function (str) {
    return String(str).replace(/^[ \t\r\n\v\f]+/, '').replace(/[ \t\r\n\v\f]+$/, '');
};

function defineHidden(obj, name, value) {
    Object.defineProperty(obj, name, { value: value, writable: true, configurable: true, enumerable: false });
}

defineHidden(String.prototype, 'startWith', function (str) {
    return this.substr(0, String(str).length) === String(str);
});
defineHidden(String.prototype, 'endWith', function (str) {
    str = String(str);
    return this.length >= str.length && this.substr(this.length - str.length) === str;
});
defineHidden(String.prototype, 'findIn', function (array) {
    var s = String(this);
    for (var i = 0; array && i < array.length; i++) if (array[i] == s) return i;
    return -1;
});

function hex(value, size) {
    return String.leftPad(Number(value).toString(16), size === undefined ? 2 : size, '0');
}

function dumpBin(block) {
    if (!block) return '';
    var out = [];
    for (var i = 0; i < block.length; i++) out.push(' ' + hex(block.charCodeAt(i) & 0xFF));
    return out.join('');
}

function pad2(n) { return n < 10 ? '0' + n : String(n); }

defineHidden(Date.prototype, 'format', function () {
    var ms = this.getMilliseconds();
    return this.getFullYear() + '/' + pad2(this.getMonth() + 1) + '/' + pad2(this.getDate()) + '-' +
        pad2(this.getHours()) + ':' + pad2(this.getMinutes()) + ':' + pad2(this.getSeconds()) + '.' +
        (ms < 10 ? '00' : ms < 100 ? '0' : '') + ms;
});
Date.dayTime = 86400000;

// The engine's stack text begins with the error's own text: while it is
// being built, that first line is the plain "name: message".
var errorTextDepth = 0;
(function () {
    var d = Object.getOwnPropertyDescriptor(Error.prototype, 'stack');
    if (!d || !d.get || !d.configurable) return;
    var getStack = d.get;
    Object.defineProperty(Error.prototype, 'stack', {
        get: function () {
            errorTextDepth++;
            try { return getStack.call(this); } finally { errorTextDepth--; }
        },
        set: d.set, enumerable: d.enumerable, configurable: true
    });
})();
defineHidden(Error.prototype, 'toString', function () {
    if (errorTextDepth) return this.message ? this.name + ': ' + this.message : String(this.name);
    errorTextDepth++;
    try {
        return S('ERROR {0} : {1}\n  in file {2}:{3}\n{4}', this.name, this.message, this.fileName,
                 this.lineNumber, this.stack);
    } finally {
        errorTextDepth--;
    }
});

function echo(msg) {
    System.print(S.apply(null, arguments));
}

// ---------------------------------------------------------------------------
// Tracing

function traceStamp(date) {
    return date.getFullYear() + pad2(date.getMonth() + 1) + pad2(date.getDate()) + '_' +
        pad2(date.getHours()) + pad2(date.getMinutes()) + pad2(date.getSeconds());
}

function traceLine(module, text) {
    return new Date().format() + ' | ' + String.rightPad(module, 16) + ' | ' + text;
}

// Lines holding characters above 255 would lose them in a byte file: such
// a line is written as UTF-8.
function traceBytes(line) {
    if (!/[^\x00-\xff]/.test(line)) return line;
    try { return unescape(encodeURIComponent(line)); } catch (e) { return line; }
}

function withTraceLock(fn) {
    System.lockMutex(traceMutex);
    try { return fn(); } finally { System.unlockMutex(traceMutex); }
}

function openTrace(fileName) {
    withTraceLock(function () {
        var name = S(fileName, traceStamp(new Date()));
        traceFile = name;
        try {
            var f = new File(name, 'wb');
            f.close();
        } catch (e) {}
    });
}

// A new file for rotation never truncates an existing one, even when two
// rotations fall in the same second: the stamp takes a counter instead.
function rotateTrace() {
    var stamp = traceStamp(new Date());
    var name = S(debugBaseFileName, stamp);
    if (name != S(debugBaseFileName, stamp + '_2')) {
        for (var k = 2; File.status(name) !== false && k < 1000; k++) name = S(debugBaseFileName, stamp + '_' + k);
    }
    traceFile = name;
    var f = new File(name, 'ab');
    f.close();
}

function trace(module, msg) {
    if (!debugMode && !traceFile) return;
    var line = traceLine(module, S.apply(null, Array.prototype.slice.call(arguments, 1)));
    if (debugMode) System.print(line);
    if (!traceFile) return;
    try {
        withTraceLock(function () {
            if (!traceFile) return;
            if (debugMaxKBytes) {
                var st = File.status(traceFile);
                if (st && st.size > debugMaxKBytes * 1024) rotateTrace();
            }
            var f = new File(traceFile, 'ab');
            f.write(traceBytes(line) + '\n');
            f.close();
        });
    } catch (e) {
        // Tracing never reports its own failures.
    }
}

function debug(module, msg) {
    if (debugMode && debugVerbose && debugVerbose[module] > 0) trace.apply(null, arguments);
    if (hasOwn(debugHooks, module) && typeof debugHooks[module] == 'function')
        debugHooks[module](module, S.apply(null, Array.prototype.slice.call(arguments, 1)));
}

function error(module, msg) {
    if (!debugMode) return;
    var args = Array.prototype.slice.call(arguments);
    args[1] = '!!!!  ERROR : ' + msg;
    trace.apply(null, args);
}

function setDebugHook(modules, hook) {
    if (!isArray(modules)) modules = [modules];
    for (var i = 0; i < modules.length; i++) {
        var m = modules[i];
        if (hasOwn(debugHooks, m) && typeof debugHooks[m] == 'function') debugHooks[m](m, '');
        if (hook) debugHooks[m] = hook;
        else delete debugHooks[m];
    }
}

// A stack line longer than 100 characters keeps its head and its last
// "file:line" part.
function shortenStack(stack) {
    var lines = String(stack).split('\n');
    for (var i = 0; i < lines.length; i++) {
        var l = lines[i];
        if (l.length > 100) {
            var at = l.lastIndexOf(')@');
            lines[i] = l.substr(0, 20) + '[....]' + (at >= 0 ? l.substr(at) : l.substr(l.length - 60));
        }
    }
    return lines.join('\n');
}

function errorRecord(e) {
    if (!(e instanceof Error)) return e;
    return { name: e.name, message: e.message, fileName: e.fileName, lineNumber: e.lineNumber,
             stack: e.stack };
}

function log(config) {
    var module = config.module, level = config.level;
    var msg = config.msg === undefined ? '' : String(config.msg);
    if (config.exception !== undefined) msg += '\nException: ' + dump(config.exception);
    if (debugMode && (level == 2 || (level == 1 && debugVerbose && debugVerbose[module])))
        trace(module, '{0}', msg);
    // The event log exists once the log manager is loaded.
    if (typeof LogManager == 'undefined' || !LogManager || typeof LogManager.insertLog != 'function') return;
    var record = { log: config.log, msg: config.msg };
    var ex = config.exception;
    if (ex !== undefined && ex !== null) {
        if (typeof ex == 'object' && ex.stack) {
            try { ex.stack = shortenStack(ex.stack); } catch (e) {}
        }
        var r = errorRecord(ex);
        if (r && r.stack) r.stack = shortenStack(r.stack);
        record.exception = (JSON.encode || JSON.stringify)(r);
    }
    var now = new Date().getTime();
    var id = LogManager.insertLog(now, module, 4, level, record);
    if (typeof NodeManager != 'undefined' && NodeManager && isArray(NodeManager.eventList))
        NodeManager.eventList.push({ date: now, type: 4, id: id, level: level });
}

var profileTable;
if (!profileTable) profileTable = {};

function profile(operation) {
    if (!hasOwn(profileTable, operation)) {
        profileTable[operation] = new Date().getTime();
        return '?';
    }
    var elapsed = new Date().getTime() - profileTable[operation];
    delete profileTable[operation];
    debug('Profile', "Profile operation '{0}' -> {1} ms", operation, elapsed);
    return elapsed;
}

// The stack frames of the caller, innermost first, one per line; `skip`
// frames above the caller are left out too.
function stackFrames(skip) {
    var lines = String(new Error().stack).split('\n');
    // The header line and this function's own frame.
    return lines.slice(2 + (skip || 0));
}

function getCallStack() {
    return stackFrames(1).join('\n');
}

// ---------------------------------------------------------------------------
// Literal text of values: dump (indented, for people and settings files)

function isArray(v) {
    if (!v) return v;
    return Object.prototype.toString.call(v) === '[object Array]';
}

function isDate(v) { return Object.prototype.toString.call(v) === '[object Date]'; }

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
    if (v instanceof Error && typeof v.toSource == 'function') return v.toSource();
    if (v instanceof XMLNode) return quoteText(v.toXMLString(), '"');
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
    if (!hasOwn(Error.prototype, 'toSource')) {
        defineHidden(Error.prototype, 'toSource', function () {
            return '(new ' + this.name + '(' + JSON.stringify(String(this.message)) + ', ' +
                JSON.stringify(String(this.fileName || '')) + ', ' + (this.lineNumber || 0) + '))';
        });
    }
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
// "name =" and a trailing ";" (the layout of settings files).

var literalErrors = { Error: Error, TypeError: TypeError, RangeError: RangeError, SyntaxError: SyntaxError,
                      ReferenceError: ReferenceError, EvalError: EvalError, URIError: URIError };
var literalMaxDepth = 400;

function parseLiteral(text, options) {
    var s = String(text), i = 0, n = s.length, depth = 0;

    function fail(what) {
        var near = s.substr(i, 30).replace(/[\r\n]+/g, ' ');
        throw new SyntaxError(S("parseLiteral: {0} at offset {1} near '{2}'", what, i, near));
    }
    function space() {
        while (i < n) {
            var c = s.charAt(i);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
                c == '\u00a0' || c == '\ufeff' || c == '\u2028' || c == '\u2029') {
                i++;
            } else if (c == '/' && s.charAt(i + 1) == '*') {
                var end = s.indexOf('*/', i + 2);
                if (end < 0) fail('unterminated comment');
                i = end + 2;
            } else if (c == '/' && s.charAt(i + 1) == '/') {
                while (i < n && s.charAt(i) != '\n' && s.charAt(i) != '\r') i++;
            } else {
                break;
            }
        }
    }
    function peek() { space(); return s.charAt(i); }
    function expect(c) {
        if (peek() != c) fail("expected '" + c + "'");
        i++;
    }
    function word() {
        var m = /^[A-Za-z_$][A-Za-z0-9_$]*/.exec(s.substr(i, 64));
        return m ? m[0] : '';
    }
    function take(w) {
        if (peek() && s.substr(i, w.length) == w && !/[A-Za-z0-9_$]/.test(s.charAt(i + w.length))) {
            i += w.length;
            return true;
        }
        return false;
    }
    function hexDigits(count) {
        var t = s.substr(i, count);
        if (t.length != count || !/^[0-9a-fA-F]+$/.test(t)) fail('bad escape');
        i += count;
        return parseInt(t, 16);
    }
    function string() {
        var q = s.charAt(i++), out = [], start = i;
        for (;;) {
            if (i >= n) fail('unterminated text');
            var c = s.charAt(i);
            if (c == q) break;
            if (c == '\n' || c == '\r') fail('line break in text');
            if (c != '\\') { i++; continue; }
            out.push(s.substring(start, i));
            i++;
            var e = s.charAt(i++);
            switch (e) {
            case 'n': out.push('\n'); break;
            case 'r': out.push('\r'); break;
            case 't': out.push('\t'); break;
            case 'b': out.push('\b'); break;
            case 'f': out.push('\f'); break;
            case 'v': out.push('\v'); break;
            case '0':
                if (/[0-9]/.test(s.charAt(i))) fail('octal escape');
                out.push('\0');
                break;
            case 'x': out.push(String.fromCharCode(hexDigits(2))); break;
            case 'u': out.push(String.fromCharCode(hexDigits(4))); break;
            case '\r': if (s.charAt(i) == '\n') i++; break;
            case '\n': case '\u2028': case '\u2029': break;
            case '': fail('unterminated text'); break;
            default:
                if (/[1-9]/.test(e)) fail('octal escape');
                out.push(e);
            }
            start = i;
        }
        out.push(s.substring(start, i));
        i++;
        return out.join('');
    }
    function number() {
        var m = /^[+-]?(?:0[xX][0-9a-fA-F]+|Infinity|NaN|(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)/
            .exec(s.substr(i, 400));
        if (!m || /[A-Za-z0-9_$.]/.test(s.charAt(i + m[0].length))) fail('bad number');
        i += m[0].length;
        var t = m[0], sign = 1;
        if (t.charAt(0) == '-' || t.charAt(0) == '+') {
            if (t.charAt(0) == '-') sign = -1;
            t = t.substr(1);
        }
        if (/^0[xX]/.test(t)) return sign * parseInt(t, 16);
        if (/^0[0-9]/.test(t) && !/[.eE]/.test(t)) fail('octal number');
        return sign * Number(t);
    }
    function setMember(obj, name, v) {
        // Defined, not assigned: a "__proto__" member stays a member.
        Object.defineProperty(obj, name, { value: v, writable: true, enumerable: true, configurable: true });
    }
    function object() {
        i++;
        var obj = {};
        if (peek() == '}') { i++; return obj; }
        for (;;) {
            var c = peek(), name;
            if (c == '"' || c == "'") name = string();
            else if (/[0-9.]/.test(c)) name = String(number());
            else {
                name = word();
                if (!name) fail('expected a member name');
                i += name.length;
            }
            expect(':');
            setMember(obj, name, value());
            c = peek();
            if (c == ',') {
                i++;
                if (peek() == '}') { i++; return obj; }
                continue;
            }
            if (c == '}') { i++; return obj; }
            fail("expected ',' or '}'");
        }
    }
    function array() {
        i++;
        var arr = [], len = 0;
        for (;;) {
            var c = peek();
            if (c == ']') { i++; arr.length = len; return arr; }
            if (c == ',') { i++; len++; continue; }
            arr[len++] = value();
            c = peek();
            if (c == ',') { i++; continue; }
            if (c == ']') { i++; arr.length = len; return arr; }
            fail("expected ',' or ']'");
        }
    }
    function construct() {
        var name = word();
        i += name.length;
        expect('(');
        var args = [];
        if (peek() != ')') {
            for (;;) {
                args.push(value());
                if (peek() != ',') break;
                i++;
            }
        }
        expect(')');
        function argType(k, t) {
            if (typeof args[k] != t) fail('new ' + name + ' takes a ' + t + ' here');
        }
        switch (name) {
        case 'Date':
            if (args.length != 1) fail('new Date takes one number');
            argType(0, 'number');
            return new Date(args[0]);
        case 'Number': argType(0, 'number'); return new Number(args[0]);
        case 'String': argType(0, 'string'); return new String(args[0]);
        case 'Boolean': argType(0, 'boolean'); return new Boolean(args[0]);
        }
        if (hasOwn(literalErrors, name)) {
            var e = new literalErrors[name](args.length ? String(args[0]) : '');
            if (args.length > 1) setMember(e, 'fileName', String(args[1]));
            if (args.length > 2) setMember(e, 'lineNumber', Number(args[2]));
            return e;
        }
        fail("'new " + name + "' is not a literal");
    }
    function value() {
        if (++depth > literalMaxDepth) fail('nested too deeply');
        try {
            var c = peek(), v;
            if (c == '{') return object();
            if (c == '[') return array();
            if (c == '"' || c == "'") return string();
            if (c == '(') {
                i++;
                if (take('void')) {
                    if (peek() != '0') fail('only (void 0) is a literal');
                    i++;
                    v = undefined;
                } else {
                    v = value();
                }
                expect(')');
                return v;
            }
            if (/[-+0-9.]/.test(c)) return number();
            if (take('true')) return true;
            if (take('false')) return false;
            if (take('null')) return null;
            if (take('undefined')) return undefined;
            if (take('NaN')) return NaN;
            if (take('Infinity')) return Infinity;
            if (take('new')) { space(); return construct(); }
            if (i >= n) fail('value expected, end of text found');
            fail('not a literal');
        } finally {
            depth--;
        }
    }

    space();
    if (options && options.assignment) {
        var w = word(), save = i;
        if (w) {
            i += w.length;
            if (peek() == '=' && s.charAt(i + 1) != '=') i++;
            else i = save;
        }
    }
    var result = value();
    space();
    if (options && options.assignment && s.charAt(i) == ';') { i++; space(); }
    if (i < n) fail('text after the value');
    return result;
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

// ---------------------------------------------------------------------------
// Copies, merges, lookups and comparisons

function merge(a, b, depth) {
    if (depth === undefined) depth = 100;
    var result;
    function apply(v) {
        if (v === undefined || depth <= 0) return;
        if (v !== null && typeof v == 'object') {
            if (result === undefined || result === null) result = isArray(v) ? [] : {};
            if (typeof result != 'object') return;
            for (var p in v) {
                var m = merge(result[p], v[p], depth - 1);
                if (p == '__proto__') setOwn(result, p, m);
                else result[p] = m;
            }
        } else {
            result = v;
        }
    }
    apply(a);
    apply(b);
    return result;
}

function setOwn(obj, name, v) {
    Object.defineProperty(obj, name, { value: v, writable: true, enumerable: true, configurable: true });
}

function copy(v) { return merge(v); }

function arrayRemove(array, item) {
    var i = array.indexOf(item);
    if (i >= 0) array.splice(i, 1);
    return array;
}

function findElement(object, value) {
    for (var p in object) if (object[p] == value) return isArray(object) ? Number(p) : p;
    return -1;
}

// Comparison operators by name: a table, never text evaluated.
var compareOperators = {
    '==': function (a, b) { return a == b; },
    '!=': function (a, b) { return a != b; },
    '>': function (a, b) { return a > b; },
    '>=': function (a, b) { return a >= b; },
    '<': function (a, b) { return a < b; },
    '<=': function (a, b) { return a <= b; },
    'contains': function (a, b) { return String(a).indexOf(String(b)) >= 0; }
};

function compareOperand(v) {
    if (v === undefined) v = '';
    var num = Number(v);
    // eslint-disable-next-line eqeqeq
    if (v == num) return num;
    return String(v).toLowerCase();
}

function compare(first, second, op) {
    if (!hasOwn(compareOperators, op)) return true;
    return compareOperators[op](compareOperand(first), compareOperand(second));
}

function compareObjects(a, b) {
    if (a === undefined || a === null || b === undefined || b === null) return false;
    var p;
    for (p in a) {
        if (b[p] === undefined) return false;
        if (a[p] !== null && typeof a[p] == 'object' && b[p] !== null && typeof b[p] == 'object') {
            if (!compareObjects(a[p], b[p])) return false;
        } else if (a[p] !== b[p]) {
            return false;
        }
    }
    for (p in b) if (a[p] === undefined) return false;
    return true;
}

function isDefined(obj) {
    if (obj === undefined || obj === null) return false;
    try {
        for (var k = 1; k < arguments.length; k++) {
            obj = obj[arguments[k]];
            if (obj === undefined) return false;
        }
    } catch (e) {
        return false;
    }
    return obj !== undefined;
}

function getProperty(obj) {
    var def = arguments[arguments.length - 1];
    if (obj === undefined || obj === null) return def;
    try {
        for (var k = 1; k < arguments.length - 1; k++) {
            obj = obj[arguments[k]];
            if (obj === undefined) return def;
        }
    } catch (e) {
        return def;
    }
    return obj;
}

function getParam(value, def) { return value === undefined ? def : value; }

function convertValue(value, op, operand) {
    switch (op) {
    case 'div': return Number(value) / operand;
    case 'mult': return Number(value) * operand;
    case 'list': return operand[value] ? operand[value] : operand.defaultValue;
    }
    return value;
}

function filterArray(arr, filter) {
    var out = [];
    for (var i = 0; arr && i < arr.length; i++) if (filter && filter.indexOf(arr[i]) >= 0) out.push(arr[i]);
    return out;
}

function intersectStringArray(a, b) {
    function list(v) {
        if (v === undefined || v === null || v === '') return [];
        return isArray(v) ? v : String(v).split(',');
    }
    return filterArray(list(a), list(b)).join(',');
}

function rand(range, offset) {
    if (isArray(range)) return range[Math.floor(Math.random() * range.length)];
    var r = Math.floor(Math.random() * range);
    return typeof offset == 'number' ? r + offset : r;
}

function round(value, precision) {
    if (precision === undefined) precision = 2;
    var f = Math.pow(10, precision);
    return Math.floor(value * f + 0.5) / f;
}

function nullFunction() { return null; }

// ---------------------------------------------------------------------------
// Binary strings (one byte per character)

function numToBin(size, value, flag) {
    var v = Number(value) | 0, out = [];
    for (var k = size - 1; k >= 0; k--) out.push(String.fromCharCode((v >>> (8 * k)) & 0xFF));
    if (flag) out.reverse();
    return out.join('');
}

function binToNum(block, pos, size, flag) {
    block = String(block);
    if (pos === undefined) pos = 0;
    if (size === undefined) size = block.length - pos;
    if (size > 8) size = 8;
    var r = 0, k;
    if (flag) {
        for (k = size - 1; k >= 0; k--) r = (r << 8) | (block.charCodeAt(pos + k) & 0xFF);
    } else {
        for (k = 0; k < size; k++) r = (r << 8) | (block.charCodeAt(pos + k) & 0xFF);
    }
    return r;
}

function binToString(block, pos, size, flag) {
    block = String(block);
    if (pos === undefined) pos = 0;
    var run = size === undefined ? block.substr(pos) : block.substr(pos, size);
    if (flag) run = run.split('').reverse().join('');
    var z = run.indexOf('\0');
    return z >= 0 ? run.substr(0, z) : run;
}

// ---------------------------------------------------------------------------
// XML: a small tree made by the native parser (no DTD, no entity
// expansion). An element has `name`, `attributes` (own properties) and
// `children` (elements and texts).

function XMLNode(name) {
    this.name = name;
    this.attributes = {};
    this.children = [];
}

XMLNode.prototype.attr = function (name, def) {
    return hasOwn(this.attributes, name) ? this.attributes[name] : def;
};
XMLNode.prototype.elements = function (name) {
    var out = [];
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        if (c instanceof XMLNode && (name === undefined || name == '*' || c.name == name)) out.push(c);
    }
    return out;
};
XMLNode.prototype.element = function (name) {
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        if (c instanceof XMLNode && (name === undefined || c.name == name)) return c;
    }
    return undefined;
};
XMLNode.prototype.descendants = function (name, out) {
    out = out || [];
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        if (!(c instanceof XMLNode)) continue;
        if (name === undefined || name == '*' || c.name == name) out.push(c);
        c.descendants(name, out);
    }
    return out;
};
XMLNode.prototype.text = function () {
    var out = [];
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        out.push(c instanceof XMLNode ? c.text() : c);
    }
    return out.join('');
};
// The text of the first child element of that name ("" when absent).
XMLNode.prototype.childText = function (name) {
    var e = this.element(name);
    return e ? e.text() : '';
};
XMLNode.prototype.toXMLString = function () {
    var out = [];
    (function write(node) {
        if (!(node instanceof XMLNode)) {
            out.push(String(node).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'));
            return;
        }
        // A fragment (several top-level elements) has no tag of its own.
        if (node.name !== '') {
            out.push('<' + node.name);
            for (var a in node.attributes) {
                if (hasOwn(node.attributes, a))
                    out.push(' ' + a + '="' + xmlEscape(node.attributes[a]).replace(/\n/g, '&#10;')
                        .replace(/\r/g, '&#13;').replace(/\t/g, '&#9;') + '"');
            }
            if (!node.children.length) { out.push('/>'); return; }
            out.push('>');
        }
        for (var i = 0; i < node.children.length; i++) write(node.children[i]);
        if (node.name !== '') out.push('</' + node.name + '>');
    })(this);
    return out.join('');
};
// Simple content reads as its text, other content as XML.
XMLNode.prototype.toString = function () {
    return this.elements().length ? this.toXMLString() : this.text();
};

function parseXMLError(text) {
    var shown = text.length <= 150 ? text : text.substr(0, 100) + '...' + text.substr(text.length - 50);
    return new Error(S("Error while parsing XML: '{0}'", shown));
}

// Text to an XMLNode tree. Several top-level elements come back as a
// fragment: an XMLNode named "" holding them.
function parseXML(text) {
    if (text === undefined || text === null || text === '') return undefined;
    text = String(text);
    var decl = text.indexOf('<?xml');
    if (decl >= 0) {
        var eol = text.indexOf('\n', decl);
        var line = eol < 0 ? text.substr(decl) : text.substring(decl, eol);
        var close = line.lastIndexOf('?>');
        if (close >= 0) text = text.substr(0, decl) + text.substr(decl + close + 2);
    }
    text = text.replace(/\0/g, '');
    var tree;
    try {
        tree = System.parseXMLText(text, XMLNode.prototype);
    } catch (e) {
        if (!/junk after document element/.test(e.message)) {
            var err = parseXMLError(text);
            err.detail = e.message;
            throw err;
        }
        try {
            tree = System.parseXMLText(text, XMLNode.prototype, true);
        } catch (e2) {
            var err2 = parseXMLError(text);
            err2.detail = e2.message;
            throw err2;
        }
    }
    return tree;
}

// ---------------------------------------------------------------------------
// CSV, user files, passwords

function CSVJoin(csvData, elements) {
    var parts = [];
    for (var i = 0; i < elements.length; i++) {
        var e = elements[i];
        if (typeof e == 'string') e = elements[i] = e.replace(/"/g, '""');
        parts.push('"' + e + '"');
    }
    return (csvData === undefined || csvData === null ? '' : csvData) + parts.join(',') + '\r\n';
}

// Evaluates a file of script code (driver files, the user's own scripts in
// configs/scripts) with the application's globals hidden as undefined
// locals. This runs code by design and is no security boundary (`this` still
// reaches the global object): user-editable data files go through
// readLiteralFile instead.
function loadUserFile(path, exceptionList) {
    var text = readFileText(path);
    var except = {};
    for (var k = 0; exceptionList && k < exceptionList.length; k++) except[exceptionList[k]] = true;
    var decls = [];
    for (var p in global) {
        if (!hasOwn(except, p) && /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(p) && !hasOwn(reservedWords, p))
            decls.push('var ' + p + ' = undefined;');
    }
    // Evaluated inside a function of its own, so its declarations stay local.
    var run = new Function('return eval(arguments[0]);');
    return run('{\n' + decls.join('\n') + '\nvar userFile;\nuserFile = ' + text + '\n}');
}

function checkPassword(password) {
    return !!password && !/^\*+$/.test(String(password));
}

function encodePassword(password) {
    if (password === undefined || password === null || password === '') return '';
    password = String(password);
    if (password.charCodeAt(0) == 1) return password;
    return '\x01' + Tea.encrypt(password, passwordKey);
}

function decodePassword(password) {
    if (password === undefined || password === null || password === '') return '';
    password = String(password);
    if (password.charCodeAt(0) != 1) return password;
    return Tea.decrypt(password.substr(1), passwordKey);
}

include('scripts/libs/codecs.js');
