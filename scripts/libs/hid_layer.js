// The HID power device layer: turns a HID report descriptor into named
// objects ("UPS.PowerSummary.RemainingCapacity", "UPS.OutletSystem.Outlet[2]
// .DelayBeforeShutdown") and reads and writes them through feature reports.
// It talks through the device record's connection, which carries USB control
// requests: the USB module for "HID_USB" devices, the serial HID link
// (hid_serial_link.js) for "HIDSER" devices.
//
// Divisions, in order: descriptor parsing (HIDDescriptor, pure, bounded: the
// descriptor comes from the device); value coding (HIDCoding, pure); the
// layer (connection, identity, reports, objects, sessions).
//
// Caching: reading one object reads its whole report and stamps every object
// of that report with the current acquisition cycle (`session`); objects
// whose field is not volatile are read once for the life of the object list.
include('scripts/libs/hid_usages.js');

// ---------------------------------------------------------------------------
// Descriptor parsing

var HIDDescriptor = (function () {
    // Bounds for outside data: a descriptor beyond them is refused whole.
    var kLimits = {
        length: 65535,          // bytes: a descriptor comes in one control transfer
        depth: 32,              // nested collections
        usages: 256,            // usages waiting for a main item
        elements: 4096,         // elements in all reports
        reportCount: 4096,      // values of one main item
        reportBits: 8 * 4095,   // bits of one report, without its ID byte
        valueBits: 32           // a field wider than this only occupies bits
    };

    // Unit item -> [unit text, exponent of the unit].
    var kUnits = {
        0x00000000: ['', 0], 0x00001001: ['s', 0], 0x0000F001: ['Hz', 0], 0x0000D121: ['VA', 7],
        0x00010001: ['K', 0], 0x00100001: ['A', 0], 0x00101001: ['As', 0], 0x00F0D121: ['V', 7],
        0x0000E121: ['J', 0]
    };

    var kTypeLetter = { 0x80: 'I', 0x90: 'O', 0xB0: 'F' };

    function fail(at, text) {
        throw new Error(S('Bad report descriptor at byte {0}: {1}', at, text));
    }

    function reportKey(letter, id) {
        return letter + ('00' + id).slice(-3);
    }

    // Sign extension of a 1, 2 or 3 byte item value.
    function signed(value, size) {
        if (size == 1 && value >= 0x80) return value - 0x100;
        if (size == 2 && value >= 0x8000) return value - 0x10000;
        if (size == 3 && value >= 0x800000) return value - 0x1000000;
        return value;
    }

    function collectionName(usage, type) {
        var name = usage ? HIDUsages.name(usage.page, usage.usage) : HIDUsages.name(0, 0);
        if (type < 0x80) return name;
        var n = type & 0x7F;
        return name + '[' + (n > 100 ? String.fromCharCode(n - 5) : n) + ']';
    }

    // bytes: the descriptor as a byte string. Returns {objectList, reportList,
    // reportBits, maxReportLength, objectCount}; throws on a malformed one.
    function parse(bytes) {
        bytes = String(bytes);
        if (bytes.length > kLimits.length) fail(0, S('{0} bytes is more than {1}', bytes.length, kLimits.length));
        var objectList = {}, reportList = {}, reportBits = {};
        var path = [], usages = [];
        var g = { page: 0, reportID: 0, size: 0, count: 0, unit: null, unitExponent: 0, min: 0, max: 0 };
        var elementCount = 0, objectCount = 0, maxReportLength = 1;
        var pos = 0;
        while (pos < bytes.length) {
            var at = pos, prefix = bytes.charCodeAt(pos) & 0xFF;
            pos++;
            if (prefix == 0xFE) { // long item: its size, its tag, its data; nothing we use
                if (pos + 2 > bytes.length) fail(at, 'truncated long item');
                pos += 2 + (bytes.charCodeAt(pos) & 0xFF);
                if (pos > bytes.length) fail(at, 'truncated long item');
                continue;
            }
            var size = [0, 1, 2, 4][prefix & 3];
            if (pos + size > bytes.length) fail(at, 'truncated item');
            var data = 0;
            for (var k = 0; k < size; k++) data += (bytes.charCodeAt(pos + k) & 0xFF) * Math.pow(256, k);
            pos += size;
            var kind = prefix & 0xFC;
            switch (kind) {
            case 0x04: g.page = data; break;
            case 0x08:
                if (usages.length >= kLimits.usages) fail(at, 'too many usages');
                usages.push(size == 4 ? { page: Math.floor(data / 0x10000), usage: data & 0xFFFF }
                                      : { page: g.page, usage: data });
                break;
            case 0xA0:
                if (path.length >= kLimits.depth) fail(at, 'collections nested too deep');
                path.push(collectionName(usages.shift(), data & 0xFF));
                usages = [];
                break;
            case 0xC0:
                if (!path.length) fail(at, 'end of a collection that was not opened');
                path.pop();
                usages = [];
                break;
            case 0x84:
                if (data < 1 || data > 255) fail(at, S('report ID {0}', data));
                g.reportID = data;
                break;
            case 0x74: g.size = data; break;
            case 0x94:
                if (data > kLimits.reportCount) fail(at, S('report count {0} is more than {1}', data, kLimits.reportCount));
                g.count = data;
                break;
            case 0x64: g.unit = data; break;
            case 0x54: g.unitExponent = data; break;
            case 0x14: g.min = size < 4 ? signed(data, size) : data; break;
            case 0x24: g.max = size < 4 ? signed(data, size) : data; break;
            case 0x80: case 0x90: case 0xB0:
                var key = reportKey(kTypeLetter[kind], g.reportID);
                if (!hasOwn(reportList, key)) {
                    reportList[key] = [];
                    reportBits[key] = 0;
                }
                if (reportBits[key] + g.size * g.count > kLimits.reportBits) fail(at, S('report {0} is too long', key));
                var unit = g.unit !== null && hasOwn(kUnits, g.unit) ? kUnits[g.unit] : null;
                var exponent = unit ? g.unitExponent - unit[1] : 0;
                if (exponent > 7) exponent -= 16;
                var remaining = g.count;
                while (remaining > 0) {
                    if (++elementCount > kLimits.elements) fail(at, S('more than {0} elements', kLimits.elements));
                    var usage = usages.shift();
                    var count = !usages.length && remaining > 1 ? remaining : 1;
                    var element = {
                        reportID: key, offset: reportBits[key], size: g.size, count: count,
                        writable: (data & 1) === 0, constant: (data & 0x80) === 0, notifiable: kind == 0x80,
                        unit: unit ? unit[0] : '??', exponent: unit ? exponent : 0, min: g.min, max: g.max
                    };
                    if (usage && g.size > 0 && g.size <= kLimits.valueBits) {
                        var name = HIDUsages.name(usage.page, usage.usage);
                        element.path = path.length ? path.join('.') + '.' + name : name;
                        if (kind == 0xB0) {
                            if (!hasOwn(objectList, element.path)) objectCount++;
                            objectList[element.path] = element;
                        }
                    }
                    reportList[key].push(element);
                    reportBits[key] += g.size * count;
                    remaining -= count;
                }
                maxReportLength = Math.max(maxReportLength, Math.ceil(reportBits[key] / 8) + 1);
                usages = [];
                break;
            default: // other global and local items change nothing we use
            }
        }
        if (path.length) fail(pos, S('{0} collection(s) not closed', path.length));
        return { objectList: objectList, reportList: reportList, reportBits: reportBits,
                 maxReportLength: maxReportLength, objectCount: objectCount };
    }

    return { parse: parse, limits: kLimits, units: kUnits, reportKey: reportKey };
})();

