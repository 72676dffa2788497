// The serial HID link: USB control requests carried over an RS-232 line, one
// object for every serial port (`HIDSerialLink`). The device record holds
// the port (`serialLink`, a Serial object), its setup (`serialSetup`) and the
// mutex that serialises the exchanges on that port (`lock`).
//
// Framing: an exchange is one or two frames; a frame is cut into fragments
// of at most 8 data bytes:
//   type (SEND, or RESPONSE from the device; | LAST on the frame's final
//   fragment), n * 16 + n, n data bytes, XOR of the data bytes
// and every fragment is answered with OK or NOK by its receiver. A request
// travels as its 8-byte setup block (type, request, value, index, length,
// little-endian), then its data when it has some.
//
// Bounds: an answer is never longer than the length its request asked for,
// and the port's mutex is waited for at most `lockWait` ms, so a babbling or
// stuck line fails the exchange instead of holding the node and the scans.
//
// Line states (open): 2400 baud --SYNC echoed--> synchronised
//   --GET_SPEED_CAPS, SET_SPEED, SET_SPEED_OK--> faster speed --SYNC echoed--> ready
//   faster speed --no SYNC in 3 tries--> back to 2400 --SYNC echoed--> ready

var HIDSerialLink = {
    name: 'HIDSerialLink',
    SEND: 0x01, SET_SPEED: 0x02, RESPONSE: 0x04, NOTIFY: 0x05, OK: 0x06, GET_SPEED_CAPS: 0x07, NOK: 0x15,
    SYNC: 0x16, SYNC_LIGHT: 0x17, SYNC_OFF: 0x18, ESC: 0x1B, SET_SPEED_NOK: 0x21, SET_SPEED_OK: 0x2A, LAST: 0x80,
    speeds: [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200],
    baseSpeed: 1,             // index of 2400 baud, where every exchange starts
    lockWait: 10000,          // ms a request waits for the port
    readTimeout: 300,         // ms a token or a fragment may take to come
    sendAttempts: 5,
    receiveAttempts: 3,

    setting: function (name, def) {
        var v = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get(['scan', name]) : undefined;
        return v === undefined || v === null ? def : v;
    },

    // -----------------------------------------------------------------------
    // Bytes and tokens

    write: function (device, text) {
        return device.serialLink.write({ content: text }) == text.length;
    },

    token: function (device) {
        var b = device.serialLink.read({ count: 1 });
        return b.length ? b.charCodeAt(0) & 0xFF : -1;
    },

    sync: function (device, attempts) {
        for (var i = 0; i < attempts; i++) {
            if (!HIDSerialLink.write(device, String.fromCharCode(HIDSerialLink.SYNC))) continue;
            if (HIDSerialLink.token(device) == HIDSerialLink.SYNC) return true;
        }
        return false;
    },

    setSpeed: function (device, index) {
        var setup = device.serialSetup;
        setup.baudRate = HIDSerialLink.speeds[index];
        return device.serialLink.set(setup);
    },

    // -----------------------------------------------------------------------
    // Fragments and frames

    fragment: function (type, data) {
        var n = data.length, sum = 0;
        for (var i = 0; i < n; i++) sum ^= data.charCodeAt(i) & 0xFF;
        return String.fromCharCode(type, n * 16 + n) + data + String.fromCharCode(sum);
    },

    // The number of data bytes a fragment header announces, or -1.
    fragmentLength: function (lengthByte) {
        var n = lengthByte & 0x0F;
        return lengthByte >> 4 == n && n >= 1 && n <= 8 ? n : -1;
    },

    // False when a fragment was refused 5 times; throws when the line stays
    // silent through all of them (no device there: the caller gives up at
    // once instead of retrying).
    sendFrame: function (device, data, last) {
        var L = HIDSerialLink;
        var count = Math.max(1, Math.ceil(data.length / 8));
        for (var f = 0; f < count; f++) {
            var type = L.SEND | (last && f == count - 1 ? L.LAST : 0);
            var frag = L.fragment(type, data.substr(f * 8, 8));
            var heard = false;
            for (var attempts = L.sendAttempts; ; ) {
                if (!L.write(device, frag)) {
                    L.write(device, String.fromCharCode(L.SYNC));
                    L.token(device);
                    return false;
                }
                var answer = L.token(device);
                if (answer == L.OK) break;
                if (answer >= 0) heard = true;
                if (answer == L.NOK) L.write(device, String.fromCharCode(L.OK));
                if (--attempts <= 0) {
                    if (!heard) throw new Error(S('no answer on {0}', device.serialSetup.port));
                    return false;
                }
                System.sleep(100);
            }
        }
        return true;
    },

    // The frame's data, or null: a bad header, a short read, three bad
    // checksums in a row, or more data than `limit` bytes.
    receiveFrame: function (device, limit) {
        var L = HIDSerialLink, port = device.serialLink, data = '';
        for (var attempts = L.receiveAttempts; ; ) {
            var head = port.read({ count: 2 });
            if (head.length < 2) return null;
            var type = head.charCodeAt(0) & 0xFF, n = L.fragmentLength(head.charCodeAt(1) & 0xFF);
            if (n < 0 || ((type & 0x7F) != L.RESPONSE && (type & 0x7F) != L.SEND)) return null;
            var body = port.read({ count: n + 1 });
            if (body.length < n + 1) return null;
            var sum = 0;
            for (var i = 0; i < n; i++) sum ^= body.charCodeAt(i) & 0xFF;
            if (sum != (body.charCodeAt(n) & 0xFF)) {
                L.write(device, String.fromCharCode(L.NOK));
                if (--attempts <= 0) return null;
                continue;
            }
            data += body.substr(0, n);
            if (data.length > limit) return null;
            L.write(device, String.fromCharCode(L.OK));
            attempts = L.receiveAttempts;
            if (type & L.LAST) return data;
        }
    },

    // After a failed exchange: what the line still holds is noise from it;
    // read it away (a line that never stops gives up after `drainLimit`).
    drainLimit: 65536,
    drain: function (device) {
        for (var total = 0; total < HIDSerialLink.drainLimit; ) {
            var got = device.serialLink.read({ count: 4096 }).length;
            if (!got) return;
            total += got;
        }
    },

    setupBlock: function (r) {
        function word(v) { return String.fromCharCode(v & 0xFF, (v >> 8) & 0xFF); }
        return String.fromCharCode(r.requestType & 0xFF, r.request & 0xFF) + word(r.value || 0) +
               word(r.index || 0) + word(r.length || 0);
    },

    // -----------------------------------------------------------------------
    // Operations

    // Probes a port that discovery opened at 2400 baud: a device answers
    // SYNC and gives its device descriptor.
    scan: function (device) {
        var L = HIDSerialLink;
        if (!L.sync(device, 3)) return false;
        var desc = L.send(device, { requestType: 0x80, request: 0x06, value: 0x0100, index: 0, length: 18,
                                    timeout: 1000 });
        if (typeof desc != 'string' || desc.length < 12) return false;
        device.idVendor = (desc.charCodeAt(8) & 0xFF) | (desc.charCodeAt(9) & 0xFF) << 8;
        device.idProduct = (desc.charCodeAt(10) & 0xFF) | (desc.charCodeAt(11) & 0xFF) << 8;
        device.fileName = device.serialSetup.port;
        device.mode = 'HIDSER';
        return true;
    },

    open: function (device) {
        var L = HIDSerialLink;
        var setup = device.serialSetup;
        setup.baudRate = L.speeds[L.baseSpeed];
        setup.byteSize = 8;
        if (!setup.readTimeout) setup.readTimeout = L.readTimeout;
        if (!device.serialLink) device.serialLink = new Serial();
        if (!device.serialLink.open(setup)) return false;
        var ok = L.sync(device, 3);
        if (ok && L.setting('serialAutoSpeed', true)) ok = L.negotiate(device);
        if (!ok) device.serialLink.close();
        return ok;
    },

    negotiate: function (device) {
        var L = HIDSerialLink;
        L.write(device, String.fromCharCode(L.ESC));
        System.sleep(30);
        L.write(device, String.fromCharCode(L.GET_SPEED_CAPS));
        var caps = L.token(device);
        if (caps > 0x30) {
            var best = Math.min(caps - 0x30, L.speeds.length - 1);
            var max = Number(L.setting('serialSpeedMax', 7));
            if (!(max >= 0 && max < L.speeds.length) || Math.floor(max) !== max) max = L.speeds.length - 1;
            var index = best;
            if (best > max) {
                index = max;
                trace(L.name, 'Speed limited to {0} -> {1} bauds', L.speeds[best], L.speeds[index]);
            }
            if (index != L.baseSpeed) {
                L.write(device, String.fromCharCode(L.SET_SPEED));
                System.sleep(50);
                L.write(device, String.fromCharCode(0x30 + index));
                if (L.token(device) == L.SET_SPEED_OK) L.setSpeed(device, index);
            }
        }
        if (L.sync(device, 3)) return true;
        L.setSpeed(device, L.baseSpeed);
        return L.sync(device, 1);
    },

    close: function (device) {
        if (device.serialLink) device.serialLink.close();
        if (typeof Serial != 'undefined' && Serial.com && device.fileName && hasOwn(Serial.com, device.fileName))
            delete Serial.com[device.fileName];
        device.connected = false;
    },

    // Carries one control request: the answer's bytes for a device-to-host
    // request (null without a good answer), true or false for one with data.
    send: function (device, request) {
        var L = HIDSerialLink;
        if (!device.lock) System.execCritical(function () { if (!device.lock) device.lock = System.createMutex(); });
        if (System.lockMutex(device.lock, L.lockWait) != 1) {
            // 0 is also how a lock left by a dead thread is handed over: let it go.
            System.unlockMutex(device.lock);
            throw new Error(S('port {0} is busy', device.fileName || device.serialSetup.port));
        }
        try {
            var setup = L.setupBlock(request);
            var data = request.bytes ? String(request.bytes) : '';
            var result;
            if (data.length) result = L.sendFrame(device, setup, false) && L.sendFrame(device, data, true);
            else result = L.sendFrame(device, setup, true) ? L.receiveFrame(device, Math.max(1, request.length || 0)) : null;
            if (!result) L.drain(device);
            return result;
        } catch (e) {
            L.drain(device);
            throw e;
        } finally {
            System.unlockMutex(device.lock);
        }
    }
};
