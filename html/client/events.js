// Events and history: the node event list with paging, sorting, filters
// (node, level, unacknowledged only) and acknowledgement as the rights
// allow, the system log, and CSV exports. The first page follows new events
// as the long poll reports them.
App.pages.events = (function () {
    var kPageSizes = [20, 50, 100];
    var container = null, off = null, tab = 'events';
    var q = { start: 0, limit: 20, sort: 'date', dir: 'DESC', node: '', level: '0', unacked: false, sysLevel: '' };
    var selected = {}, pending = null;

    function filters() {
        var f = [];
        if (q.node) f.push({ object: 'nodeID', op: '==', value: q.node });
        if (q.level !== '0') f.push({ object: 'Log.Status', op: '>=', value: Number(q.level) });
        if (q.unacked) f.push({ object: 'ack', op: '==', value: 0 });
        return f;
    }

    function args() {
        return { start: q.start, limit: q.limit, sort: q.sort, dir: q.dir, filter: filters() };
    }

    function sortHeader(key, label) {
        var on = q.sort == key, arrow = on ? (q.dir == 'DESC' ? ' \u25BC' : ' \u25B2') : '';
        return Dom.el('th', { className: 'sortable' + (on ? ' sorted' : ''), tabindex: '0', dataset: { sort: key },
                              onclick: function () {
                                  q.dir = on && q.dir == 'DESC' ? 'ASC' : 'DESC';
                                  q.sort = key;
                                  q.start = 0;
                                  load();
                              } }, label + arrow);
    }

    function pager(count) {
        var last = Math.min(q.start + q.limit, count);
        return Dom.el('div.pager',
            Dom.el('button', { type: 'button', disabled: q.start === 0, onclick: function () { q.start = Math.max(0, q.start - q.limit); load(); } }, '\u2039'),
            Dom.el('span.range', count ? T('/Web/Events/Range', q.start + 1, last, count) : T('/Web/Events/None')),
            Dom.el('button', { type: 'button', disabled: last >= count, onclick: function () { q.start += q.limit; load(); } }, '\u203A'),
            Dom.select('page-size', kPageSizes.map(function (n) { return [n, T('/Web/Events/PerPage', n)]; }), q.limit));
    }

    function ack(fields) {
        Api.call('events_srv.js', 'acknowledgeEvents', fields, function () { selected = {}; load(); });
    }

    function toolbar() {
        var nodes = [['', T('/Web/Events/AllNodes')]].concat(Live.ids().map(function (id) { return [id, Live.name(id)]; }));
        var levels = [['0', L('/Events/All')], ['2', T('/Web/Events/WarningsUp')], ['3', T('/Web/Events/CriticalOnly')]];
        var nodeSel = Dom.select('filter-node', nodes, q.node), levelSel = Dom.select('filter-level', levels, q.level);
        var unacked = Dom.el('input', { type: 'checkbox', id: 'filter-unacked', checked: q.unacked });
        nodeSel.onchange = function () { q.node = nodeSel.value; q.start = 0; load(); };
        levelSel.onchange = function () { q.level = levelSel.value; q.start = 0; load(); };
        unacked.onchange = function () { q.unacked = unacked.checked; q.start = 0; load(); };
        var tools = [Dom.field(L('/Misc/Node'), nodeSel), Dom.field(L('/Misc/Level'), levelSel),
                     Dom.el('label.check', unacked, T('/Web/Events/UnackedOnly'))];
        var actions = [];
        if (App.can('LogManagement', 'acknowledge')) {
            actions.push(Dom.el('button', { type: 'button', id: 'ack-selected', onclick: function () {
                var ids = Object.keys(selected).map(Number);
                if (ids.length) ack({ logIDList: ids });
            } }, T('/Web/Events/AckSelected')));
            actions.push(Dom.el('button', { type: 'button', id: 'ack-all', onclick: function () {
                if (!confirm(T('/Web/Events/AckAllConfirm'))) return;
                Api.call('events_srv.js', 'acknowledgeAllEvents', {}, function () { load(); });
            } }, T('/Web/Events/AckAll')));
        }
        if (App.can('LogManagement', 'export')) {
            var a = args();
            actions.push(Dom.el('a.button', { id: 'export-events', href: Api.downloadURL('events_srv.js', 'exportLogs',
                { sort: a.sort, dir: a.dir, filter: a.filter }) }, T('/Web/Events/Export')));
        }
        return Dom.el('div.toolbar', Dom.el('div.filters', tools), Dom.el('div.actions', actions));
    }

    function eventsTable(page) {
        var canAck = App.can('LogManagement', 'acknowledge');
        var head = Dom.el('tr', canAck ? Dom.el('th.pick', '') : null, sortHeader('date', L('/Misc/Date')),
                          sortHeader('name', L('/Misc/Node')), sortHeader('status', L('/Misc/Level')),
                          sortHeader('message', L('/Misc/Event')), sortHeader('ack', T('/Web/Events/Ack')));
        var body = page.data.map(function (e) {
            var box = canAck && !Number(e.ack) ? Dom.el('input', { type: 'checkbox', checked: !!selected[e.logID],
                'aria-label': T('/Web/Events/AckSelected'), onchange: function () {
                    if (this.checked) selected[e.logID] = true; else delete selected[e.logID];
                } }) : null;
            return Dom.el('tr.event.level' + e.status + (Number(e.ack) ? '.acked' : ''), { dataset: { log: e.logID } },
                canAck ? Dom.el('td.pick', box) : null,
                Dom.el('td.date', Text.date(e.date)),
                Dom.el('td', Dom.el('a', { href: '#/node/' + encodeURIComponent(e.name) }, Live.name(e.name))),
                Dom.el('td', Dom.el('span.badge.level' + e.status, Text.levelName(e.status))),
                Dom.el('td.message', Text.eventMessage(e.message)),
                Dom.el('td.ack', Number(e.ack) ? '\u2713' : ''));
        });
        return Dom.el('div.table-wrap', Dom.el('table.list#event-list', Dom.el('thead', head), Dom.el('tbody', body)));
    }

    function systemTable(page) {
        var body = page.data.map(function (e) {
            var text = e.msg !== undefined ? String(e.msg) : '';
            return Dom.el('tr.level' + (Number(e.level) == 2 ? 3 : 1),
                Dom.el('td.date', Text.date(e.date)),
                Dom.el('td', L(e.log)),
                Dom.el('td', Dom.el('span.badge.level' + (Number(e.level) == 2 ? 3 : 1),
                                    Number(e.level) == 2 ? T('/Web/Syslog/Error') : T('/Web/Syslog/Info'))),
                Dom.el('td.message', text));
        });
        var head = Dom.el('tr', sortHeader('date', L('/Misc/Date')), Dom.el('th', L('/Misc/Type')),
                          Dom.el('th', L('/Misc/Level')), Dom.el('th', L('/Misc/Message')));
        return Dom.el('div.table-wrap', Dom.el('table.list#system-list', Dom.el('thead', head), Dom.el('tbody', body)));
    }

    function systemToolbar() {
        var sel = Dom.select('filter-syslevel', [['', L('/Events/All')], ['INFO', T('/Web/Syslog/Info')], ['ERROR', T('/Web/Syslog/Error')]], q.sysLevel);
        sel.onchange = function () { q.sysLevel = sel.value; q.start = 0; load(); };
        var actions = [];
        if (App.can('SystemLogs', 'export') || App.can('LogManagement', 'export'))
            actions.push(Dom.el('a.button', { href: Api.downloadURL('events_srv.js', 'exportSystemLogs', { sort: q.sort, dir: q.dir }) },
                                T('/Web/Events/Export')));
        return Dom.el('div.toolbar', Dom.el('div.filters', Dom.field(L('/Misc/Level'), sel)), Dom.el('div.actions', actions));
    }

    function tabs() {
        function one(key, label) {
            return Dom.el('button', { type: 'button', role: 'tab', id: 'tab-' + key, className: tab == key ? 'tab active' : 'tab',
                'aria-selected': tab == key ? 'true' : 'false',
                onclick: function () { tab = key; q.start = 0; q.sort = 'date'; q.dir = 'DESC'; load(); } }, label);
        }
        return Dom.el('div.tabs', { role: 'tablist' }, one('events', T('/Web/Nav/Events')), one('system', L('/Modules/SystemLogs')));
    }

    function load() {
        if (!container) return;
        if (pending) pending.abort();
        var fields = args(), action = 'loadEventList';
        if (tab == 'system') {
            action = 'loadSystemEvents';
            fields = { start: q.start, limit: q.limit, sort: q.sort, dir: q.dir, level: q.sysLevel };
        }
        pending = Api.call('events_srv.js', action, fields, function (err, page) {
            pending = null;
            if (!container || (err && err.aborted)) return;
            page = !err && page && page.data ? page : { count: 0, data: [] };
            Dom.fill(container, tabs(),
                tab == 'system' ? systemToolbar() : toolbar(),
                tab == 'system' ? systemTable(page) : eventsTable(page),
                pager(page.count));
            var ps = Dom.byId('page-size');
            if (ps) ps.onchange = function () { q.limit = Number(ps.value); q.start = 0; load(); };
        });
    }

    return {
        show: function (c) {
            container = c;
            selected = {};
            Dom.fill(c, Dom.el('p.loading', T('/Web/Loading')));
            load();
            // New events show on the first page at once.
            off = Live.subscribe(function (kind) {
                if (kind == 'events' && q.start === 0) load();
            });
        },
        hide: function () {
            if (off) off();
            if (pending) pending.abort();
            container = null;
        }
    };
})();
