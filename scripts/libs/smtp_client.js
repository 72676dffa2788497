// SMTPClient: a small mail client over the socket module, used by the mail
// action. One sendMail is one session: greeting, EHLO or HELO, optional
// STARTTLS and AUTH LOGIN, MAIL FROM, RCPT TO for each recipient, DATA, QUIT.
//
// Transports (`mode`): "tcp" (plain; when the server offers STARTTLS the
// session moves to TLS before any login is sent), "starttls" (TLS required
// through STARTTLS), "ssl" (TLS from the first byte, usually port 465).
// Sender, recipients and subject lose any CR or LF, so no text of an event
// or a setting can add a header or a command; the body's line endings
// become CRLF before lines starting with "." are doubled.

function SMTPClient(params) {
    params = params || {};
    this.name = params.name || 'SMTPClient';
    this.server = String(params.server || '');
    this.mode = params.mode === 'starttls' || params.mode === 'ssl' ? params.mode : 'tcp';
    this.port = Number(params.port) > 0 ? Number(params.port) : (this.mode == 'ssl' ? 465 : 25);
    this.login = params.login ? String(params.login) : '';
    this.password = params.password ? String(params.password) : '';
    // Trusted authorities for the server's certificate (PEM file); without
    // it any certificate is taken, which still keeps the session private.
    this.caFile = params.caFile ? String(params.caFile) : '';
    this.timeout = 5;
    this.socket = null;
    this.buffer = '';
}

