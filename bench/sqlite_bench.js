// Inserts rows through SQLite.query in one transaction and prints the rate,
// then reads one large result set. Run by sqlite_bench.sh; KESTUN_BENCH_ROWS
// sets the rows inserted, KESTUN_BENCH_READ the rows read (100,000).
include(envp.KESTUN_ROOT + '/scripts/libs/core/sqlite.js');

var rows = Number(envp.KESTUN_BENCH_ROWS || 20000);
var path = envp.KESTUN_BENCH_DB;
var db = new SQLite(path);
db.query('CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY, date INTEGER, node TEXT, object TEXT, value TEXT)');

function run(label, insert) {
    var start = new Date().getTime();
    db.query('BEGIN TRANSACTION');
    for (var i = 0; i < rows; i++) insert(i);
    db.query('COMMIT');
    var ms = Math.max(1, new Date().getTime() - start);
    System.print(label + ': ' + rows + ' rows in ' + ms + ' ms = ' + Math.round(rows * 1000 / ms) + ' inserts/s');
}

run('query with quoted text', function (i) {
    db.query("INSERT INTO logs (date, node, object, value) VALUES (" + i + ", 'ups1', 'UPS.Load', '" + (i % 100) + "')");
});
run('query with bound values', function (i) {
    db.query('INSERT INTO logs (date, node, object, value) VALUES (?, ?, ?, ?)', [i, 'ups1', 'UPS.Load', String(i % 100)]);
});

// One result set of many rows: every row comes back through one query.
var readRows = Number(envp.KESTUN_BENCH_READ || 100000);
db.query('DROP TABLE IF EXISTS big; CREATE TABLE big AS WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL ' +
         'SELECT i + 1 FROM s WHERE i < ' + readRows + ") SELECT i AS a, i * 2 AS b, 'row ' || i AS c FROM s");
var readStart = new Date().getTime();
var got = db.query('SELECT * FROM big').length;
System.print('one result set: ' + got + ' rows of 3 columns in ' + (new Date().getTime() - readStart) + ' ms');
db.close();
System.exit(0);
