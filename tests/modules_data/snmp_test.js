// The Snmp module against a real snmpd on loopback (started by
// run_with_snmpd.sh) serving a UPS-like subtree through pass_persist.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/snmp.js');

var PORT = envp.KESTUN_SNMP_PORT;
var AGENT = '127.0.0.1:' + PORT;
var UPS = '1.3.6.1.2.1.33.1';
var WRITABLE = UPS + '.8.2.0';
var LONG_TABLE = 3000;   // rows of the fixture's table under .10

function session(extra) {
    var rec = { ipAddress: AGENT, timeout: 2000, version: 1, name: 'public' };
    for (var k in extra) rec[k] = extra[k];
    var s = new Snmp();
    check(s.open(rec), 'open ' + JSON.stringify(rec));
    return s;
}

// A port with no agent behind it.
function deadPort() {
    return '127.0.0.1:' + envp.KESTUN_SNMP_DEAD_PORT;
}

test('v1 get converts each value type', function () {
    var s = session({});
    eq(s.version, 1, 'version');
    var cases = [
        ['.' + UPS + '.1.1.0', 'ACME Power'],
        [UPS + '.2.3.0', 25],
        [UPS + '.2.4.0', 100],                       // gauge
        [UPS + '.2.5.0', 12345],                     // timeticks
        [UPS + '.4.2.0', '.1.3.6.1.4.1.99999.1'],    // object identifier
        [UPS + '.4.3.0', '10.1.2.3'],                // ip address
        [UPS + '.1.6.0', '\x00\xff\x80\x41']         // raw bytes, one char each
    ];
    for (var i = 0; i < cases.length; i++) {
        var v = s.getOID(cases[i][0]);
        eq(v.oid, cases[i][0], 'oid keeps the caller\'s form');
        eq(v.value, cases[i][1], cases[i][0]);
        eq(v.error, undefined, 'no error for ' + cases[i][0]);
    }
    s.close();
});

test('v1 missing object: error on the variable, getOIDValue undefined', function () {
    var s = session({});
    var v = s.getOID(UPS + '.7.7.0');
    check(v.error, 'error set');
    eq(v.value, undefined, 'no value');
    eq(s.getOIDValue(UPS + '.7.7.0'), undefined, 'getOIDValue');
    eq(s.getOIDValue(UPS + '.1.2.0'), 'Model 1500', 'getOIDValue of a present object');
    throws(function () { s.getOID('1.3.x.6'); }, 'invalid OID');
    s.close();
});

test('get-next and walk', function () {
    var s = session({});
    eq(s.getNextOID(UPS + '.1.1.0').oid, UPS + '.1.2.0', 'next');
    eq(s.getNextOID(UPS + '.2').value, 2, 'next from a subtree root');

    var all = s.walk(UPS + '.2');
    eq(all.map(function (v) { return v.oid; }),
       [UPS + '.2.1.0', UPS + '.2.3.0', UPS + '.2.4.0', UPS + '.2.5.0'], 'subtree only');
    eq(s.walk('.' + UPS).length, 11 + LONG_TABLE, 'whole fixture');
    eq(s.walk(UPS + '.2', 2).length, 2, 'count limits');
    // With a count the walk does not stop at the subtree's end.
    var one = s.walk(UPS + '.2.5.0', 1);
    eq(one.length, 1, 'one entry');
    eq(one[0].oid, UPS + '.4.1.0', 'outside the subtree');
    eq(s.walk(UPS + '.9').length, 0, 'empty subtree');
    // Past the agent's last object (v1 answers noSuchName): nothing, no error.
    eq(s.walk('1.3.6.1.9.9.9', 5).length, 0, 'end of the view');
    s.close();
});

test('a walk returns thousands of values whole', function () {
    var s = session({});
    var rows = s.walk(UPS + '.10');
    eq(rows.length, LONG_TABLE);
    eq(rows[0], { oid: UPS + '.10.1.1', value: 1 });
    eq(rows[LONG_TABLE - 1], { oid: UPS + '.10.1.' + LONG_TABLE, value: LONG_TABLE });
    eq(s.walk(UPS + '.10', 2500).length, 2500, 'count limits a long walk');
    s.close();
});

