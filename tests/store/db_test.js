// The data store on real SQLite files: schema, write-behind cache, batches
// with bad statements, restarts and killed processes, safe SQL text.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/platform/util.js');
var Libs = envp.KESTUN_TESTS + '/../scripts/libs/';
include(Libs + 'json.js');
include(Libs + 'db.js');
include(Libs + 'dictionnary.js');

var dir = scratchDir('store');
var fileCount = 0;

// DB on a new file of its own.
function freshDB() {
    DB.close();
    DB.cache = [];
    DB.file = dir + '/f' + (fileCount++) + '/kestun.db';
    DB.init();
}

function count(sql) {
    return Number(DB.query(sql)[0].n);
}

// The event log of a running agent, reduced to what reports reach it.
var logged = [];
LogManager = {
    insertLog: function (date, module, type, level, record) {
        logged.push({ module: module, type: type, level: level, record: record });
        return logged.length;
    }
};

var kTables = {
    nodes: 'CREATE TABLE nodes (nodeID, nodeClass, UNIQUE(nodeID))',
    status: 'CREATE TABLE status (nodeID, object, value, UNIQUE(nodeID, object))',
    views: 'CREATE TABLE views (viewID, descriptor, UNIQUE(viewID))',
    users: 'CREATE TABLE users (userID, descriptor, UNIQUE(userID))',
    logs: 'CREATE TABLE logs (logID INTEGER, date INTEGER, module, type INTEGER, level INTEGER, event, UNIQUE(logID))',
    dictionnary: 'CREATE TABLE dictionnary (ID INTEGER UNIQUE, name UNIQUE)',
    measures: 'CREATE TABLE measures (date INTEGER, nodeNumID INTEGER, objectID INTEGER, value, ' +
        'PRIMARY KEY (date, nodeNumID, objectID))'
};

function tables() {
    var found = {};
    DB.query("SELECT name, sql FROM sqlite_master WHERE type = 'table';").forEach(function (r) {
        found[r.name] = r.sql.replace(' IF NOT EXISTS', '');
    });
    return found;
}

test('a fresh file gets the seven tables of the schema, in a folder made for it', function () {
    freshDB();
    check(File.status(DB.file).type == 'file', 'file made in a new folder');
    eq(tables(), kTables);
    eq(DB.scheme.split('\n')[0], 'BEGIN TRANSACTION;');
    eq(DB.scheme.split('\n').pop(), 'COMMIT;');
});

test('an older file keeps its tables and rows and gains the missing ones', function () {
    DB.close();
    DB.file = dir + '/old.db';
    var old = new SQLite(DB.file);
    old.query("CREATE TABLE nodes (nodeID, nodeClass, UNIQUE(nodeID)); INSERT INTO nodes VALUES ('N1', 'ups');" +
              'CREATE TABLE retired (x);');
    old.close();
    DB.init();
    var found = tables();
    check(hasOwn(found, 'retired'), 'unknown table left alone');
    for (var name in kTables) check(hasOwn(found, name), name + ' added');
    eq(DB.query('SELECT * FROM nodes;'), [{ nodeID: 'N1', nodeClass: 'ups' }]);
    DB.init();
    eq(DB.query('SELECT COUNT(*) AS n FROM nodes;')[0].n, '1', 'second init changes nothing');
});

test('an insert is queued, and the next query sees it', function () {
    freshDB();
    check(DB.insert('status', { nodeID: 'N1', object: 'UPS.Load', value: '35' }), 'queued');
    eq(DB.cache.length, 1, 'not written yet');
    eq(DB.query("SELECT value FROM status WHERE nodeID = '{0}' AND object = '{1}';", 'N1', 'UPS.Load'),
       [{ value: '35' }]);
    eq(DB.cache.length, 0, 'the query flushed');
    DB.insert('status', { nodeID: 'N1', object: 'UPS.Load', value: '36' });
    eq(count("SELECT value AS n FROM status WHERE object = 'UPS.Load';"), 36, 'same key replaces the row');
});

