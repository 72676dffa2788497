// Users and sessions on a running agent: the challenge and response login,
// sessions by cookie and form token, failed logins refused fast, accounts,
// and what survives a restart.
include(envp.KESTUN_TESTS + '/web/client.js');

Agent.create('web-users', 1);

function challenge() {
    return callService('user_srv.js', 'queryLoginChallenge', {}).json.challenge;
}

function answerLogin(login, password, c) {
    return callService('user_srv.js', 'loginUser', { login: login, password: HMAC.encode(SHA1.encode(password), c) }).json;
}

// The login page's computation, byte for byte: the key is the SHA-1 hex
// text of the password and the data the challenge.
test('a login with the right answer opens a session of 40 hex digits', function () {
    var c = challenge();
    check(/^[0-9a-f]{40}$/.test(c), c);
    var r = answerLogin('admin', 'kamet', c);
    eq(r.success, true);
    eq(r.maxAge, 900);
    check(/^[0-9a-f]{40}$/.test(r.sessionID), r.sessionID);
    eq(callService('user_srv.js', 'checkUserSession', { sessionID: r.sessionID }, r.sessionID).body, 'true');
});

test('two browsers ask one after the other: the first answer fails, the second succeeds', function () {
    var first = challenge(), second = challenge();
    check(first != second, 'a new challenge each time');
    eq(answerLogin('admin', 'kamet', first).success, false);
    eq(answerLogin('admin', 'kamet', second).success, true);
});

test('a challenge is used up by any attempt, and an old challenge never opens a session', function () {
    var c = challenge();
    eq(answerLogin('admin', 'wrong', c).success, false);
    eq(answerLogin('admin', 'kamet', c).success, false, 'the same challenge again');
    var used = challenge();
    eq(answerLogin('admin', 'kamet', used).success, true);
    eq(answerLogin('admin', 'kamet', used).success, false, 'replayed');
});

test('logins outside the safe character set are refused', function () {
    ["admin'", 'ad min', '../admin', 'constructor\0', '', 'a'.repeat ? 'a'.repeat(65) : new Array(66).join('a')]
        .forEach(function (login) {
            eq(answerLogin(login, 'kamet', challenge()).success, false, login);
        });
    System.sleep(1100);
    eq(answerLogin('admin', 'kamet', challenge()).success, true, 'a success clears the failures');
});

test('failed logins are refused fast for a while, for the login and the client, then the right one works', function () {
    var fresh = new Session('admin', 'kamet');
    eq(fresh.call('user_srv.js', 'addUser', { login: 'carl', password: 'carl-pw', profile: 'user' }).body, 'true');
    for (var i = 0; i < 3; i++) eq(answerLogin('admin', 'guess' + i, challenge()).success, false);
    var t0 = Date.now();
    eq(answerLogin('admin', 'kamet', challenge()).success, false, 'refused during the delay');
    eq(answerLogin('carl', 'carl-pw', challenge()).success, false, 'the same client with another login');
    check(Date.now() - t0 < 900, 'refused without waiting');
    eq(fresh.call('data_srv.js', 'loadNodeList', {}).status, 200, 'open sessions go on meanwhile');
    System.sleep(1200);
    eq(answerLogin('admin', 'kamet', challenge()).success, true, 'accepted after the delay');
    // Failures after the free ones double the delay.
    for (i = 0; i < 3; i++) answerLogin('carl', 'guess' + i, challenge());
    System.sleep(1100);
    eq(answerLogin('carl', 'guess3', challenge()).success, false);
    System.sleep(1100);
    eq(answerLogin('carl', 'carl-pw', challenge()).success, false, 'two seconds after the fourth failure');
    System.sleep(1000);
    eq(answerLogin('carl', 'carl-pw', challenge()).success, true);
});

var admin = new Session('admin', 'kamet');

test('the HTTPS server serves the same services and sessions', function () {
    var c = JSON.parse(request('/server/user_srv.js?action=queryLoginChallenge', { form: {}, tls: true }).body).challenge;
    var r = JSON.parse(request('/server/user_srv.js?action=loginUser', { tls: true,
        form: { login: 'admin', password: HMAC.encode(SHA1.encode('kamet'), c) } }).body);
    eq(r.success, true);
    admin = { id: r.sessionID, call: Session.prototype.call };
    eq(admin.call('user_srv.js', 'checkAdmin', {}).body, 'true', 'the session opened over HTTPS works over HTTP');
    eq(request('/server/user_srv.js?action=checkAdmin', { form: { sessionID: r.sessionID }, cookie: r.sessionID, tls: true }).body, 'true');
});

