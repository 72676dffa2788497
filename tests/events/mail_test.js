// The mail client and the mail action against a real SMTP server on
// loopback (smtp_server.py, aiosmtpd): authentication where AUTH is listed
// anywhere, STARTTLS before any login, implicit TLS, refused recipients,
// transparency, UTF-8 subjects, header injection, digests and failures that
// never show the password.
include(envp.KESTUN_TESTS + '/events/common.js');

var dir = scratch + '/smtp';
File.createDir(dir);
Socket.createSSLCertificate({ keyFile: dir + '/key.pem', outputFile: dir + '/cert.pem', CN: 'localhost' });
System.exec(['/usr/bin/python3', envp.KESTUN_TESTS + '/events/smtp_server.py', '--dir', dir,
             '--cert', dir + '/cert.pem', '--key', dir + '/key.pem', '--lifetime', '120'], '.', false);
check(waitFor(function () { return !!File.status(dir + '/ports.json'); }, 15000), 'mail server started');
var ports = JSON.decode(readText(dir + '/ports.json'));
var seen = 0;

// The next message the server received.
function nextMessage() {
    var path = dir + '/msgs/' + (seen + 1) + '.json';
    if (!waitFor(function () { return !!File.status(path); }, 5000)) fail('no message arrived');
    seen++;
    return JSON.decode(Utf8.decode(readText(path)));
}

function client(kind, fields) {
    var params = { server: '127.0.0.1', port: ports[kind] };
    for (var k in fields) params[k] = fields[k];
    return new SMTPClient(params);
}

var login = { login: 'agent', password: 's\xC3\xA9cret' };

test('a plain session: refused first recipient, both separators, ".end", UTF-8 subject, CRLF', function () {
    client('plain').sendMail('agent@host.test', 'refused@x.test; a@x.test, b@x.test', 'Coupure \xC3\xA9lectrique \xE2\x9A\xA1',
                             'line one\n.end\r\nline three\r.\n..two');
    var m = nextMessage();
    eq(m.to, ['a@x.test', 'b@x.test']);
    check(m.raw.indexOf('\r\nto:refused@x.test; a@x.test, b@x.test\r\n') >= 0, 'recipients text unchanged');
    eq(m.subject, 'Coupure \u00e9lectrique \u26a1');
    eq(m.body, '\r\nline one\r\n.end\r\nline three\r\n.\r\n..two\r\n\r\n');
    // The server takes one leading dot off: these lines went doubled.
    eq(m.login, null);
});

test('AUTH is found wherever the EHLO reply lists it; a server without AUTH still gets the mail', function () {
    var kinds = [['auth', 'agent'], ['authlast', 'agent'], ['plain', null]];
    for (var i = 0; i < kinds.length; i++) {
        client(kinds[i][0], login).sendMail('agent@host.test', 'a@x.test', 'S', 'M');
        eq(nextMessage().login, kinds[i][1], kinds[i][0]);
    }
});

test('TLS: "tcp" moves to STARTTLS before AUTH, "starttls" requires it, "ssl" from the start', function () {
    client('tls', login).sendMail('agent@host.test', 'a@x.test', 'S', 'M');
    var m = nextMessage();
    eq([m.login, m.authTLS, m.tls], ['agent', true, true], 'tcp with STARTTLS offered');
    client('tls', { mode: 'starttls' }).sendMail('agent@host.test', 'a@x.test', 'S', 'M');
    eq(nextMessage().tls, true, 'starttls without login');
    throws(function () {
        client('plain', { mode: 'starttls' }).sendMail('agent@host.test', 'a@x.test', 'S', 'M');
    }, 'does not offer STARTTLS');
    client('ssl', { mode: 'ssl', login: 'agent', password: login.password }).sendMail('agent@host.test', 'a@x.test', 'S', 'M');
    m = nextMessage();
    eq([m.login, m.tls], ['agent', true], 'ssl');
});

