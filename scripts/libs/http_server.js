// HTTPServer: the agent's web server, HTTP/1.0 with one request per
// connection, plain ("tcp") or TLS ("ssl") on the socket module. Static files
// come from the alias folder (disk first, then the archive); server scripts
// are files whose text is one function expression,
//     function (header, response) { ... }
// compiled once per change of the file and called with the request object
// and a pre-set response object.
//
// Divisions, in order: limits and tables; request reading; request parsing;
// static files; server scripts; answers; the server object (run, stop);
// certificate; session check.
//
// The request object (a server script's `header` argument):
//   method     first word of the request line, as sent ("GET", "POST")
//   url        the request target with its query, as sent
//   protocol   third word of the request line
//   fileName   the path part of url (before "?"), percent-decoded
//   get        query fields, split at "&" and "=", percent-decoded; "+" stays
//   post       form fields of a POST body ("+" is a space), or for
//              multipart/form-data one entry per part: a file part as
//              {name, filename (base name only), content (raw bytes)}, any
//              other part as its content; always an object
//   content    the raw body of a POST ('' without one)
//   headers    every header field by lower-case name ("content-type",
//              "cookie", "if-modified-since", ...); a repeated field has its
//              values joined with ", " ("; " for cookie). Header names never
//              reach the request object's own fields.
//   cookies    present when a Cookie header came: name -> value, trimmed
//   peer, ip   "address:port" and address of the client
//   secure     true on a TLS server
// The maps keyed by outside text (get, post, headers, cookies) hold own
// properties only: read them with hasOwn() or HTTPServer.getHeader(). Their
// values are byte strings (UTF-8 as the client sent it); Utf8.decode gives
// text.
//
// The response object:
//   status     code, number or decimal string ("200" when absent)
//   type       file extension selecting the Content-Type (getMimeType)
//   content    the body; absent or '' sends none. Text with characters above
//              255 goes out in UTF-8, anything else byte for byte.
//   date       time in ms: the Last-Modified header
//   header     extra header lines: name -> value, or an array of values for
//              a repeated line (Set-Cookie). A name that is no token or a
//              value holding CR or LF is dropped, never sent.
// A script may fill the response and return it, return another object whose
// status/type/content/date/header replace the response's, return a string or
// a number (the body) or null (the body "null"). Throwing one of
// HTTPServer.exceptions answers 403; any other error closes the connection
// without an answer.
//
// Threads. The accept thread waits a few milliseconds for a plain request;
// one that is all there is answered on that thread (static files, and
// scripts without runThread). Anything slower - a silent or trickling
// client, a TLS handshake, a body still on its way, a runThread script, an
// answer too large for the socket buffers - goes to a pool thread, so a slow
// client holds only its own thread, and for at most the header and body
// deadlines below. Scripts without runThread run one at a time per server
// (under the server's script lock) wherever they run; runThread scripts run
// in parallel with everything else.

