// Inserts rows through SQLite.query in one transaction and prints the rate.
// Run by sqlite_bench.sh; KESTUN_BENCH_ROWS sets the row count.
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
db.close();
System.exit(0);