test('every table takes its row; source forms read back with JSON.decode', function () {
    freshDB();
    var when = new Date(1700000000000);
    var hostile = "x'); DROP TABLE nodes; --";
    DB.insert('nodes', { nodeID: hostile, nodeClass: 'sim_ups' });
    DB.insert('status', { nodeID: 'N1', object: 'System.Name', value: hostile });
    DB.insert('views', { viewID: 'v1', descriptor: { name: "O'Brien's view", nodes: ['a', 'b'] } });
    DB.insert('users', { userID: 'admin', descriptor: { login: 'admin', rights: { all: true } } });
    DB.insert('logs', { logID: 7, date: when.getTime(), module: 'N1', type: 0, level: 2,
                        event: { object: 'UPS.PowerSummary.PresentStatus.ACPresent', value: 0, date: when } });
    DB.insert('dictionnary', { ID: 2, name: 'N1' });
    DB.insert('measures', { date: when.getTime(), nodeNumID: 2, objectID: 3, value: 35.5 });
    eq(DB.query('SELECT * FROM nodes;'), [{ nodeID: hostile, nodeClass: 'sim_ups' }], 'nodes');
    eq(DB.query('SELECT value FROM status;')[0].value, hostile, 'status');
    eq(JSON.decode(DB.query('SELECT descriptor FROM views;')[0].descriptor),
       { name: "O'Brien's view", nodes: ['a', 'b'] }, 'views');
    eq(JSON.decode(DB.query('SELECT descriptor FROM users;')[0].descriptor).rights.all, true, 'users');
    var row = DB.query('SELECT * FROM logs;')[0];
    eq([row.logID, row.date, row.module, row.type, row.level], ['7', String(when.getTime()), 'N1', '0', '2'], 'logs');
    var event = JSON.decode(row.event);
    eq(event.date.getTime(), when.getTime(), 'a date comes back a date');
    eq(count('SELECT typeof(logID) = \'integer\' AND typeof(date) = \'integer\' AS n FROM logs;'), 1,
       'integer columns store numbers');
    eq(DB.query('SELECT * FROM dictionnary;'), [{ ID: '2', name: 'N1' }], 'dictionnary');
    eq(DB.query('SELECT value FROM measures;'), [{ value: '35.5' }], 'measures');
    eq(count('SELECT COUNT(*) AS n FROM sqlite_master;') >= 7, true, 'no table dropped');
});

test('text of every byte, quotes and zero bytes round-trips through a row', function () {
    freshDB();
    var all = '';
    for (var c = 0; c < 256; c++) all += String.fromCharCode(c);
    var values = [all, "'", "''", '\0', "a'\0'b", '{0}', '\'||(SELECT 1)||\'', '--', '/*'];
    values.forEach(function (v, i) { DB.insert('status', { nodeID: 'N', object: 'o' + i, value: v }); });
    values.forEach(function (v, i) {
        eq(DB.query("SELECT value FROM status WHERE object = '{0}';", 'o' + i)[0].value, v, 'value ' + i);
    });
});

