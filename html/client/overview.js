// Overview: the computer's power source first - on mains or on battery,
// charge, run time, load and the shutdown countdown - then every node with
// its status level, type tags and key readings. Redrawn from Live on every
// change the long poll brings; the countdown also ticks down locally
// between two publications of the agent.
App.pages.overview = (function () {
    var kSource = 'Local.RunTimeToShutdown';
    var container = null, off = null, ticker = null;
    var countdown = { value: -1, at: 0, node: '' };

    function num(v) {
        var n = Number(v);
        return v === null || v === undefined || v === '' || isNaN(n) ? null : n;
    }

    // The percent bar of a reading.
    function bar(value, warnBelow, warnAbove) {
        var n = num(value), cls = 'bar';
        if (n !== null && ((warnBelow !== null && n < warnBelow) || (warnAbove !== null && n > warnAbove))) cls += ' warn';
        return Dom.el('div.' + cls.replace(' ', '.'), Dom.el('span', { style: 'width:' + Math.max(0, Math.min(100, n || 0)) + '%' }));
    }

    function tile(label, value, extra, cls) {
        return Dom.el('div.tile' + (cls ? '.' + cls : ''), Dom.el('div.tile-label', label), Dom.el('div.tile-value', value), extra || null);
    }

    function mainsState(n, lost) {
        if (lost) return ['lost', L('/View/CommunicationLost')];
        var ac = num(n['UPS.PowerSummary.PresentStatus.ACPresent']);
        if (ac === 1) return ['mains', L('/View/OnAC')];
        if (ac === 0) return ['battery', L('/View/OnBattery')];
        return ['unknown', T('/Web/Status/0')];
    }

    // Seconds left of the countdown, ticking between publications.
    function secondsLeft() {
        if (countdown.value < 0) return -1;
        return Math.max(0, countdown.value - Math.floor((Date.now() - countdown.at) / 1000));
    }

    function trackCountdown(id) {
        var v = num((Live.nodes[id] || {})[kSource]);
        if (v === null) v = -1;
        if (id !== countdown.node || v !== countdown.value) countdown = { value: v, at: Date.now(), node: id };
    }

    function sourceCard(id) {
        var n = Live.nodes[id] || {}, lost = Live.lost(id), st = mainsState(n, lost);
        var level = num(n['System.Status']) || 0;
        trackCountdown(id);
        var left = secondsLeft();
        var load = n['System.PercentLoad'], charge = n['UPS.PowerSummary.RemainingCapacity'];
        var verdict = left >= 0 ? T('/Web/Overview/ShutdownIn', Text.short(kSource, left))
            : st[0] == 'battery' ? T('/Web/Overview/OnBatteryVerdict')
            : st[0] == 'mains' ? T('/Web/Overview/SafeVerdict') : T('/Web/Overview/LostVerdict');
        return Dom.el('section.card.source.state-' + st[0] + (left >= 0 ? '.shutdown' : ''), { id: 'power-source' },
            Dom.el('div.source-head',
                Dom.el('div',
                    Dom.el('div.caption', L('/View/PowerSource')),
                    Dom.el('a.source-name', { href: '#/node/' + encodeURIComponent(id) }, Live.name(id))),
                Dom.el('span.badge.level' + level, Text.levelName(level))),
            Dom.el('div.source-state', { id: 'source-state' }, Dom.el('span.dot'), st[1]),
            Dom.el('p.verdict', { id: 'source-verdict' }, verdict),
            Dom.el('div.tiles',
                tile(L('/View/BatteryCapacity'), Text.short('UPS.PowerSummary.RemainingCapacity', charge), bar(charge, 30, null)),
                tile(L('/View/BatteryRunTime'), Text.short('UPS.PowerSummary.RunTimeToEmpty', n['UPS.PowerSummary.RunTimeToEmpty'])),
                tile(Text.describe('System.PercentLoad').label, Text.short('System.PercentLoad', load), bar(load, null, 80)),
                tile(T('/Web/Overview/Shutdown'), left >= 0 ? Text.short(kSource, left) : T('/Web/Overview/NoShutdown'),
                     null, left >= 0 ? 'alert' : 'quiet')));
    }

    function noSource() {
        var link = App.can('Shutdown', 'edit') ? Dom.el('a', { href: '#/settings/shutdown' }, T('/Web/Overview/ChooseSource')) : null;
        return Dom.el('section.card.source.state-none', { id: 'power-source' },
            Dom.el('div.caption', L('/View/PowerSource')),
            Dom.el('p.verdict', L('/ShutdownSettings/PowerSource/None')), link);
    }

    function tags(n) {
        var t = String(n['System.Tag'] || '').split(',').filter(function (s) { return s !== ''; });
        return Dom.el('span.tags', t.map(function (s) { return Dom.el('span.tag', s); }));
    }

    function reading(object, value) {
        return Dom.el('div.reading', Dom.el('span.r-label', Text.describe(object).label), Dom.el('span.r-value', Text.short(object, value)));
    }

    function nodeCard(id) {
        var n = Live.nodes[id], lost = Live.lost(id), level = lost ? 4 : (num(n['System.Status']) || 0);
        var readings = [], st = mainsState(n, lost);
        if (n['UPS.PowerSummary.PresentStatus.ACPresent'] !== undefined)
            readings.push(Dom.el('div.reading', Dom.el('span.r-label', T('/Web/Overview/Input')), Dom.el('span.r-value.mains-' + st[0], st[1])));
        var keys = ['UPS.PowerSummary.RemainingCapacity', 'UPS.PowerSummary.RunTimeToEmpty', 'System.PercentLoad', 'System.ActivePower'];
        for (var i = 0; i < keys.length; i++) if (n[keys[i]] !== undefined) readings.push(reading(keys[i], n[keys[i]]));
        var desc = n['System.Description'] ? Dom.el('div.desc', String(n['System.Description'])) : null;
        return Dom.el('a.card.node.level' + level + (lost ? '.lost' : ''), { href: '#/node/' + encodeURIComponent(id), dataset: { node: id } },
            Dom.el('div.node-head', Dom.el('span.node-name', Live.name(id)), Dom.el('span.badge.level' + level, Text.levelName(level))),
            desc, tags(n), lost ? Dom.el('p.lost-note', T('/Web/Overview/LostNote')) : null,
            Dom.el('div.readings', readings));
    }

    function counts() {
        var c = Live.statusCount;
        if (!c) return null;
        var out = [];
        for (var l = 1; l <= 5; l++) {
            var v = Number(c[l] !== undefined ? c[l] : c[String(l)]);
            if (v > 0) out.push(Dom.el('span.count.level' + l, v + ' ' + Text.levelName(l)));
        }
        return Dom.el('div.counts', out);
    }

    function render() {
        if (!container) return;
        var ids = Live.ids(), source = Live.powerSource && Live.nodes[Live.powerSource] ? Live.powerSource : '';
        if (!source) {
            // No configured power source: the first UPS still comes first.
            for (var i = 0; i < ids.length; i++) {
                if (/(^|,)UPS(,|$)/.test(String(Live.nodes[ids[i]]['System.Tag']))) { source = ids[i]; break; }
            }
        }
        var cards = ids.map(nodeCard);
        Dom.fill(container,
            source ? sourceCard(source) : noSource(),
            Dom.el('div.section-head', Dom.el('h2', T('/Web/Overview/Nodes')), counts()),
            ids.length ? Dom.el('div.grid', { id: 'node-cards' }, cards) : Dom.el('p.empty', T('/Web/Overview/NoNodes')));
    }

    return {
        show: function (c) {
            container = c;
            render();
            off = Live.subscribe(function (kind) {
                if (kind == 'nodes' || kind == 'values') render();
            });
            ticker = setInterval(function () {
                if (countdown.value >= 0) render();
            }, 1000);
        },
        hide: function () {
            if (off) off();
            clearInterval(ticker);
            container = null;
        }
    };
})();
