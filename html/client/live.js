// The live state of the nodes: their key objects from the data service,
// kept current by the long poll of the last events (events_srv.js
// loadLastEvents), which answers as soon as anything changes and carries
// each change as {nodeID, object, value}. Views subscribe and redraw from
// this cache; nothing reloads the page.
//
//   stopped --start()--> loading --list loaded--> polling --answer--> polling
//   polling --error--> waiting 2 s --> polling;   any --stop()--> stopped
var Live = (function () {
    var kRetry = 2000;          // ms before polling again after a failure
    var kFields = ['nodeID', 'System.Name', 'System.Status', 'System.Tag', 'System.Description', 'System.Class',
                   'System.CommunicationLost', 'System.PresentStatus.CommunicationError',
                   'UPS.PowerSummary.PresentStatus.ACPresent', 'UPS.PowerSummary.PresentStatus.Charging',
                   'UPS.PowerSummary.PresentStatus.Discharging', 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit',
                   'UPS.PowerSummary.PresentStatus.Good', 'UPS.PowerSummary.PresentStatus.Overload',
                   'UPS.PowerSummary.RemainingCapacity', 'UPS.PowerSummary.RunTimeToEmpty', 'System.PercentLoad',
                   'System.ActivePower', 'UPS.PowerConverter.Input[1].Voltage', 'UPS.PowerConverter.Output.Voltage',
                   'UPS.PowerSummary.DelayBeforeShutdown', 'Local.RunTimeToShutdown', 'System.RunTimeToShutdown'];

    var state = 'stopped', generation = 0, request = null, listeners = [], since = 0;

    var live = {
        nodes: {},              // nodeID -> {object: value}
        powerSource: '',        // the computer's power source, '' when none
        statusCount: null,      // nodes per status level, from the poll
        connected: false,       // the last request reached the agent

        fields: kFields,

        // fn(kind, detail): kind "nodes" (the list changed), "values"
        // ({nodeID: true} changed), "events" (entries with a level),
        // "connection". Returns the function that unsubscribes.
        subscribe: function (fn) {
            listeners.push(fn);
            return function () {
                var i = listeners.indexOf(fn);
                if (i >= 0) listeners.splice(i, 1);
            };
        },

        start: function () {
            live.stop();
            state = 'loading';
            var mine = ++generation;
            live.reload(function () {
                if (mine === generation) poll(mine, true);
            });
        },

        stop: function () {
            generation++;
            state = 'stopped';
            if (request) request.abort();
            request = null;
            since = 0;
        },

        // The node list and the power source, then done().
        reload: function (done) {
            var pending = 2;
            function one() { if (--pending === 0 && done) done(); }
            Api.call('data_srv.js', 'loadNodeList', { fieldSet: kFields }, function (err, value) {
                if (!err && value && value.nodeList) {
                    var list = value.nodeList, nodes = {};
                    for (var id in list.nodeData) {
                        if (!Object.prototype.hasOwnProperty.call(list.nodeData, id)) continue;
                        var row = list.nodeData[id], rec = live.nodes[id] || {};
                        for (var i = 0; i < list.objectList.length; i++) {
                            if (row[i] !== null && row[i] !== undefined) rec[list.objectList[i]] = row[i];
                        }
                        nodes[id] = rec;
                    }
                    live.nodes = nodes;
                    setConnected(true);
                    emit('nodes');
                }
                one();
            });
            Api.call('shutdown_srv.js', 'loadShutdownConfig', {}, function (err, value) {
                live.powerSource = '';
                if (!err && value) {
                    for (var i = 0; i < value.length; i++) {
                        if (value[i][0] == 'powerSourceCfg') live.powerSource = value[i][1].powerSource || '';
                    }
                }
                emit('nodes');
                one();
            });
        },

        // Every status object of one node, merged into the cache.
        loadNode: function (nodeID, done) {
            Api.call('data_srv.js', 'loadNodeData', { nodes: [nodeID] }, function (err, value) {
                var data = !err && value && value.nodeData && value.nodeData[nodeID];
                if (data) {
                    var rec = live.nodes[nodeID] || (live.nodes[nodeID] = {});
                    for (var k in data) if (Object.prototype.hasOwnProperty.call(data, k)) rec[k] = data[k];
                }
                done(data ? live.nodes[nodeID] : null);
            });
        },

        ids: function () {
            var ids = Object.keys(live.nodes);
            ids.sort(function (a, b) {
                if (a === live.powerSource) return -1;
                if (b === live.powerSource) return 1;
                var na = String(live.nodes[a]['System.Name'] || a), nb = String(live.nodes[b]['System.Name'] || b);
                return na.localeCompare(nb);
            });
            return ids;
        },

        name: function (nodeID) {
            var n = live.nodes[nodeID];
            return n && n['System.Name'] !== undefined && n['System.Name'] !== '' ? String(n['System.Name']) : nodeID;
        },

        // Communication with the node is lost (status 4 or the flag).
        lost: function (nodeID) {
            var n = live.nodes[nodeID] || {};
            return Number(n['System.Status']) === 4 || Number(n['System.CommunicationLost']) === 1;
        }
    };

    function emit(kind, detail) {
        var copy = listeners.slice();
        for (var i = 0; i < copy.length; i++) {
            try {
                copy[i](kind, detail);
            } catch (e) {
                if (window.console) console.error(e);
            }
        }
    }

    function setConnected(on) {
        if (live.connected === on) return;
        live.connected = on;
        emit('connection', on);
    }

    // Applies the entries of one answer; the first answer after a start
    // replays up to 30 s of history, whose events are not news.
    function apply(answer, first) {
        var changed = {}, events = [], structure = false;
        for (var i = 0; i < answer.data.length; i++) {
            var e = answer.data[i];
            if (Number(e.type) === 4) {
                if (e.id == 'nodeChange' || e.id == 'viewChange') structure = true;
                continue;
            }
            if (e.nodeID === undefined || e.object === undefined) continue;
            var rec = live.nodes[e.nodeID];
            if (!rec) {
                structure = true;
                continue;
            }
            rec[e.object] = e.value;
            changed[e.nodeID] = true;
            if (Number(e.level) > 0 && !first) events.push(e);
        }
        if (answer.nodeStatusCount) live.statusCount = answer.nodeStatusCount;
        if (structure) live.reload();
        if (Object.keys(changed).length) emit('values', changed);
        if (events.length) emit('events', events);
    }

    function poll(mine, first) {
        if (mine !== generation) return;
        state = 'polling';
        request = Api.call('events_srv.js', 'loadLastEvents', { date: since }, function (err, answer) {
            request = null;
            if (mine !== generation || (err && (err.aborted || err.session))) return;
            if (err) {
                setConnected(false);
                state = 'waiting';
                return setTimeout(function () { poll(mine, first); }, kRetry);
            }
            setConnected(true);
            if (answer && answer.data) {
                since = answer.date;
                apply(answer, first);
                first = false;
            } else if (first) {
                // Nothing in the last 30 s: later answers are news.
                first = false;
            }
            poll(mine, first);
        });
    }

    return live;
})();
