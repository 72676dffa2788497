// The log manager: the agent's history in the data store. Node events,
// system entries, pending action digests and daily statistics are rows of
// `logs`; measures are rows of `measures`, keyed by dictionary numbers.
// Writes are only queued (the data store flushes them); identifiers rise
// across threads and restarts.
//
// Divisions, in order: settings and state; identifiers and writes; the
// manager's thread and start; list queries (outside text checked here, and
// only here, before it reaches SQL); acknowledgement; purges; daily
// statistics; measure history; CSV exports.
//
// Query arguments reach SQL only as whitelisted names and operators,
// numbers checked as numbers and quoted texts; anything else makes the
// query answer empty. `where` conditions are DB fragments the program made,
// or texts of the plain form "column op number" ("level>'0'").
//
// Statistics state, changed only by the tasks on the manager's thread:
//   lastDate     the date of the last row or measure counted
//   nodeStats    nodeID -> {logID, date, stats, change}: the current day
// A day change saves every record dated 23:59:59.999 local time and starts
// each node's next day with its "Data." entries only.

var LogManager;
if (!LogManager) LogManager = {
    name: 'LogManager',

    // Periods and batch sizes, each a key of "logManager" in the main
    // configuration so tests can shorten them.
    defaults: {
        schedulerPause: 500,        // ms between passes of the manager's thread
        purgeDelay: 120000,         // ms before the first automatic purge
        purgeInterval: 1200000,     // ms between automatic purges
        statsInterval: 60000,       // ms between statistics runs
        statsBatch: 30000,          // rows of each kind read by one statistics run
        conversionBatch: 1000,      // older measure rows moved per batch at start
        conversionPause: 1000       // ms between those batches
    },
    purgeGroups: ['alarms', 'stats', 'system', 'measures'],

    lastLogID: 0,
    idLoaded: false,
    started: false,
    taskList: [],
    nodeStats: Object.create(null),
    lastDate: 0,
    lastDateLogID: -1,
    statsLoaded: false,
    exporting: false,
    exportCount: 0,
    englishLabels: null,

    // The statistics' clock; tests put their own dates here.
    clock: function () { return new Date().getTime(); }
};

