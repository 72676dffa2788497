// Events service: the event and system logs, acknowledgement, purges,
// statistics, measures and exports, and the two waiting operations: the
// long poll of the last events (the web interface) and the notification
// poll (the tray program). Rights are those of the LogManagement module.
//
// The exports skip the form token (a browser downloads them by plain
// navigation) but still need a session: without one the right check answers
// "null". The notification poll answers a client on this computer without a
// session (the tray program has none) and anyone else only with a session
// and its token. Both polls run on a pool thread and return once there is
// news, or at their limit; a client address holds only a few polls at once.
function (header, response) {
    var kModule = 'LogManagement';
    // Column names of the web lists.
    var kSortNames = { ack: 'type', status: 'level', name: 'module', message: 'event' };
    // Filter objects that select log rows, not nodes.
    var kLogObjects = { 'Log.Status': true, ack: true };
    // The power source's objects the tray program shows.
    var kTrayObjects = [
        'System.Name', 'System.Tag', 'UPS.PowerSummary.PresentStatus.ACPresent', 'UPS.PowerSummary.RemainingCapacity',
        'UPS.PowerSummary.RunTimeToEmpty', 'Local.RunTimeToShutdown', 'System.CommunicationLost',
        'System.PresentStatus.CommunicationError', 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit',
        'UPS.PowerSummary.PresentStatus.InternalFailure', 'UPS.PowerSummary.PresentStatus.Overload',
        'UPS.PowerSummary.PresentStatus.Good', 'UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff',
        'UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff', 'UPS.PowerSummary.PresentStatus.NeedReplacement',
        'UPS.PowerConverter.Input[2].PresentStatus.Used', 'UPS.PowerConverter.Input[4].PresentStatus.Used',
        'UPS.PowerModule.PresentStatus.RedundancyLost', 'UPS.PowerModule.PresentStatus.ProtectionLost',
        'System.PresentStatus.RedundancyLost', 'System.PresentStatus.ProtectionLost',
        'UPS.PowerSummary.PresentStatus.CriticalAlarm', 'UPS.PowerSummary.PresentStatus.WarningAlarm',
        'UPS.PowerSummary.PresentStatus.ShutdownImminent'
    ];

    function now() { return new Date().getTime(); }

    function text(call, name) {
        var v = WebService.field(call.header, name, '');
        return typeof v == 'string' ? v : '';
    }

    // The caller's selected view (a private copy first), or undefined.
    function selectedView(call) {
        var user = ViewManager.getUserRecord(call.userID);
        var id = user && typeof user.selectedView == 'string' ? user.selectedView : '';
        if (!id) return undefined;
        if (user.viewList && hasOwn(user.viewList, id)) return user.viewList[id];
        return hasOwn(ViewManager.viewList, id) ? ViewManager.viewList[id] : undefined;
    }

    function filterList(v) {
        if (!isArray(v)) return [];
        var out = [];
        for (var i = 0; i < v.length; i++) {
            if (v[i] === null || typeof v[i] != 'object' || isArray(v[i]))
                throw new Error('A filter is a list of {object, op, value}');
            out.push(v[i]);
        }
        return out;
    }

    // The event query arguments of the form, or null when the filters leave
    // no node. The form's filter joins the view's; entries on nodes choose
    // the node list, entries on log rows go to the log manager.
    function queryArgs(call, withNodes) {
        var h = call.header, view = selectedView(call);
        var sort = WebService.field(h, 'sort', 'date');
        if (typeof sort == 'string' && hasOwn(kSortNames, sort)) sort = kSortNames[sort];
        var args = {
            start: WebService.number(h, 'start', 0),
            limit: WebService.number(h, 'limit', -1),
            sort: sort,
            dir: WebService.field(h, 'dir', 'DESC')
        };
        var filters = filterList(view && view.filter).concat(filterList(WebService.list(h, 'filter', [])));
        var nodeFilter = [], logFilter = [];
        for (var i = 0; i < filters.length; i++)
            (hasOwn(kLogObjects, String(filters[i].object)) ? logFilter : nodeFilter).push(filters[i]);
        args.filterList = logFilter;
        if (!withNodes) return args;
        args.nodeList = NodeManager.getFilteredNodeList(nodeFilter);
        // An empty node list means every row: a filter that no node passes
        // must answer nothing instead.
        if (nodeFilter.length && !args.nodeList.length) return null;
        if (view && view.showAck !== undefined && view.showAck !== null) args.showAck = String(view.showAck);
        return args;
    }

    function nodeName(nodeID) {
        var name = NodeManager.getNodeStatus(nodeID, 'System.Name');
        return name === undefined || name === null ? nodeID : name;
    }

    function decode(textValue) {
        try {
            var v = JSON.decode(String(textValue));
            return v !== null && typeof v == 'object' ? v : {};
        } catch (e) {
            return {};
        }
    }

    function eventEntry(e) {
        return { logID: e.logID, name: e.name, date: e.date, ack: e.ack, message: S('{0}/{1}', e.object, e.value),
                 status: e.level };
    }

    function eventPage(args) {
        if (!args) return { count: 0, data: [] };
        var result = LogManager.getEventList(args);
        return { count: Number(result[0][0].number) || 0, data: result[1].map(eventEntry) };
    }

    // Node lists of the statistics: nodeID, else nodeIDList, else the nodes
    // of the query arguments.
    function statNodes(call) {
        var one = text(call, 'nodeID');
        if (one) return [one];
        var list = WebService.textList(call.header, 'nodeIDList');
        if (list) return list;
        var args = queryArgs(call, true);
        return args ? args.nodeList : [];
    }

    function download(name, csv) {
        return WebService.answer({
            status: 200, type: 'csv', content: csv, date: null,
            header: { 'Cache-Control': 'must-revalidate', 'Pragma': 'must-revalidate',
                      'Content-Type': 'application/vnd.excel',
                      'Content-Disposition': S('attachment; filename="{0}"', name) }
        });
    }

    // Entries newer than `since` and older than the current millisecond,
    // answered with the date just before it: an entry of this millisecond
    // still to come is in the next answer, never lost between two.
    function between(list, since, stamp, until) {
        var out = [];
        for (var i = 0; i < list.length; i++) {
            var d = stamp(list[i]);
            if (d > since && d < until) out.push(list[i]);
        }
        return out;
    }

    function trayStatus(answer) {
        var source = ShutdownManager.powerSource;
        if (source && source.status && ViewManager.checkOption('Shutdown', 'enabled') === true) {
            answer.powerSource = source.nodeID;
            answer.status = {};
            for (var i = 0; i < kTrayObjects.length; i++) {
                if (hasOwn(source.status, kTrayObjects[i])) answer.status[kTrayObjects[i]] = source.status[kTrayObjects[i]];
            }
            answer.alarmLevel = source.status['System.Status'];
            return answer;
        }
        var level = 1;
        for (var id in NodeManager.nodeList) {
            var node = NodeManager.nodeList[id];
            if (node.state && node.state.managed === false) continue;
            var s = Number(node.status['System.Status']);
            if (s < 4 && s > level) level = s;
        }
        answer.alarmLevel = level;
        return answer;
    }

    var actions = {
        loadEventList: function (call) {
            return eventPage(queryArgs(call, true));
        },

        getEventsOfDaysInterval: function (call) {
            var args = queryArgs(call, true);
            var from = WebService.number(call.header, 'from', NaN), to = WebService.number(call.header, 'to', NaN);
            if (isNaN(from) || isNaN(to)) return null;
            if (args) args.where = ["type<='1'", "level>'0'", 'date>=' + from, 'date<=' + to];
            var page = eventPage(args);
            page.date = now();
            return page;
        },

        loadNodeEvents: function (call) {
            var nodeID = text(call, 'nodeID'), ids = [nodeID];
            if (!NodeManager.getById(nodeID)) return null;
            // A virtual power source shows the events of the nodes it stands for.
            for (var id in NodeManager.nodeList) {
                var members = NodeManager.nodeList[id].status['System.VPSNodes'];
                if (id !== nodeID && members !== undefined && String(members).split(',').indexOf(nodeID) >= 0) ids.push(id);
            }
            var result = LogManager.queryEventList({ where: ['type=0', 'level>0'], nodeList: ids, sort: 'date',
                                                      dir: 'DESC', limit: 100 });
            var data = result[1].map(function (r) {
                var e = decode(r.event);
                return { id: Number(r.logID), nodeID: r.module, name: nodeName(r.module), date: Number(r.date),
                         status: Number(r.level), message: S('{0}/{1}', e.object, e.value), ack: Number(r.type) };
            });
            return { date: now(), count: data.length, data: data };
        },

        getLastEvent: function () {
            var rows = LogManager.queryEventList({ where: ['type<=1', 'level>0'], sort: 'date', dir: 'DESC', limit: 1 })[1];
            if (!rows.length) return null;
            var r = rows[0], e = decode(r.event);
            return { logID: Number(r.logID), nodeID: r.module, name: nodeName(r.module), date: Number(r.date),
                     type: Number(r.type), level: Number(r.level), object: e.object, value: e.value };
        },

        getNodeStatusCount: function () {
            return NodeManager.getNodeStatusCount();
        },

        getNodesStats: function (call) {
            var mode = text(call, 'mode');
            return LogManager.getNodesStats(statNodes(call), WebService.number(call.header, 'from', -1),
                                            WebService.number(call.header, 'to', -1), mode);
        },

        loadNodeMeasures: function (call) {
            var nodeID = text(call, 'nodeID');
            var objects = WebService.textList(call.header, 'objectList', []);
            var from = WebService.number(call.header, 'from', NaN), to = WebService.number(call.header, 'to', NaN);
            if (!NodeManager.getById(nodeID) || isNaN(from) || isNaN(to)) return null;
            var out = LogManager.getNodeMeasures(nodeID, objects, from, to) || {};
            var lost = LogManager.getNodeLogs(nodeID, ['System.CommunicationLost'], from, to) || {};
            for (var k in lost) if (hasOwn(lost, k)) setOwn(out, k, lost[k]);
            return out;
        },

        loadSystemEvents: function (call) {
            var args = queryArgs(call, false);
            var level = text(call, 'level');
            args.where = [level == 'INFO' ? 'level=1' : level == 'ERROR' ? 'level=2' : 'level>=1'];
            var result = LogManager.getSystemEventList(args);
            var data = result[1].map(function (e) {
                var entry = { logID: e.logID, module: e.module, date: e.date, type: e.type, level: e.level,
                              log: e.event.log, msg: e.event.msg };
                if (e.event.args !== undefined) entry.args = e.event.args;
                return entry;
            });
            return { count: Number(result[0][0].number) || 0, data: data };
        },

        // System entries only: a pending digest or a node's row is no
        // business of this page.
        getSystemEventDetails: function (call) {
            var row = LogManager.getEvent(text(call, 'logID'));
            return row && Number(row.type) === 4 ? row : false;
        },

        acknowledgeEvents: function (call) {
            var logs = WebService.list(call.header, 'logIDList'), nodes = WebService.textList(call.header, 'nodeIDList');
            var list = logs || nodes;
            if (!list) return false;
            var done = LogManager.ackLogs(logs ? { logIDList: logs } : { nodeIDList: nodes });
            if (done) WebService.audit('acknowledgeEvents', '/Log/Event/Ack', S("'{0}' acked {1} event{2}", call.userID,
                                       list.length, list.length > 1 ? 's' : ''));
            return done;
        },

        acknowledgeAllEvents: function (call) {
            var done = LogManager.ackAllLogs();
            WebService.audit('acknowledgeAllEvents', '/Log/Event/Ack', S("'{0}' acked all events", call.userID));
            return done;
        },

        loadPurgeLogDate: function () {
            var date = mainCfg.get('logManager.purge.date');
            return date === undefined ? null : date;
        },

        savePurgeLogDate: function (call) {
            var date = WebService.number(call.header, 'date', NaN);
            if (isNaN(date)) return false;
            mainCfg.set('logManager.purge.date', date);
            mainCfg.save();
            var done = LogManager.purgeLogsManual(date);
            WebService.audit('savePurgeLogDate', '/Log/Event/Purge', S("'{0}' purged logs older than {1}", call.userID,
                                                                         new Date(date).format()));
            return done;
        },

        // The entry is written after the purge, so it survives it.
        purgeSystemLogs: function (call) {
            var done = LogManager.purgeSystemLogs();
            WebService.audit('purgeSystemLogs', '/Log/Event/Purge', S("'{0}' purged system logs", call.userID));
            return done;
        },

        exportLogs: function (call) {
            var args = queryArgs(call, true);
            var csv = args ? LogManager.exportLogs(args) : LogManager.exportLogs({ where: ['logID<0'] });
            WebService.audit('exportLogs', '/Log/Event/Export', S("'{0}' exported logs", call.userID));
            return download('nodes_logs.csv', csv);
        },

        exportSystemLogs: function (call) {
            var csv = LogManager.exportSystemLogs(queryArgs(call, false));
            WebService.audit('exportSystemLogs', '/Log/Event/Export', S("'{0}' exported system logs", call.userID));
            return download('system_logs.csv', csv);
        },

        exportStatistics: function (call) {
            var from = WebService.number(call.header, 'from', NaN), to = WebService.number(call.header, 'to', NaN);
            var csv = '';
            if (!isNaN(from) && !isNaN(to)) {
                var one = text(call, 'nodeID'), nodes;
                if (one) {
                    nodes = [one];
                } else {
                    var args = queryArgs(call, true);
                    nodes = args && args.nodeList.length ? args.nodeList : NodeManager.getAllNodeID();
                }
                csv = LogManager.exportStatistics({ nodeIDList: nodes, from: from, to: to });
            }
            return download('statistics.csv', csv);
        },

        checkExport: function () {
            return { done: !LogManager.exporting };
        },

        checkSystemExport: function () {
            return { done: !LogManager.exporting };
        },

        loadLastEvents: function (call) {
            var since = WebService.number(call.header, 'date', 0);
            if (isNaN(since)) return null;
            var answer = WebService.poll(call.header, WebService.setting('lastEventsWait'), function () {
                var t = now();
                var list = between(NodeManager.getEventList(since), since, function (e) { return e.date; }, t);
                if (!list.length) return undefined;
                return { date: t - 1, data: list, nodeStatusCount: NodeManager.getNodeStatusCount() };
            });
            return answer === undefined ? null : answer;
        },

        loadLastNotifications: function (call) {
            if (!WebService.isLoopback(call.header.ip)) HTTPServer.checkSessionAndCSRFToken(call.header);
            var since = WebService.number(call.header, 'date', 0);
            if (isNaN(since)) return null;
            var wait = WebService.setting(since > 0 ? 'notificationWait' : 'notificationFirstWait');
            // By the time a record joined the list: a digest's record carries
            // the date of its last event, which may be long before that.
            function posted(r) { return r.posted !== undefined ? r.posted : r.date; }
            var answer = WebService.poll(call.header, wait, function () {
                var t = now();
                var events = between(EventManager.getNotifications(), since, posted, t);
                return events.length ? { date: t - 1, events: events } : undefined;
            });
            if (answer === undefined) answer = { date: now() - 1, events: [] };
            return trayStatus(answer);
        }
    };

    var show = [kModule, 'show'], ack = [kModule, 'acknowledge'], purge = [kModule, 'purge'], exp = [kModule, 'export'];
    return WebService.serve(header, {
        publicActions: { loadLastNotifications: true, exportLogs: true, exportSystemLogs: true, exportStatistics: true },
        rights: {
            loadEventList: show, getEventsOfDaysInterval: show, loadNodeEvents: show, getLastEvent: show,
            getNodeStatusCount: show, getNodesStats: show, loadNodeMeasures: show, loadSystemEvents: show,
            getSystemEventDetails: show, acknowledgeEvents: ack, acknowledgeAllEvents: ack, loadPurgeLogDate: purge,
            savePurgeLogDate: purge, purgeSystemLogs: purge, exportLogs: exp, exportSystemLogs: exp,
            exportStatistics: exp, checkExport: exp, checkSystemExport: exp
        },
        actions: actions
    });
}