// ---------------------------------------------------------------------------
// Value coding: bits of a report (byte 0 is the report ID), least significant
// bit first.

var HIDCoding = {
    rawAt: function (report, bit, size) {
        var raw = 0;
        for (var b = 0; b < size; b++) {
            var at = bit + b, byte = at >> 3;
            if (byte >= report.length) break;
            if ((report.charCodeAt(byte) >> (at & 7)) & 1) raw += Math.pow(2, b);
        }
        return raw;
    },

    decode: function (element, report, i) {
        var raw = HIDCoding.rawAt(report, element.offset + 8 + i * element.size, element.size);
        if (raw > element.max) {
            var bits = 8 * Math.ceil(element.size / 8);
            if (raw >= Math.pow(2, bits - 1)) raw -= Math.pow(2, bits);
        }
        return HIDCoding.scale(raw, element.exponent);
    },

    // Powers of ten applied by division for negative exponents keep 2.3 exact.
    scale: function (raw, exponent) {
        if (!exponent) return raw;
        return exponent > 0 ? raw * Math.pow(10, exponent) : raw / Math.pow(10, -exponent);
    },

    // The raw field value for a value, or an Error text when it does not fit
    // the field: a write out of range is refused, never truncated.
    encode: function (element, value) {
        var number = Number(value);
        if (typeof value == 'boolean' || value === null || value === '' || !isFinite(number))
            return { error: S('{0} is not a number', value) };
        var e = element.exponent;
        var raw = Math.round(e >= 0 ? number / Math.pow(10, e) : number * Math.pow(10, -e));
        var signedField = element.min < 0;
        var low = signedField ? -Math.pow(2, element.size - 1) : 0;
        var high = signedField ? Math.pow(2, element.size - 1) - 1 : Math.pow(2, element.size) - 1;
        if (element.min <= element.max) {
            low = Math.max(low, element.min);
            high = Math.min(high, element.max);
        }
        if (raw < low || raw > high)
            return { error: S('{0} is out of range for {1} ({2} to {3})', value, element.path,
                              HIDCoding.scale(low, e), HIDCoding.scale(high, e)) };
        return { raw: raw < 0 ? raw + Math.pow(2, element.size) : raw };
    },

    // Returns the report (an array of byte codes) with `raw` in value i's bits.
    inject: function (codes, element, i, raw) {
        var bit = element.offset + 8 + i * element.size;
        for (var b = 0; b < element.size; b++) {
            var at = bit + b, byte = at >> 3, mask = 1 << (at & 7);
            if (Math.floor(raw / Math.pow(2, b)) % 2) codes[byte] |= mask;
            else codes[byte] &= ~mask & 0xFF;
        }
        return codes;
    }
};