test('DB.format: quoted positions double quotes, other positions take numbers and lists only', function () {
    var cases = [
        ['IN list of quoted values', "DELETE FROM logs WHERE module IN ({0});", [['a', "b'c"]],
         "DELETE FROM logs WHERE module IN ('a','b''c');"],
        ['quote doubled', "SELECT * FROM users WHERE userID='{0}';", ["O'Brien"],
         "SELECT * FROM users WHERE userID='O''Brien';"],
        ['hostile text stays in its literal', "SELECT 1 WHERE '{0}' = 'a';", ["a' OR '1'='1"],
         "SELECT 1 WHERE 'a'' OR ''1''=''1' = 'a';"],
        ['doubled quote in the template keeps the literal open', "SELECT 'it''s {0}';", ["x'y"],
         "SELECT 'it''s x''y';"],
        ['double-quoted name', 'SELECT "{0}" FROM t;', ['a"b'], 'SELECT "a""b" FROM t;'],
        ['numbers and numeric text', 'SELECT * FROM logs LIMIT {0},{1};', [0, '25'],
         'SELECT * FROM logs LIMIT 0,25;'],
        ['a negative number cannot open a comment', 'SELECT 5-{0};', [-1], 'SELECT 5-(-1);'],
        ['negative numeric text too', 'SELECT 5-{0};', ['-1'], 'SELECT 5-(-1);'],
        ['fragments built by the program', 'SELECT * FROM logs ORDER BY {0} {1};',
         [DB.fragment('date'), DB.fragment('DESC')], 'SELECT * FROM logs ORDER BY date DESC;'],
        ['same argument twice, in both kinds of position', "SELECT {0}, '{0}';", [3], "SELECT 3, '3';"],
        ['empty list', 'SELECT 1 WHERE 1 IN ({0});', [[]], 'SELECT 1 WHERE 1 IN ();'],
        ['template without placeholders', 'SELECT 1;', [], 'SELECT 1;'],
        ['a quote in a comment opens no literal', "SELECT 1 -- don't\nWHERE x = {0};", [5],
         "SELECT 1 -- don't\nWHERE x = 5;"],
        ['nor in a block comment', "/* it's */ SELECT {0};", [2], "/* it's */ SELECT 2;"],
        ['a placeholder inside a comment is left alone', "SELECT 1; -- {0}", ['x'], 'SELECT 1; -- {0}']
    ];
    cases.forEach(function (c) {
        eq(DB.format.apply(DB, [c[1]].concat(c[2])), c[3], c[0]);
    });
    var refused = [['1 OR 1=1'], ['1; DROP TABLE nodes'], ['0x10'], [''], [undefined], [null], [NaN], [Infinity],
                   [{}], [new Date()], ['1 --']];
    refused.forEach(function (args) {
        throws(function () { DB.format('SELECT * FROM logs WHERE logID = {0};', args[0]); }, '{0}',
               'refused ' + show(args[0]));
    });
    throws(function () { DB.format("SELECT 1 -- don't\nWHERE x = {0};", '1 OR 1=1'); }, '{0}', 'after a comment');
    throws(function () { DB.fragment("level > '1"); }, 'open quote', 'unbalanced fragment');
    throws(function () { DB.fragment('level > 1 --'); }, 'open quote or comment', 'fragment ending in a comment');
    freshDB();
    eq(DB.query('SELECT * FROM nodes WHERE nodeID = {0};', '1 OR 1=1'), false, 'a refused value fails the query');
    eq(DB.insert('DELETE FROM nodes WHERE nodeID = {0};', "'' OR 1"), false, 'and the write');
    eq(DB.cache.length, 0, 'nothing queued');
});

test('DB.queryBound passes values as parameters', function () {
    freshDB();
    DB.insert('nodes', { nodeID: "a'b", nodeClass: 'x' });
    eq(DB.queryBound('SELECT nodeClass FROM nodes WHERE nodeID = ?;', ["a'b"]), [{ nodeClass: 'x' }]);
    eq(DB.queryBound('SELECT nodeClass FROM nodes WHERE nodeID = ?;', ["' OR 1=1 --"]), []);
    eq(DB.queryBound('SELECT ?;'), false, 'missing value is an error, not a throw');
});

test('a bad statement is reported in every mode and the rest of its batch is written', function () {
    freshDB();
    var errorsBefore = DB.errorCount;
    logged = [];
    check(!debugMode, 'runs outside debug mode');
    DB.insert('status', { nodeID: 'N1', object: 'a', value: '1' });
    DB.insert('INSERT INTO missing VALUES (1);');
    DB.insert('status', { nodeID: 'N1', object: 'b', value: '2' });
    DB.insert('THIS IS NOT SQL;');
    DB.insert('status', { nodeID: 'N1', object: 'c', value: '3' });
    DB.flush();
    eq(DB.cache.length, 0, 'batch taken');
    eq(DB.errorCount - errorsBefore, 2, 'two failures counted');
    check(DB.lastError.error.indexOf('THIS IS NOT SQL') >= 0, 'the statement is named');
    eq(logged.length, 2, 'two event log records');
    eq([logged[0].module, logged[0].type, logged[0].level], ['DB', 4, 2], 'system log, error level');
    check(logged[0].record.msg.indexOf("Error in DB request: 'INSERT INTO missing") === 0, logged[0].record.msg);
    eq(DB.query("SELECT object FROM status ORDER BY object;"), [{ object: 'a' }, { object: 'b' }, { object: 'c' }]);
    // The connection is not left inside a transaction.
    DB.close();
    DB.init();
    eq(count('SELECT COUNT(*) AS n FROM status;'), 3, 'committed');
});