(function () {
    var kSortColumns = { date: 'date', module: 'module', type: 'type', level: 'level', event: 'event' };
    var kDirections = { ASC: 'ASC', DESC: 'DESC' };
    // Filter operators of the node filters, as SQL writes them.
    var kOperators = { '==': '=', '=': '=', '!=': '<>', '>': '>', '>=': '>=', '<': '<', '<=': '<=' };
    var kNumber = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;
    // The plain conditions a caller may give as text: a column, an operator
    // and a number, quoted or not ("type<='1'", "date >= 1700000000000").
    var kCondition = /^\s*(logID|date|type|level)\s*(=|==|!=|<>|>=|<=|>|<)\s*('?)([+-]?[0-9]+(?:\.[0-9]+)?)\3\s*$/;
    var kMarker = 'GlobalStats';
    var Fragment = DB.fragment('1').constructor;

    function setting(name) {
        var def = LogManager.defaults[name];
        if (typeof mainCfg == 'undefined' || !mainCfg) return def;
        var v = mainCfg.get(['logManager', name]);
        return typeof v == 'number' && v >= 0 ? v : def;
    }
    LogManager.setting = setting;

    function decode(text) {
        if (text === null || text === undefined || text === '') return {};
        try {
            var v = JSON.decode(String(text));
            return v !== null && typeof v == 'object' ? v : {};
        } catch (e) {
            return {};
        }
    }
    LogManager.decodeEvent = decode;

    // A stored value back as it was written: numbers as numbers.
    function storedValue(v) {
        if (typeof v == 'string' && v !== '' && kNumber.test(v)) return Number(v);
        return v;
    }

    // A number given as a number or as its text; NaN otherwise.
    function numberOf(v) {
        if (typeof v == 'number') return isFinite(v) ? v : NaN;
        if (typeof v == 'string' && kNumber.test(String.trim(v))) return Number(v);
        return NaN;
    }

    function isWhole(n) { return !isNaN(n) && Math.floor(n) === n; }

    // A list given as a list or as JSON text of one; null otherwise.
    function listOf(v) {
        if (isArray(v)) return v;
        if (typeof v != 'string') return null;
        try {
            v = JSON.decode(v);
        } catch (e) {
            return null;
        }
        return isArray(v) ? v : null;
    }

    function textList(v) {
        var list = listOf(v);
        if (!list) return null;
        var out = [];
        for (var i = 0; i < list.length; i++) {
            if (typeof list[i] != 'string' && typeof list[i] != 'number') return null;
            out.push(String(list[i]));
        }
        return out;
    }

    // -----------------------------------------------------------------------
    // Identifiers and writes

    // The highest stored identifier joins the counter once; a counter that
    // went further meanwhile (another thread, while this one read) stays.
    LogManager.loadLastID = function () {
        var rows = DB.query('SELECT MAX(logID) AS maxID FROM logs;');
        if (!rows) return false;
        var max = rows.length ? Number(rows[0].maxID) || 0 : 0;
        if (max > LogManager.lastLogID) LogManager.lastLogID = max;
        LogManager.idLoaded = true;
        return true;
    };

    // The next identifier. Taken with no blocking call between the read and
    // the increment: script threads switch only inside blocking natives, so
    // the engine's request lock is the lock that keeps two threads apart.
    LogManager.nextID = function () {
        if (!LogManager.idLoaded && DB.db) LogManager.loadLastID();
        return ++LogManager.lastLogID;
    };

    LogManager.isMeasure = function (type, level) {
        return Number(type) === 1 && Number(level) === 0;
    };

    LogManager.insertLog = function (date, module, type, level, event) {
        if (LogManager.isMeasure(type, level)) {
            var m = event || {};
            DB.insert('measures', { date: Number(date), nodeNumID: Dictionnary.getID(module),
                                    objectID: Dictionnary.getID(m.object), value: m.value });
            return -1;
        }
        var id = LogManager.nextID();
        DB.insert('logs', { logID: id, date: Number(date), module: module, type: Number(type),
                            level: Number(level), event: event });
        return id;
    };

    // Rewrites a row in place (a pending digest that grew, a statistics row).
    LogManager.updateLog = function (logID, date, module, type, level, event) {
        if (!isWhole(numberOf(logID))) return false;
        return DB.insert('logs', { logID: numberOf(logID), date: Number(date), module: module,
                                   type: Number(type), level: Number(level), event: event });
    };

    LogManager.deleteLog = function (logID) {
        var id = numberOf(logID);
        if (!isWhole(id)) return false;
        return DB.insert('DELETE FROM logs WHERE logID={0};', id);
    };

    // -----------------------------------------------------------------------
    // The manager's thread and start

    LogManager.init = function () {
        if (LogManager.started) return;
        LogManager.started = true;
        ThreadPool.run(LogManager.convertMeasures);
        LogManager.loadLastID();
        TaskManager.addTask({ name: 'Load Stats', taskList: LogManager.taskList, delay: 0,
                              action: LogManager.loadStats });
        TaskManager.addTask({ name: 'Purge Log', taskList: LogManager.taskList, delay: setting('purgeDelay'),
                              interval: setting('purgeInterval'), action: LogManager.purgeLogs });
        ThreadPool.run(LogManager.run);
    };

    LogManager.run = function () {
        for (;;) {
            try {
                TaskManager.runTaskList(LogManager.taskList, new Date().getTime());
            } catch (e) {
                error('LogManager', 'Scheduler pass: {0}', e);
            }
            System.sleep(setting('schedulerPause'));
        }
    };

    // Rows of type 1 and level 0 are measures in their older form: moved to
    // the measure table, a batch at a time, oldest first.
    LogManager.convertMeasures = function () {
        var converted = 0;
        for (;;) {
            var rows = DB.query('SELECT logID, date, module, event FROM logs WHERE type=1 AND level=0 ' +
                                'ORDER BY logID LIMIT {0};', setting('conversionBatch'));
            if (!rows || !rows.length) break;
            var ids = [];
            for (var i = 0; i < rows.length; i++) {
                var e = decode(rows[i].event);
                DB.insert('measures', { date: Number(rows[i].date), nodeNumID: Dictionnary.getID(rows[i].module),
                                        objectID: Dictionnary.getID(e.object), value: e.value });
                ids.push(Number(rows[i].logID));
            }
            DB.insert('DELETE FROM logs WHERE logID IN ({0});', DB.fragment(ids.join(',')));
            converted += rows.length;
            DB.flush();
            System.sleep(setting('conversionPause'));
        }
        DB.flush();
        trace('LogManager', 'Measure conversion done : {0} measure(s) converted.', converted);
        return converted;
    };

    // -----------------------------------------------------------------------
    // List queries

    // The SQL conditions of query arguments, or null when any argument is
    // outside its valid set.
    function conditions(args, defaultWhere) {
        var out = [], i;
        var where = args.where === undefined ? defaultWhere : args.where;
        if (where !== undefined && where !== null) {
            if (!isArray(where)) where = [where];
            for (i = 0; i < where.length; i++) {
                if (where[i] instanceof Fragment) {
                    out.push('(' + where[i].text + ')');
                    continue;
                }
                var m = typeof where[i] == 'string' ? kCondition.exec(where[i]) : null;
                if (!m) return null;
                out.push(DB.format(m[1] + kOperators[m[2] == '<>' ? '!=' : m[2]] + '{0}', Number(m[4])));
            }
        }
        if (args.showAck !== undefined && args.showAck !== null && args.showAck !== '') {
            var ack = String(args.showAck);
            if (ack == 'false') out.push('type=0');
            else if (ack == 'true') out.push('type<=1');
            else return null;
        }
        if (args.nodeList !== undefined && args.nodeList !== null) {
            var nodes = textList(args.nodeList);
            if (!nodes) return null;
            if (nodes.length) out.push(DB.format('module IN ({0})', nodes));
        }
        if (args.filterList !== undefined && args.filterList !== null) {
            var filters = listOf(args.filterList);
            if (!filters) return null;
            for (i = 0; i < filters.length; i++) {
                var f = filters[i];
                if (f === null || typeof f != 'object') return null;
                var value = f.value, n = numberOf(value);
                if (f.object == 'Log.Status') {
                    if (!hasOwn(kOperators, f.op) || isNaN(n)) return null;
                    out.push(DB.format('level' + kOperators[f.op] + '{0}', n));
                } else if (f.object == 'ack') {
                    if (value === undefined || value === null || value === '') n = 0;
                    if (isNaN(n)) return null;
                    out.push(DB.format('type={0}', n));
                }
                // Filters on other objects chose the nodes of nodeList.
            }
        }
        return out.length ? out.join(' AND ') : '1';
    }

    // The page of query arguments: {sort, dir, start, limit}, or null.
    function paging(args) {
        var sort = args.sort === undefined || args.sort === null || args.sort === '' ? 'date' : args.sort;
        var dir = args.dir === undefined || args.dir === null || args.dir === '' ? 'DESC' : String(args.dir).toUpperCase();
        var start = args.start === undefined || args.start === null || args.start === '' ? 0 : numberOf(args.start);
        var limit = args.limit === undefined || args.limit === null || args.limit === '' ? -1 : numberOf(args.limit);
        if (typeof sort != 'string' || !hasOwn(kSortColumns, sort) || !hasOwn(kDirections, dir)) return null;
        if (!isWhole(start) || start < 0 || !isWhole(limit) || limit < -1) return null;
        return { sort: kSortColumns[sort], dir: kDirections[dir], start: start, limit: limit };
    }

    function emptyResult() { return [[{ number: 0 }], []]; }

    // [count rows, raw rows] of query arguments; empty for invalid ones.
    function query(args, defaultWhere, maxRows) {
        args = args || {};
        var cond = conditions(args, defaultWhere), page = paging(args);
        if (cond === null || page === null) {
            debug('LogManager', 'Query refused: {0}', dump(args, 2));
            return emptyResult();
        }
        var limit = page.limit;
        if (maxRows !== undefined && (limit < 0 || limit > maxRows)) limit = maxRows;
        DB.flush();
        var count = DB.query("SELECT COUNT(*) AS 'number' FROM logs WHERE {0};", DB.fragment(cond));
        // logID after the chosen column keeps pages stable among equal values.
        var rows = DB.query('SELECT * FROM logs WHERE {0} ORDER BY {1} {2}, logID {2} LIMIT {3},{4};',
                            DB.fragment(cond), DB.fragment(page.sort), DB.fragment(page.dir), page.start, limit);
        if (!count || !rows) return emptyResult();
        count[0].number = Number(count[0].number);
        return [count, rows];
    }

    LogManager.queryEventList = function (args) {
        return query(args);
    };

    LogManager.getEventList = function (args) {
        var result = query(args, "level>'0'"), list = [];
        for (var i = 0; i < result[1].length; i++) {
            var r = result[1][i], e = decode(r.event);
            list.push({ logID: Number(r.logID), name: r.module, date: Number(r.date), type: Number(r.type),
                        level: Number(r.level), object: e.object, value: e.value, ack: Number(r.type) });
        }
        return [result[0], list];
    };

    function systemEntries(rows) {
        var list = [];
        for (var i = 0; i < rows.length; i++) {
            var r = rows[i];
            list.push({ logID: Number(r.logID), module: r.module, date: Number(r.date), type: Number(r.type),
                        level: Number(r.level), event: decode(r.event) });
        }
        return list;
    }

    // System entries only: the type condition joins the caller's.
    LogManager.getSystemEventList = function (args) {
        var own = {};
        for (var name in args || {}) if (hasOwn(args, name)) own[name] = args[name];
        var where = own.where === undefined || own.where === null ? [] : own.where;
        own.where = (isArray(where) ? where : [where]).concat([DB.fragment('type=4')]);
        var result = query(own);
        return [result[0], systemEntries(result[1])];
    };

    LogManager.getEvent = function (logID) {
        var id = numberOf(logID);
        if (!isWhole(id)) return false;
        DB.flush();
        var rows = DB.query('SELECT * FROM logs WHERE logID={0};', id);
        return rows && rows.length ? rows[0] : false;
    };

    // -----------------------------------------------------------------------
    // Acknowledgement: events (type 0) become acknowledged (type 1); no
    // other row changes. False for a list that is not one.

    LogManager.ackLogs = function (params) {
        params = params || {};
        if (params.logIDList !== undefined && params.logIDList !== null) {
            var list = listOf(params.logIDList), ids = [];
            if (!list) return false;
            for (var i = 0; i < list.length; i++) {
                var id = numberOf(list[i]);
                if (!isWhole(id)) return false;
                ids.push(id);
            }
            if (!ids.length) return true;
            DB.insert('UPDATE logs SET type=1 WHERE type=0 AND logID IN ({0});', DB.fragment(ids.join(',')));
        } else if (params.nodeIDList !== undefined && params.nodeIDList !== null) {
            var nodes = textList(params.nodeIDList);
            if (!nodes) return false;
            if (!nodes.length) return true;
            DB.insert('UPDATE logs SET type=1 WHERE type=0 AND module IN ({0});', nodes);
        } else {
            return false;
        }
        DB.flush();
        return true;
    };

    LogManager.ackAllLogs = function () {
        DB.insert('UPDATE logs SET type=1 WHERE type=0 AND level>0;');
        DB.flush();
        return true;
    };

    // -----------------------------------------------------------------------
    // Purges

    // The rows of each group. The statistics marker is no statistics row:
    // purging it would count every row again.
    var kGroupRows = {
        alarms: '(type=0 OR type=1) AND level<>0',
        stats: "type=2 AND module<>'" + kMarker + "'",
        system: 'type=4',
        measures: 'type=1 AND level=0'
    };

    // The limits of the configuration, completed and saved when a group
    // lacked its own or had the older form (a plain number).
    LogManager.purgeLimits = function () {
        var cfg = typeof mainCfg != 'undefined' && mainCfg ? mainCfg : null;
        var purge = cfg ? cfg.get('logManager.purge') : undefined;
        if (!purge || typeof purge != 'object') purge = {};
        var fallback = hasOwn(purge, 'default') && purge['default'] && typeof purge['default'] == 'object' ?
            purge['default'] : {};
        var def = { maxTime: typeof fallback.maxTime == 'number' ? fallback.maxTime : 28 * Date.dayTime,
                    maxCount: typeof fallback.maxCount == 'number' ? fallback.maxCount : 100000 };
        var limits = {}, changed = false;
        for (var i = 0; i < LogManager.purgeGroups.length; i++) {
            var name = LogManager.purgeGroups[i];
            var v = hasOwn(purge, name) ? purge[name] : undefined;
            if (typeof v == 'number') {
                v = { maxTime: v };
                changed = true;
            } else if (!v || typeof v != 'object') {
                v = { maxTime: def.maxTime, maxCount: def.maxCount };
                changed = true;
            }
            if (changed && cfg) cfg.set(['logManager', 'purge', name], v);
            limits[name] = { maxTime: typeof v.maxTime == 'number' ? v.maxTime : def.maxTime,
                             maxCount: typeof v.maxCount == 'number' ? v.maxCount : def.maxCount };
        }
        if (changed && cfg) cfg.save();
        return limits;
    };

    function countOf() {
        var rows = DB.query.apply(DB, arguments);
        return rows && rows.length ? Number(rows[0].n) : 0;
    }

    LogManager.purgeLogs = function () {
        var limits = LogManager.purgeLimits(), now = new Date().getTime(), name, deleted = 0;
        for (name in kGroupRows) {
            var before = now - limits[name].maxTime;
            DB.insert('DELETE FROM logs WHERE {0} AND date<{1};', DB.fragment(kGroupRows[name]), before);
            if (name == 'measures') DB.insert('DELETE FROM measures WHERE date<{0};', before);
        }
        DB.flush();
        for (name in kGroupRows) {
            var max = limits[name].maxCount;
            var surplus = countOf('SELECT COUNT(*) AS n FROM logs WHERE {0};', DB.fragment(kGroupRows[name])) - max;
            if (surplus > 0) {
                DB.insert('DELETE FROM logs WHERE logID IN (SELECT logID FROM logs WHERE {0} ORDER BY date ASC, logID ASC ' +
                          'LIMIT {1});', DB.fragment(kGroupRows[name]), surplus);
                deleted += surplus;
            }
            if (name == 'measures') {
                surplus = countOf('SELECT COUNT(*) AS n FROM measures;') - max;
                if (surplus > 0) {
                    DB.insert('DELETE FROM measures WHERE rowid IN (SELECT rowid FROM measures ORDER BY date ASC ' +
                              'LIMIT {0});', surplus);
                    deleted += surplus;
                }
            }
        }
        if (deleted) DB.flush();
        return deleted;
    };

    // Everything dated before `date`, but the pending digests and the
    // statistics marker, which are state rather than history; then the file
    // is compacted.
    LogManager.purgeLogsManual = function (date) {
        var before = numberOf(date);
        if (isNaN(before)) return false;
        DB.insert("DELETE FROM logs WHERE date<{0} AND type<>3 AND NOT (type=2 AND module='" + kMarker + "');", before);
        DB.insert('DELETE FROM measures WHERE date<{0};', before);
        DB.flush();
        DB.query('VACUUM;');
        return true;
    };

    LogManager.purgeSystemLogs = function () {
        DB.insert('DELETE FROM logs WHERE type=4;');
        DB.flush();
        return true;
    };
})();