// ---------------------------------------------------------------------------
// The layer

function HIDLayer(device) {
    this.device = device;
    this.mode = device.mode || 'HIDSER';
    this.maxReportLength = 1;
    this.session = 0;
    this.langID = null;
    device.hidLayer = this;
}

HIDLayer.descriptorTypes = { DEVICE: 1, STRING: 3, HID: 0x21, REPORT: 0x22 };

HIDLayer.prototype = {
    constructor: HIDLayer,

    name: function () {
        return this.device.id || this.device.fileName || '?';
    },

    // Connects and finds the device's identity: its serial number, or its
    // product name when the serial number is absent, zero or unreadable.
    open: function () {
        var d = this.device;
        if (!d.connected) {
            try {
                d.connected = !!d.connection.open(d);
            } catch (e) {
                debug('HIDLayer', "open('{0}'): {1}", this.name(), e.message || e);
                d.connected = false;
            }
        }
        if (!d.connected) return false;
        if (!d.id) {
            try {
                d.id = this.identity();
            } catch (e) {
                debug('HIDLayer', "open('{0}'): no identity: {1}", this.name(), e.message || e);
            }
        }
        return !!d.id;
    },

    identity: function () {
        var desc = this.getDescriptor('DEVICE', 18);
        if (!desc || desc.length < 18) return '';
        var d = this.device;
        if (d.idVendor === undefined) d.idVendor = (desc.charCodeAt(8) & 0xFF) | (desc.charCodeAt(9) & 0xFF) << 8;
        if (d.idProduct === undefined) d.idProduct = (desc.charCodeAt(10) & 0xFF) | (desc.charCodeAt(11) & 0xFF) << 8;
        var serial = '', iSerial = desc.charCodeAt(16) & 0xFF;
        if (iSerial) serial = this.getString(iSerial).replace(/[ \x00]+$/, '');
        if (/^\d+$/.test(serial) && Number(serial) === 0) serial = '';
        if (!serial || serial.charCodeAt(0) > 0x7F || serial == 'Blank') {
            var iProduct = desc.charCodeAt(15) & 0xFF;
            serial = iProduct ? this.getString(iProduct) : '';
        }
        return serial.replace(/ /g, '');
    },

    close: function () {
        var d = this.device;
        try {
            if (d.connected && d.connection && typeof d.connection.close == 'function') d.connection.close(d);
        } finally {
            d.connected = false;
        }
    },

    request: function (controlRequest) {
        var d = this.device;
        if (!d.connected) throw new Error(S("Device '{0}' is not connected", this.name()));
        try {
            return d.connection.send(d, controlRequest);
        } catch (e) {
            throw new Error(S("Unable to send request to device '{0}' -> {1}", this.name(), e.message || e));
        }
    },

    getDescriptor: function (name, size) {
        var type = HIDLayer.descriptorTypes[name];
        var hid = type == 0x21 || type == 0x22;
        return this.request({ requestType: hid ? 0x81 : 0x80, request: 0x06, value: type * 256, index: 0,
                              length: size, timeout: 5000 });
    },

    // Strings are asked in the device's first language (USB devices answer
    // nothing for language 0); English (US) when the device lists none.
    getString: function (index, size) {
        if (this.langID === null) {
            this.langID = 0x0409;
            var langs = this.request({ requestType: 0x80, request: 0x06, value: 0x0300, index: 0, length: 255,
                                       timeout: 500 });
            if (typeof langs == 'string' && langs.length >= 4)
                this.langID = (langs.charCodeAt(2) & 0xFF) | (langs.charCodeAt(3) & 0xFF) << 8;
        }
        var answer = this.request({ requestType: 0x80, request: 0x06, value: 0x0300 + (index & 0xFF),
                                    index: this.langID, length: size || 255, timeout: 500 });
        if (typeof answer != 'string' || answer.length < 4) return '';
        var end = Math.min(answer.length, answer.charCodeAt(0) & 0xFF || answer.length);
        var text = '';
        for (var i = 2; i + 1 < end; i += 2) {
            var c = (answer.charCodeAt(i) & 0xFF) | (answer.charCodeAt(i + 1) & 0xFF) << 8;
            if (!c) break;
            text += String.fromCharCode(c);
        }
        return text;
    },

    reportID: function (keyOrID) {
        return typeof keyOrID == 'number' ? keyOrID : parseInt(String(keyOrID).substr(1), 10);
    },

    // The feature report's bytes, ID first, or null after 3 answers that are
    // not this report. A connection failure throws.
    getReport: function (keyOrID) {
        var id = this.reportID(keyOrID);
        for (var attempt = 1; attempt <= 3; attempt++) {
            var answer = this.request({ requestType: 0xA1, request: 0x01, value: 0x0300 + id, index: 0,
                                        length: this.maxReportLength, timeout: 500 });
            if (typeof answer == 'string' && answer.length && (answer.charCodeAt(0) & 0xFF) == id) return answer;
            if (attempt < 3) System.sleep(1000);
        }
        return null;
    },

    setReport: function (keyOrID, bytes, byteOffset) {
        var id = this.reportID(keyOrID);
        return this.request({ requestType: 0x21, request: 0x09, value: 0x0300 + id, index: byteOffset || 0,
                              length: bytes.length, bytes: bytes, timeout: 500 });
    },

    initObjectList: function () {
        var d = this.device;
        var size = 0;
        try {
            var hid = this.getDescriptor('HID', 9);
            if (typeof hid == 'string' && hid.length >= 9) size = (hid.charCodeAt(7) & 0xFF) | (hid.charCodeAt(8) & 0xFF) << 8;
        } catch (e) {
            debug('HIDLayer', "HID descriptor of '{0}': {1}", this.name(), e.message || e);
        }
        if (!size) size = d.reportDescriptorSize;
        d.objectList = {};
        d.reportList = {};
        d.objectCount = 0;
        try {
            if (!size) throw new Error('Unable to get the report descriptor size');
            this.parseReportDescriptor(this.getDescriptor('REPORT', size));
        } catch (e) {
            error('HIDLayer', "Report descriptor of '{0}': {1}", this.name(), e.message || e);
        }
    },

    parseReportDescriptor: function (bytes) {
        var parsed = HIDDescriptor.parse(bytes);
        var d = this.device;
        d.objectList = parsed.objectList;
        d.reportList = parsed.reportList;
        d.objectCount = parsed.objectCount;
        this.reportBits = parsed.reportBits;
        this.maxReportLength = parsed.maxReportLength;
    },

    reportLength: function (key) {
        return Math.ceil((this.reportBits[key] || 0) / 8) + 1;
    },

    startSession: function () {
        this.session = Math.max(new Date().getTime(), this.session + 1);
    },

    // Reads a feature report and decodes every object in it for the current
    // cycle. False when the report could not be read.
    readReport: function (key, path) {
        var report;
        try {
            report = this.getReport(key);
        } catch (e) {
            error('HIDLayer', "get('{0}'): Unable to retrieve object in report '{1}': {2}", path, key, e.message || e);
            return false;
        }
        if (report === null) {
            error('HIDLayer', "get('{0}'): Unable to retrieve object in report '{1}': {2}", path, key, 'no answer');
            return false;
        }
        var elements = this.device.reportList[key] || [];
        for (var i = 0; i < elements.length; i++) {
            var el = elements[i];
            if (!el.path) continue;
            var values = [];
            for (var v = 0; v < el.count; v++) values.push(HIDCoding.decode(el, report, v));
            if (el.path.indexOf('.i') >= 0) {
                el.iValue = values;
                var texts = [];
                for (v = 0; v < values.length; v++) {
                    System.sleep(20);
                    texts.push(values[v] ? this.getString(values[v]) : '');
                }
                values = texts;
            }
            el.value = values;
            el.session = this.session;
        }
        return true;
    },

    object: function (path) {
        var list = this.device.objectList;
        return list && hasOwn(list, path) ? list[path] : null;
    },

    get: function (path, index) {
        if (!this.device.objectList) this.initObjectList();
        var el = this.object(path);
        if (!el) return null;
        index = index || 0;
        var fresh = el.value && (el.constant || el.session >= this.session);
        if (!fresh && !this.readReport(el.reportID, path)) return null;
        var value = el.value ? el.value[index] : undefined;
        return value === undefined ? null : value;
    },

    getAll: function () {
        var list = this.device.reportList || {}, errors = 0;
        for (var key in list) {
            if (!hasOwn(list, key) || key.charAt(0) != 'F' || key == 'F254' || key == 'F255') continue;
            var first = null;
            for (var i = 0; i < list[key].length && !first; i++) {
                // Objects taken out of the object list are no longer read.
                if (list[key][i].path && this.object(list[key][i].path) === list[key][i]) first = list[key][i];
            }
            if (!first) continue;
            if (this.get(first.path) !== null) {
                errors = 0;
                continue;
            }
            errors++;
            error('HIDLayer', "getAll(): Unable to retrieve '{0}' (#{2}) on '{1}'", first.path, this.name(), errors);
            if (errors >= 3) {
                error('HIDLayer', 'Cancel getAll() activity: errorCount={0}', errors);
                return false;
            }
        }
        return true;
    },

    // Writes one value, or the defined members of a list from `index` on.
    // Returns the value read back, null for an unknown object, false when
    // the report could not be read or written. A value that does not fit
    // the field throws before anything is sent.
    set: function (path, value, index) {
        var d = this.device;
        if (!d.objectList) throw new Error('HIDLayer not initialized');
        var el = this.object(path);
        if (!el) {
            error('HIDLayer', 'Object {0} not available', path);
            return null;
        }
        index = index || 0;
        var values = isArray(value) ? value : [value];
        var raws = [], first = -1, last = -1;
        for (var k = 0; k < values.length; k++) {
            if (values[k] === undefined) continue;
            if (index + k >= el.count) throw new Error(S('{0} has {1} value(s): no value #{2}', path, el.count, index + k));
            var coded = HIDCoding.encode(el, values[k]);
            if (coded.error) throw new Error(coded.error);
            raws.push([index + k, coded.raw]);
            if (first < 0) first = index + k;
            last = index + k;
        }
        if (!raws.length) return false;
        var report;
        try {
            report = this.getReport(el.reportID);
        } catch (e) {
            error('HIDLayer', "set('{0}'): {1}", path, e.message || e);
            return false;
        }
        if (!report) return false;
        var length = this.reportLength(el.reportID), codes = [];
        for (var b = 0; b < length; b++) codes.push(b < report.length ? report.charCodeAt(b) & 0xFF : 0);
        for (k = 0; k < raws.length; k++) HIDCoding.inject(codes, el, raws[k][0], raws[k][1]);
        // Only the bytes that hold the written bits go out, after the ID
        // byte; a field that does not start on a byte starts at its byte.
        var from = (el.offset + first * el.size) >> 3;
        var to = (el.offset + (last + 1) * el.size - 1) >> 3;
        var bytes = String.fromCharCode(codes[0]);
        for (b = from; b <= to; b++) bytes += String.fromCharCode(codes[b + 1]);
        var sent;
        try {
            sent = this.setReport(el.reportID, bytes, from);
        } catch (e) {
            error('HIDLayer', "set('{0}'): {1}", path, e.message || e);
            return false;
        }
        if (!sent) return false;
        // Written: a read-back that fails gives null (not confirmed).
        this.startSession();
        if (!this.readReport(el.reportID, path)) return null;
        var back = el.value ? el.value[index] : undefined;
        return back === undefined ? null : back;
    }
};