test('CR and LF in sender, recipients and subject add no header and no command', function () {
    throws(function () {
        client('plain').sendMail('agent@host.test\r\nRCPT TO: <evil@x.test>', 'a@x.test', 'S', 'M');
    }, 'MAIL FROM: <agent@host.test RCPT TO: <evil@x.test>>');
    throws(function () {
        client('plain').sendMail('agent@host.test', 'a@x.test\r\nRCPT TO: <evil@x.test>', 'S', 'M');
    }, 'No recipient accepted');
    client('plain').sendMail('agent@host.test', 'a@x.test', 'Alarm\r\nBcc: evil@x.test', 'M');
    var m = nextMessage();
    eq(m.to, ['a@x.test']);
    check(m.headers.indexOf('bcc') < 0, 'no Bcc header');
    eq(m.subject, 'Alarm Bcc: evil@x.test');
});

test('failures reach the caller: no server, every recipient refused', function () {
    throws(function () { client('plain', { port: 1 }).sendMail('a@x.test', 'a@x.test', 'S', 'M'); }, 'Unable to connect');
    throws(function () { client('plain').sendMail('a@x.test', 'refused@x.test', 'S', 'M'); }, 'No recipient accepted');
});

mainCfg.set('smtp.port', ports.auth);
EventManager.loadCategories();
addNode('N1', 'UPS one');

function mailAction(id, fields) {
    var def = action(id, 'sendEmail', { params: { server: '127.0.0.1', login: 'agent',
        password: encodePassword(login.password), recipients: 'a@x.test', sender: 'agent@host.test',
        subject: 'Alarm on {nodeName}', message: '{nodeName}: {object}={value}', digest: '400' } });
    for (var k in fields) def[k] = fields[k];
    return def;
}

test('a digest of three events makes one mail, subject of the first, three lines in order', function () {
    setActions({ m: mailAction('m'), '1': { active: false } });
    var objects = ['UPS.PowerSummary.PresentStatus.ACPresent', 'UPS.PowerSummary.PresentStatus.Overload',
                   'UPS.PowerSummary.PresentStatus.ACPresent'];
    for (var i = 0; i < 3; i++) EventManager.fireEvent(event('N1', objects[i], i == 2 ? 1 : 0, 2));
    eq(NodeManager.taskList.length, 1, 'one task for the digest');
    check(passes(function () { return NodeManager.taskList.length === 0; }, 5000), 'digest sent');
    var m = nextMessage();
    eq(m.subject, 'Alarm on UPS one');
    eq(m.body.split('\r\n'), ['', 'UPS one: UPS.PowerSummary.PresentStatus.ACPresent=0',
        'UPS one: UPS.PowerSummary.PresentStatus.Overload=0', 'UPS one: UPS.PowerSummary.PresentStatus.ACPresent=1', '', '']);
    eq(m.login, 'agent');
    check(!File.status(dir + '/msgs/' + (seen + 1) + '.json'), 'only one mail');
    eq((DB.query('SELECT * FROM logs WHERE type=3;') || []).length, 0, 'digest row gone');
});

test('a failed mail is logged without the password', function () {
    setActions({ m: mailAction('m', { params: { server: '127.0.0.1', port: 1, login: 'agent',
        password: encodePassword('TopSecret99'), recipients: 'a@x.test', subject: 'S', message: 'M' } }),
        '1': { active: false } });
    EventManager.fireEvent(event('N1', 'UPS.PowerSummary.PresentStatus.ACPresent', 0, 3));
    check(passes(function () { return NodeManager.taskList.length === 0; }, 5000), 'task ran');
    var rows = DB.query("SELECT event FROM logs WHERE type=4 AND module='EventManager/sendEmail' AND level=2;") || [];
    eq(rows.length, 1);
    var text = String(rows[0].event);
    check(text.indexOf('Cannot send email') >= 0, 'failure logged');
    check(text.indexOf('TopSecret99') < 0 && text.indexOf(encodePassword('TopSecret99').substr(1)) < 0, 'no password');
});

System.exec(['/bin/kill', String(ports.pid)], '.', true);
done();
