// Script halves of the fuzz harnesses. Each takes the fuzzer's input as a
// byte string and gives "" when all is well, else what went wrong; the
// native half then aborts, so the fuzzer keeps the input.

// The strict literal reader: refusals are SyntaxErrors (a RangeError for
// nesting too deep); whatever it accepts, our serializer writes as source
// that reads back as the same value. The first byte picks the reader's
// options (the layout and arithmetic of files a person edits).
function fuzzLiteral(input) {
    var flags = input.charCodeAt(0) || 0, text = input.substr(1), v;
    try {
        v = parseLiteral(text, { assignment: (flags & 1) != 0, arithmetic: (flags & 2) != 0 });
    } catch (e) {
        return e instanceof SyntaxError || e instanceof RangeError ? '' : 'refused with ' + e;
    }
    var source = uneval(v), again;
    try {
        again = parseLiteral(source);
    } catch (e) {
        return 'accepted, but its source ' + source + ' cannot be read back: ' + e;
    }
    var second = uneval(again);
    return second === source ? '' : 'source ' + source + ' reads back as ' + second;
}

// The XML parser: an accepted document serialises to text that parses
// again, and from then on the serialisation is stable.
function fuzzXML(input) {
    var tree;
    try {
        tree = parseXML(input);
    } catch (e) {
        return '';
    }
    if (!tree) return '';
    var first = tree.toXMLString(), again;
    try {
        again = parseXML(first);
    } catch (e) {
        return 'accepted, but its serialisation ' + uneval(first) + ' is refused: ' + (e.message || e);
    }
    var second = again ? again.toXMLString() : '';
    var third = second ? parseXML(second).toXMLString() : '';
    return third === second ? '' : 'serialisation ' + uneval(second) + ' becomes ' + uneval(third);
}

// The archive reader: open the file, read its directory, extract every
// entry. Refusals are errors the script sees; only the sanitizers and the
// fuzzer's memory limit judge the rest.
function fuzzArchive(path) {
    var f = new File(path, 'rb');
    try {
        if (f.initAFS() && f.afs) {
            var fsd = f.afs.fsd;
            for (var name in fsd) {
                try {
                    f.extract(name);
                } catch (e) {
                }
            }
        }
    } catch (e) {
    }
    f.close();
    return '';
}

// The web server's request reader, fed by a client that hands over the
// input in pieces and then ends. It never throws; it gives a request whose
// fields and headers are own data, a status to answer, or null (close).
function fuzzHttpRequest(input) {
    var pos = 0;
    var client = {
        setTimeout: function () {},
        recv: function (count) {
            var piece = input.substr(pos, Math.min(count, 4096));
            pos += piece.length;
            return piece;
        }
    };
    var req;
    try {
        req = HTTPServer.prototype.parseRequest(client);
    } catch (e) {
        return 'threw ' + e;
    }
    if (req === null) return '';
    if (typeof req == 'number') return req >= 400 && req < 600 ? '' : 'odd status ' + req;
    if (typeof req != 'object' || typeof req.method != 'string') return 'odd result ' + uneval(req);
    var maps = ['get', 'post', 'headers'];
    for (var i = 0; i < maps.length; i++) {
        var map = req[maps[i]];
        if (!map || typeof map != 'object') return maps[i] + ' is not a map';
        if (Object.getPrototypeOf(map) !== Object.prototype && Object.getPrototypeOf(map) !== null)
            return maps[i] + ' had its prototype changed';
    }
    for (var name in req.headers) {
        if (name !== name.toLowerCase()) return 'header name not in lower case: ' + uneval(name);
    }
    return '';
}

// The HID report descriptor parser: a descriptor is accepted or refused
// with "Bad report descriptor at byte ..."; an accepted one stays within
// the parser's bounds and every element fits its report, whose values
// decode without error.
function fuzzHIDDescriptor(input) {
    var p;
    try {
        p = HIDDescriptor.parse(input);
    } catch (e) {
        return /^Bad report descriptor at byte \d+: /.test(e.message) ? '' : 'refused with ' + e;
    }
    var limits = HIDDescriptor.limits, elements = 0;
    for (var key in p.reportList) {
        var list = p.reportList[key], bits = p.reportBits[key];
        if (bits > limits.reportBits) return 'report ' + key + ' has ' + bits + ' bits';
        var report = new Array(Math.ceil(bits / 8) + 2).join('\xff');
        for (var i = 0; i < list.length; i++, elements++) {
            var el = list[i];
            if (el.offset + el.size * el.count > bits) return 'element past the end of ' + key;
            if (!el.path) continue;
            for (var v = 0; v < el.count; v++) {
                var value = HIDCoding.decode(el, report, v);
                if (typeof value != 'number' || value !== value) return 'value ' + value + ' of ' + el.path;
            }
        }
    }
    if (elements > limits.elements) return elements + ' elements';
    if (p.maxReportLength < 1 || p.maxReportLength > limits.reportBits / 8 + 2) return 'maxReportLength ' + p.maxReportLength;
    return '';
}

// The SNMP trap receiver: any datagram is either dropped (null) or named
// as one of the three versions, and reading it never throws.
function fuzzSnmpTrap(input) {
    var v;
    try {
        v = SnmpTraps.messageVersion(input);
    } catch (e) {
        return 'threw ' + e;
    }
    return v === null || v === 'v1' || v === 'v2c' || v === 'v3' ? '' : 'gave ' + v;
}
