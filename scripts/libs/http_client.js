// HTTPClient: the agent's small HTTP/1.0 client over the socket module, for
// every outgoing request (network cards, other agents). One request is one
// connection; the answer is read until the server closes it, but never
// past `maxSize` bytes nor past `timeLimit` seconds: a peer that trickles
// or never ends costs a bounded wait and an answer of status "503".
//
//     new HTTPClient({host, port, mode: "tcp" | "ssl", login, password,
//                     timeout, timeLimit, maxSize, proxyHost, proxyPort,
//                     headers, cookies, peerFingerprint, caFile})
//
// An answer is {status (text; "503" when the request failed), header (raw
// header text), headers (name -> value, or list of values when repeated),
// data (body bytes)}. No transfer decoding is done.
// The Authorization header never reaches a trace.

function HTTPClient(params) {
    params = params || {};
    this.name = params.name || 'HTTPClient';
    this.host = String(params.host || '');
    this.mode = params.mode == 'ssl' ? 'ssl' : 'tcp';
    this.port = Number(params.port) > 0 ? Number(params.port) : (this.mode == 'ssl' ? 443 : 80);
    this.login = params.login ? String(params.login) : '';
    this.password = params.password ? String(params.password) : '';
    this.timeout = Number(params.timeout) > 0 ? Number(params.timeout) : 10;
    // The whole answer's time, whatever the pace of its bytes.
    this.timeLimit = Number(params.timeLimit) > 0 ? Number(params.timeLimit) : Math.max(30, this.timeout);
    this.maxSize = Number(params.maxSize) > 0 ? Number(params.maxSize) : HTTPClient.maxSize;
    this.proxyHost = params.proxyHost ? String(params.proxyHost) : '';
    this.proxyPort = Number(params.proxyPort) > 0 ? Number(params.proxyPort) : 0;
    this.peerFingerprint = params.peerFingerprint || '';
    this.caFile = params.caFile || '';
    this.headers = {};
    this.cookies = {};
    var name;
    for (name in params.headers || {}) if (hasOwn(params.headers, name)) this.setHeader(name, params.headers[name]);
    for (name in params.cookies || {}) if (hasOwn(params.cookies, name)) this.setCookie(name, params.cookies[name]);
    if (!this.hasHeader('User-Agent')) this.setHeader('User-Agent', HTTPClient.userAgent);
    if ((this.login || this.password) && !this.hasHeader('Authorization'))
        this.setHeader('Authorization', 'Basic ' + Base64.encode(this.login + ':' + this.password));
}

HTTPClient.userAgent = 'Tessily http client';
HTTPClient.maxSize = 4 * 1024 * 1024;

