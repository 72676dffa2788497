// The two transports of the local UPS protocol, one shared instance of each
// (NodeManager.ostraSerialLink, NodeManager.ostraUsbLink). They keep no
// state of a device of their own: the device record holds the port or the
// USB names. Same interface: open, close, send_command (a frame, no answer
// read) and command_sequence (the data of the answer; null on a serial
// line, false over USB, after three failed attempts); the serial one also
// probes a port (scan).

// ---------------------------------------------------------------------------
// Serial line

var OSTRASerial = {
    name: 'OSTRASerial',
    // Probe order of the line speeds.
    speeds: [19200, 9600, 1200, 4800, 2400],
    // Takes the UPS out of its menu mode.
    WAKE: '\x1D',
    // ms a read waits for the first byte of an answer; a flush waits less.
    readTimeout: 500,
    flushTimeout: 20,
    // Bytes other than a start byte tolerated in one answer.
    maxSkipped: 128,

    // A port that discovery opened at 2400 baud: is an OSTRA UPS on it?
    scan: function (device) {
        var port = device.serialLink, setup = device.serialSetup;
        for (var i = 0; i < OSTRASerial.speeds.length; i++) {
            setup.baudRate = OSTRASerial.speeds[i];
            if (!port.set(setup)) continue;
            if (!OSTRASerial.wake(port)) continue;
            if (!OSTRA.failed(OSTRASerial.command_sequence(device, [0xA0]))) {
                device.fileName = setup.port;
                device.mode = 'OSTRA_SERIAL';
                return true;
            }
        }
        return false;
    },

    // 0x1D, then the authorisation bytes raw; false when a write fell short.
    wake: function (port) {
        if (port.write({ content: OSTRASerial.WAKE }) != 1) return false;
        System.sleep(90);
        var auth = OSTRA.bytes(OSTRA.authorisation());
        if (port.write({ content: auth }) != auth.length) return false;
        System.sleep(500);
        return true;
    },

    open: function (device) {
        if (!device.serialLink) device.serialLink = new Serial();
        var setup = device.serialSetup;
        if (setup.readTimeout === undefined) setup.readTimeout = OSTRASerial.readTimeout;
        if (device.serialLink.open(setup)) {
            for (var attempt = 0; attempt < 3; attempt++) {
                if (OSTRASerial.wake(device.serialLink) &&
                    !OSTRA.failed(OSTRASerial.command_sequence(device, [0xA0]))) return true;
            }
            device.serialLink.close();
        }
        trace('OSTRASerial', 'ERROR! Unable to open serialLink for {0}', setup.port);
        return false;
    },

    close: function (device) {
        if (device.serialLink) device.serialLink.close();
        // The next enumeration probes the port again.
        var port = device.fileName || (device.serialSetup && device.serialSetup.port);
        if (typeof Serial != 'undefined' && Serial.com && hasOwn(Serial.com, port)) delete Serial.com[port];
    },

    send_command: function (device, command) {
        var port = device.serialLink, frame = OSTRA.frame(command);
        for (var attempt = 0; attempt < 3; attempt++) {
            if (attempt == 1) port.write({ content: OSTRASerial.WAKE });
            if (port.write({ content: frame }) == frame.length) return true;
        }
        return false;
    },

    command_sequence: function (device, command) {
        var port = device.serialLink, frame = OSTRA.frame(command);
        for (var attempt = 0; attempt < 3; attempt++) {
            try {
                if (attempt > 0) OSTRASerial.flush(device);
                if (port.write({ content: frame }) != frame.length) continue;
                var data = OSTRASerial.readAnswer(port, command[0]);
                if (!OSTRA.failed(data)) return data;
            } catch (e) {
                trace('OSTRASerial', 'command_sequence error: {0}', e);
            }
        }
        return null;
    },

    // Reads and drops whatever waits on the line, so the next answer
    // starts clean.
    flush: function (device) {
        var port = device.serialLink, setup = device.serialSetup;
        var normal = setup.readTimeout;
        setup.readTimeout = OSTRASerial.flushTimeout;
        port.set(setup);
        for (var k = 0; k < 64 && port.read({ count: 4096 }) !== ''; k++) {}
        setup.readTimeout = normal;
        port.set(setup);
    },

    // Exactly `count` bytes, or null when the line falls silent first.
    readExact: function (port, count) {
        var parts = [], got = 0;
        while (got < count) {
            var chunk = port.read({ count: count - got });
            if (chunk === '') return null;
            parts.push(chunk);
            got += chunk.length;
        }
        return parts.join('');
    },

    // The data of one answer, block after block, or null.
    readAnswer: function (port, command) {
        var skipped = 0, previous = 0, data = [];
        for (;;) {
            for (;;) {
                var c = port.read({ count: 1 });
                if (c === '') return null;
                if (c.charCodeAt(0) == 0xAB) break;
                if (++skipped > OSTRASerial.maxSkipped) {
                    trace('OSTRASerial', 'No start byte in {0} bytes', skipped - 1);
                    return null;
                }
            }
            var head = OSTRASerial.readExact(port, 3);
            if (head === null) return null;
            var length = head.charCodeAt(1) & 0xFF, sequence = head.charCodeAt(2) & 0xFF;
            var problem = OSTRA.headerError(command, head.charCodeAt(0) & 0xFF, length, sequence, previous, false);
            if (problem) {
                trace('OSTRASerial', '{0}', problem);
                return null;
            }
            var body = OSTRASerial.readExact(port, length + 1);
            if (body === null) return null;
            if (!OSTRA.checksum_test('\xAB' + head + body)) {
                trace('OSTRASerial', 'Checksum error');
                return null;
            }
            data.push(body.substr(0, length));
            if (sequence & 0x80) return data.join('');
            previous = sequence;
        }
    }
};

