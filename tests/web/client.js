// Shared helpers of the web tests: an agent of its own (agent.sh) and a
// plain HTTP/1.0 client on loopback that also logs in the way the login page
// does (challenge, HMAC answer, cookie and form token).
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/platform/util.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/json.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/socket.js');

var Agent = {
    script: envp.KESTUN_TESTS + '/web/agent.sh',
    app: '',
    port: 0,

    // A new agent folder with `nodes` simulated UPSs, started, with the
    // extra settings lines `settings` if given.
    create: function (tag, nodes, settings) {
        Agent.app = scratchDir(tag) + '/app';
        if (!System.exec(q(Agent.script) + ' prepare ' + q(Agent.app) + ' ' + q(envp.KESTUN_BUILD) + ' ' + (nodes || 1),
                         '.', true)) throw new Error('agent.sh prepare failed');
        var ports = File.get(Agent.app + '/ports').split(' ');
        Agent.port = Number(ports[0]);
        Agent.httpsPort = Number(ports[1]);
        if (settings) Agent.settings(settings);
        Agent.start();
    },

    // Extra settings lines for the next start ('' for none).
    settings: function (lines) {
        File.put(Agent.app + '/extra.cfg', lines);
    },

    start: function () {
        if (!System.exec(q(Agent.script) + ' start ' + q(Agent.app) + ' ' + System.getPID(), '.', true))
            throw new Error('the agent did not start: ' + File.get(Agent.app + '/out'));
    },

    stop: function () {
        System.exec(q(Agent.script) + ' stop ' + q(Agent.app), '.', true);
    },

    restart: function () {
        Agent.stop();
        Agent.start();
    }
};

// One request: {status (0 when the connection closed without an answer),
// headers (lower-case names), body}. opts: method, form (object of fields,
// url-encoded), body, type, cookie, headers (extra lines), tls (to the
// HTTPS server), host (address to connect to, 127.0.0.1 by default).
function request(path, opts) {
    var s = requestSocket(path, opts);
    return readAnswer(s);
}

// The request sent, its socket still open for the answer (readAnswer).
function requestSocket(path, opts) {
    opts = opts || {};
    var method = opts.method || (opts.form || opts.body !== undefined ? 'POST' : 'GET');
    var body = opts.body;
    var type = opts.type;
    if (opts.form) {
        var fields = [];
        for (var k in opts.form) fields.push(encodeURIComponent(k) + '=' + encodeURIComponent(opts.form[k]));
        body = fields.join('&');
        type = 'application/x-www-form-urlencoded';
    }
    var lines = [method + ' ' + path + ' HTTP/1.0', 'Host: 127.0.0.1'];
    if (opts.cookie !== undefined) lines.push('Cookie: sessionID=' + opts.cookie);
    if (type) lines.push('Content-Type: ' + type);
    if (body !== undefined) lines.push('Content-Length: ' + body.length);
    lines = lines.concat(opts.headers || []);
    var s = new Socket(opts.tls ? 'ssl' : 'tcp');
    s.setTimeout(40);
    s.connect(opts.host || '127.0.0.1', opts.tls ? Agent.httpsPort : Agent.port);
    s.send(lines.join('\r\n') + '\r\n\r\n' + (body || ''));
    return s;
}

// The answer on a socket of requestSocket: {status, headers, body}.
function readAnswer(s) {
    var parts = [];
    for (;;) {
        var data = s.recv(65536);
        if (!data) break;
        parts.push(data);
    }
    s.close();
    var text = parts.join('');
    var end = text.indexOf('\r\n\r\n');
    if (!text || end < 0) return { status: 0, headers: {}, body: '' };
    var head = text.substr(0, end).split('\r\n');
    var headers = {};
    for (var i = 1; i < head.length; i++) {
        var colon = head[i].indexOf(':');
        headers[head[i].substr(0, colon).toLowerCase()] = head[i].substr(colon + 1).trim();
    }
    return { status: Number(head[0].split(' ')[1]), headers: headers, body: text.substr(end + 4) };
}

// A session of a user: call(service, action, fields) posts with the cookie
// and the form token; token and cookie may be overridden to forge requests.
function Session(login, password) {
    this.login = login;
    this.id = Session.logIn(login, password);
    if (!this.id) throw new Error(S("'{0}' could not log in", login));
}

// The session identifier, or false.
Session.logIn = function (login, password) {
    var challenge = callService('user_srv.js', 'queryLoginChallenge', {}).json.challenge;
    var answer = HMAC.encode(SHA1.encode(password), challenge);
    var result = callService('user_srv.js', 'loginUser', { login: login, password: answer }).json;
    return result && result.success ? result.sessionID : false;
};

Session.prototype.call = function (service, action, fields, opts) {
    opts = opts || {};
    var form = {};
    form.sessionID = opts.token !== undefined ? opts.token : this.id;
    for (var k in fields || {}) form[k] = fields[k];
    return callService(service, action, form, opts.cookie !== undefined ? opts.cookie : this.id);
};

// A service call: the answer with `json` decoded when it is JSON.
function callService(service, action, form, cookie) {
    var answer = request('/server/' + service + '?action=' + encodeURIComponent(action),
                         { form: form || {}, cookie: cookie });
    try {
        answer.json = JSON.parse(answer.body);
    } catch (e) {
        answer.json = undefined;
    }
    return answer;
}
