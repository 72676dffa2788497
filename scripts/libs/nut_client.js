// NUT client: the network protocol of a NUT server (upsd, TCP 3493 by
// default), line by line: LIST UPS, LIST VAR, GET VAR, and USERNAME,
// PASSWORD and LOGIN when credentials are configured.
//
// Every answer is bounded (line length, lines per list, time-out), so a peer
// that never stops talking cannot hold a step for ever. Names sent to the
// server are checked first: a device or variable name holding a blank, a
// quote or a line break could add a command of its own.

function NUTClient(host, port, timeout) {
    this.host = String(host);
    this.port = port || 3493;
    this.timeout = timeout || 5;      // seconds per answer
    this.socket = null;
    this.buffer = '';
}

NUTClient.maxLine = 65536;            // bytes in one answer line
NUTClient.maxListLines = 20000;       // lines in one list answer
// Device and variable names: printable, no blank, no quote, no backslash.
NUTClient.nameForm = /^[\x21\x23-\x5B\x5D-\x7E]{1,256}$/;

// Opens the connection; with a user name, logs in (USERNAME and PASSWORD,
// then LOGIN on the device when one is given). Throws on failure.
NUTClient.prototype.connect = function (credentials) {
    this.close();
    var s = new Socket('tcp');
    s.setTimeout(this.timeout);
    s.connect(this.host, this.port);
    this.socket = s;
    this.buffer = '';
    if (credentials && credentials.username) {
        this.expectOK('USERNAME ' + NUTClient.quote(credentials.username));
        this.expectOK('PASSWORD ' + NUTClient.quote(credentials.password || ''));
        if (credentials.device) this.expectOK('LOGIN ' + NUTClient.checkName(credentials.device));
    }
    return true;
};

NUTClient.prototype.close = function () {
    if (!this.socket) return;
    var s = this.socket;
    this.socket = null;
    try {
        s.send('LOGOUT\n');
    } catch (e) {
        // The peer may already be gone: closing is all that is left.
    }
    s.close();
};

// The server's devices: [{id, description, type}]. The type is the
// device's "device.type" variable ("ups" when the server has none, as
// servers older than that variable only served UPSs).
NUTClient.prototype.getDeviceList = function () {
    var lines = this.list('LIST UPS', 'UPS');
    var devices = [];
    for (var i = 0; i < lines.length; i++) {
        var words = NUTClient.split(lines[i]);
        if (words.length < 2 || words[0] != 'UPS' || !NUTClient.nameForm.test(words[1])) continue;
        var type = this.getVar(words[1], 'device.type');
        devices.push({ id: words[1], description: words[2] === undefined ? '' : words[2],
                       type: type === undefined ? 'ups' : String(type).toLowerCase() });
    }
    return devices;
};

// Every variable of a device: name -> value (texts, as the server sends them).
NUTClient.prototype.getVarList = function (device) {
    var lines = this.list('LIST VAR ' + NUTClient.checkName(device), 'VAR');
    var vars = {};
    for (var i = 0; i < lines.length; i++) {
        var words = NUTClient.split(lines[i]);
        if (words.length >= 4 && words[0] == 'VAR' && words[2] != '__proto__') setOwn(vars, words[2], words[3]);
    }
    return vars;
};

// One variable, or undefined when the device does not have it.
NUTClient.prototype.getVar = function (device, name) {
    var line = this.request('GET VAR ' + NUTClient.checkName(device) + ' ' + NUTClient.checkName(name));
    if (/^ERR VAR-NOT-SUPPORTED/.test(line)) return undefined;
    NUTClient.checkError(line);
    var words = NUTClient.split(line);
    if (words.length < 4 || words[0] != 'VAR') throw new Error(S("NUT: unexpected answer '{0}'", line.substr(0, 80)));
    return words[3];
};

// -------------------------------------------------------------------------
// Lines

NUTClient.prototype.request = function (command) {
    if (!this.socket) throw new Error('NUT: not connected');
    if (this.socket.send(command + '\n') < 0) throw new Error(S('NUT: unable to send to {0}:{1}', this.host, this.port));
    return this.readLine();
};

NUTClient.prototype.expectOK = function (command) {
    var line = this.request(command);
    NUTClient.checkError(line);
    if (!/^OK/.test(line)) throw new Error(S("NUT: unexpected answer '{0}'", line.substr(0, 80)));
};

// The lines between "BEGIN <command>" and "END <command>" that start with
// the given word.
NUTClient.prototype.list = function (command, word) {
    var line = this.request(command);
    NUTClient.checkError(line);
    if (line != 'BEGIN ' + command) throw new Error(S("NUT: unexpected answer '{0}'", line.substr(0, 80)));
    var lines = [];
    for (;;) {
        line = this.readLine();
        if (line == 'END ' + command) return lines;
        if (lines.length >= NUTClient.maxListLines) throw new Error(S('NUT: list longer than {0} lines', NUTClient.maxListLines));
        if (line.substr(0, word.length + 1) == word + ' ') lines.push(line);
    }
};

NUTClient.prototype.readLine = function () {
    for (;;) {
        var end = this.buffer.indexOf('\n');
        if (end >= 0) {
            var line = this.buffer.substr(0, end);
            this.buffer = this.buffer.substr(end + 1);
            return line.replace(/\r$/, '');
        }
        if (this.buffer.length > NUTClient.maxLine) throw new Error('NUT: answer line too long');
        var more = this.socket.recv();
        if (more === '' || more === undefined || more === null)
            throw new Error(S('NUT: no answer from {0}:{1}', this.host, this.port));
        this.buffer += more;
    }
};

// -------------------------------------------------------------------------
// Words

NUTClient.checkError = function (line) {
    if (/^ERR /.test(line)) throw new Error('NUT: ' + line.substr(4, 80));
};

NUTClient.checkName = function (name) {
    name = String(name);
    if (!NUTClient.nameForm.test(name)) throw new Error(S("NUT: invalid name '{0}'", name.substr(0, 40)));
    return name;
};

// A quoted argument: backslash and quote escaped, line breaks refused.
NUTClient.quote = function (text) {
    text = String(text);
    if (/[\r\n\x00]/.test(text)) throw new Error('NUT: a credential holds a line break');
    return '"' + text.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';
};

// The words of an answer line; a quoted word may hold blanks and escaped
// quotes or backslashes.
NUTClient.split = function (line) {
    var words = [], i = 0, n = line.length;
    while (i < n) {
        while (i < n && line.charAt(i) == ' ') i++;
        if (i >= n) break;
        var word = [];
        if (line.charAt(i) == '"') {
            for (i++; i < n && line.charAt(i) != '"'; i++) {
                if (line.charAt(i) == '\\' && i + 1 < n) i++;
                word.push(line.charAt(i));
            }
            i++;
        } else {
            while (i < n && line.charAt(i) != ' ') word.push(line.charAt(i++));
        }
        words.push(word.join(''));
    }
    return words;
};