test('a batch that cannot begin or commit (the file busy elsewhere) stays queued for the next flush', function () {
    freshDB();
    var other = new SQLite(DB.file), errorsBefore = DB.errorCount;
    // A writer elsewhere: the batch cannot begin.
    other.query('BEGIN IMMEDIATE;');
    DB.insert('nodes', { nodeID: 'N1', nodeClass: 'ups' });
    DB.flush();
    eq([DB.errorCount - errorsBefore, DB.cache.length], [1, 1], 'reported and kept');
    other.query('COMMIT;');
    // A reader elsewhere: the batch is written but cannot commit.
    other.query('BEGIN; SELECT COUNT(*) FROM nodes;');
    DB.insert('INSERT INTO missing VALUES (1);');
    DB.insert('nodes', { nodeID: 'N2', nodeClass: 'ups' });
    DB.flush();
    eq(DB.errorCount - errorsBefore, 3, 'the bad statement and the commit reported');
    check(DB.lastError.error.indexOf('Unable to commit 2 statement(s)') === 0, DB.lastError.error);
    eq(DB.cache.length, 2, 'kept, less the bad statement');
    other.query('COMMIT;');
    other.close();
    eq(DB.query('SELECT nodeID FROM nodes ORDER BY nodeID;'), [{ nodeID: 'N1' }, { nodeID: 'N2' }],
       'written by the next flush');
    eq(DB.errorCount - errorsBefore, 3, 'once');
});

test('writes queued by many threads during flushes are all written once', function () {
    freshDB();
    StoreWriters = 0;
    var threads = 6, rows = 300;
    for (var t = 0; t < threads; t++) {
        // Thread sources share the global object: the loop keeps its own i.
        System.createThread(
            '(function () { for (var i = 0; i < ' + rows + '; i++) {' +
            "  DB.insert('status', { nodeID: 'T" + t + "', object: 'o' + i, value: String(i) });" +
            '  if (i % 25 == 0) System.sleep(1);' +
            '} StoreWriters++; })();');
    }
    while (StoreWriters < threads) {
        DB.flush();
        System.sleep(2);
    }
    eq(count('SELECT COUNT(*) AS n FROM status;'), threads * rows);
});

test('close flushes, is safe twice, and a later init reopens the file', function () {
    freshDB();
    DB.insert('nodes', { nodeID: 'N1', nodeClass: 'ups' });
    DB.close();
    DB.close();
    eq(DB.db, undefined, 'forgotten');
    eq(DB.query('SELECT 1;'), false, 'no query on a closed store');
    DB.insert('nodes', { nodeID: 'N2', nodeClass: 'ups' });
    DB.flush();
    eq(DB.cache.length, 1, 'a flush with no file keeps the queue');
    DB.init();
    eq(DB.query('SELECT nodeID FROM nodes ORDER BY nodeID;'), [{ nodeID: 'N1' }, { nodeID: 'N2' }]);
});

test('Dictionnary numbers names from 2, keeps them across a reload and never reuses one', function () {
    freshDB();
    eq(Dictionnary.init(), true);
    eq(Dictionnary.currentMaxID, 1, 'empty dictionary');
    eq(Dictionnary.getID('SIM0001'), 2, 'first name gets 2');
    eq(Dictionnary.getID('UPS.PowerSummary.RemainingCapacity'), 3);
    var queued = DB.cache.length;
    eq(Dictionnary.getID('SIM0001'), 2, 'same name, same number');
    eq(DB.cache.length, queued, 'no second write');
    eq(Dictionnary.getID('constructor'), 4, 'inherited names are names like any other');
    eq(Dictionnary.getID('__proto__'), 5);
    eq([Dictionnary.getName(2), Dictionnary.getName('3'), Dictionnary.getName(99), Dictionnary.getName('toString')],
       ['SIM0001', 'UPS.PowerSummary.RemainingCapacity', undefined, undefined], 'names by number or text');
    DB.close();
    DB.init();
    Dictionnary.mapID = Object.create(null);
    Dictionnary.mapName = Object.create(null);
    Dictionnary.currentMaxID = 1;
    eq(Dictionnary.init(), true, 'reloaded');
    eq([Dictionnary.getID('SIM0001'), Dictionnary.getID('constructor'), Dictionnary.getID('__proto__')], [2, 4, 5]);
    eq(Dictionnary.currentMaxID, 5, 'highest stored number');
    eq(Dictionnary.getID('new name'), 6, 'numbering goes on');
});

