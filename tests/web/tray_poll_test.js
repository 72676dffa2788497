// The tray's notification poll: public for a client on this computer (the
// tray program has no session), for any other client only with a session
// and its form token. Run by tray_poll_test.sh inside a network namespace
// where 192.0.2.1 is an address of this computer that is not a loopback one.
include(envp.KESTUN_TESTS + '/web/client.js');

Agent.create('web-tray-poll', 1, "'webServices': { 'notificationFirstWait': 200 },");
var admin = new Session('admin', 'kamet');

function poll(host, session, token) {
    var form = { date: '0' };
    if (token !== undefined) form.sessionID = token;
    var a = request('/server/events_srv.js?action=loadLastNotifications',
                    { form: form, cookie: session ? session.id : undefined, host: host });
    try {
        a.json = JSON.parse(a.body);
    } catch (e) {
        a.json = undefined;
    }
    return a;
}

test('a loopback client polls without a session; another address needs a session and its token', function () {
    var cases = [
        // address, session, token, expected status
        ['127.0.0.1', null, undefined, 200],
        ['192.0.2.1', null, undefined, 403],
        ['192.0.2.1', admin, 'forged', 403],
        ['192.0.2.1', admin, admin.id, 200]
    ];
    cases.forEach(function (c) {
        var a = poll(c[0], c[1], c[2]);
        eq(a.status, c[3], c.slice(0, 1).concat([c[1] ? 'session' : 'none', c[2]]).join(' '));
        if (c[3] == 200) check(isArray(a.json.events) && typeof a.json.date == 'number', a.body);
    });
});

Agent.stop();
done();
