// Label lookups and locale formats: L and getEventLabel over the label table
// `Labels`, and L10N, the locale table with the date and duration formats.
//
// Plain script that calls nothing of the host, so the web client can run
// this same text and format labels, dates and event texts as the agent does.
// On the agent, label texts are UTF-8 byte strings (one character per byte).
// Lookups take own members only: a key such as "constructor" finds nothing.

var Labels;
if (!Labels) Labels = {};

// The text of a label with "{n}" replaced by the n-th argument; a placeholder
// without its argument stays, and an unknown key is its own text.
function L(key) {
    var table = Labels || {};
    var text = (typeof key == 'string' && Object.prototype.hasOwnProperty.call(table, key)) ? table[key] : key;
    if (typeof text != 'string' || arguments.length < 2) return text;
    var args = arguments;
    return text.replace(/\{(\d+)\}/g, function (m, n) {
        var i = Number(n) + 1;
        return i < args.length && args[i] !== undefined ? String(args[i]) : m;
    });
}

// The message of an event: "/Event/{object}/{value}", else "/Event/{object}";
// else the same with the object's indexes written [x], [y], [z], whose
// numbers then fill "{x}", "{y}", "{z}". Unknown events give the last key tried.
function getEventLabel(object, value) {
    var table = Labels || {};
    function own(name) {
        return Object.prototype.hasOwnProperty.call(table, name);
    }
    function find(name) {
        var withValue = '/Event/' + name + '/' + value, plain = '/Event/' + name;
        if (own(withValue)) return table[withValue];
        if (own(plain)) return table[plain];
        return undefined;
    }
    var name = String(object), text = find(name), index = {};
    if (text === undefined) {
        var letters = ['x', 'y', 'z'], k = 0;
        name = name.replace(/\[(\d+)\]/g, function (m, n) {
            if (k >= letters.length) return m;
            index[letters[k]] = n;
            return '[' + letters[k++] + ']';
        });
        if (k > 0) text = find(name);
        if (text === undefined) return '/Event/' + name + '/' + value;
    }
    // One pass, so a value holding "{x}" is not itself replaced.
    return String(text).replace(/\{(x|y|z|value|time)\}/g, function (m, p) {
        if (p == 'value') return String(value);
        if (p == 'time') return L10N.time(value);
        return Object.prototype.hasOwnProperty.call(index, p) ? index[p] : m;
    });
}

