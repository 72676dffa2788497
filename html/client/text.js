// Texts of the pages: every label comes from the agent's label script
// (server/labels_srv.js: Labels, L, getEventLabel, L10N), so the pages speak
// the agent's language. Status objects get their name and unit from the
// event texts of the same table ("Battery capacity: {value} %"), and are
// grouped by the way their names are built.
var Text = (function () {
    var kTimeObjects = /RunTimeToEmpty|RunTimeToShutdown|DelayBefore(Shutdown|Startup)|StartupTimer/;
    // Groups of the node page, in the order shown: key, test of the name.
    var kGroups = [
        ['summary', /^UPS\.PowerSummary\.(PresentStatus\.(ACPresent|Good|Overload|InternalFailure|ShutdownImminent|CriticalAlarm|WarningAlarm)|DelayBeforeShutdown|PercentLoad)$|^Local\.|^System\.(PercentLoad|ActivePower|ApparentPower|Status|PowerSource)$/],
        ['battery', /^UPS\.(PowerSummary\.(RemainingCapacity|RunTimeToEmpty|Voltage|PresentStatus\.(BelowRemainingCapacityLimit|NeedReplacement|Charging|Discharging)|RemainingCapacityLimit)|BatterySystem)/],
        ['input', /^UPS\.PowerConverter\.Input|^PDU\.Input/],
        ['output', /^UPS\.PowerConverter\.Output/],
        ['outlets', /^(UPS|PDU)\.OutletSystem/],
        ['summary', /^UPS\.PowerSummary/],
        ['environment', /^Environment\./],
        ['system', /^System\./],
        ['other', /./]
    ];

    function own(o, k) { return o !== null && o !== undefined && Object.prototype.hasOwnProperty.call(o, k); }

    // The event text template of an object: {text, index} or null; indexes
    // of the name ("Outlet[2]") fill {x}, {y}, {z}.
    function template(object) {
        var table = window.Labels || {};
        if (own(table, '/Event/' + object)) return { text: table['/Event/' + object], index: {} };
        var letters = ['x', 'y', 'z'], k = 0, index = {};
        var generic = String(object).replace(/\[(\d+)\]/g, function (m, n) {
            if (k >= letters.length) return m;
            index[letters[k]] = n;
            return '[' + letters[k++] + ']';
        });
        if (k && own(table, '/Event/' + generic)) return { text: table['/Event/' + generic], index: index };
        return null;
    }

    var text = {
        // A label of the table, "{n}" filled with the arguments.
        T: function () { return L.apply(null, arguments); },

        levelName: function (level) {
            var n = Number(level);
            return n >= 0 && n <= 5 ? L('/Web/Status/' + n) : L('/Web/Status/0');
        },

        isTime: function (object) { return kTimeObjects.test(object); },

        // A value told by a text of its own ("Power failure: ...").
        isState: function (object, value) {
            var table = window.Labels || {}, letters = ['x', 'y', 'z'], k = 0;
            var generic = String(object).replace(/\[(\d+)\]/g, function (m) { return k < 3 ? '[' + letters[k++] + ']' : m; });
            return own(table, '/Event/' + object + '/' + value) || own(table, '/Event/' + generic + '/' + value);
        },

        // {label, unit} of an object: from "/Object/{name}" when the table
        // has it, else the part of its event text before the value and the
        // unit after it; else the object's name.
        describe: function (object) {
            var table = window.Labels || {};
            if (own(table, '/Object/' + object)) return { label: table['/Object/' + object], unit: '' };
            var t = template(object);
            if (t) {
                var m = /^(.*?)[\s:\uff1a]*\{(value|time)\}\s*(.*)$/.exec(t.text);
                if (m && m[1]) {
                    var fill = function (s) {
                        return s.replace(/\{(x|y|z)\}/g, function (a, p) { return own(t.index, p) ? t.index[p] : a; });
                    };
                    return { label: fill(m[1]), unit: m[2] == 'time' ? '' : m[3] };
                }
            }
            // No text for it: the last part of its name, in words.
            var last = String(object).split('.').pop().replace(/\[\d+\]$/, '');
            last = last.replace(/^i(?=[A-Z])/, '').replace(/([a-z])([A-Z])/g, '$1 $2');
            return { label: last.charAt(0).toUpperCase() + last.substr(1).toLowerCase(), unit: '' };
        },

        // A value as shown: durations in words, flags and states by their
        // event text ("Power failure: the UPS is on battery"), numbers with
        // their unit.
        value: function (object, value) {
            if (value === null || value === undefined || value === '') return '\u2014';
            if (object == 'System.Status') return text.levelName(value);
            if (text.isState(object, value)) return getEventLabel(object, value);
            if (text.isTime(object)) return Number(value) < 0 ? '\u2014' : L10N.time(value);
            var t = template(object);
            if (t === null) {
                var generic = getEventLabel(object, value);
                if (generic.indexOf('/Event/') !== 0) return generic;
            }
            var unit = text.describe(object).unit;
            return unit ? value + '\u00a0' + unit : String(value);
        },

        // A short form for tiles: "42 %", "1 h 05 min".
        short: function (object, value) {
            if (value === null || value === undefined || value === '') return '\u2014';
            if (text.isTime(object)) {
                var s = Number(value);
                if (!(s >= 0)) return '\u2014';
                var h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60);
                if (h) return h + '\u00a0' + L('/Misc/Unit.h') + ' ' + (m < 10 ? '0' : '') + m + '\u00a0' + L('/Misc/Unit.m');
                if (m) return m + '\u00a0' + L('/Misc/Unit.m') + ' ' + (s % 60 < 10 ? '0' : '') + (s % 60) + '\u00a0' + L('/Misc/Unit.s');
                return s + '\u00a0' + L('/Misc/Unit.s');
            }
            var unit = text.describe(object).unit;
            return unit ? value + '\u00a0' + unit : String(value);
        },

        group: function (object) {
            for (var i = 0; i < kGroups.length; i++) if (kGroups[i][1].test(object)) return kGroups[i][0];
            return 'other';
        },

        groupOrder: ['summary', 'battery', 'input', 'output', 'outlets', 'environment', 'system', 'other'],

        date: function (ms) {
            return L10N.format(ms, '{shortDate} {time}');
        },

        // The event text of a web list entry ("object/value").
        eventMessage: function (message) {
            var s = String(message), cut = s.indexOf('/');
            return cut < 0 ? s : getEventLabel(s.substr(0, cut), s.substr(cut + 1));
        }
    };
    return text;
})();
var T = Text.T;
