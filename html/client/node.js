// Node details: every status object of one node, grouped as their names
// group them (power summary, battery, input, output, outlets, environment,
// system), each with its label and unit from the label table. Live values
// come from the long poll like the overview's.
App.pages.node = (function () {
    var container = null, off = null, nodeID = '';

    function groupName(key) { return T('/Web/Group/' + key); }

    // Outlets: one sub-table per outlet number.
    function outletKey(object) {
        var m = /OutletSystem\.Outlet\[(\d+)\]/.exec(object);
        return m ? Number(m[1]) : 0;
    }

    // Measures as label and value; states (flags with an event text of
    // their own) as that text alone, the object's name in its tooltip.
    function rows(objects, n) {
        return Dom.el('table.objects', Dom.el('tbody', objects.map(function (o) {
            if (Text.isState(o, n[o]))
                return Dom.el('tr.state', { title: o }, Dom.el('td', { colspan: '2', dataset: { object: o } }, Text.value(o, n[o])));
            var d = Text.describe(o);
            return Dom.el('tr', { title: o }, Dom.el('th', d.label), Dom.el('td', { dataset: { object: o } }, Text.value(o, n[o])));
        })));
    }

    function render() {
        if (!container) return;
        var n = Live.nodes[nodeID];
        if (!n) return Dom.fill(container, Dom.el('p.empty', T('/Web/Node/Unknown')));
        var groups = {}, names = Object.keys(n).filter(function (o) { return o != 'nodeID'; }).sort();
        for (var i = 0; i < names.length; i++) {
            var g = Text.group(names[i]);
            (groups[g] || (groups[g] = [])).push(names[i]);
        }
        var lost = Live.lost(nodeID), level = lost ? 4 : Number(n['System.Status']) || 0;
        var cards = [];
        for (var k = 0; k < Text.groupOrder.length; k++) {
            var key = Text.groupOrder[k], list = groups[key];
            if (!list) continue;
            var body;
            if (key == 'outlets') {
                list.sort(function (a, b) { return outletKey(a) - outletKey(b) || (a < b ? -1 : 1); });
                var byOutlet = {}, order = [];
                list.forEach(function (o) {
                    var x = outletKey(o);
                    if (!byOutlet[x]) { byOutlet[x] = []; order.push(x); }
                    byOutlet[x].push(o);
                });
                body = order.map(function (x) {
                    return Dom.el('div.outlet', Dom.el('h4', T('/Web/Node/Outlet', x)), rows(byOutlet[x], n));
                });
            } else {
                body = rows(list, n);
            }
            cards.push(Dom.el('section.card.group.group-' + key, Dom.el('h3', groupName(key)), body));
        }
        var chartLink = App.can('LogManagement', 'show')
            ? Dom.el('a.button', { href: '#/charts/' + encodeURIComponent(nodeID) }, T('/Web/Nav/Charts')) : null;
        Dom.fill(container,
            Dom.el('div.node-title',
                Dom.el('a.back', { href: '#/overview' }, '\u2190 ' + T('/Web/Nav/Overview')),
                Dom.el('h2', Live.name(nodeID)),
                Dom.el('span.badge.level' + level, Text.levelName(level)),
                chartLink),
            lost ? Dom.el('p.lost-note', T('/Web/Overview/LostNote')) : null,
            Dom.el('div.groups', cards));
    }

    return {
        show: function (c, args) {
            container = c;
            nodeID = args[0] || '';
            Dom.fill(c, Dom.el('p.loading', T('/Web/Loading')));
            Live.loadNode(nodeID, function () { render(); });
            off = Live.subscribe(function (kind, detail) {
                if (kind == 'nodes' || (kind == 'values' && detail[nodeID])) render();
            });
        },
        hide: function () {
            if (off) off();
            container = null;
        }
    };
})();
