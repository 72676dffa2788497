// The event manager: every logged node event comes through fireEvent, which
// files it into categories, picks the configured actions (mail, tray
// notification, command) that match it, runs them at once or folds them
// into a digest, hands the event to the user scripts and to the alarm
// relay. It also keeps the last ten notifications the tray program polls.
//
// Divisions, in order: tables and the lock; categories; selecting actions;
// texts and action instances; running and digests; executors;
// notifications; user scripts; start.
//
// A pending digest (one per action identifier, in delayedActionList and as
// a type-3 log row holding only the action identifier, due date and texts):
//
//   none --executeEventActions, digest delay > 0--> pending (row written, task scheduled)
//   pending --executeEventActions, another event--> pending (text joined, row rewritten)
//   pending --executor of its task (deleteDelayedAction)--> none, then sent
//   pending --deleteDelayedAction by the action service--> none, never sent
//   pending --restart--> pending again (init), or none when its action is gone or inactive
//
// Every step above runs under EventManager.lock, so a text joins a digest
// either before its executor takes it or in a new digest, never in between.

var EventManager = {
    name: 'EventManager',
    categoriesFile: 'scripts/configs/events_cfg.js',
    userScriptFile: 'scripts/configs/user_script_cfg.js',
    maxNotifications: 10,
    maxUserScriptCalls: 2,

    categories: {},
    delayedActionList: {},
    notificationList: [],
    userScripts: [],
    userScriptCalls: 0,
    lock: System.createMutex(),

    // The executors an action definition may name; nothing else is called.
    executors: { sendEmail: true, sendNotification: true, execScript: true },

    // The fields of an instance that a pending digest row keeps, by type.
    digestTexts: {
        sendEmail: ['subject', 'message'],
        sendNotification: ['date', 'nodeID', 'nodeName', 'level', 'object', 'value', 'message'],
        execScript: ['command']
    },

    // Checks a category may name instead of an object list.
    checks: {
        always: function () { return true; }
    },

    withLock: function (fn) {
        System.lockMutex(EventManager.lock, -1);
        try {
            return fn();
        } finally {
            System.unlockMutex(EventManager.lock);
        }
    },

    // -----------------------------------------------------------------------
    // Categories

    loadCategories: function () {
        var table = readLiteralFile(EventManager.categoriesFile), out = {};
        for (var key in table) {
            if (!hasOwn(table, key)) continue;
            var entry = table[key];
            var category = { label: entry.label, objectList: isArray(entry.objectList) ? entry.objectList : [] };
            if (typeof entry.checkEvent == 'string' && hasOwn(EventManager.checks, entry.checkEvent))
                category.checkEvent = EventManager.checks[entry.checkEvent];
            setOwn(out, key, category);
        }
        EventManager.categories = out;
    },

    getEventCategories: function (event) {
        var keys = [];
        for (var key in EventManager.categories) {
            var category = EventManager.categories[key];
            var fires = typeof category.checkEvent == 'function' ? category.checkEvent(event, category)
                : EventManager.checkEventCategory(event, category);
            if (fires) keys.push(key);
        }
        return keys;
    },

    checkEventCategory: function (event, category) {
        var list = category.objectList || [];
        for (var i = 0; i < list.length; i++) if (list[i] === event.object) return true;
        return false;
    },

    // -----------------------------------------------------------------------
    // Selecting actions

    getActionList: function () {
        var list = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get('actionList') : null;
        return list && typeof list == 'object' ? list : {};
    },

    getActionDefinition: function (actionID) {
        var list = EventManager.getActionList();
        return hasOwn(list, actionID) ? list[actionID] : undefined;
    },

    getEventActions: function (event) {
        var list = EventManager.getActionList(), selected = [];
        for (var id in list) {
            var def = list[id];
            if (!hasOwn(list, id) || !def || def.active !== true) continue;
            if (EventManager.matchAction(event, def)) selected.push(def);
        }
        return selected;
    },

    matchAction: function (event, def) {
        var levels = String(def.criticality || ''), levelFits = false;
        for (var i = 0; i < levels.length && !levelFits; i++) levelFits = Number(levels.charAt(i)) === event.level;
        if (!levelFits) return false;
        var categories = isArray(def.categories) ? def.categories : [];
        var inCategory = false;
        for (var c = 0; c < categories.length && !inCategory; c++)
            inCategory = (event.categories || []).indexOf(categories[c]) >= 0;
        return inCategory && EventManager.matchViews(event.nodeID, def.views);
    },

    // Only the shared views count; "views" stands for all of them.
    matchViews: function (nodeID, views) {
        if (!isArray(views)) return false;
        if (views.indexOf('views') >= 0) return true;
        var shared = typeof ViewManager != 'undefined' && ViewManager && ViewManager.viewList;
        for (var i = 0; i < views.length; i++) {
            if (!shared || !hasOwn(shared, views[i])) continue;
            var view = shared[views[i]];
            if (view && NodeManager.filterNode(view.filter, nodeID)) return true;
        }
        return false;
    },

    // -----------------------------------------------------------------------
    // Texts and action instances

    eventData: function (event) {
        var name = event.nodeID;
        if (typeof NodeManager != 'undefined') {
            var status = NodeManager.getNodeStatus(event.nodeID, 'System.Name');
            if (status !== undefined && status !== null) name = status;
        }
        return {
            object: event.object,
            value: event.value,
            message: getEventLabel(event.object, event.value),
            nodeName: name,
            hostName: typeof Socket != 'undefined' && Socket.hostName !== undefined ? Socket.hostName : '',
            date: L10N.format(event.date, '{isoDateTime}'),
            ldate: L10N.format(event.date, '{shortDate} - {time}')
        };
    },

    // The template's label text with each "{name}" of the table replaced;
    // other braces stay as they are.
    formatText: function (template, data) {
        if (template === undefined || template === null || template === '') return '';
        return String(L(template)).replace(/\{(\w+)\}/g, function (m, name) {
            return hasOwn(data, name) ? String(data[name]) : m;
        });
    },

    // A command template as its argument list, then the event's values put
    // inside each argument: a node name with blanks, quotes or shell signs
    // stays one argument and no shell ever reads it.
    formatCommand: function (template, data) {
        if (template === undefined || template === null || template === '') return [];
        var args = splitCommandLine(String(L(template)));
        for (var i = 0; i < args.length; i++) args[i] = EventManager.formatText(args[i], data);
        return args;
    },

    digestDelay: function (def) {
        var delay = Number(def && def.params && def.params.digest);
        return delay > 0 ? delay : 0;
    },

    // Joins the event to the pending digest of the action, or makes a new
    // instance. Called under the lock.
    buildAction: function (event, def) {
        var delay = EventManager.digestDelay(def);
        var action = hasOwn(EventManager.delayedActionList, def.actionID) ?
            EventManager.delayedActionList[def.actionID] : null;
        if (!action) {
            action = { actionID: def.actionID, name: def.name, logID: -1, action: def.action,
                       dateTask: new Date().getTime() + delay, params: def.params || {} };
        }
        var params = def.params || {}, data = EventManager.eventData(event);
        switch (def.action) {
        case 'sendEmail':
            if (action.subject === undefined) action.subject = EventManager.formatText(params.subject, data);
            var text = EventManager.formatText(params.message, data);
            action.message = action.message === undefined ? text : action.message + '\r\n' + text;
            break;
        case 'sendNotification':
            action.date = event.date;
            action.nodeID = event.nodeID;
            action.nodeName = data.nodeName;
            action.level = event.level;
            action.object = event.object;
            action.value = event.value;
            action.message = data.message;
            break;
        case 'execScript':
            action.command = EventManager.formatCommand(params.command, data);
            break;
        }
        return action;
    },

    // What a pending digest row holds: no parameters, so no password.
    digestRecord: function (action) {
        var record = { actionID: action.actionID, dateTask: action.dateTask };
        var fields = hasOwn(EventManager.digestTexts, action.action) ? EventManager.digestTexts[action.action] : [];
        for (var i = 0; i < fields.length; i++)
            if (action[fields[i]] !== undefined) record[fields[i]] = action[fields[i]];
        return record;
    },

    writeDigestRow: function (action) {
        LogManager.updateLog(action.logID, action.dateTask, 'EventManager', 3, 0, EventManager.digestRecord(action));
    },

    // -----------------------------------------------------------------------
    // Running and digests

    fireEvent: function (event) {
        event.categories = EventManager.getEventCategories(event);
        event.actions = EventManager.getEventActions(event);
        EventManager.executeEventActions(event);
        if (event.level > 0) EventManager.callUserScripts(event);
        if (typeof XMLProxy != 'undefined') XMLProxy.sendClients(event);
    },

    executeEventActions: function (event) {
        var defs = event.actions || [];
        for (var i = 0; i < defs.length; i++) {
            var def = defs[i];
            if (!def || !hasOwn(EventManager.executors, def.action)) continue;
            try {
                EventManager.runAction(event, def);
            } catch (e) {
                error('EventManager', "Unable to run action '{0}': {1}", def.actionID, e);
            }
        }
    },

    runAction: function (event, def) {
        var delay = EventManager.digestDelay(def);
        EventManager.withLock(function () {
            var pending = hasOwn(EventManager.delayedActionList, def.actionID);
            var action = EventManager.buildAction(event, def);
            if (delay > 0 && pending) {
                // Its task is scheduled already; the row follows the texts so a
                // restart sends them all.
                EventManager.writeDigestRow(action);
                return;
            }
            if (delay > 0) {
                action.logID = LogManager.insertLog(action.dateTask, 'EventManager', 3, 0,
                                                    EventManager.digestRecord(action));
                setOwn(EventManager.delayedActionList, def.actionID, action);
            }
            EventManager.scheduleAction(def, action, delay);
        });
    },

    scheduleAction: function (def, action, delay) {
        TaskManager.addTask({ taskID: def.actionID, name: L(def.name), taskList: NodeManager.taskList,
                              delay: delay, action: EventManager[def.action], args: [action] });
    },

    // Takes the pending digest of action.actionID out of the list and the log.
    // An executor's own digest instance is taken only if it is still the
    // pending one; a record without logID (the action service's) takes
    // whatever is pending. Answers the instance taken, or null.
    deleteDelayedAction: function (action) {
        if (!action || action.test) return null;
        return EventManager.withLock(function () {
            var id = action.actionID;
            if (!hasOwn(EventManager.delayedActionList, id)) return null;
            var pending = EventManager.delayedActionList[id];
            if (action.logID !== undefined && pending !== action) return null;
            delete EventManager.delayedActionList[id];
            if (pending.logID > 0) DB.insert('DELETE FROM logs WHERE logID={0} AND type=3;', pending.logID);
            return pending;
        });
    },

    // Removes the pending digest and its task (action edited inactive or removed).
    cancelDelayedAction: function (actionID) {
        var taken = EventManager.deleteDelayedAction({ actionID: actionID });
        if (taken && typeof NodeManager != 'undefined') TaskManager.removeTask(NodeManager.taskList, actionID);
        return !!taken;
    },

    // True when the executor may go on: not a digest, or a digest it took.
    takeForExecutor: function (action) {
        if (action.test || !(action.logID > 0)) {
            EventManager.deleteDelayedAction(action);
            return true;
        }
        return EventManager.deleteDelayedAction(action) !== null;
    },

    // The parameters as configured now: an edited action sends with its new
    // ones. A test brings its own.
    currentParams: function (action) {
        if (action.test) return action.params || {};
        var def = EventManager.getActionDefinition(action.actionID);
        return def && def.params ? def.params : (action.params || {});
    },

    // -----------------------------------------------------------------------
    // Executors

    // The instance as the failure log shows it: its password masked.
    shownAction: function (action) {
        var shown = {};
        for (var k in action) if (hasOwn(action, k)) shown[k] = action[k];
        if (action.params && typeof action.params == 'object') {
            shown.params = {};
            for (var p in action.params) if (hasOwn(action.params, p)) shown.params[p] = action.params[p];
            if (shown.params.password) shown.params.password = '******';
        }
        return dump(shown, 2);
    },

    failed: function (executor, key, text, action, e) {
        log({ module: S('{0}/{1}', 'EventManager', executor), level: 2, log: key,
              msg: S(text, EventManager.shownAction(action)), exception: e });
    },

    sendEmail: function (action) {
        try {
            if (!EventManager.takeForExecutor(action)) return;
            var params = EventManager.currentParams(action);
            var subject = action.test ? params.subject : action.subject;
            var message = action.test ? params.message : action.message;
            if (!subject && !message) return;
            var client = new SMTPClient({
                server: params.server,
                login: params.login,
                password: decodePassword(params.password),
                port: params.port !== undefined ? params.port : mainCfg.get('smtp.port', 25),
                mode: params.mode !== undefined ? params.mode : mainCfg.get('smtp.mode', 'tcp')
            });
            client.sendMail(params.sender, params.recipients, subject || '', message || '');
            log({ module: S('{0}/{1}', 'EventManager', 'sendEmail'), level: 1, log: '/Log/Email',
                  msg: S("Action: '{0}'\nEmail sent to '{1}'\nSubject: '{2}'\nMessage:\n{3}", L(action.name),
                         params.recipients, utf8Text(subject || ''), utf8Text(message || '')) });
        } catch (e) {
            EventManager.failed('sendEmail', '/Log/Email', 'Cannot send email: {0}', action, e);
        }
    },

    sendNotification: function (action) {
        try {
            if (!EventManager.takeForExecutor(action)) return;
            var record;
            if (action.test) {
                var params = action.params || {};
                record = { date: new Date().getTime(), nodeName: params.nodeName, level: params.level,
                           message: params.message };
            } else {
                record = { logID: action.logID, date: action.date, nodeID: action.nodeID, nodeName: action.nodeName,
                           level: action.level, object: action.object, value: action.value,
                           message: action.message };
            }
            if (!(record.logID > 0)) record.logID = new Date().getTime() * 100 + Math.floor(Math.random() * 100);
            EventManager.withLock(function () {
                // When it joined the list: the tray's poll asks by this time,
                // since a digest's record is dated by its last event, long before.
                record.posted = new Date().getTime();
                var list = EventManager.notificationList.concat([record]);
                if (list.length > EventManager.maxNotifications)
                    list = list.slice(list.length - EventManager.maxNotifications);
                // One assignment: a reader copying the list sees it whole.
                EventManager.notificationList = list;
            });
        } catch (e) {
            EventManager.failed('sendNotification', '/Log/Notification', 'Cannot send notification: {0}', action, e);
        }
    },

    execScript: function (action) {
        try {
            if (!EventManager.takeForExecutor(action)) return;
            var params = EventManager.currentParams(action);
            var args = action.test ? splitCommandLine(String(params.command || '')) : (action.command || []);
            var result = args.length ? System.exec(args) : false;
            log({ module: S('{0}/{1}', 'EventManager', 'execScript'), level: 1, log: '/Log/Command',
                  msg: S("Action '{0}': Command '{1}' returned {2}", L(action.name), params.command, result) });
        } catch (e) {
            EventManager.failed('execScript', '/Log/Command', 'Cannot execute command: {0}', action, e);
        }
    },

    // -----------------------------------------------------------------------
    // Notifications

    // A copy of the newest notifications, oldest first.
    getNotifications: function () {
        return EventManager.notificationList.slice();
    },

    // -----------------------------------------------------------------------
    // User scripts

    loadUserScripts: function () {
        include(EventManager.userScriptFile);
        UserScriptTask.init();
    },

    callUserScripts: function (evt) {
        var scripts = EventManager.userScripts.slice();
        if (!scripts.length) return;
        var running = EventManager.withLock(function () { return EventManager.userScriptCalls; });
        if (running >= EventManager.maxUserScriptCalls) return;
        for (var i = 0; i < scripts.length; i++) {
            var delay = 1000 * EventManager.withLock(function () { return EventManager.userScriptCalls; });
            EventManager.addUserScriptCall(scripts[i], evt, delay);
        }
    },

    addUserScriptCall: function (script, evt, delay) {
        TaskManager.addTask({
            name: script.name, taskList: NodeManager.taskList, delay: delay,
            action: function () {
                EventManager.withLock(function () { EventManager.userScriptCalls++; });
                try {
                    script.action.call(script, evt);
                } finally {
                    EventManager.withLock(function () { EventManager.userScriptCalls--; });
                }
            }
        });
    },

    // -----------------------------------------------------------------------
    // Start

    init: function () {
        EventManager.loadCategories();
        EventManager.withLock(function () {
            EventManager.delayedActionList = {};
            EventManager.notificationList = [];
        });
        EventManager.restoreDigests();
        try {
            EventManager.loadUserScripts();
        } catch (e) {
            error('EventManager', 'Unable to load user scripts: {0}', e);
        }
    },

    restoreDigests: function () {
        var rows = DB.query('SELECT logID, date, event FROM logs WHERE type=3 AND level=0 ORDER BY date ASC;') || [];
        var now = new Date().getTime();
        for (var i = 0; i < rows.length; i++) {
            var row = rows[i], stored = null;
            try {
                stored = JSON.decode(String(row.event));
            } catch (e) {
                error('EventManager', "Unreadable pending digest {0}: {1}", row.logID, e);
            }
            var def = stored && typeof stored == 'object' ? EventManager.getActionDefinition(stored.actionID) : undefined;
            if (!def || def.active !== true || !hasOwn(EventManager.executors, def.action)) {
                DB.insert('DELETE FROM logs WHERE logID={0} AND type=3;', Number(row.logID));
                continue;
            }
            var action = { actionID: def.actionID, name: def.name, logID: Number(row.logID), action: def.action,
                           dateTask: Number(row.date), params: def.params || {} };
            var fields = EventManager.digestTexts[def.action];
            for (var f = 0; f < fields.length; f++)
                if (stored[fields[f]] !== undefined) action[fields[f]] = stored[fields[f]];
            EventManager.withLock(function () { setOwn(EventManager.delayedActionList, def.actionID, action); });
            EventManager.scheduleAction(def, action, Math.max(0, action.dateTask - now));
        }
    }
};

