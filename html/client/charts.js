// Charts of the measure history of one node (load, charge, run time,
// voltages, frequencies, power) over a chosen range, drawn in the browser
// with uPlot (html/libs/uPlot.iife.min.js) from events_srv.js
// loadNodeMeasures. A measure is stored when it changes, so each series is
// drawn in steps and held up to the end of the range. While the range ends
// now, the charts follow the live values.
App.pages.charts = (function () {
    // Charts: label key, objects, scale. Only objects the node has are asked.
    var kCharts = [
        ['load', ['System.PercentLoad'], '%'],
        ['charge', ['UPS.PowerSummary.RemainingCapacity'], '%'],
        ['runtime', ['UPS.PowerSummary.RunTimeToEmpty'], 's'],
        ['voltage', ['UPS.PowerConverter.Input[1].Voltage', 'UPS.PowerConverter.Input[2].Voltage', 'UPS.PowerConverter.Output.Voltage'], 'V'],
        ['frequency', ['UPS.PowerConverter.Input[1].Frequency', 'UPS.PowerConverter.Output.Frequency'], 'Hz'],
        ['power', ['System.ActivePower', 'System.ApparentPower'], 'W']
    ];
    var kRanges = [[3600000, '/Web/Charts/Hour'], [6 * 3600000, '/Web/Charts/SixHours'],
                   [86400000, '/Web/Charts/Day'], [7 * 86400000, '/Web/Charts/Week']];
    var kColours = ['#2a6fdb', '#e07b00', '#1b9e5a', '#b0306a'];
    var kRefresh = 5000;        // ms: the fewest between two reloads that live values bring
    var container = null, off = null, plots = [], nodeID = '', range = 3600000, lastLoad = 0, timer = null, pending = null;

    function destroy() {
        for (var i = 0; i < plots.length; i++) plots[i].destroy();
        plots = [];
    }

    function pick() {
        var ids = Live.ids().filter(function (id) { return Live.nodes[id]['UPS.PowerSummary.RemainingCapacity'] !== undefined || Live.nodes[id]['System.PercentLoad'] !== undefined; });
        if (!ids.length) ids = Live.ids();
        if (!nodeID || !Live.nodes[nodeID]) nodeID = Live.powerSource && Live.nodes[Live.powerSource] ? Live.powerSource : ids[0] || '';
        return ids;
    }

    // Aligned series for uPlot: the union of the dates, each series held
    // at its last value (steps), up to `to`.
    function align(series, from, to) {
        var dates = {}, i, k;
        for (i = 0; i < series.length; i++) for (k = 0; k < series[i].length; k++) dates[Math.max(from, series[i][k][0])] = true;
        dates[to] = true;
        var xs = Object.keys(dates).map(Number).sort(function (a, b) { return a - b; });
        var out = [xs.map(function (x) { return x / 1000; })];
        for (i = 0; i < series.length; i++) {
            var s = series[i], j = 0, last = null, ys = [];
            for (k = 0; k < xs.length; k++) {
                while (j < s.length && Math.max(from, s[j][0]) <= xs[k]) last = Number(s[j++][1]);
                ys.push(last);
            }
            out.push(ys);
        }
        return out;
    }

    function axisValue(unit) {
        return function (u, ticks) {
            return ticks.map(function (v) {
                if (unit != 's') return v + ' ' + unit;
                var h = Math.floor(v / 3600), m = Math.round((v % 3600) / 60);
                return h ? h + ' ' + L('/Misc/Unit.h') + (m ? ' ' + m : '') : m + ' ' + L('/Misc/Unit.m');
            });
        };
    }

    function draw(data, from, to) {
        destroy();
        var box = Dom.byId('chart-list');
        if (!box) return;
        Dom.clear(box);
        var drawn = 0;
        for (var c = 0; c < kCharts.length; c++) {
            var def = kCharts[c], names = [], series = [];
            for (var i = 0; i < def[1].length; i++) {
                var d = data && Object.prototype.hasOwnProperty.call(data, def[1][i]) ? data[def[1][i]] : null;
                if (d && d.values && d.values.length) { names.push(def[1][i]); series.push(d.values); }
            }
            if (!names.length) continue;
            drawn++;
            var card = Dom.el('section.card.chart', { dataset: { chart: def[0] } }, Dom.el('h3', T('/Web/Charts/' + def[0])));
            box.appendChild(card);
            var width = Math.max(260, card.clientWidth - 24);
            var opts = {
                width: width, height: width < 500 ? 180 : 220,
                scales: { x: { time: true, min: from / 1000, max: to / 1000 },
                          y: def[2] == '%' ? { range: [0, 100] } : { range: function (u, min, max) { return [0, Math.max(1, max * 1.15)]; } } },
                axes: [{ stroke: '#667' }, { stroke: '#667', values: axisValue(def[2]), size: 64 }],
                series: [{ value: function (u, v) { return v === null ? '' : Text.date(v * 1000); } }].concat(names.map(function (n, k) {
                    return { label: Text.describe(n).label, stroke: kColours[k % kColours.length], width: 2,
                             paths: uPlot.paths.stepped({ align: 1 }), spanGaps: true,
                             value: (function (obj) { return function (u, v) { return v === null ? '\u2014' : Text.short(obj, v); }; })(n),
                             fill: names.length == 1 ? 'rgba(42,111,219,0.08)' : undefined };
                }))
            };
            plots.push(new uPlot(opts, align(series, from, to), card));
        }
        if (!drawn) box.appendChild(Dom.el('p.empty#no-measures', T('/Web/Charts/NoData')));
    }

    function load() {
        if (!container || !nodeID) return;
        var to = Date.now(), from = to - range, n = Live.nodes[nodeID] || {}, objects = [];
        kCharts.forEach(function (c) { c[1].forEach(function (o) { if (n[o] !== undefined) objects.push(o); }); });
        lastLoad = to;
        if (pending) pending.abort();
        pending = Api.call('events_srv.js', 'loadNodeMeasures', { nodeID: nodeID, objectList: objects, from: from, to: to }, function (err, data) {
            pending = null;
            if (!container || (err && err.aborted)) return;
            draw(err ? null : data, from, to);
        });
    }

    function render() {
        var ids = pick();
        var nodeSel = Dom.select('chart-node', ids.map(function (id) { return [id, Live.name(id)]; }), nodeID);
        var rangeSel = Dom.select('chart-range', kRanges.map(function (r) { return [r[0], T(r[1])]; }), range);
        nodeSel.onchange = function () { location.hash = '#/charts/' + encodeURIComponent(nodeSel.value); };
        rangeSel.onchange = function () { range = Number(rangeSel.value); load(); };
        Dom.fill(container,
            Dom.el('div.toolbar', Dom.el('div.filters', Dom.field(L('/Misc/Node'), nodeSel), Dom.field(T('/Web/Charts/Range'), rangeSel))),
            Dom.el('div.charts#chart-list'));
        load();
    }

    return {
        show: function (c, args) {
            container = c;
            if (args[0]) nodeID = args[0];
            render();
            off = Live.subscribe(function (kind, detail) {
                if (kind == 'nodes' && !nodeID) render();
                if (kind == 'values' && detail[nodeID] && Date.now() - lastLoad > kRefresh) load();
            });
            var width = window.innerWidth;
            timer = function () {
                if (Math.abs(window.innerWidth - width) > 40) { width = window.innerWidth; load(); }
            };
            window.addEventListener('resize', timer);
        },
        hide: function () {
            if (off) off();
            if (pending) pending.abort();
            window.removeEventListener('resize', timer);
            destroy();
            container = null;
        }
    };
})();
