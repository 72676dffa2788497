// Script utilities every other script relies on. Included first, so
// everything loaded later may trace. Its divisions, in order:
//   formatting (S, X, padding, dates, Error text, echo);
//   tracing, in trace.js;
//   literal text of values and the strict reader, in literal.js;
//   copies, merges, lookups and comparisons;
//   binary strings;
//   XML, in xml.js;
//   CSV, user files and the stored password form (codecs.js after it).

var global = global || this;

// The key of the stored password form. A setting may replace it; passwords
// stored under another key cannot be read back.
var passwordKey;
if (passwordKey === undefined) passwordKey = 'kS7n!q\xE9';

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

include('scripts/libs/trace.js');

function isArray(v) {
    if (!v) return v;
    return Object.prototype.toString.call(v) === '[object Array]';
}

function isDate(v) { return Object.prototype.toString.call(v) === '[object Date]'; }

include('scripts/libs/literal.js');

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

include('scripts/libs/xml.js');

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