test('Dictionnary gives one number per name to many threads at once', function () {
    freshDB();
    Dictionnary.init();
    DictDone = 0;
    DictSeen = [];
    var threads = 6;
    for (var t = 0; t < threads; t++) {
        System.createThread('(function () { for (var i = 0; i < 100; i++) {' +
                            "  DictSeen.push(['name' + (i % 40), Dictionnary.getID('name' + (i % 40))]);" +
                            '  if (i % 10 == 0) System.sleep(1);' +
                            '} DictDone++; })();');
    }
    while (DictDone < threads) System.sleep(5);
    var byName = {};
    DictSeen.forEach(function (p) {
        if (hasOwn(byName, p[0])) eq(p[1], byName[p[0]], p[0]);
        byName[p[0]] = p[1];
    });
    eq(count('SELECT COUNT(DISTINCT ID) AS n FROM dictionnary;'), 40, 'forty numbers stored');
    eq(count('SELECT COUNT(*) AS n FROM dictionnary;'), 40, 'one row each');
});

function child(args) {
    var exe = envp.KESTUN_BUILD + '/kestun';
    var dev = argv.filter(function (a) { return a.indexOf('-developer:') === 0; })[0];
    return q(exe) + ' ' + dev + ' -run ' + q(envp.KESTUN_TESTS + '/store/db_child.js') + ' ' +
        args.map(q).join(' ');
}

function waitFor(cond, ms) {
    for (var waited = 0; !cond() && waited < ms; waited += 50) System.sleep(50);
    return cond();
}

function rowsOf(file, tag) {
    var db = new SQLite(file);
    try {
        eq(db.query('PRAGMA integrity_check;'), [{ integrity_check: 'ok' }], 'file intact');
        return Number(db.query("SELECT COUNT(*) AS n FROM status WHERE object LIKE '" + tag + ".%';")[0].n);
    } finally {
        db.close();
    }
}

test('another process stopping through close writes everything it queued', function () {
    DB.close();
    var file = dir + '/restart/kestun.db';
    check(System.exec(child(['close', file, '2000']), undefined, true), 'child ran');
    eq(rowsOf(file, 'Queued'), 2000, 'rows after the restart');
    // The next start finds them through DB like any agent would.
    DB.file = file;
    DB.init();
    eq(count("SELECT COUNT(*) AS n FROM status WHERE nodeID = 'CHILD';"), 2000);
    eq(DB.query("SELECT value FROM status WHERE object = 'Queued.1999';")[0].value, "it's 1999");
});

test('kill -9 after a flush loses nothing that was flushed', function () {
    DB.close();
    var file = dir + '/killed/kestun.db', marker = dir + '/killed.pid';
    check(System.exec(child(['flush-and-hang', file, '3000', marker]), undefined, false), 'child started');
    check(waitFor(function () { return File.status(marker) && File.get(marker); }, 60000), 'child flushed');
    var pid = File.get(marker);
    System.exec('/bin/kill -9 ' + pid, undefined, true);
    check(waitFor(function () {
        var stat = readText('/proc/' + pid + '/stat');
        return stat === undefined || / Z /.test(stat);
    }, 10000), 'child gone');
    eq(rowsOf(file, 'Flushed'), 3000, 'every flushed row');
});

test('kill -9 in the middle of flushes leaves whole batches only', function () {
    var kills = 3;
    for (var k = 0; k < kills; k++) {
        var file = dir + '/batches' + k + '/kestun.db', marker = dir + '/batches' + k + '.pid';
        check(System.exec(child(['flush-forever', file, '1000', marker]), undefined, false), 'child started');
        check(waitFor(function () { return File.status(marker) && File.get(marker); }, 60000), 'first batch');
        System.sleep(50 + 150 * k);
        var pid = File.get(marker);
        System.exec('/bin/kill -9 ' + pid, undefined, true);
        check(waitFor(function () {
            var stat = readText('/proc/' + pid + '/stat');
            return stat === undefined || / Z /.test(stat);
        }, 10000), 'child gone');
        var n = rowsOf(file, 'Batch');
        check(n >= 1000 && n % 1000 === 0, 'whole batches: ' + n + ' rows');
    }
});

done();
