// The data store: one SQLite file holding the last state of every node, the
// shared views, the users, the event and system log and the measure history.
//
// Writes are cached and committed in one transaction at the next read, at
// the node manager's periodic flush and at close; nothing queued is lost by
// a clean stop, and what a flush committed survives a killed process.
// Values reach SQL text only through DB.format, which doubles quotes inside
// quoted template positions and accepts nothing but numbers (or lists of
// quoted values) elsewhere; DB.queryBound passes values as bound parameters.
//
// Divisions: templates (format), the connection (init, close), reads
// (query), the write-behind cache (insert, flush), error reports.
//
// Connection state, one per process:
//   closed --init--> open --close--> closed        (close flushes first)
// Every statement sequence on the connection (a flushed batch, a read) runs
// under flushMutex, so a read never lands inside another thread's batch.

include('scripts/libs/core/sqlite.js');

var DB;
if (!DB) DB = {
    file: 'db/kestun.db',
    scheme: [
        'BEGIN TRANSACTION;',
        'CREATE TABLE IF NOT EXISTS nodes (nodeID, nodeClass, UNIQUE(nodeID));',
        'CREATE TABLE IF NOT EXISTS status (nodeID, object, value, UNIQUE(nodeID, object));',
        'CREATE TABLE IF NOT EXISTS views (viewID, descriptor, UNIQUE(viewID));',
        'CREATE TABLE IF NOT EXISTS users (userID, descriptor, UNIQUE(userID));',
        'CREATE TABLE IF NOT EXISTS logs (logID INTEGER, date INTEGER, module, type INTEGER, level INTEGER, ' +
            'event, UNIQUE(logID));',
        'CREATE TABLE IF NOT EXISTS dictionnary (ID INTEGER UNIQUE, name UNIQUE);',
        'CREATE TABLE IF NOT EXISTS measures (date INTEGER, nodeNumID INTEGER, objectID INTEGER, value, ' +
            'PRIMARY KEY (date, nodeNumID, objectID));',
        'COMMIT;'
    ].join('\n'),
    db: undefined,
    cache: [],
    flushMutex: System.createMutex(),
    // Failures reported since start, and the last one: {date, error}.
    errorCount: 0,
    lastError: null
};

