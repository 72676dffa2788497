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

    // A list of identifiers (texts or numbers) as texts; null otherwise.
    LogManager.textList = textList;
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
        LogManager.initIndexes();
        // Read before the conversion deletes rows, so identifiers go on
        // after every row the file ever held.
        LogManager.loadLastID();
        ThreadPool.run(LogManager.convertMeasures);
        TaskManager.addTask({ name: 'Load Stats', taskList: LogManager.taskList, delay: 0,
                              action: LogManager.loadStats });
        TaskManager.addTask({ name: 'Purge Log', taskList: LogManager.taskList, delay: setting('purgeDelay'),
                              interval: setting('purgeInterval'), action: LogManager.purgeLogs });
        ThreadPool.run(LogManager.run);
    };

    // Lists and statistics read the log by date: pages of the newest rows
    // and the rows after lastDate come from the index, not from a sort of
    // the whole table.
    LogManager.initIndexes = function () {
        return !!DB.query('CREATE INDEX IF NOT EXISTS logs_date ON logs (date, logID);');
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

    // The exports page with their own default conditions and cap.
    LogManager.queryRows = query;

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
            var v = hasOwn(purge, name) ? purge[name] : undefined, written = false;
            if (typeof v == 'number') {
                v = { maxTime: v };
                written = true;
            } else if (!v || typeof v != 'object') {
                v = { maxTime: def.maxTime, maxCount: def.maxCount };
                written = true;
            }
            if (written && cfg) cfg.set(['logManager', 'purge', name], v);
            changed = changed || written;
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

// ---------------------------------------------------------------------------
// Daily statistics, one record per node and local day

(function () {
    var kMarker = 'GlobalStats';
    var kPowerLost = 'UPS.PowerSummary.PresentStatus.ACPresent';
    var kActivePower = 'System.ActivePower';

    function startOfDay(date) {
        var d = new Date(date);
        return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    }

    // Local midnight after `date`, whatever the length of that day.
    function nextMidnight(date) {
        var d = new Date(date);
        return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
    }
    LogManager.nextMidnight = nextMidnight;

    function record(nodeID) {
        var map = LogManager.nodeStats;
        if (!hasOwn(map, nodeID)) map[nodeID] = { logID: undefined, date: 0, stats: {}, change: false };
        return map[nodeID];
    }

    function changed(nodeID, rec) {
        if (rec.change) return;
        rec.change = true;
        // One notice per node and run tells the web clients to read again.
        if (typeof NodeManager != 'undefined' && NodeManager && isArray(NodeManager.eventList))
            NodeManager.eventList.push({ date: LogManager.clock(), type: 2, level: 0, nodeID: nodeID });
    }

    function add(stats, key, n) {
        stats[key] = (typeof stats[key] == 'number' ? stats[key] : 0) + n;
    }

    // Energy integration up to `date`; true when it counted anything.
    function integrate(stats, date) {
        var from = stats['Data.ActivePowerMeasureDate'], moved = false;
        if (typeof from == 'number' && date > from) {
            var delta = date - from, power = Number(stats['Data.ActivePowerMeasure']);
            add(stats, 'Data.ActiveConsumptionTime', delta);
            if (power) add(stats, 'Stats.ActiveConsumption', delta / 1000 * power);
            var consumption = typeof stats['Stats.ActiveConsumption'] == 'number' ? stats['Stats.ActiveConsumption'] : 0;
            stats['Stats.AverageActivePower'] = Math.round(1000 * consumption / stats['Data.ActiveConsumptionTime']);
            moved = true;
        }
        if (from !== date) {
            stats['Data.ActivePowerMeasureDate'] = date;
            moved = true;
        }
        return moved;
    }

    LogManager.computeStats = function (date, nodeID, object, value, level) {
        var rec = record(nodeID), stats = rec.stats, any = false;
        level = Number(level);
        if (level >= 1) {
            add(stats, 'Stats.AlarmCount.' + level, 1);
            if (level > 1) add(stats, S('Stats.{0}/{1}', object, value), 1);
            any = true;
        }
        if (object == kPowerLost) {
            if (value !== '' && Number(value) === 0) {
                stats['Data.PowerLostDate'] = date;
                any = true;
            } else if (typeof stats['Data.PowerLostDate'] == 'number') {
                add(stats, 'Stats.PowerLostTime', Math.round((date - stats['Data.PowerLostDate']) / 1000));
                delete stats['Data.PowerLostDate'];
                any = true;
            }
        }
        if (integrate(stats, date)) any = true;
        if (object == kActivePower) {
            var power = Number(value);
            stats['Data.ActivePowerMeasure'] = isNaN(power) ? 0 : power;
            any = true;
        }
        if (any) changed(nodeID, rec);
    };

    // Writes a record dated `date`; a record first saved on a later day
    // than its previous save is a new row.
    function save(nodeID, rec, date) {
        if (rec.logID === undefined || startOfDay(rec.date) < startOfDay(date)) rec.logID = LogManager.nextID();
        rec.date = date;
        rec.change = false;
        LogManager.updateLog(rec.logID, date, nodeID, 2, 0, rec.stats);
    }

    function saveMarker() {
        if (LogManager.lastDateLogID < 0) LogManager.lastDateLogID = LogManager.nextID();
        LogManager.updateLog(LogManager.lastDateLogID, LogManager.lastDate, kMarker, 2, 0, {});
    }

    // Every day from the day of lastDate up to the day of `date` closes:
    // records brought up to midnight, saved just before it, and restarted
    // with their "Data." entries only.
    //
    // After a longer silence (the agent stopped for weeks, a clock set back
    // then forward) the day of lastDate closes and counting resumes on the
    // entry's day: no rows are made up for the days between, and no energy
    // is integrated over them.
    var kMaxQuietDays = 31;

    function dayChange(date) {
        var target = startOfDay(date), day = startOfDay(LogManager.lastDate), nodeID, rec;
        var jump = target - day > kMaxQuietDays * Date.dayTime;
        while (day < target) {
            var midnight = nextMidnight(day);
            for (nodeID in LogManager.nodeStats) {
                rec = LogManager.nodeStats[nodeID];
                integrate(rec.stats, midnight);
                save(nodeID, rec, midnight - 1);
            }
            day = jump ? target : midnight;
            for (nodeID in LogManager.nodeStats) {
                rec = LogManager.nodeStats[nodeID];
                var next = {};
                for (var key in rec.stats) if (key.indexOf('Data.') === 0) next[key] = rec.stats[key];
                next['Data.ActivePowerMeasureDate'] = jump ? date : day;
                next['Data.ActiveConsumptionTime'] = 0;
                rec.stats = next;
            }
        }
    }

    // The task "Load Stats": the marker and each node's latest record.
    LogManager.loadStats = function () {
        var marker = DB.query("SELECT logID, date FROM logs WHERE type=2 AND module='" + kMarker + "' " +
                              'ORDER BY logID DESC LIMIT 1;');
        var latest = DB.query("SELECT logID, module, MAX(date) AS date, event FROM logs WHERE type=2 AND module<>'" +
                              kMarker + "' GROUP BY module;");
        if (!marker || !latest) throw new Error('Unable to read the statistics state');
        if (marker.length) {
            LogManager.lastDate = Number(marker[0].date) || 0;
            LogManager.lastDateLogID = Number(marker[0].logID);
        } else {
            LogManager.lastDate = 0;
            LogManager.lastDateLogID = LogManager.nextID();
        }
        var map = Object.create(null);
        for (var i = 0; i < latest.length; i++) {
            map[String(latest[i].module)] = { logID: Number(latest[i].logID), date: Number(latest[i].date),
                                              stats: LogManager.decodeEvent(latest[i].event), change: false };
        }
        LogManager.nodeStats = map;
        LogManager.statsLoaded = true;
        TaskManager.addTask({ name: 'Treat Nodes Stats', taskList: LogManager.taskList, delay: 0,
                              interval: LogManager.setting('statsInterval'), action: LogManager.treatNodesStats });
    };

    // One statistics run over the rows and measures after lastDate, in
    // date order. A list that came back full ends the run at its end, so
    // the next run goes on after the last entry counted.
    LogManager.treatNodesStats = function () {
        if (!LogManager.statsLoaded) return 0;
        var batch = LogManager.setting('statsBatch');
        var logs = DB.query('SELECT date, module, level, event FROM logs WHERE type<=1 AND date>{0} ' +
                            'ORDER BY date, logID LIMIT {1};', LogManager.lastDate, batch);
        var measures = DB.query('SELECT date, nodeNumID, objectID, value FROM measures WHERE date>{0} ' +
                                'ORDER BY date LIMIT {1};', LogManager.lastDate, batch);
        if (!logs || !measures) return 0;
        var logsFull = logs.length >= batch, measuresFull = measures.length >= batch;
        var i = 0, j = 0, taken = 0, cut = false;
        // The end of lastDate's day, worked out once per day: local dates
        // cost the engine a time-zone lookup each.
        var dayEnd = LogManager.lastDate > 0 ? nextMidnight(LogManager.lastDate) : 0;
        for (;;) {
            if ((logsFull && i >= logs.length) || (measuresFull && j >= measures.length)) {
                cut = true;
                break;
            }
            if (i >= logs.length && j >= measures.length) break;
            var date, nodeID, object, value, level;
            if (j < measures.length && (i >= logs.length || Number(measures[j].date) < Number(logs[i].date))) {
                var m = measures[j++];
                date = Number(m.date);
                nodeID = Dictionnary.getName(m.nodeNumID);
                object = Dictionnary.getName(m.objectID);
                value = m.value;
                level = 0;
            } else {
                var r = logs[i++], e = LogManager.decodeEvent(r.event);
                date = Number(r.date);
                nodeID = String(r.module);
                object = e.object;
                value = e.value;
                level = Number(r.level);
            }
            if (nodeID === undefined) continue;
            if (date >= dayEnd) {
                if (LogManager.lastDate > 0) dayChange(date);
                dayEnd = nextMidnight(date);
            }
            LogManager.computeStats(date, nodeID, object, value, level);
            LogManager.lastDate = date;
            taken++;
        }
        if (LogManager.lastDate > 0) {
            // Brought up to now, but never past the day being counted: that
            // time belongs to the next day's record. A run cut short leaves
            // its backlog to the next run.
            var upTo = Math.min(LogManager.clock(), nextMidnight(LogManager.lastDate) - 1);
            for (var nodeID2 in LogManager.nodeStats) {
                var rec = LogManager.nodeStats[nodeID2];
                if (!cut && upTo > LogManager.lastDate && integrate(rec.stats, upTo)) changed(nodeID2, rec);
                if (rec.change) save(nodeID2, rec, LogManager.lastDate);
            }
            saveMarker();
        }
        return taken;
    };

    // Statistics of nodes from `from` to `to` (ms), summed over the nodes
    // for each day ("calendar"), or over the whole period ("sum"); null for
    // arguments that are not a node list and dates.
    LogManager.getNodesStats = function (nodeIDList, from, to, mode) {
        var nodes = LogManager.textList(nodeIDList);
        if (!nodes) return null;
        from = Number(from);
        to = Number(to);
        if (isNaN(from) || isNaN(to) || (mode != 'calendar' && mode != 'sum')) return null;
        if (to <= 0) to = nextMidnight(LogManager.clock()) - 1;
        if (from <= 0) from = to - 365 * Date.dayTime + 1;
        var rows = nodes.length ? DB.query("SELECT date, event FROM logs WHERE type=2 AND module IN ({0}) AND " +
                                           'date>={1} AND date<={2} ORDER BY date;', nodes, from, to) : [];
        if (!rows) return null;
        var days = [], byDay = {};
        for (var i = 0; i < rows.length; i++) {
            var date = Number(rows[i].date), day = startOfDay(date), stats = LogManager.decodeEvent(rows[i].event);
            if (!hasOwn(byDay, day)) {
                byDay[day] = { date: date, stats: {} };
                days.push(byDay[day]);
            }
            var entry = byDay[day];
            if (date > entry.date) entry.date = date;
            for (var key in stats) {
                if (hasOwn(stats, key) && key.indexOf('Stats.') === 0 && typeof stats[key] == 'number')
                    add(entry.stats, key, stats[key]);
            }
        }
        if (mode == 'calendar') {
            return days.map(function (d) { return { date: d.date, fdate: new Date(d.date).format(), stats: d.stats }; });
        }
        var sum = {};
        for (var n = 0; n < days.length; n++) {
            for (var name in days[n].stats) add(sum, name, days[n].stats[name]);
        }
        if (days.length && typeof sum['Stats.AverageActivePower'] == 'number')
            sum['Stats.AverageActivePower'] = sum['Stats.AverageActivePower'] / days.length;
        return [{ stats: sum }];
    };
})();

// ---------------------------------------------------------------------------
// Measure history and CSV exports

(function () {
    var kNumber = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;

    function valueOf(v) {
        return typeof v == 'string' && kNumber.test(v) ? Number(v) : v;
    }

    // Node, object list and dates of a history request; null when invalid.
    function historyArgs(nodeID, objectList, from, to) {
        var objects = LogManager.textList(objectList);
        from = Number(from);
        to = Number(to);
        if (!objects || (typeof nodeID != 'string' && typeof nodeID != 'number') || isNaN(from) || isNaN(to))
            return null;
        return { nodeID: String(nodeID), objects: objects, from: from, to: to };
    }

    // {object: {values: [[date, value], ...]}}: the last measure before
    // `from`, then every measure from `from` to `to`, in date order.
    LogManager.getNodeMeasures = function (nodeID, objectList, from, to) {
        var a = historyArgs(nodeID, objectList, from, to);
        if (!a) return null;
        var out = {};
        // Names the dictionary does not know have no measures.
        var node = hasOwn(Dictionnary.mapID, a.nodeID) ? Dictionnary.mapID[a.nodeID] : undefined;
        for (var i = 0; i < a.objects.length; i++) {
            var name = a.objects[i], values = [];
            var object = hasOwn(Dictionnary.mapID, name) ? Dictionnary.mapID[name] : undefined;
            if (node !== undefined && object !== undefined) {
                var before = DB.query('SELECT date, value FROM measures WHERE nodeNumID={0} AND objectID={1} AND ' +
                                      'date<{2} ORDER BY date DESC LIMIT 1;', node, object, a.from) || [];
                var rows = before.concat(DB.query('SELECT date, value FROM measures WHERE nodeNumID={0} AND ' +
                                                  'objectID={1} AND date>={2} AND date<={3} ORDER BY date;',
                                                  node, object, a.from, a.to) || []);
                for (var k = 0; k < rows.length; k++) values.push([Number(rows[k].date), valueOf(rows[k].value)]);
            }
            setOwn(out, name, { values: values });
        }
        return out;
    };

    // The same from the node's log rows whose event names the object.
    LogManager.getNodeLogs = function (nodeID, objectList, from, to) {
        var a = historyArgs(nodeID, objectList, from, to);
        if (!a) return null;
        var out = {};
        for (var i = 0; i < a.objects.length; i++) {
            var name = a.objects[i], values = [];
            // The text search narrows the rows; the decoded event decides.
            var rows = DB.query("SELECT date, event FROM logs WHERE module='{0}' AND type<=1 AND date<={1} AND " +
                                "instr(event, '{2}')>0 ORDER BY date;", a.nodeID, a.to, name) || [];
            var last = null;
            for (var k = 0; k < rows.length; k++) {
                var e = LogManager.decodeEvent(rows[k].event), date = Number(rows[k].date);
                if (e.object !== name) continue;
                if (date < a.from) last = [date, e.value];
                else values.push([date, e.value]);
            }
            if (last) values.unshift(last);
            setOwn(out, name, { values: values });
        }
        return out;
    };

    function exporting(fn) {
        LogManager.exportCount++;
        LogManager.exporting = true;
        try {
            return fn();
        } finally {
            if (--LogManager.exportCount <= 0) {
                LogManager.exportCount = 0;
                LogManager.exporting = false;
            }
        }
    }

    function exportLimit() {
        var v = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get('logExportLimit') : undefined;
        return typeof v == 'number' && v >= 0 ? Math.floor(v) : 20000;
    }

    function nodeName(nodeID) {
        var node = typeof NodeManager != 'undefined' && NodeManager ? NodeManager.getById(nodeID) : undefined;
        return node && node.status && hasOwn(node.status, 'System.Name') ? node.status['System.Name'] : nodeID;
    }

    LogManager.exportLogs = function (args) {
        return exporting(function () {
            var rows = LogManager.queryRows(args, "type<='1'", exportLimit())[1];
            var csv = CSVJoin('', [L('/Misc/Date'), L('/Misc/Node'), L('/Misc/Type'), L('/Misc/Level'),
                                   L('/Misc/Object'), L('/Misc/Value'), L('/Misc/Message')]);
            for (var i = 0; i < rows.length; i++) {
                var r = rows[i], e = LogManager.decodeEvent(r.event), level = Number(r.level);
                var event = level >= 1 && level <= 4;
                csv = CSVJoin(csv, [new Date(Number(r.date)).format(), String(nodeName(r.module)),
                                    event ? L('/Misc/Event') : L('/Misc/Measure'), String(level),
                                    String(e.object === undefined ? '' : e.object),
                                    String(e.value === undefined ? '' : e.value),
                                    event ? String(getEventLabel(e.object, e.value)) : '']);
            }
            return csv;
        });
    };

    // The English label table, read once beside the one in use.
    function english(key) {
        if (!LogManager.englishLabels) {
            try {
                var text = String(File.get('scripts/lang/eng.lbl'));
                if (text.substr(0, 3) == '\xEF\xBB\xBF') text = text.substr(3);
                LogManager.englishLabels = parseLiteral(text, { assignment: true }) || {};
            } catch (e) {
                error('LogManager', 'Unable to read the English labels: {0}', e);
                LogManager.englishLabels = {};
            }
        }
        var table = LogManager.englishLabels;
        return typeof key == 'string' && hasOwn(table, key) ? String(table[key]) : '';
    }

    LogManager.exportSystemLogs = function (args) {
        return exporting(function () {
            var csv = CSVJoin('', ['NodeID', 'Driver', 'CommMode', 'IPAddress', 'LastError']);
            var list = typeof NodeManager != 'undefined' && NodeManager ? NodeManager.nodeList : {};
            for (var id in list) {
                var node = list[id], driver = node.driver || {};
                var status = node.status || {};
                csv = CSVJoin(csv, [id, String(driver.id || node.nodeClass || ''), String(driver.fileMode || ''),
                                    String(hasOwn(status, 'System.IPAddress') ? status['System.IPAddress'] : ''),
                                    dump(node.data && node.data.lastError, 3)]);
            }
            csv += '\r\n';
            csv = CSVJoin(csv, ['Date', 'Module', 'Type', 'Level', 'Message', 'Details']);
            var own = {};
            for (var name in args || {}) if (hasOwn(args, name) && name != 'nodeList') own[name] = args[name];
            if (own.where === undefined || own.where === null) own.where = ["type='4'", "level>='1'"];
            var rows = LogManager.queryRows(own, undefined, exportLimit())[1];
            for (var i = 0; i < rows.length; i++) {
                var r = rows[i], e = LogManager.decodeEvent(r.event);
                var details = e.msg !== undefined && e.msg !== null && e.msg !== '' ? e.msg :
                    (e.exception !== undefined && e.exception !== null ? e.exception : '');
                csv = CSVJoin(csv, [new Date(Number(r.date)).format(), String(r.module), String(r.type),
                                    String(r.level), english(e.log), String(details)]);
            }
            return csv;
        });
    };

    function energy(v, unit) {
        return Math.round(v / 36000) / 100 + ' ' + unit;
    }

    function power(v, unit) {
        return v > 1000 ? (v / 1000).toFixed(3) + ' k' + unit : v + ' ' + unit;
    }

    function duration(v) {
        return v >= 0 ? L10N.time(v) : null;
    }

    function plain(v) {
        return String(v);
    }

    // [statistic, label key, writer], in the order of the export.
    var kStatRows = [
        ['Stats.ActiveConsumption', '/Stats/ActiveConsumption', function (v) { return energy(v, 'kW.h'); }],
        ['Stats.AverageActivePower', '/Stats/AverageActivePower', function (v) { return power(v, 'W'); }],
        ['Stats.ApparentConsumption', '/Stats/ApparentConsumption', function (v) { return energy(v, 'kVA.h'); }],
        ['Stats.AverageApparentPower', '/Stats/AverageApparentPower', function (v) { return power(v, 'VA'); }],
        ['Stats.UPS.PowerSummary.PresentStatus.ACPresent/0', '/Stats/ACLost', plain],
        ['Stats.PowerLostTime', '/Stats/PowerLostTime', duration],
        ['Stats.UPS.PowerSummary.PresentStatus.NeedReplacement/1',
         '/Event/UPS.PowerSummary.PresentStatus.NeedReplacement/1', plain],
        ['Stats.UPS.PowerSummary.PresentStatus.InternalFailure/1',
         '/Event/UPS.PowerSummary.PresentStatus.InternalFailure/1', plain],
        ['Stats.UPS.PowerSummary.PresentStatus.Overload/1', '/Event/UPS.PowerSummary.PresentStatus.Overload/1', plain],
        ['Stats.UPS.PowerSummary.PresentStatus.Good/0', '/Event/UPS.PowerSummary.PresentStatus.Good/0', plain],
        ['Stats.System.CommunicationLost/1', '/Stats/CommLost', plain]
    ];

    // The summed statistics of nodes over a period; empty text for
    // arguments that are not a node list and two dates.
    LogManager.exportStatistics = function (args) {
        return exporting(function () {
            args = args || {};
            var nodes = LogManager.textList(args.nodeIDList);
            var sum = nodes ? LogManager.getNodesStats(nodes, args.from, args.to, 'sum') : null;
            if (!sum) return '';
            var stats = sum[0].stats, fmt = '{shortDate} - {time}';
            var csv = CSVJoin('', [L('/StatSettings/From'), L10N.format(Number(args.from), fmt)]);
            csv = CSVJoin(csv, [L('/StatSettings/To'), L10N.format(Number(args.to), fmt)]);
            csv = CSVJoin(csv, ['', '']);
            csv = CSVJoin(csv, [L('/NodeView/NodeList'), nodes.join("', '")]);
            csv = CSVJoin(csv, ['', '']);
            for (var i = 0; i < kStatRows.length; i++) {
                var v = stats[kStatRows[i][0]];
                if (typeof v != 'number' || !v) continue;
                var text = kStatRows[i][2](v);
                if (text !== null) csv = CSVJoin(csv, [L(kStatRows[i][1]), text]);
            }
            return csv;
        });
    };
})();
