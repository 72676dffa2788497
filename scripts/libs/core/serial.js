// Serial: serial ports from the native module, loaded once, with the
// enumeration of ports that discovery runs.
if (typeof Serial == 'undefined') {
    if (!System.loadModule('bin/mserial' + (System.dll || '.so')))
        throw new Error('Unable to load the serial module');
}

// Port name -> the device found on it. A port listed here is not probed
// again until its device is closed (the transport then forgets it).
if (!Serial.com) Serial.com = {};

// The setup a port is probed with.
Serial.scanSetup = function (port) {
    return { port: port, bufInSize: 32, bufOutSize: 16, baudRate: 2400, byteSize: 8, readTimeout: 500 };
};

// The devices on the listed ports: a known port gives its device; any other
// is opened, tried with each probe in order ({probe(device)}, the default
// being Serial.probes), recorded when one answered, and closed again. The
// device records the probe that found it as `scanEntry`. Lines for a
// report go to `report` when given; `stop`, when given, ends the pass
// before the next port once it returns true.
Serial.probes = [];
Serial.prototype.enumerate = function (portList, probes, report, stop) {
    var found = [];
    probes = probes || Serial.probes;
    for (var i = 0; i < portList.length && !(stop && stop()); i++) {
        var port = String(portList[i]);
        if (hasOwn(Serial.com, port)) {
            found.push(Serial.com[port]);
            continue;
        }
        var link = new Serial(), setup = Serial.scanSetup(port);
        if (!link.open(setup)) {
            trace('Scan', 'Unable to open {0}', port);
            if (report) report.push(S('Unable to open {0}', port));
            continue;
        }
        var device = { fileName: port, serialLink: link, serialSetup: setup };
        for (var p = 0; p < probes.length && !device.scanEntry; p++) {
            try {
                if (probes[p].probe(device)) device.scanEntry = probes[p];
            } catch (e) {
                trace('Scan', '{0}: {1}', port, e);
            }
        }
        link.close();
        if (device.scanEntry) {
            Serial.com[port] = device;
            found.push(device);
        } else {
            trace('Scan', '{0}: No response', port);
            if (report) report.push(S('{0}: No response', port));
        }
    }
    return found;
};
