// A native object's record is its own: an object made from it with
// Object.create inherits the methods but not the record, and collecting that
// object leaves the original working.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/socket.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/sqlite.js');

var dir = scratchDir('private');

// Makes heirs of obj and collects them; then checks that a further heir
// refuses (or ignores) the record.
function heirsCollected(obj, tryHeir) {
    for (var i = 0; i < 3; i++) {
        var heir = Object.create(obj);
        heir = null;
        System.gc();
    }
    System.gc();
    tryHeir(Object.create(obj));
}

test('File: an heir reads nothing; the original reads on after the heir is collected', function () {
    var w = new File(dir + '/f.txt', 'wb');
    w.write('hello world');
    w.close();
    var f = new File(dir + '/f.txt', 'rb');
    eq(f.read(6), 'hello ');
    heirsCollected(f, function (heir) { eq(heir.read(1), undefined, 'no stream of its own'); });
    eq(f.read(), 'world');
    f.close();
});

test('SQLite: an heir is not a database; the original queries on after the heir is collected', function () {
    var db = new SQLite(dir + '/p.db');
    db.query('CREATE TABLE t (a TEXT); INSERT INTO t VALUES (\'x\')');
    heirsCollected(db, function (heir) {
        throws(function () { heir.query('SELECT 1'); }, 'not a database object');
    });
    eq(db.query('SELECT a FROM t'), [{ a: 'x' }]);
    db.close();
});

test('Socket: an heir is not a socket; the original receives on after the heir is collected', function () {
    var s = new Socket('udp');
    s.setTimeout(5);
    var port = 0;
    for (var i = 0; i < 50 && !port; i++) {
        var p = 20000 + Math.floor(Math.random() * 40000);
        try { s.bind('127.0.0.1', p); port = p; } catch (e) {}
    }
    check(port, 'a free port');
    heirsCollected(s, function (heir) {
        throws(function () { heir.setTimeout(1); }, 'not a socket object');
    });
    var c = new Socket('udp');
    c.setTimeout(5);
    c.sendTo('127.0.0.1', port, 'ping');
    eq(s.recvFrom('*', 0).data, 'ping');
    c.close();
    s.close();
});

done();