var HTTPServer = (function () {

    // ---- limits and tables ----

    var kLimits = {
        requestLine: 8192,              // bytes of the request line
        headerLines: 100,               // header fields after the request line
        headerBytes: 32768,             // bytes of the whole header block
        headerTime: 10000,              // ms for the whole header to arrive
        recvTimeout: 5,                 // s a single receive may wait
        formBody: 1024 * 1024,          // bytes of a body other than an upload
        uploadBody: 16 * 1024 * 1024,   // bytes of a multipart/form-data body
        bodyTime: 120000,               // ms for the whole body to arrive
        connections: 256,               // open connections of one server
        quickWait: 5,                   // ms the accept thread waits for a request
        quickAnswer: 65536              // bytes of an answer sent by the accept thread
    };

    var kStatus = {
        200: 'OK', 304: 'Unmodified', 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden',
        404: 'Not Found', 500: 'Internal error', 501: 'Not Implemented'
    };

    // Reason phrases of codes the scripts or the limits use beyond kStatus.
    var kOtherStatus = {
        201: 'Created', 204: 'No Content', 301: 'Moved Permanently', 302: 'Found', 405: 'Method Not Allowed',
        408: 'Request Timeout', 409: 'Conflict', 413: 'Payload Too Large', 503: 'Service Unavailable'
    };

    var kMimeTypes = {
        htm: 'text/html; charset=utf-8', html: 'text/html; charset=utf-8',
        js: 'application/x-javascript; charset=utf-8', css: 'text/css; charset=utf-8',
        rss: 'application/rss+xml; charset=utf-8', xml: 'text/xml', gif: 'image/gif', ico: 'image/x-icon',
        jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', wav: 'audio/wav',
        bin: 'application/octet-stream', exe: 'application/octet-stream'
    };

    var kExceptions = {
        noSessionID: 'No sessionID cookie',
        userNotFound: 'User not found',
        badCSRFToken: 'Bad CSRF token'
    };

    var kDays = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
    var kMonths = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
    var kToken = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;

    function errorAnswer(code) {
        return { status: String(code), type: 'txt', content: S('Error {0} - {1}', code, statusText(code)) };
    }

    function statusText(code) {
        if (hasOwn(kStatus, code)) return kStatus[code];
        if (hasOwn(kOtherStatus, code)) return kOtherStatus[code];
        return '';
    }

    // ---- request reading ----

    // Reads what the client sends, within deadlines; '' from a receive means
    // the peer closed or the receive timed out.
    function Reader(client) {
        this.client = client;
        this.buf = '';
        this.timedOut = false;
        this.ended = false;
    }

    Reader.prototype.receive = function (deadline, count) {
        var left = deadline - Date.now();
        if (left <= 0) {
            this.timedOut = true;
            return '';
        }
        var wait = Math.min(kLimits.recvTimeout * 1000, left);
        this.client.setTimeout(wait / 1000);
        var started = Date.now();
        var data = this.client.recv(count);
        if (data === '') {
            // Nothing after the whole wait is a time-out; nothing at once is
            // the peer's end of data.
            if (Date.now() - started >= wait - 50) this.timedOut = true;
            else this.ended = true;
        }
        return data;
    };

    // On the accept thread: a short wait for the whole header. true when it
    // is here (or too long already), false to go on reading elsewhere.
    Reader.prototype.quickHeader = function () {
        var until = Date.now() + kLimits.quickWait;
        while (this.buf.search(/\r?\n\r?\n/) < 0) {
            if (this.buf.length > kLimits.requestLine + kLimits.headerBytes) return true;
            var left = until - Date.now();
            if (left <= 0) return false;
            this.client.setTimeout(left / 1000);
            var data = this.client.recv(16384);
            if (data === '') return false;
            this.buf += data;
        }
        return true;
    };

    // The header block up to its empty line (or the end of data): its lines,
    // or a number, the status to answer, or null to close without answer.
    Reader.prototype.readHeader = function () {
        var deadline = Date.now() + kLimits.headerTime;
        var end = -1;
        for (;;) {
            end = this.buf.search(/\r?\n\r?\n/);
            if (end >= 0) break;
            var firstEnd = this.buf.indexOf('\n');
            if ((firstEnd < 0 ? this.buf.length : firstEnd) > kLimits.requestLine) return 400;
            if (this.buf.length > kLimits.requestLine + kLimits.headerBytes) return 400;
            var data = this.receive(deadline, 16384);
            if (data === '') {
                if (this.timedOut) return null;
                end = this.buf.length;
                break;
            }
            this.buf += data;
        }
        var block = this.buf.substr(0, end);
        var rest = this.buf.substr(end);
        this.buf = rest.replace(/^\r?\n\r?\n/, '');
        var lines = block.split('\n');
        if (lines[0].length > kLimits.requestLine + 1) return 400;
        if (lines.length - 1 > kLimits.headerLines) return 400;
        if (block.length - lines[0].length > kLimits.headerBytes) return 400;
        return lines;
    };

    // The body of `length` bytes: what came with the header, then receives.
    Reader.prototype.readBody = function (length) {
        var deadline = Date.now() + kLimits.bodyTime;
        var parts = [this.buf], have = this.buf.length;
        this.buf = '';
        while (have < length) {
            var data = this.receive(deadline, Math.min(length - have, 262144));
            if (data === '') return null;
            parts.push(data);
            have += data.length;
        }
        var body = parts.join('');
        return body.length > length ? body.substr(0, length) : body;
    };

    // ---- request parsing ----

    // Percent-decoding to bytes: "%41" is "A", a malformed escape stays as
    // it is, and nothing ever throws.
    function percentDecode(text) {
        return text.indexOf('%') < 0 ? text : text.replace(/%([0-9A-Fa-f]{2})/g, function (m, h) {
            return String.fromCharCode(parseInt(h, 16));
        });
    }

    function decodeFields(text, plusIsSpace) {
        var fields = {};
        if (!text) return fields;
        var pairs = text.split('&');
        for (var i = 0; i < pairs.length; i++) {
            if (pairs[i] === '') continue;
            var pair = plusIsSpace ? pairs[i].replace(/\+/g, ' ') : pairs[i];
            var eq = pair.indexOf('=');
            var name = percentDecode(eq < 0 ? pair : pair.substr(0, eq));
            setOwn(fields, name, eq < 0 ? '' : percentDecode(pair.substr(eq + 1)));
        }
        return fields;
    }

    function decodeCookies(text) {
        var cookies = {};
        var pieces = text.split(';');
        for (var i = 0; i < pieces.length; i++) {
            var eq = pieces[i].indexOf('=');
            if (eq < 0) continue;
            var name = pieces[i].substr(0, eq).trim();
            if (name) setOwn(cookies, name, pieces[i].substr(eq + 1).trim());
        }
        return cookies;
    }

    // A parameter of a header value such as Content-Disposition or
    // Content-Type: name="x" or name=x.
    function headerParam(value, name) {
        var re = new RegExp('(?:^|;)\\s*' + name + '\\s*=\\s*(?:"([^"]*)"|([^;]*))', 'i');
        var m = re.exec(value);
        if (!m) return undefined;
        return m[1] !== undefined ? m[1] : m[2].trim();
    }

    // One part of a multipart body, from its first header line to the end of
    // its content.
    function getMultiPart(text) {
        var split = text.search(/\r?\n\r?\n/);
        var head = split < 0 ? text : text.substr(0, split);
        var content = split < 0 ? '' : text.substr(split).replace(/^\r?\n\r?\n/, '');
        var part = { content: content };
        var lines = head.split('\n');
        for (var i = 0; i < lines.length; i++) {
            var line = lines[i].trim();
            var colon = line.indexOf(':');
            if (colon < 0 || line.substr(0, colon).trim().toLowerCase() != 'content-disposition') continue;
            var value = line.substr(colon + 1);
            part.name = headerParam(value, 'name');
            var fileName = headerParam(value, 'filename');
            // Browsers of some systems send the whole client path.
            if (fileName !== undefined) part.filename = fileName.replace(/^.*[\\\/]/, '');
        }
        return part;
    }

    function decodeMultipart(body, contentType) {
        var post = {};
        var boundary = headerParam(contentType, 'boundary');
        if (!boundary) return post;
        var delimiter = '--' + boundary;
        var pos = body.indexOf(delimiter);
        while (pos >= 0) {
            var start = pos + delimiter.length;
            if (body.substr(start, 2) == '--') break;
            var next = body.indexOf('\r\n' + delimiter, start);
            var cut = next;
            if (next < 0) {
                next = body.indexOf('\n' + delimiter, start);
                cut = next;
            } else {
                next += 1;
            }
            if (next < 0) break;
            var part = getMultiPart(body.substring(start, cut).replace(/^[ \t]*\r?\n/, ''));
            if (part.name !== undefined) {
                if (part.filename !== undefined)
                    setOwn(post, part.name, { name: part.name, filename: part.filename, content: part.content });
                else
                    setOwn(post, part.name, part.content);
            }
            pos = next + 1;
        }
        return post;
    }

    // The request object from the header lines; a number is a status to
    // answer at once, null closes the connection without an answer.
    function parseHeader(lines) {
        var requestLine = lines[0].trim();
        var words = requestLine.split(' ');
        if (!words[0]) return null;
        var req = {
            method: words[0], url: words[1] || '', protocol: words[2] || '',
            get: {}, post: {}, content: '', headers: {}
        };
        var query = req.url.indexOf('?');
        req.fileName = percentDecode(query < 0 ? req.url : req.url.substr(0, query));
        req.get = decodeFields(query < 0 ? '' : req.url.substr(query + 1), false);
        for (var i = 1; i < lines.length; i++) {
            // A folded continuation line would hide a field inside another;
            // a CR or NUL inside a line, a line inside a line.
            if (/^[ \t]/.test(lines[i]) && lines[i].trim()) return 400;
            if (/[\r\0]/.test(lines[i].replace(/\r$/, ''))) return 400;
            var line = lines[i].trim();
            var colon = line.indexOf(':');
            if (colon < 0) continue;
            var name = line.substr(0, colon);
            if (!kToken.test(name)) return 400;
            name = name.toLowerCase();
            var value = line.substr(colon + 1).trim();
            if (hasOwn(req.headers, name)) {
                if (name == 'content-length') {
                    if (req.headers[name] != value) return 400;
                    continue;
                }
                value = req.headers[name] + (name == 'cookie' ? '; ' : ', ') + value;
            }
            setOwn(req.headers, name, value);
        }
        if (hasOwn(req.headers, 'cookie')) req.cookies = decodeCookies(req.headers.cookie);
        return req;
    }

    // Marks a request the accept thread leaves to a pool thread.
    var kDefer = {};

    // Reads and parses one request: the request object, or a status number,
    // or null (close without an answer). On the accept thread (inline) a
    // body still to come gives kDefer, with the reader as it was.
    function parseRequest(reader, inline) {
        var received = reader.buf;
        var lines = reader.readHeader();
        if (lines === null || typeof lines == 'number') return lines;
        var req = parseHeader(lines);
        if (req === null || typeof req == 'number') return req;
        if (req.method.toUpperCase() != 'POST') return req;
        if (hasOwn(req.headers, 'transfer-encoding')) return 501;
        if (!hasOwn(req.headers, 'content-length')) return req;
        var lengthText = req.headers['content-length'];
        if (!/^\d{1,10}$/.test(lengthText)) return 400;
        var length = Number(lengthText);
        var type = hasOwn(req.headers, 'content-type') ? req.headers['content-type'] : '';
        var multipart = /^\s*multipart\/form-data/i.test(type);
        if (length > (multipart ? kLimits.uploadBody : kLimits.formBody)) return 413;
        if (inline && reader.buf.length < length) {
            reader.buf = received;
            return kDefer;
        }
        var body = reader.readBody(length);
        // Fewer bytes than announced: the client stopped or stalled.
        if (body === null) return 400;
        req.content = body;
        if (multipart) req.post = decodeMultipart(body, type);
        else if (/^\s*application\/x-www-form-urlencoded/i.test(type)) req.post = decodeFields(body, true);
        return req;
    }

    // ---- static files ----

    // A request path that may be joined to the alias folder.
    function pathAllowed(path) {
        return typeof path == 'string' && path.charAt(0) == '/' && path.indexOf('..') < 0 &&
            path.indexOf('\\') < 0 && path.indexOf('\0') < 0;
    }

    function extensionOf(path) {
        var base = path.substr(path.lastIndexOf('/') + 1);
        var dot = base.lastIndexOf('.');
        return dot < 0 ? 'txt' : base.substr(dot + 1);
    }

    // exact: compare the file time to the millisecond (the script cache);
    // otherwise whole seconds, as HTTP dates carry no fractions.
    function getFile(server, fileName, lastDate, exact) {
        if (!pathAllowed(fileName)) return errorAnswer(400);
        if (fileName == '/') fileName = '/' + String(server.defaultPage).replace(/^\/+/, '');
        var type = extensionOf(fileName);
        var file;
        try {
            file = load(server.alias + fileName);
        } catch (e) {
            return { status: '404', type: 'txt', content: 'Error 404 - File read error' };
        }
        if (isDate(lastDate)) lastDate = lastDate.getTime();
        if (typeof lastDate == 'number' && !isNaN(lastDate)) {
            var same = exact ? lastDate === file.time
                             : Math.floor(lastDate / 1000) === Math.floor(file.time / 1000);
            if (same) return { status: '304', type: type, content: ' ', date: file.time };
        }
        return { status: '200', type: type, content: file.content, date: file.time };
    }

    // ---- answers ----

    function pad(n) { return n < 10 ? '0' + n : String(n); }

    function httpDate(ms) {
        var d = new Date(ms);
        return S('{0}, {1} {2} {3} {4}:{5}:{6} GMT', kDays[d.getUTCDay()], pad(d.getUTCDate()),
                 kMonths[d.getUTCMonth()], d.getUTCFullYear(), pad(d.getUTCHours()),
                 pad(d.getUTCMinutes()), pad(d.getUTCSeconds()));
    }

    // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in ms, or NaN.
    function parseHttpDate(text) {
        var m = /^\s*[A-Za-z]{3},\s+(\d{1,2})\s+([A-Za-z]{3})\s+(\d{4})\s+(\d{2}):(\d{2}):(\d{2})\s+GMT\s*$/.exec(text || '');
        if (!m) return NaN;
        var month = kMonths.indexOf(m[2].charAt(0).toUpperCase() + m[2].substr(1).toLowerCase());
        if (month < 0) return NaN;
        return Date.UTC(Number(m[3]), month, Number(m[1]), Number(m[4]), Number(m[5]), Number(m[6]));
    }

    function bodyBytes(content) {
        if (content === undefined || content === null) return '';
        var text = String(content);
        if (!/[^\x00-\xff]/.test(text)) return text;
        try {
            return unescape(encodeURIComponent(text));
        } catch (e) {
            return Utf8.encode(text);   // lone surrogates
        }
    }

    function headerLines(header) {
        var out = [];
        if (!header || typeof header != 'object') return out;
        for (var name in header) {
            if (!hasOwn(header, name)) continue;
            var values = isArray(header[name]) ? header[name] : [header[name]];
            for (var i = 0; i < values.length; i++) {
                var value = String(values[i]);
                if (!kToken.test(name) || /[\r\n\0]/.test(value)) {
                    error('HTTPServer', "Header field '{0}' dropped: bad name or a line break in its value", name);
                    continue;
                }
                out.push(name + ': ' + value);
            }
        }
        return out;
    }

    function send(socket, response) {
        var code = String(response.status === undefined || response.status === null ? '200' : response.status);
        if (!/^\d{3}$/.test(code)) code = '500';
        var body = bodyBytes(response.content);
        var extra = headerLines(response.header);
        var lines = [
            S('HTTP/1.0 {0} {1}', code, statusText(Number(code))),
            'Server: kestun server',
            'Date: ' + httpDate(Date.now())
        ];
        // A script's own Content-Type replaces the one of its type.
        if (!extra.some(function (l) { return /^content-type:/i.test(l); }))
            lines.push('Content-Type: ' + getMimeType(response.type));
        lines = lines.concat(extra);
        if (body !== '') lines.push('Content-Length: ' + body.length);
        if (typeof response.date == 'number' && !isNaN(response.date)) lines.push('Last-Modified: ' + httpDate(response.date));
        else if (isDate(response.date)) lines.push('Last-Modified: ' + httpDate(response.date.getTime()));
        lines.push('Connection: close');
        var head = lines.join('\r\n') + '\r\n\r\n';
        // Small answers go out in one piece; large ones without a copy.
        if (body.length < 65536) {
            socket.send(head + body);
        } else {
            if (socket.send(head) >= 0) socket.send(body);
        }
    }

    function getMimeType(type) {
        var ext = String(type === undefined || type === null ? '' : type).toLowerCase();
        return hasOwn(kMimeTypes, ext) ? kMimeTypes[ext] : 'text/plain; charset=utf-8';
    }

    // ---- server scripts ----

    function isServerScript(server, path) {
        return hasOwn(server.accessList, path) || /^\/server\/[^\/]+_srv\.js$/.test(path);
    }

    // The text is one function expression; the parentheses make it an
    // expression for the engine, which would read it as a nameless
    // declaration.
    function compile(path, text) {
        var fn = System.evaluate(path, '(' + String(text).replace(/[\s;]+$/, '') + '\n)');
        if (typeof fn != 'function') throw new Error(S("Server script '{0}' is not a function", path));
        return fn;
    }

    // The script's function, compiled again when its file changed: {fn,
    // time, type}, or {answer} when there is no function to run.
    function scriptFor(server, path) {
        if (!System.lockMutex(server.lock, -1)) throw new Error('Unable to lock the server');
        try {
            var entry = hasOwn(server.accessList, path) ? server.accessList[path] : {};
            var file = getFile(server, path, entry.lastDate, true);
            if (file.status == '200') {
                var fresh = {};
                for (var k in entry) if (hasOwn(entry, k)) fresh[k] = entry[k];
                fresh.postCallback = compile(path, file.content);
                fresh.lastDate = file.date;
                // Replaced whole: a reader on another thread sees the old
                // entry or the new one, never half of one.
                server.accessList[path] = entry = fresh;
            } else if (file.status != '304' || typeof entry.postCallback != 'function') {
                return { answer: file };
            }
            return { fn: entry.postCallback, time: entry.lastDate, type: extensionOf(path) };
        } finally {
            System.unlockMutex(server.lock);
        }
    }

    function exceptionText(e) {
        var text = e && typeof e == 'object' ? e.message : e;
        for (var k in kExceptions) if (kExceptions[k] === text) return k;
        return null;
    }

    function callScript(script, header) {
        var response = { status: '200', type: script.type, date: script.time, header: {} };
        var result;
        try {
            result = script.fn(header, response);
        } catch (e) {
            var kind = exceptionText(e);
            if (kind === 'noSessionID' || kind === 'userNotFound')
                return { status: '403', type: 'plain/text', content: S('{0} : You must be authenticated to do this action : {1}.', kExceptions.noSessionID, header.url) };
            if (kind === 'badCSRFToken')
                return { status: '403', type: 'plain/text', content: S('{0} : The CSRF token must be correctly set to do this action : {1}.', kExceptions.badCSRFToken, header.url) };
            error('HTTPServer', 'Cannot post answer for request:\nurl: {0}\nget: {1}\npost: {2}\n---\nException: {3}',
                  header.url, dump(header.get, 2), dump(header.post, 2), dump(e));
            return null;
        }
        if (result === null) {
            response.content = 'null';
        } else if (typeof result == 'string' || typeof result == 'number') {
            response.content = String(result);
        } else if (result && typeof result == 'object' && result !== response) {
            var fields = ['status', 'type', 'content', 'date', 'header'];
            response.status = '200';
            for (var i = 0; i < fields.length; i++)
                if (result[fields[i]] !== undefined) response[fields[i]] = result[fields[i]];
        }
        return response;
    }

    function postAnswer(args) {
        var server = args.httpServer, header = args.header, client = args.client;
        try {
            var script = scriptFor(server, header.fileName);
            var response = script.answer;
            if (!response) {
                var serial = !server.multiThreaded && !(hasOwn(server.accessList, header.fileName) &&
                                                        server.accessList[header.fileName].runThread);
                if (serial && !System.lockMutex(server.scriptLock, -1)) throw new Error('Unable to lock the server');
                try {
                    response = callScript(script, header);
                } finally {
                    if (serial) System.unlockMutex(server.scriptLock);
                }
            }
            if (response) send(client, response);
        } catch (e) {
            error('HTTPServer', 'Cannot post answer for request:\nurl: {0}\n---\nException: {1}', header.url, dump(e));
        } finally {
            server.close(client);
        }
    }

    // Continues a request on a pool thread; without one, it ends unanswered.
    function handOff(server, job) {
        job.httpServer = server;
        if (!ThreadPool.run(treatRequest, job)) server.close(job.client);
    }

    // Parses and answers one request. args: client, httpServer, and as far
    // as the request got: reader (bytes read so far), req (parsed), response
    // (to send). inline: on the accept thread, which hands slow reads,
    // runThread scripts and large answers to a pool thread.
    function treatRequest(args) {
        var server = args.httpServer, client = args.client, inline = args.inline === true;
        var req = args.req || null;
        try {
            if (args.response) {
                send(client, args.response);
                return server.close(client);
            }
            if (!req) {
                var reader = args.reader || new Reader(client);
                req = parseRequest(reader, inline);
                if (req === kDefer) return handOff(server, { client: client, reader: reader });
                // Answers go out under the usual time-out, whatever the reads left.
                client.setTimeout(kLimits.recvTimeout);
                if (req === null) return server.close(client);
                if (typeof req == 'number') {
                    send(client, errorAnswer(req));
                    return server.close(client);
                }
                req.peer = client.peer;
                req.ip = client.ip;
                req.secure = server.mode == 'ssl';
            }
            var method = req.method.toUpperCase();
            var path = req.fileName;
            if (method != 'GET' && method != 'POST') {
                send(client, { status: 501, content: 'Not Implemented' });
                return server.close(client);
            }
            var entry = pathAllowed(path) && hasOwn(server.accessList, path) ? server.accessList[path] : null;
            if (entry && entry.disabled) {
                send(client, { status: '404', type: 'txt', content: 'Error 404 - File read error' });
                return server.close(client);
            }
            if (pathAllowed(path) && (method == 'GET' ? entry && entry.runOnServer : isServerScript(server, path))) {
                if (inline && entry && entry.runThread) return handOff(server, { client: client, req: req });
                return postAnswer({ httpServer: server, header: req, client: client });
            }
            if (method == 'POST') {
                // A POST never evaluates a file that is not a server script.
                send(client, pathAllowed(path) ? errorAnswer(405) : errorAnswer(400));
                return server.close(client);
            }
            var since = hasOwn(req.headers, 'if-modified-since') ? parseHttpDate(req.headers['if-modified-since']) : NaN;
            var answer = getFile(server, path, isNaN(since) ? undefined : since, false);
            // A client that reads slowly must not hold the accept thread.
            if (inline && answer.content && answer.content.length > kLimits.quickAnswer)
                return handOff(server, { client: client, response: answer });
            send(client, answer);
            server.close(client);
        } catch (e) {
            error('HTTPServer', 'Cannot treat request: {0}\n{1}', e, dump(req, 2));
            server.close(client);
        }
    }

    // ---- the server object ----

    // States: new -> running (run bound the port) -> stopped (stop); a stop
    // before the bind leaves run without binding.
    function HTTPServer(params) {
        params = params || {};
        this.name = params.name || 'HTTPServer';
        this.alias = params.alias || '.';
        this.defaultPage = params.defaultPage || '/default.html';
        this.mode = params.mode || 'tcp';
        this.port = params.port || 80;
        this.accessList = params.accessList || {};
        this.multiThreaded = params.multiThreaded === true;
        this.cert = params.cert;
        this.key = params.key;
        this.keyPassword = params.keyPassword || '';
        this.socketList = {};
        this.connections = 0;
        this.running = false;
        this.stopped = false;
        this.socket = null;
        this.certError = null;
        this.lock = System.createMutex();
        this.scriptLock = System.createMutex();
        if (this.mode == 'ssl') {
            var made = HTTPServer.createSSLCertificate(this);
            if (made !== true) this.certError = made;
        }
    }

    function bindSocket(server) {
        var socket = new Socket(server.mode);
        if (server.mode == 'ssl') {
            socket.cert = server.cert;
            socket.key = server.key;
            socket.keyPassword = server.keyPassword;
        }
        try {
            socket.bind('*', server.port);
        } catch (e) {
            socket.close();
            throw e;
        }
        return socket;
    }

    HTTPServer.prototype.run = function () {
        if (this.certError) {
            var why = S('{0} not started: no certificate in {1} ({2})', this.name, this.cert, this.certError);
            trace('HTTPServer', why);
            System.print(why);
            return;
        }
        var socket = null, failure = null;
        for (var attempt = 0; attempt < 3 && !this.stopped; attempt++) {
            if (attempt > 0) System.sleep(3000);
            try {
                socket = bindSocket(this);
                break;
            } catch (e) {
                failure = e;
            }
        }
        if (!socket) {
            if (this.stopped) return;
            if (/in use/i.test(String(failure)))
                trace('HTTPServer', 'Unable to open port {0} - Another application might be using it.', this.port);
            else
                trace('HTTPServer', '{0} not started on port {1}: {2}', this.name, this.port, failure);
            return;
        }
        this.socket = socket;
        this.running = !this.stopped;
        if (!this.running) socket.close();
        if (this.running) {
            var scheme = this.mode == 'ssl' ? 'https' : 'http';
            trace('HTTPServer', '{0} listening on port {1}', this.name, this.port);
            System.print(S('Web interface: {0}://localhost:{1}/ (from other computers: {0}://{2}:{1}/)',
                           scheme, this.port, Socket.hostName || 'localhost'));
        }
        while (this.running) {
            var client;
            try {
                client = socket.accept();
            } catch (e) {
                // stop() closed the socket; anything else gets a short pause.
                if (this.running) System.sleep(100);
                continue;
            }
            this.accepted(client);
        }
    };

    // Enters a connection and hands it to a pool thread to be read.
    HTTPServer.prototype.accepted = function (client) {
        if (this.connections >= kLimits.connections) {
            client.close();
            return;
        }
        client.setTimeout(kLimits.recvTimeout);
        this.socketList[client.peer] = client;
        this.connections++;
        // A plain request that is all here at once is answered on this
        // thread; TLS handshakes and anything slower go to a pool thread.
        if (this.mode == 'tcp' && !this.multiThreaded) {
            var reader = new Reader(client);
            if (reader.quickHeader())
                return treatRequest({ client: client, httpServer: this, reader: reader, inline: true });
            return handOff(this, { client: client, reader: reader });
        }
        handOff(this, { client: client });
    };

    HTTPServer.prototype.stop = function () {
        this.stopped = true;
        this.running = false;
        for (var peer in this.socketList) {
            if (hasOwn(this.socketList, peer)) this.close(this.socketList[peer]);
        }
        if (this.socket) this.socket.close();
    };

    HTTPServer.prototype.close = function (client) {
        if (!client) return;
        if (hasOwn(this.socketList, client.peer) && this.socketList[client.peer] === client) {
            delete this.socketList[client.peer];
            this.connections--;
        }
        try {
            client.close();
        } catch (e) {
            // Already closed by stop().
        }
    };

    HTTPServer.prototype.parseRequest = function (client) {
        return parseRequest(new Reader(client), false);
    };

    HTTPServer.prototype.getFile = function (fileName, lastDate) {
        return getFile(this, fileName, lastDate, false);
    };

    HTTPServer.prototype.send = function (socket, response) {
        send(socket, response);
    };

    // ---- certificate ----

    // Makes the certificate, and the private key when it is missing too (an
    // RSA key readable by its owner only, under the configured pass phrase).
    // true, or the reason it could not be made.
    HTTPServer.createSSLCertificate = function (srvCfg) {
        if (File.status(srvCfg.cert) && File.status(srvCfg.key)) return true;
        var manufacturer = System.getProductInfo('{manufacturer}');
        try {
            var folders = [String(srvCfg.cert), String(srvCfg.key)];
            for (var i = 0; i < folders.length; i++) {
                var dir = folders[i].replace(/\/?[^\/]*$/, '');
                if (dir && !File.status(dir)) File.createDir(dir);
            }
            Socket.createSSLCertificate({
                keyFile: srvCfg.key,
                password: srvCfg.keyPassword || '',
                outputFile: srvCfg.cert,
                CN: Socket.hostName || Socket.getHostName(),
                O: manufacturer,
                OU: manufacturer + ' Certificate Autority',
                serial: Math.floor(Date.now() / 1000),
                notBefore: 0,
                notAfter: 5 * 365 * 24 * 3600
            });
            trace('HTTPServer', 'SSL certificate created in {0} with the key {1}', srvCfg.cert, srvCfg.key);
            return true;
        } catch (e) {
            trace('HTTPServer', 'Unable to create SSL certificate on {0}:\n{1}\n', srvCfg.cert, e);
            return String(e && e.message !== undefined ? e.message : e);
        }
    };

    // ---- session check ----

    function sessionError(kind) {
        var e = new Error(kExceptions[kind]);
        e.kind = kind;
        return e;
    }

    // Returns the session's user, or throws one of the session exceptions.
    HTTPServer.checkSessionAndCSRFToken = function (header) {
        var cookies = header && header.cookies;
        if (!hasOwn(cookies, 'sessionID') || !cookies.sessionID) throw sessionError('noSessionID');
        // Sessions live in the view manager; without it no session is open.
        var user = typeof ViewManager != 'undefined' && typeof ViewManager.getUser == 'function'
            ? ViewManager.getUser(header) : null;
        if (!user) throw sessionError('userNotFound');
        if (!hasOwn(header.post, 'sessionID') || header.post.sessionID !== cookies.sessionID)
            throw sessionError('badCSRFToken');
        return user;
    };

    HTTPServer.getHeader = function (header, name) {
        var key = String(name).toLowerCase();
        return header && hasOwn(header.headers, key) ? header.headers[key] : undefined;
    };

    HTTPServer.status = kStatus;
    HTTPServer.exceptions = kExceptions;
    HTTPServer.limits = kLimits;
    HTTPServer.getMimeType = getMimeType;
    HTTPServer.getMultiPart = getMultiPart;
    HTTPServer.treatRequest = treatRequest;
    HTTPServer.postAnswer = postAnswer;
    HTTPServer.httpDate = httpDate;
    HTTPServer.parseHttpDate = parseHttpDate;
    return HTTPServer;
})();