var L10N = (function () {
    function own(obj, name) {
        return obj !== null && obj !== undefined && Object.prototype.hasOwnProperty.call(obj, name);
    }

    function pad(n, size) {
        var s = String(n);
        while (s.length < size) s = '0' + s;
        return s;
    }

    var defaultMasks = {
        'default': 'yyyy-mm-dd HH:MM:ss',
        shortDate: 'm/d/yyyy',
        longDate: 'mmmm d, yyyy',
        time: 'h:MM:ss TT',
        isoDate: 'yyyy-mm-dd',
        isoTime: 'HH:MM:ss',
        isoDateTime: 'yyyy-mm-dd HH:MM:ss'
    };

    function copyMasks() {
        var masks = {};
        for (var name in defaultMasks) if (own(defaultMasks, name)) masks[name] = defaultMasks[name];
        return masks;
    }

    // A valid UTF-8 byte string, as label texts are on the agent.
    var utf8Bytes = /^(?:[\x00-\x7f]|[\xc2-\xdf][\x80-\xbf]|[\xe0-\xef][\x80-\xbf]{2}|[\xf0-\xf4][\x80-\xbf]{3})*$/;

    // The first letters of a name: whole characters, never half of one.
    function firstLetters(text, count) {
        text = String(text);
        if (/[^\x00-\xff]/.test(text) || !utf8Bytes.test(text)) return text.substr(0, count);
        return new RegExp('^(?:[\\x00-\\x7f]|[\\xc2-\\xf4][\\x80-\\xbf]+){0,' + count + '}').exec(text)[0];
    }

    var tokens = /d{1,4}|m{1,4}|yy(?:yy)?|HH?|hh?|MM?|ss?|TT?|tt?|[lLoSZ]|"[^"]*"|'[^']*'/g;

    function applyMask(date, mask) {
        var d = date.getDate(), day = date.getDay(), m = date.getMonth(), y = date.getFullYear();
        var H = date.getHours(), M = date.getMinutes(), s = date.getSeconds(), ms = date.getMilliseconds();
        var h = H % 12 || 12;
        var values = {
            d: d, dd: pad(d, 2),
            ddd: firstLetters(L10N.dayNames[day], 3), dddd: L10N.dayNames[day],
            m: m + 1, mm: pad(m + 1, 2),
            mmm: firstLetters(L10N.monthNames[m], 3), mmmm: L10N.monthNames[m],
            yy: String(y).slice(-2), yyyy: y,
            h: h, hh: pad(h, 2), H: H, HH: pad(H, 2), M: M, MM: pad(M, 2), s: s, ss: pad(s, 2),
            l: pad(ms, 3), L: pad(ms > 99 ? Math.round(ms / 10) : ms, 2),
            t: H < 12 ? 'a' : 'p', tt: H < 12 ? 'am' : 'pm',
            T: H < 12 ? 'A' : 'P', TT: H < 12 ? 'AM' : 'PM',
            o: '', S: '', Z: ''
        };
        return mask.replace(tokens, function (t) {
            if (own(values, t)) return String(values[t]);
            return t.substr(1, t.length - 2);
        });
    }

    return {
        // The module name of its traces.
        name: 'LN10',

        // Supported locales; an entry with a country lists only what differs
        // from its language's entry.
        langList: {
            'cz': { langCode: 'cze', langName: '[cz] Čeština', time: 'HH:MM:ss', shortDate: 'yyyy-mm-dd',
                    extShortDate: 'y-m-d', longDate: 'dd. mmmm yyyy', firstWeekDay: 1, temperatureUnit: 'C' },
            'de': { langCode: 'ger', langName: '[de] Deutsch', time: 'HH:MM:ss', shortDate: 'dd.mm.yyyy',
                    extShortDate: 'd.m.y', longDate: 'd. mmmm yyyy', firstWeekDay: 1, temperatureUnit: 'C' },
            'en': { langCode: 'eng', langName: '[en] English', time: 'h:MM:ss tt', shortDate: 'mm/dd/yyyy',
                    extShortDate: 'm/d/y', longDate: 'mmmm d, yyyy', firstWeekDay: 0, widthFactor: 1,
                    temperatureUnit: 'C' },
            'en-gb': { langName: '[en-gb] English (United Kingdom)', firstWeekDay: 1 },
            'en-ca': { langName: '[en-ca] English (Canada)', shortDate: 'dd/mm/yyyy', extShortDate: 'd/m/y' },
            'en-us': { langName: '[en-us] English (USA)', shortDate: 'dd/mm/yyyy', extShortDate: 'd/m/y',
                       temperatureUnit: 'F' },
            'es': { langCode: 'spa', langName: '[es] Castellano', time: 'HH:MM:ss', shortDate: 'dd/mm/yyyy',
                    extShortDate: 'd/m/y', longDate: "d 'de' mmmm 'de' yyyy", firstWeekDay: 0, widthFactor: 1.34,
                    temperatureUnit: 'C' },
            'es-es': { langName: '[es-es] Castellano (España)', firstWeekDay: 1, temperatureUnit: 'C' },
            'fr': { langCode: 'fre', langName: '[fr] Français', time: 'HH:MM:ss', shortDate: 'dd/mm/yyyy',
                    extShortDate: 'd/m/y', longDate: 'd mmmm yyyy', firstWeekDay: 1, widthFactor: 1.34,
                    temperatureUnit: 'C' },
            'fr-ca': { langName: '[fr-ca] Français (Canada)', shortDate: 'yyyy-mm-dd', extShortDate: 'y-m-d',
                       firstWeekDay: 0, temperatureUnit: 'C' },
            'it': { langCode: 'ita', langName: '[it] Italiano', time: 'HH:MM:ss', shortDate: 'dd/mm/yyyy',
                    extShortDate: 'd/m/y', longDate: 'dd mmmm yyyy', firstWeekDay: 1, temperatureUnit: 'C' },
            'ja': { langCode: 'jpn', langName: '[ja] 日本', time: 'HH:MM:ss', shortDate: 'yyyy/mm/dd',
                    extShortDate: 'y/m/d', longDate: "yyyy'年'm'月'd'日'", firstWeekDay: 0, temperatureUnit: 'C' },
            'ko': { langCode: 'kor', langName: '[ko] 한국어', time: 'HH:MM:ss', shortDate: 'yyyy/mm/dd',
                    extShortDate: 'y/m/d', longDate: "yyyy'년'm'월'd'일'", firstWeekDay: 0, temperatureUnit: 'C' },
            'nl': { langCode: 'dut', langName: '[nl] Nederlands', time: 'HH:MM:ss', shortDate: 'dd/mm/yyyy',
                    extShortDate: 'd/m/y', longDate: 'd mmmm yyyy', firstWeekDay: 1, temperatureUnit: 'C' },
            'pl': { langCode: 'pol', langName: '[pl] Polski', time: 'HH:MM:ss', shortDate: 'dd/mm/yyyy',
                    extShortDate: 'd/m/y', longDate: 'd mmmm yyyy', firstWeekDay: 1, widthFactor: 1.34,
                    temperatureUnit: 'C' },
            'pt': { langCode: 'por', langName: '[pt] Português', time: 'HH:MM:ss', shortDate: 'yyyy/mm/dd',
                    extShortDate: 'y/m/d', longDate: "d 'de' mmmm 'de' yyyy", firstWeekDay: 1,
                    temperatureUnit: 'C' },
            'pt-br': { langName: '[pt-br] Português (Brasil)', shortDate: 'dd/mm/yyyy', extShortDate: 'd/m/y',
                       firstWeekDay: 0, temperatureUnit: 'C' },
            'ru': { langCode: 'rus', langName: '[ru] Русский', time: 'HH:MM:ss', shortDate: 'dd.mm.yyyy',
                    extShortDate: 'd.m.y', longDate: 'd mmmm yyyy', firstWeekDay: 1, widthFactor: 1.34,
                    temperatureUnit: 'C' },
            'zh': { langCode: 'chi', langName: '[zh-si] 中文', time: 'pH:MM:ss', shortDate: 'yyyy-mm-dd',
                    extShortDate: 'y-m-d', longDate: "yyyy'年'm'月'd'日'", firstWeekDay: 0, temperatureUnit: 'C' },
            'zt': { langCode: 'cht', langName: '[zh-tr] 中國傳統', time: 'pH:MM:ss', shortDate: 'yyyy-mm-dd',
                    extShortDate: 'y-m-d', longDate: "yyyy'年'm'月'd'日'", firstWeekDay: 0, temperatureUnit: 'C' },
            'default': { language: 'english', langCode: 'eng', time: 'H:MM:ss', shortDate: 'yyyy/mm/dd',
                         extShortDate: 'y/m/d', longDate: 'yyyy/mm/dd', firstWeekDay: 0, widthFactor: 1,
                         temperatureUnit: 'C' }
        },

        // Language and country names a system locale may give, as codes.
        langIDConv: {
            'german': 'de', 'english': 'en', 'canada': 'ca', 'united kingdom': 'gb', 'united states': 'us',
            'french': 'fr', 'italian': 'it', 'japanese': 'ja', 'dutch': 'nl', 'portuguese': 'pt',
            'brazil': 'br', 'polish': 'pl', 'spanish': 'es', 'spain': 'es', 'estonian': 'et',
            'estonia': 'ee', 'russian': 'ru', 'chinese': 'zh', 'chinese (traditional)': 'zt'
        },

        // Choices of the system settings: code -> text shown.
        dateFormatList: { 'yyyy-mm-dd': 'yyyy-mm-dd', 'dd.mm.yyyy': 'dd.mm.yyyy', 'mm/dd/yyyy': 'mm/dd/yyyy',
                          'dd/mm/yyyy': 'dd/mm/yyyy', 'yyyy/mm/dd': 'yyyy/mm/dd' },
        timeFormatList: { 'HH:MM:ss': 'HH:MM:ss', 'h:MM:ss tt': 'h:MM:ss tt', 'pH:MM:ss': 'pH:MM:ss' },
        temperatureUnitList: { 'C': '[°C] Celsius', 'F': '[°F] Fahrenheit' },

        masks: copyMasks(),
        dayNames: ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'],
        monthNames: ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
                     'September', 'October', 'November', 'December'],

        // The locale's masks (shortDate, longDate, time) over the defaults, and
        // the day and month names of the labels. Each table is replaced whole,
        // so a reader in another thread sees the old one or the new one.
        init: function (localization) {
            var masks = copyMasks();
            for (var name in masks) {
                if (own(localization, name) && typeof localization[name] == 'string' && localization[name])
                    masks[name] = localization[name];
            }
            var days = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
            var months = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
                          'September', 'October', 'November', 'December'];
            var i;
            for (i = 0; i < days.length; i++) days[i] = L('/Misc/' + days[i]);
            for (i = 0; i < months.length; i++) months[i] = L('/Misc/' + months[i]);
            L10N.masks = masks;
            L10N.dayNames = days;
            L10N.monthNames = months;
        },

        // Every "{...}" of fmt becomes the local date in that mask, or in the
        // mask of that name: "{isoDateTime}", "{shortDate} - {time}".
        format: function (date, fmt) {
            if (date === undefined || date === null) date = new Date();
            else if (!(date instanceof Date)) date = new Date(Number(date));
            if (isNaN(date.getTime())) return '';
            if (fmt === undefined || fmt === null) fmt = '{default}';
            var masks = L10N.masks;
            return String(fmt).replace(/\{([^{}]*)\}/g, function (m, mask) {
                return applyMask(date, own(masks, mask) ? masks[mask] : mask);
            });
        },

        // A duration in seconds as "1 h 02 min 05 s" with the unit labels;
        // negative or unreadable durations count as none.
        time: function (seconds) {
            var t = Math.floor(Number(seconds));
            if (!(t > 0)) t = 0;
            var h = Math.floor(t / 3600), m = Math.floor((t % 3600) / 60), s = t % 60;
            var out = '';
            if (h > 0) out += h + ' ' + L('/Misc/Unit.h') + ' ';
            if (m > 0 || h > 0) out += (h > 0 ? pad(m, 2) : m) + ' ' + L('/Misc/Unit.m') + ' ';
            return out + (h + m > 0 ? pad(s, 2) : s) + ' ' + L('/Misc/Unit.s');
        }
    };
})();