(function () {
    var kGetDefaults = [
        ['Content-Type', 'text/plain'],
        ['Accept', 'text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,image/png,*/*;q=0.5'],
        ['Accept-Language', 'en,fr;q=0.8,fr-fr;q=0.5,en-us;q=0.3']
    ];

    // Header names and values, the path: one line each, whatever came in.
    function oneLine(text) {
        return String(text === undefined || text === null ? '' : text).replace(/[\r\n]+/g, ' ');
    }

    function path(url) {
        return oneLine(String.trim(String(url === undefined || url === null ? '' : url))).replace(/^\/+/, '')
            .replace(/ /g, '%20');
    }

    // Header names are matched without case; the first spelling stays.
    function findName(map, name) {
        var lower = String(name).toLowerCase();
        for (var n in map) if (hasOwn(map, n) && n.toLowerCase() == lower) return n;
        return undefined;
    }

    HTTPClient.prototype.setHeader = function (name, value) {
        var old = findName(this.headers, name);
        if (old !== undefined) delete this.headers[old];
        setOwn(this.headers, oneLine(name), oneLine(value));
    };
    HTTPClient.prototype.getHeader = function (name) {
        var n = findName(this.headers, name);
        return n === undefined ? undefined : this.headers[n];
    };
    HTTPClient.prototype.hasHeader = function (name) {
        return findName(this.headers, name) !== undefined;
    };
    HTTPClient.prototype.setCookie = function (name, value) {
        if (value === undefined || value === null) delete this.cookies[name];
        else setOwn(this.cookies, oneLine(name), oneLine(value));
    };
    HTTPClient.prototype.getCookie = function (name) {
        return hasOwn(this.cookies, name) ? this.cookies[name] : undefined;
    };
    HTTPClient.prototype.hasCookie = function (name) {
        return hasOwn(this.cookies, name);
    };

    HTTPClient.prototype.cookieText = function () {
        var pairs = [];
        for (var n in this.cookies) if (hasOwn(this.cookies, n)) pairs.push(n + '=' + this.cookies[n]);
        return pairs.join(';');
    };

    // Static headers under the call's, plus the cookie jar; `skip` names
    // headers the request line block writes itself.
    HTTPClient.prototype.headerLines = function (callHeaders, defaults, skip) {
        var merged = {}, n, i;
        for (i = 0; i < (defaults || []).length; i++) setOwn(merged, defaults[i][0], defaults[i][1]);
        var sources = [this.headers, callHeaders || {}];
        for (i = 0; i < sources.length; i++) {
            for (n in sources[i]) {
                if (!hasOwn(sources[i], n)) continue;
                var old = findName(merged, n);
                if (old !== undefined) delete merged[old];
                setOwn(merged, oneLine(n), oneLine(sources[i][n]));
            }
        }
        if (findName(merged, 'Cookie') === undefined && this.cookieText()) merged.Cookie = this.cookieText();
        var lines = [];
        for (n in merged) {
            if (!hasOwn(merged, n) || (skip && findName(skip, n) !== undefined)) continue;
            lines.push(n + ': ' + merged[n]);
        }
        return lines;
    };

    HTTPClient.prototype.get = function (url, headers) {
        var lines = [S('GET /{0} HTTP/1.0', path(url)), S('Host: {0}:{1}', this.host, this.port)];
        lines = lines.concat(this.headerLines(headers, kGetDefaults, { Host: 1 }));
        return this.request(lines.join('\r\n') + '\r\n\r\n', 'GET ' + path(url));
    };

    HTTPClient.prototype.post = function (url, content, contentType, headers) {
        var body = String(content === undefined || content === null ? '' : content);
        var lines = [S('POST /{0} HTTP/1.0', path(url)), S('Host: {0}', this.host),
                     'Content-Type: ' + oneLine(contentType || 'application/x-www-form-urlencoded'),
                     'Content-Length: ' + body.length];
        lines = lines.concat(this.headerLines(headers, [], { 'Host': 1, 'Content-Type': 1, 'Content-Length': 1 }));
        var answer = this.request(lines.join('\r\n') + '\r\n\r\n' + body, 'POST ' + path(url));
        if (answer.failure) error(this.name, 'Cannot post: {0}', answer.failure);
        return answer;
    };

    HTTPClient.prototype.postObject = function (url, object, headers) {
        return this.post(url, URL.encode(object), 'application/x-www-form-urlencoded', headers);
    };

    // One file as multipart/form-data: file {name, filename, contentType,
    // content}. Static headers and cookies are not sent.
    HTTPClient.prototype.postFile = function (url, file) {
        file = file || {};
        var boundary = S('+{0}+', new Date().getTime());
        var content = String(file.content === undefined || file.content === null ? '' : file.content);
        var body = ['--' + boundary,
                    S('Content-Disposition: form-data; name="{0}"; filename="{1}"',
                      oneLine(file.name).replace(/"/g, ''), oneLine(file.filename).replace(/"/g, '')),
                    'Content-Type: ' + oneLine(file.contentType || 'application/octet-stream'),
                    '', content, '--' + boundary + '--', ''].join('\r\n');
        var lines = [S('POST /{0} HTTP/1.0', path(url)), S('Host: {0}', this.host),
                     'Content-Type: multipart/form-data; boundary=' + boundary,
                     'User-Agent: ' + HTTPClient.userAgent,
                     'Authorization: Basic ' + Base64.encode(this.login + ':' + this.password),
                     'Content-Length: ' + body.length];
        var answer = this.request(lines.join('\r\n') + '\r\n\r\n' + body, 'POST file ' + path(url));
        if (answer.failure) error(this.name, 'Cannot post file: {0}', answer.failure);
        return answer;
    };

    // Sends the request and reads the answer; every failure is an answer
    // of status "503" with the reason in `failure`.
    HTTPClient.prototype.request = function (text, what) {
        var socket = null, failure;
        var target = this.proxyHost ? this.proxyHost + ':' + (this.proxyPort || 80) : this.host + ':' + this.port;
        debug(this.name, '{0} on {1} ({2})', what, target, this.mode);
        try {
            socket = new Socket(this.mode);
            if (this.mode == 'ssl') {
                if (this.peerFingerprint) socket.peerFingerprint = this.peerFingerprint;
                if (this.caFile) socket.caFile = this.caFile;
            }
            socket.setTimeout(this.timeout);
            if (this.proxyHost) socket.connect(this.proxyHost, this.proxyPort || 80);
            else socket.connect(this.host, this.port);
            if (socket.send(text) < 0) throw new Error('send failed');
            var raw = this.readAll(socket);
            var answer = HTTPClient.parseAnswer(raw);
            this.keepCookies(answer);
            debug(this.name, '{0} on {1}: {2}', what, target, answer.status);
            return answer;
        } catch (e) {
            failure = S('{0} on {1}: {2}', what, target, e && e.message !== undefined ? e.message : e);
            debug(this.name, '{0}', failure);
            return { status: '503', header: '', headers: {}, data: '', failure: failure };
        } finally {
            if (socket) {
                try { socket.close(); } catch (e2) {}
            }
        }
    };

    // Until the server closes, within the size cap and the time limit.
    HTTPClient.prototype.readAll = function (socket) {
        var parts = [], size = 0, deadline = new Date().getTime() + this.timeLimit * 1000;
        for (;;) {
            var left = (deadline - new Date().getTime()) / 1000;
            if (left <= 0) throw new Error(S('no complete answer within {0} s', this.timeLimit));
            var wait = Math.min(this.timeout, left), started = new Date().getTime();
            socket.setTimeout(wait);
            var chunk = socket.recv(65536);
            // Nothing before the time-out is no end of answer: a cut one
            // must not pass for whole.
            if (!chunk && new Date().getTime() - started >= wait * 1000 - 50) {
                if (wait < this.timeout) throw new Error(S('no complete answer within {0} s', this.timeLimit));
                throw new Error(S('no data for {0} s', this.timeout));
            }
            if (!chunk) break;
            size += chunk.length;
            if (size > this.maxSize) throw new Error(S('answer larger than {0} bytes', this.maxSize));
            parts.push(chunk);
        }
        if (!size) throw new Error('no answer');
        return parts.join('');
    };

    HTTPClient.prototype.keepCookies = function (answer) {
        var name = findName(answer.headers, 'Set-Cookie');
        var list = name === undefined ? [] : answer.headers[name];
        if (!isArray(list)) list = [list];
        for (var i = 0; i < list.length; i++) {
            var first = String.trim(String(list[i]).split(';')[0]);
            if (!first) continue;
            var eq = first.indexOf('=');
            if (eq < 0) this.setCookie(first, undefined);
            else this.setCookie(first.substr(0, eq), first.substr(eq + 1));
        }
    };

    // Raw answer to {status, header, headers, data}.
    HTTPClient.parseAnswer = function (raw) {
        raw = String(raw || '');
        var at = raw.indexOf('\r\n\r\n'), sep = 4;
        var lf = raw.indexOf('\n\n');
        if (lf >= 0 && (at < 0 || lf < at)) { at = lf; sep = 2; }
        var header = at < 0 ? raw : raw.substr(0, at);
        var data = at < 0 ? '' : raw.substr(at + sep);
        var lines = header.split(/\r?\n/);
        var words = String.trim(lines[0] || '').split(/\s+/);
        var status = words.length > 1 && /^\d{3}$/.test(words[1]) ? words[1] : '503';
        var headers = {}, last;
        for (var i = 1; i < lines.length; i++) {
            var line = lines[i];
            if (!line) continue;
            if ((line.charAt(0) == ' ' || line.charAt(0) == '\t') && last !== undefined) {
                var cont = String.trim(line);
                if (isArray(headers[last])) headers[last][headers[last].length - 1] += ' ' + cont;
                else headers[last] += ' ' + cont;
                continue;
            }
            var colon = line.indexOf(':');
            if (colon <= 0) continue;
            var name = String.trim(line.substr(0, colon)), value = String.trim(line.substr(colon + 1));
            var known = findName(headers, name);
            if (known === undefined) setOwn(headers, name, value);
            else if (isArray(headers[known])) headers[known].push(value);
            else headers[known] = [headers[known], value];
            last = known === undefined ? name : known;
        }
        return { status: status, header: header, headers: headers, data: data };
    };
})();