(function () {
    var kDays = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
    var kMonths = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

    function oneLine(text) {
        return String(text === undefined || text === null ? '' : text).replace(/[\r\n]+/g, ' ');
    }

    // Text as bytes: characters above 0xFF are written in UTF-8, a byte
    // string (labels, stored texts) goes as it is.
    function bytesOf(text) {
        text = String(text === undefined || text === null ? '' : text);
        return /[^\x00-\xff]/.test(text) ? Utf8.encode(text) : text;
    }

    // A header value with bytes above 0x7F as one RFC 2047 encoded word.
    function headerText(text) {
        var bytes = bytesOf(oneLine(text));
        return /[\x80-\xff]/.test(bytes) ? '=?utf-8?B?' + Base64.encode(bytes) + '?=' : bytes;
    }

    function rfc822Date(d) {
        var offset = -d.getTimezoneOffset(), sign = offset < 0 ? '-' : '+';
        offset = Math.abs(offset);
        return S('{0}, {1} {2} {3} {4}:{5}:{6} {7}{8}{9}', kDays[d.getDay()], d.getDate(), kMonths[d.getMonth()],
                 d.getFullYear(), pad2(d.getHours()), pad2(d.getMinutes()), pad2(d.getSeconds()), sign,
                 pad2(Math.floor(offset / 60)), pad2(offset % 60));
    }

    // The message body on the wire: CRLF line ends, leading dots doubled.
    function bodyText(message) {
        var lines = bytesOf(message).replace(/\r\n|\r|\n/g, '\n').split('\n');
        for (var i = 0; i < lines.length; i++) if (lines[i].charAt(0) == '.') lines[i] = '.' + lines[i];
        return lines.join('\r\n');
    }

    SMTPClient.recipientList = function (recipients) {
        var list = oneLine(recipients).split(/[,;]/), out = [];
        for (var i = 0; i < list.length; i++) {
            var r = String.trim(list[i]);
            if (r) out.push(r);
        }
        return out;
    };

    SMTPClient.prototype.send = function (command) {
        if (!command) return;
        var line = S.apply(null, arguments);
        debug(this.name, '> {0}', this.authenticating && line != 'AUTH LOGIN' ? '(credentials)' : line);
        this.socket.send(line + '\r\n');
    };

    // One reply, all its lines: {code, msg, lines} with the texts after the
    // codes; with checkCode, whether the code is that one.
    SMTPClient.prototype.get = function (checkCode) {
        var lines = [], code = '';
        for (;;) {
            var line = this.readLine();
            if (line === null) break;
            lines.push(line.substr(4));
            code = line.substr(0, 3);
            if (line.charAt(3) != '-') break;
        }
        debug(this.name, '< {0} {1}', code, lines.join(' | '));
        var reply = { code: code, msg: lines.join('\n'), lines: lines };
        this.lastReply = reply;
        return checkCode === undefined ? reply : code === String(checkCode);
    };

    // One line without its end, or null when the server said nothing more.
    SMTPClient.prototype.readLine = function () {
        for (;;) {
            var at = this.buffer.indexOf('\n');
            if (at >= 0) {
                var line = this.buffer.substr(0, at).replace(/\r$/, '');
                this.buffer = this.buffer.substr(at + 1);
                return line;
            }
            if (this.buffer.length > 65536) return null;
            var chunk = this.socket.recv(4096);
            if (!chunk) return null;
            this.buffer += chunk;
        }
    };

    SMTPClient.prototype.quit = function (message) {
        var e = new Error(S.apply(null, arguments));
        e.smtpExchange = true;
        throw e;
    };

    // True when a line of the EHLO reply names the extension.
    function offers(reply, extension) {
        var pattern = new RegExp('^' + extension + '(?:[ =]|$)', 'i');
        for (var i = 0; i < reply.lines.length; i++) if (pattern.test(reply.lines[i])) return true;
        return false;
    }

    SMTPClient.prototype.startTLS = function (host) {
        this.send('STARTTLS');
        if (!this.get(220)) this.quit('STARTTLS refused by server {0}', this.server);
        if (this.buffer) this.quit('Server {0} sent data before the TLS handshake', this.server);
        this.socket.startTLS(this.server);
        this.send('EHLO {0}', host);
        var reply = this.get();
        if (reply.code != '250') this.quit('Unable to login to server');
        return reply;
    };

    SMTPClient.prototype.authenticate = function () {
        this.authenticating = true;
        try {
            this.send('AUTH LOGIN');
            if (!this.get(334)) return false;
            this.send(Base64.encode(bytesOf(this.login)));
            if (!this.get(334)) return false;
            this.send(Base64.encode(bytesOf(this.password)));
            return this.get(235);
        } finally {
            this.authenticating = false;
        }
    };

    SMTPClient.prototype.exchange = function (host, sender, recipients, subject, message) {
        if (!this.get(220)) this.quit('Unable to connect to server {0} on port {1}', this.server, this.port);
        var loggedIn = false;
        if (this.login || this.mode == 'starttls') {
            this.send('EHLO {0}', host);
            var reply = this.get();
            if (reply.code == '250') {
                var secure = this.mode == 'ssl';
                if (!secure && offers(reply, 'STARTTLS')) {
                    reply = this.startTLS(host);
                    secure = true;
                } else if (this.mode == 'starttls') {
                    this.quit('Server {0} does not offer STARTTLS', this.server);
                }
                if (this.login && offers(reply, 'AUTH')) loggedIn = this.authenticate();
                if (this.login && !loggedIn) trace(this.name, 'Not authenticated to server {0}', this.server);
            } else if (this.mode == 'starttls') {
                this.quit('Server {0} does not offer STARTTLS', this.server);
            }
        }
        if (!loggedIn) {
            this.send('HELO {0}', host);
            if (!this.get(250)) this.quit('Unable to login to server');
        }
        this.send('MAIL FROM: <{0}>', sender);
        if (!this.get(250)) this.quit('MAIL FROM: <{0}>', sender);
        var accepted = 0;
        for (var i = 0; i < recipients.length; i++) {
            this.send('RCPT TO: <{0}>', recipients[i]);
            if (this.get(250)) accepted++;
            else trace(this.name, 'RCPT TO: <{0}> has failed', recipients[i]);
        }
        if (!accepted) this.quit('No recipient accepted');
        this.send('DATA');
        if (!this.get(354)) this.quit('DATA bad answer');
        var head = [
            'from:' + sender,
            'to:' + oneLine(this.recipientsText),
            'date:' + rfc822Date(new Date()),
            'subject:' + headerText(subject),
            'X-Priority: 1',
            'Content-Type: text/plain; charset="utf-8"'
        ];
        this.socket.send(head.join('\r\n') + '\r\n\r\n\r\n' + bodyText(message) + '\r\n\r\n.\r\n');
        if (!this.get(250)) this.quit('Cannot terminate message');
    };

    // Sends one mail. A failed connection, and any refusal after it (traced,
    // then the session ends with QUIT), reach the caller as an Error, so a
    // mail that did not go is never logged as sent.
    SMTPClient.prototype.sendMail = function (sender, recipients, subject, message) {
        var host = Socket.hostName || Socket.getHostName();
        sender = oneLine(sender);
        this.recipientsText = oneLine(recipients);
        var list = SMTPClient.recipientList(recipients);
        this.buffer = '';
        this.socket = new Socket(this.mode == 'ssl' ? 'ssl' : 'tcp');
        this.socket.setTimeout(this.timeout);
        if (this.caFile) this.socket.caFile = this.caFile;
        this.socket.connect(this.server, this.port);
        var failure = null;
        try {
            this.exchange(host, sender, list, subject, message);
        } catch (e) {
            failure = e;
            trace(this.name, '!!!!  ERROR : {0}', e.message);
        }
        try {
            this.send('QUIT');
            this.get(221);
        } catch (e) {
            // The session is over either way.
        }
        this.socket.close();
        this.socket = null;
        if (failure) throw failure;
        return true;
    };
})();