test('logging in again ends the earlier session of the same user', function () {
    var other = new Session('admin', 'kamet');
    var a = admin.call('data_srv.js', 'loadNodeList', {});
    eq(a.status, 403);
    check(/^No sessionID cookie/.test(a.body), a.body);
    admin = other;
    eq(admin.call('data_srv.js', 'loadNodeList', {}).status, 200);
});

test('accounts: list masked, no duplicate, no self-demotion, no self-removal', function () {
    eq(admin.call('user_srv.js', 'addUser', { login: 'anna', password: 'secret1', profile: 'user' }).body, 'true');
    eq(admin.call('user_srv.js', 'addUser', { login: 'anna', password: 'other', profile: 'admin' }).body, 'false');
    eq(admin.call('user_srv.js', 'addUser', { login: 'bad name', password: 'x', profile: 'user' }).body, 'false');
    eq(admin.call('user_srv.js', 'addUser', { login: 'bob', password: 'x', profile: 'root' }).body, 'false');
    eq(admin.call('user_srv.js', 'loadUserList', {}).json,
       [['admin', { login: 'admin', profile: 'admin', password: '*****' }],
        ['carl', { login: 'carl', profile: 'user', password: '*******' }],
        ['anna', { login: 'anna', profile: 'user', password: '*******' }]]);
    eq(admin.call('user_srv.js', 'editUser', { login: 'admin', password: '', profile: 'user' }).body, 'false');
    eq(admin.call('user_srv.js', 'editUser', { login: 'admin', password: '', profile: 'admin' }).body, 'true');
    eq(admin.call('user_srv.js', 'editUser', { login: 'anna', password: '*******', profile: 'user' }).body, 'true');
    check(!!Session.logIn('anna', 'secret1'), 'a masked password sent back leaves it unchanged');
    eq(admin.call('user_srv.js', 'editUser', { login: 'nobody', password: '', profile: 'user' }).body, 'false');
    eq(admin.call('user_srv.js', 'removeUser', { login: 'admin' }).body, 'false');
    eq(admin.call('user_srv.js', 'loadUserData', {}).json.userProfile, { login: 'admin', profile: 'admin' });
    eq(admin.call('user_srv.js', 'loadUserData', {}).json.userModules.UserList, { admin: 'show,create' });
});

test('a user-profile caller cannot add users', function () {
    var anna = new Session('anna', 'secret1');
    eq(anna.call('user_srv.js', 'addUser', { login: 'mallory', password: 'x', profile: 'admin' }).body, 'null');
    eq(admin.call('user_srv.js', 'loadUserProfile', { login: 'mallory' }).body, 'false');
    eq(anna.call('user_srv.js', 'loadUserData', {}).json.userModules.UserList, { user: '' }, 'no right');
    eq(anna.call('user_srv.js', 'logoutUser', {}).body, 'true');
    eq(anna.call('user_srv.js', 'loadUserData', {}).status, 403, 'logged out');
});

test('after a restart a session goes on; a removed default admin comes back with the initial password', function () {
    var anna = new Session('anna', 'secret1');
    var second = new Session('anna', 'secret1');
    eq(anna.call('user_srv.js', 'loadUserData', {}).status, 403);
    anna = second;
    eq(admin.call('user_srv.js', 'addUser', { login: 'root2', password: 'pw2', profile: 'admin' }).body, 'true');
    var root2 = new Session('root2', 'pw2');
    eq(root2.call('user_srv.js', 'removeUser', { login: 'admin' }).body, 'true');
    check(!Session.logIn('admin', 'kamet'), 'admin removed');
    System.sleep(1000);   // the data store's flush
    Agent.restart();
    eq(anna.call('user_srv.js', 'loadUserData', {}).json.userProfile.login, 'anna', 'session kept');
    admin = new Session('admin', 'kamet');
    check(/defaultPassword: true \}$/.test(request('/server/system_init_srv.js').body), 'still the initial password');
    eq(admin.call('user_srv.js', 'editUser', { login: 'admin', password: 'n3w-pass', profile: 'admin' }).body, 'true');
    check(/defaultPassword: false \}$/.test(request('/server/system_init_srv.js').body), 'changed');
});

test('a session idle longer than its lifetime is closed by the agent', function () {
    Agent.settings("'userSessions': { 'maxAge': 2 },");
    Agent.restart();
    var s = new Session('anna', 'secret1');
    eq(s.call('user_srv.js', 'loadUserData', {}).status, 200);
    System.sleep(1200);
    eq(s.call('user_srv.js', 'loadUserData', {}).status, 200, 'activity renews it');
    System.sleep(1200);
    eq(s.call('user_srv.js', 'loadUserData', {}).status, 200, 'still active');
    System.sleep(2500);
    var a = s.call('user_srv.js', 'loadUserData', {});
    eq(a.status, 403, 'expired');
    check(/^No sessionID cookie/.test(a.body), a.body);
});

Agent.stop();
done();