(function () {
    // Row writes of insert(): the template, the record's fields in order,
    // and the field stored in its source form.
    var kRowWrites = {
        nodes: { sql: "INSERT OR REPLACE INTO nodes VALUES ('{0}', '{1}');", fields: ['nodeID', 'nodeClass'] },
        status: { sql: "INSERT OR REPLACE INTO status VALUES ('{0}', '{1}', '{2}');",
                  fields: ['nodeID', 'object', 'value'] },
        views: { sql: "INSERT OR REPLACE INTO views VALUES ('{0}', '{1}');", fields: ['viewID', 'descriptor'],
                 source: 'descriptor' },
        users: { sql: "INSERT OR REPLACE INTO users VALUES ('{0}', '{1}');", fields: ['userID', 'descriptor'],
                 source: 'descriptor' },
        logs: { sql: "INSERT OR REPLACE INTO logs VALUES ('{0}', '{1}', '{2}', '{3}', '{4}', '{5}');",
                fields: ['logID', 'date', 'module', 'type', 'level', 'event'], source: 'event' },
        dictionnary: { sql: "INSERT OR REPLACE INTO dictionnary VALUES ('{0}', '{1}');", fields: ['ID', 'name'] },
        measures: { sql: "INSERT OR REPLACE INTO measures VALUES ('{0}', '{1}', '{2}', '{3}');",
                    fields: ['date', 'nodeNumID', 'objectID', 'value'] }
    };

    var kNumberText = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;

    // -----------------------------------------------------------------------
    // Templates

    // SQL text the program built from fixed pieces (a whitelisted column, a
    // direction, conditions made with DB.format): the only text an unquoted
    // template position takes as it is.
    function Fragment(text) { this.text = String(text); }
    Fragment.prototype.toString = function () { return this.text; };

    function quoted(v, q) {
        var text = String(v);
        if (text.indexOf(q) >= 0) text = text.split(q).join(q + q);
        // SQLite reads statement text up to a zero byte: give it as char(0).
        if (text.indexOf('\0') >= 0) {
            if (q != "'") throw new Error('DB.format: a zero byte in a quoted name');
            text = text.split('\0').join("'||char(0)||'");
        }
        return text;
    }

    // A negative number after a minus sign would open a "--" comment.
    function signed(text) {
        return text.charAt(0) == '-' ? '(' + text + ')' : text;
    }

    function bare(v, n) {
        if (typeof v == 'number' && isFinite(v)) return signed(String(v));
        if (typeof v == 'boolean') return v ? '1' : '0';
        if (typeof v == 'string' && kNumberText.test(v)) return signed(v);
        if (v instanceof Fragment) return v.text;
        if (isArray(v)) {
            var items = [];
            for (var i = 0; i < v.length; i++) items.push("'" + quoted(v[i], "'") + "'");
            return items.join(',');
        }
        throw new Error(S("DB.format: '{{0}}' takes a number or a list, not {1}", n, dump(v, 0)));
    }

    // Where a scan of SQL text stands: inside a quote (its character), a
    // comment ('--' or '/*') or neither (''). Placeholders are judged by it.
    function scan(text, state) {
        for (var i = 0; i < text.length; i++) {
            var c = text.charAt(i);
            if (state == '--') {
                if (c == '\n') state = '';
            } else if (state == '/*') {
                if (c == '*' && text.charAt(i + 1) == '/') { state = ''; i++; }
            } else if (state) {
                // A doubled quote inside a quoted part toggles twice: no change.
                if (c == state) state = '';
            } else if (c == "'" || c == '"') {
                state = c;
            } else if ((c == '-' || c == '/') && text.substr(i, 2) == (c == '-' ? '--' : '/*')) {
                state = text.substr(i, 2);
                i++;
            }
        }
        return state;
    }

    DB.fragment = function (text) {
        if (scan(String(text), '')) throw new Error('DB.fragment: an open quote or comment in ' + dump(text, 0));
        return new Fragment(text);
    };

    // A template cut at its placeholders: texts[i] comes before slot i, and
    // each slot says which argument goes there and inside which quote.
    function cut(sql) {
        var pieces = String(sql).split(/(\{[0-9]+\})/), texts = [], slots = [], state = '';
        for (var p = 0; p < pieces.length; p++) {
            if (p % 2 === 0) {
                texts.push(pieces[p]);
                state = scan(pieces[p], state);
            } else if (state == '--' || state == '/*') {
                texts[texts.length - 1] += pieces[p] + pieces[++p];
                state = scan(pieces[p], state);
            } else {
                slots.push({ n: Number(pieces[p].slice(1, -1)), quote: state });
            }
        }
        return { texts: texts, slots: slots };
    }

    // The program's templates are few and used again and again; texts made
    // on the fly are cut every time once the table is full.
    var kTemplates = Object.create(null), templateCount = 0;

    function template(sql) {
        sql = String(sql);
        if (hasOwn(kTemplates, sql)) return kTemplates[sql];
        var t = cut(sql);
        if (templateCount < 500) {
            kTemplates[sql] = t;
            templateCount++;
        }
        return t;
    }

    // Every "{n}" becomes the n-th argument after sql: inside a quoted part
    // of the template as text with its quotes doubled; elsewhere a number, a
    // list of quoted values (for IN lists) or a fragment.
    DB.format = function (sql) {
        var t = template(sql), out = [t.texts[0]];
        for (var i = 0; i < t.slots.length; i++) {
            var slot = t.slots[i], v = arguments[slot.n + 1];
            out.push(slot.quote ? quoted(v, slot.quote) : bare(v, slot.n), t.texts[i + 1]);
        }
        return out.join('');
    };

    // -----------------------------------------------------------------------
    // The connection

    DB.init = function () {
        if (DB.db) return;
        var fresh = !File.status(DB.file);
        if (fresh) File.createPath(File.pathInfo(DB.file).dir);
        DB.db = new SQLite(DB.file);
        trace('DB', fresh ? 'Create Tessily database: {0}' : 'Update Tessily database: {0}', DB.scheme);
        locked(function () { DB.db.query(DB.scheme); });
    };

    // Flushes what is queued and closes the file. Safe to call again, and
    // from the stop path while other threads still write.
    DB.close = function () {
        locked(function () {
            DB.flush();
            if (!DB.db) return;
            try {
                DB.db.close();
            } catch (e) {
                reportLater('Unable to close the database: {0}', e.message);
            }
            DB.db = undefined;
        });
    };

    // Failures met under the lock are reported once it is let go: a report
    // may reach the log manager, which must never wait for us inside it.
    var depth = 0, held = [];

    function locked(fn) {
        System.lockMutex(DB.flushMutex, -1);
        depth++;
        var out = [];
        try {
            return fn();
        } finally {
            if (--depth === 0) out = held.splice(0, held.length);
            System.unlockMutex(DB.flushMutex);
            for (var i = 0; i < out.length; i++) report.apply(null, out[i]);
        }
    }

    function reportLater() {
        held.push(Array.prototype.slice.call(arguments));
    }

    // -----------------------------------------------------------------------
    // Reads

    function run(sql, values) {
        var start = new Date().getTime();
        try {
            return locked(function () {
                DB.flush();
                if (!DB.db) throw new Error('the database is not open');
                debug('DB', 'Query: {0}', sql);
                var rows = DB.db.query(sql, values);
                debug('DB', 'Query done in {0} ms', new Date().getTime() - start);
                return rows;
            });
        } catch (e) {
            error('DB', dump(e));
            return false;
        }
    }

    // Rows of a formatted statement; false on any error.
    DB.query = function (sql) {
        var text;
        try {
            text = DB.format.apply(DB, arguments);
        } catch (e) {
            error('DB', dump(e));
            return false;
        }
        return run(text);
    };

    // Rows of a statement whose "?" parameters take `values` as they are.
    DB.queryBound = function (sql, values) {
        return run(String(sql), values || []);
    };

    // -----------------------------------------------------------------------
    // The write-behind cache

    // Queues one write: a row of one of the tables, or any other template
    // with its arguments (deferred deletes). False when it cannot be made.
    DB.insert = function (target, record) {
        var sql;
        try {
            if (hasOwn(kRowWrites, target)) {
                var w = kRowWrites[target], args = [w.sql];
                for (var i = 0; i < w.fields.length; i++) {
                    var v = record[w.fields[i]];
                    args.push(w.fields[i] === w.source ? uneval(v) : v);
                }
                sql = DB.format.apply(DB, args);
            } else {
                sql = DB.format.apply(DB, arguments);
            }
        } catch (e) {
            report("Unable to queue a write to '{0}': {1}", target, e.message);
            return false;
        }
        // One push, with no blocking call before it: a flush swapping the
        // cache on another thread either takes this write or leaves it.
        DB.cache.push(sql);
        return true;
    };

    // Commits the cache in one transaction. A statement that fails is
    // reported and dropped; the rest of the batch is committed. A batch that
    // cannot begin or commit (the file locked by another process for longer
    // than the busy time-out, a full disk) goes back to the head of the
    // cache, less its failed statements, for the next flush.
    DB.flush = function () {
        locked(function () {
            if (!DB.cache.length || !DB.db) return;
            var batch = DB.cache, written = [];
            DB.cache = [];
            try {
                DB.db.query('BEGIN IMMEDIATE;');
            } catch (e) {
                DB.cache = batch.concat(DB.cache);
                reportLater('Unable to write {0} queued statement(s): {1}', batch.length, e.message);
                return;
            }
            for (var i = 0; i < batch.length; i++) {
                try {
                    DB.db.query(batch[i]);
                    written.push(batch[i]);
                } catch (e) {
                    reportLater("Error in DB request: '{0}' -> {1}", batch[i], e.message);
                }
            }
            try {
                DB.db.query('COMMIT;');
            } catch (e) {
                try { DB.db.query('ROLLBACK;'); } catch (e2) {}
                DB.cache = written.concat(DB.cache);
                reportLater('Unable to commit {0} statement(s): {1}', written.length, e.message);
            }
        });
    };

    // -----------------------------------------------------------------------
    // Error reports: in every mode, not only with debug on. The event log
    // takes them once the log manager is loaded; the console (or the service
    // journal) always does.

    function report(msg) {
        var text = S.apply(null, arguments);
        DB.errorCount++;
        DB.lastError = { date: new Date().getTime(), error: text };
        if (!debugMode) System.print(traceLine('DB', '!!!!  ERROR : ' + text));
        log({ module: 'DB', level: 2, log: '/Log/DB/Error', msg: text });
    }
})();