test('v1 set of an integer', function () {
    var s = session({ name: 'private' });
    eq(!!s.setOID(WRITABLE, 'i', 120), true, 'accepted');
    eq(s.getOID(WRITABLE).value, 120, 'read back');
    eq(!!s.setOID(WRITABLE, 'i', '-5'), true, 'negative');
    eq(s.getOID(WRITABLE).value, -5, 'read back negative');
    eq(!!s.setOID(UPS + '.2.1.0', 'i', 1), false, 'read-only object refused');
    throws(function () { s.setOID(WRITABLE, 'i', 'abc'); }, 'does not fit');
    s.close();
    var ro = session({});
    eq(!!ro.setOID(WRITABLE, 'i', 7), false, 'read-only community refused');
    ro.close();
});

test('v3 security levels and protocols', function () {
    var users = [
        { name: 'shaaes', secLevel: 2, authMethod: 'SHA1', authPasswd: 'auth-pass-1', privMethod: 'AES', privPasswd: 'priv-pass-1' },
        { name: 'md5des', secLevel: 2, authMethod: 'MD5', authPasswd: 'auth-pass-2', privMethod: 'DES', privPasswd: 'priv-pass-2' },
        { name: 'authonly', secLevel: 1, authMethod: 'SHA1', authPasswd: 'auth-pass-3' },
        { name: 'noauth', secLevel: 0 }
    ];
    for (var i = 0; i < users.length; i++) {
        users[i].version = 3;
        var s = session(users[i]);
        eq(s.version, 3, 'version');
        eq(s.getOID(UPS + '.1.2.0').value, 'Model 1500', users[i].name);
        eq(s.walk(UPS + '.2').length, 4, users[i].name + ' walk');
        s.close();
    }
    var w = session(users[0]);
    eq(!!w.setOID(WRITABLE, 'i', 33), true, 'authPriv set');
    eq(w.getOID(WRITABLE).value, 33, 'read back');
    w.close();
    throws(function () { new Snmp().open({ ipAddress: AGENT, version: 3, name: 'x', secLevel: 1, authMethod: 'MD5', authPasswd: 'short' }); },
           '8 characters');
    throws(function () { new Snmp().open({ ipAddress: AGENT, version: 3, name: 'x', secLevel: 1, authMethod: 'SHA256', authPasswd: 'long-enough' }); },
           'authMethod');
});

test('changed credentials take effect after clearUSMUserList', function () {
    var good = { version: 3, name: 'shaaes', secLevel: 2, authMethod: 'SHA1', authPasswd: 'auth-pass-1', privMethod: 'AES', privPasswd: 'priv-pass-1' };
    var bad = {};
    for (var k in good) bad[k] = good[k];
    bad.authPasswd = 'wrong-pass-1';

    var kept = session(good);
    eq(kept.getOIDValue(UPS + '.1.1.0'), 'ACME Power', 'before');
    Snmp.clearUSMUserList();
    var s = session(bad);
    throws(function () { s.getOID(UPS + '.1.1.0'); }, 'failed', 'wrong password refused');
    s.close();
    Snmp.clearUSMUserList();
    var again = session(good);
    eq(again.getOIDValue(UPS + '.1.1.0'), 'ACME Power', 'good password again');
    again.close();
    // A session opened before the list was cleared keeps working.
    eq(kept.getOIDValue(UPS + '.1.1.0'), 'ACME Power', 'older session');
    kept.close();
});

test('time-outs, closed sessions and other threads', function () {
    var s = session({ ipAddress: deadPort(), timeout: 300 });
    throws(function () { s.getOID(UPS + '.1.1.0'); }, 'Timeout');
    eq(s.getOIDValue(UPS + '.1.1.0'), undefined, 'getOIDValue swallows the time-out');
    throws(function () { s.walk(UPS); }, 'Timeout');
    // A v3 session cannot learn the agent's engine: no open, or no answer.
    var v3 = new Snmp();
    if (v3.open({ ipAddress: deadPort(), timeout: 300, version: 3, name: 'noauth', secLevel: 0 }))
        throws(function () { v3.getOID(UPS + '.1.1.0'); }, 'failed', 'v3 request');

    // While a request waits, the other script threads run.
    SnmpTicks = 0;
    SnmpStop = false;
    System.createThread('while (!SnmpStop) { SnmpTicks++; System.sleep(5); }');
    while (SnmpTicks === 0) System.sleep(5);
    var before = SnmpTicks;
    eq(s.getOIDValue(UPS + '.1.1.0'), undefined, 'timed out');
    check(SnmpTicks > before, 'thread ran during the request');
    SnmpStop = true;

    s.close();
    throws(function () { s.getOID(UPS + '.1.1.0'); }, 'not open');
    s.close();
});

done();