// ---------------------------------------------------------------------------
// USB

var OSTRAUSB = {
    name: 'OSTRAUSB',
    timeout: 5000,
    answerLength: 1000,

    // Language of the string descriptors, read once (for the trace only).
    langID: 0,

    usb: function () {
        return NodeManager.usbLink;
    },

    // The device descriptor, product and serial number, for the trace.
    describe: function (usb, device) {
        function get(value, index, length) {
            return usb.send(device, { requestType: 0x80, request: 6, value: value, index: index, length: length,
                                      timeout: OSTRAUSB.timeout }) || '';
        }
        function text(i) {
            if (!i) return '';
            var s = get(0x0300 | i, OSTRAUSB.langID, 255), out = [];
            for (var k = 2; k + 1 < s.length; k += 2) out.push(s.charAt(k));
            return out.join('');
        }
        var d = get(0x0100, 0, 18);
        if (!OSTRAUSB.langID) {
            var langs = get(0x0300, 0, 4);
            if (langs.length >= 4) OSTRAUSB.langID = (langs.charCodeAt(2) & 0xFF) | ((langs.charCodeAt(3) & 0xFF) << 8);
        }
        trace('OSTRAUSB', "open {0}/{1}: product '{2}', serial number '{3}'", device.dirName, device.fileName,
              d.length >= 18 ? text(d.charCodeAt(15) & 0xFF) : '', d.length >= 18 ? text(d.charCodeAt(16) & 0xFF) : '');
    },

    open: function (device) {
        var usb = OSTRAUSB.usb(), ok = false;
        try {
            ok = !!(usb && usb.open(device));
        } catch (e) {
            trace('OSTRAUSB', 'open: {0}', e);
        }
        if (!ok) {
            trace('OSTRAUSB', 'open: Cannot open device');
            return false;
        }
        try {
            OSTRAUSB.describe(usb, device);
        } catch (e) {
            debug('OSTRAUSB', 'open: no descriptors: {0}', e);
        }
        return true;
    },

    close: function (device) {
        var usb = OSTRAUSB.usb();
        if (usb) usb.close(device);
    },

    // One control transfer carrying the frame.
    sendFrame: function (device, frame) {
        var request = device.idVendor == 0x0592 ?
            { requestType: 0x00, request: 0x07, value: 0x0304, index: 0 } :
            { requestType: 0x42, request: 0x0D, value: 0, index: 0 };
        request.length = frame.length;
        request.bytes = frame;
        request.timeout = OSTRAUSB.timeout;
        return !!OSTRAUSB.usb().send(device, request);
    },

    send_command: function (device, command) {
        var frame = OSTRA.frame(command);
        for (var attempt = 0; attempt < 3; attempt++) {
            try {
                if (OSTRAUSB.sendFrame(device, frame)) return true;
            } catch (e) {
                trace('OSTRAUSB', 'send_command error: {0}', e);
            }
        }
        return false;
    },

    command_sequence: function (device, command) {
        var frame = OSTRA.frame(command);
        for (var attempt = 0; attempt < 3; attempt++) {
            try {
                if (!OSTRAUSB.sendFrame(device, frame)) continue;
                var answer = OSTRAUSB.usb().getAnswer(device, { endPoint: 0x81, length: OSTRAUSB.answerLength,
                                                                timeout: OSTRAUSB.timeout });
                var data = OSTRA.failed(answer) ? false : OSTRA.extractAnswer(command[0], answer, true);
                if (!OSTRA.failed(data)) return data;
            } catch (e) {
                trace('OSTRAUSB', 'command_sequence error: {0}', e);
            }
        }
        return false;
    }
};
