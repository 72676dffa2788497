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
