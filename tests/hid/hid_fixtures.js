// Shared helpers of the HID tests: descriptor items as bytes, byte lists,
// and a recording connection that serves reports from a table (the layer's
// tests need to see the exact control requests it makes).

function bytes(list) {
    var s = '';
    for (var i = 0; i < list.length; i++) s += String.fromCharCode(list[i] & 0xFF);
    return s;
}

function codes(s) {
    var list = [];
    for (var i = 0; i < s.length; i++) list.push(s.charCodeAt(i) & 0xFF);
    return list;
}

// One short item: its tag (the prefix without size bits) and value, in the
// fewest bytes that hold it (`size` forces 1, 2 or 4).
function item(tag, value, size) {
    if (value === undefined) return [tag];
    if (size === undefined) size = value >= 0 && value < 0x100 ? 1 : value >= 0 && value < 0x10000 ? 2 : 4;
    var out = [tag | (size == 4 ? 3 : size)];
    var v = value < 0 ? value + Math.pow(2, 8 * size) : value;
    for (var k = 0; k < size; k++) out.push(Math.floor(v / Math.pow(256, k)) & 0xFF);
    return out;
}

var I = {
    page: function (p) { return item(0x04, p); },
    usage: function (u, size) { return item(0x08, u, size); },
    collection: function (t) { return item(0xA0, t); },
    end: function () { return [0xC0]; },
    id: function (n) { return item(0x84, n); },
    size: function (n) { return item(0x74, n); },
    count: function (n) { return item(0x94, n); },
    unit: function (u) { return item(0x64, u); },
    unitExponent: function (e) { return item(0x54, e); },
    min: function (v, size) { return item(0x14, v, size); },
    max: function (v, size) { return item(0x24, v, size); },
    feature: function (flags) { return item(0xB0, flags); },
    input: function (flags) { return item(0x80, flags); }
};

// Concatenates item arrays into one descriptor byte string.
function descriptor() {
    var all = [];
    for (var i = 0; i < arguments.length; i++) all = all.concat(arguments[i]);
    return bytes(all);
}

// A connection over a table of feature reports (id -> byte list). Records
// every request; SET_REPORT stores the sent bytes at the byte offset.
function TableConnection(reports, strings) {
    this.reports = reports;
    this.strings = strings || {};
    this.requests = [];
}
TableConnection.prototype = {
    open: function () { return true; },
    close: function () {},
    send: function (device, r) {
        this.requests.push(r);
        if (r.request == 1) {
            var id = r.value & 0xFF;
            return hasOwn(this.reports, id) ? bytes(this.reports[id]).substr(0, r.length) : '';
        }
        if (r.request == 9) {
            var report = this.reports[r.value & 0xFF], sent = codes(r.bytes);
            for (var i = 1; i < sent.length; i++) report[r.index + i] = sent[i];
            return true;
        }
        if (r.request == 6 && r.value >> 8 == 3) {
            var n = r.value & 0xFF, text = n ? this.strings[n] : '\x09\x04';
            if (text === undefined) return '';
            var out = [2 + 2 * text.length, 3];
            for (var c = 0; c < text.length; c++) out.push(text.charCodeAt(c), 0);
            if (!n) out = [4, 3, 9, 4];
            return bytes(out);
        }
        if (r.request == 6 && r.value == 0x100) return bytes(this.device || []);
        return '';
    },
    count: function (request) {
        return this.requests.filter(function (r) { return r.request == request; }).length;
    }
};