// A command line cut into its arguments as the host cuts one: blanks
// separate, "..." (with \" and \\) and '...' group, a backslash escapes a
// quote, a backslash or a blank.
function splitCommandLine(line) {
    var words = [], cur = '', inWord = false, i = 0, n = line.length;
    function blank(c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    while (i < n) {
        var c = line.charAt(i);
        if (blank(c)) {
            if (inWord) words.push(cur);
            cur = '';
            inWord = false;
            i++;
        } else if (c == '"') {
            inWord = true;
            for (i++; i < n && line.charAt(i) != '"'; i++) {
                var d = line.charAt(i + 1);
                if (line.charAt(i) == '\\' && i + 1 < n && (d == '"' || d == '\\')) i++;
                cur += line.charAt(i);
            }
            i++;
        } else if (c == "'") {
            inWord = true;
            for (i++; i < n && line.charAt(i) != "'"; i++) cur += line.charAt(i);
            i++;
        } else if (c == '\\' && i + 1 < n && /["'\\ \t\n\r]/.test(line.charAt(i + 1))) {
            inWord = true;
            cur += line.charAt(i + 1);
            i += 2;
        } else {
            inWord = true;
            cur += c;
            i++;
        }
    }
    if (inWord) words.push(cur);
    return words;
}

// A UTF-8 byte string as text, for log lines; other text as it is.
function utf8Text(bytes) {
    try {
        return /[\x80-\xff]/.test(bytes) && !/[^\x00-\xff]/.test(bytes) ? Utf8.decode(bytes) : bytes;
    } catch (e) {
        return bytes;
    }
}
