// The SQLite module on real database files.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/sqlite.js');

var dir = scratchDir('sqlite');
var n = 0;
function freshDb() {
    var path = dir + '/t' + (n++) + '.db';
    return new SQLite(path);
}

var SCHEMA = 'BEGIN TRANSACTION;\n' +
    'CREATE TABLE logs (id INTEGER PRIMARY KEY, date INTEGER, object TEXT, value TEXT);\n' +
    "INSERT INTO logs (date, object, value) VALUES (1, 'UPS.Load', '10');\n" +
    "INSERT INTO logs (date, object, value) VALUES (2, 'UPS.Load', '20');\n" +
    "INSERT INTO logs (date, object, value) VALUES (3, 'UPS.Charge', NULL);\n" +
    'COMMIT;\n';

test('multi-statement text, rows of the last statement, naming', function () {
    var db = freshDb();
    eq(db.query(SCHEMA), [], 'schema gives no rows');
    eq(db.query("SELECT COUNT(*) FROM logs"), [{ 'COUNT(*)': '3' }], 'expression name');
    eq(db.query("SELECT COUNT(*) as 'number' FROM logs"), [{ number: '3' }], 'alias');
    eq(db.query("SELECT object, value v FROM logs WHERE date <= 2 ORDER BY date"),
       [{ object: 'UPS.Load', v: '10' }, { object: 'UPS.Load', v: '20' }], 'values as text');
    eq(db.query("SELECT value FROM logs WHERE date = 3")[0].value, null, 'NULL comes back as null');
    eq(db.query("SELECT * FROM logs WHERE date > 100"), [], 'no rows');
    eq(db.query("UPDATE logs SET value = '1' WHERE id = 1; SELECT value FROM logs WHERE id = 1"), [{ value: '1' }],
       'rows of the last statement');
    eq(db.query("SELECT 1 AS a;   -- trailing comment\n"), [{ a: '1' }], 'trailing comment ignored');
    eq(db.query({ toString: function () { return 'SELECT 2 AS b'; } }), [{ b: '2' }], 'argument taken as text');
    db.close();
});

test('a result of 100,000 rows comes back whole', function () {
    var db = freshDb();
    db.query('CREATE TABLE big AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) ' +
             "SELECT i AS a, i * 2 AS b, 'row ' || i AS c FROM n");
    var rows = db.query('SELECT * FROM big ORDER BY a');
    eq(rows.length, 100000);
    eq(rows[0], { a: '1', b: '2', c: 'row 1' });
    eq(rows[99999], { a: '100000', b: '200000', c: 'row 100000' });
    db.close();
});

test('column names come back as the bytes of the SQL text', function () {
    var db = freshDb();
    var row = db.query('SELECT 1 AS "pr\xc3\xa9nom", 2 AS "\xffx", 3 AS "caf\xe9"')[0];
    eq(Object.keys(row), ['pr\xc3\xa9nom', '\xffx', 'caf\xe9'], 'never a symbol, never decoded');
    eq(row['\xffx'], '2');
    db.close();
});

test('data survives close and reopen of the file', function () {
    var path = dir + '/persist.db';
    var db = new SQLite(path);
    db.query(SCHEMA);
    db.close();
    throws(function () { db.query('SELECT 1'); }, 'closed');
    var again = new SQLite(path);
    eq(again.query('SELECT COUNT(*) AS c FROM logs')[0].c, '3', 'rows kept');
    again.close();
    throws(function () { new SQLite(dir + '/no/such/folder/x.db'); }, 'Unable to open');
});

test('SQL errors throw; a failed transaction text is rolled back', function () {
    var db = freshDb();
    db.query(SCHEMA);
    throws(function () { db.query('SELEC nonsense'); }, 'SQL error');
    throws(function () { db.query('SELECT nope FROM logs'); }, 'no such column');
    throws(function () {
        db.query("BEGIN TRANSACTION; INSERT INTO logs (date) VALUES (9); INSERT INTO missing VALUES (1); COMMIT;");
    }, 'no such table');
    eq(db.query('SELECT COUNT(*) AS c FROM logs WHERE date = 9')[0].c, '0', 'half-done text undone');
    // The connection is usable for a new transaction afterwards.
    db.query("BEGIN TRANSACTION; INSERT INTO logs (date) VALUES (10); COMMIT;");
    eq(db.query('SELECT COUNT(*) AS c FROM logs WHERE date = 10')[0].c, '1', 'next transaction');
    throws(function () { new SQLite(); }, 'Native function format error');
    db.close();
});

test('bound values are data, never SQL', function () {
    var db = freshDb();
    db.query('CREATE TABLE t (k TEXT, v TEXT)');
    var binary = '';
    for (var i = 1; i < 256; i++) binary += String.fromCharCode(i);
    var cases = [
        ["O'Brien", 'quote'],
        ["x'); DROP TABLE t; --", 'injection attempt'],
        ['"double" \\ back', 'double quotes and backslash'],
        [binary, 'bytes 1..255'],
        ['\xc3\xa9t\xc3\xa9', 'UTF-8 bytes'],
        ['', 'empty']
    ];
    for (var c = 0; c < cases.length; c++) {
        db.query('INSERT INTO t (k, v) VALUES (?, ?)', [String(c), cases[c][0]]);
        var rows = db.query('SELECT v FROM t WHERE k = ?', [String(c)]);
        eq(rows.length, 1, cases[c][1]);
        eq(rows[0].v, cases[c][0], cases[c][1]);
        eq(db.query('SELECT k FROM t WHERE v = ?', [cases[c][0]]), [{ k: String(c) }], 'lookup by ' + cases[c][1]);
    }
    eq(db.query('SELECT COUNT(*) AS n FROM t')[0].n, String(cases.length), 'table intact');
    eq(db.query('SELECT ? AS a, ? AS b, ? AS c, ? + 1 AS d', [null, undefined, true, 41]),
       [{ a: null, b: null, c: '1', d: '42' }], 'null, undefined, boolean, number');
    // Values are consumed statement by statement.
    eq(db.query('INSERT INTO t VALUES (?, ?); SELECT v FROM t WHERE k = ?', ['m', 'multi', 'm']), [{ v: 'multi' }],
       'across statements');
    throws(function () { db.query('SELECT ?, ?', ['one']); }, 'not enough values');
    throws(function () { db.query('SELECT ?', ['one', 'two']); }, 'more values');
    throws(function () { db.query('SELECT ?', 'not an array'); }, 'array');
    db.close();
});

test('a long query lets other threads run', function () {
    var db = freshDb();
    SqlTicks = 0;
    SqlStop = false;
    System.createThread('while (!SqlStop) { SqlTicks++; System.sleep(2); }');
    while (SqlTicks === 0) System.sleep(2);
    var before = SqlTicks;
    var rows = db.query('WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) ' +
                        'SELECT COUNT(*) AS n FROM c');
    eq(rows[0].n, '3000000', 'count');
    check(SqlTicks > before, 'thread ran during the query');
    SqlStop = true;
    db.close();
});

done();
