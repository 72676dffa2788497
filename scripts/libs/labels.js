// Labels and locales: the choice of locale and the loading of its label
// file "scripts/lang/{langCode}.lbl". The lookups and formats (L,
// getEventLabel, L10N) live in l10n.js, which the web client runs too.
// Including this file loads the labels of the configured language at once.
//
// A label file is data ("Labels = {...}"), read with the strict literal
// reader and never run. Its code must be one of the locale table's codes
// before a path is made from it: a stored setting never names another file.

include('scripts/libs/l10n.js');

var loadLabels;

// A complete locale record: the table's entry of its language (and of its
// language and country), under the record's own members.
function getLocale(localization) {
    var locale = copy(localization && typeof localization == 'object' ? localization : {}) || {};
    if (!locale.language) {
        var sys = getLocale.systemLocale(System.getLocale());
        locale.language = sys.language;
        locale.country = sys.country;
    }
    var entry = hasOwn(L10N.langList, locale.language) ? L10N.langList[locale.language] : undefined;
    locale = merge(entry, locale);
    if (locale.country) {
        var variant = locale.language + '-' + locale.country;
        if (hasOwn(L10N.langList, variant)) locale = merge(locale, L10N.langList[variant]);
        else locale.country = '';
    }
    debug(L10N.name, 'Locale: {0}', dump(locale, 2));
    return locale;
}

// The language and country named by a system locale such as "en_US.UTF-8"
// or "English_United States.1252".
getLocale.systemLocale = function (name) {
    var parts = String(name).toLowerCase().split(/[-_.]/);
    var language = parts[0] || '', country = parts[1] || '';
    if (language.length > 2 && hasOwn(L10N.langIDConv, language)) language = L10N.langIDConv[language];
    if (country.length > 2 && hasOwn(L10N.langIDConv, country)) country = L10N.langIDConv[country];
    return { language: language ? language.substr(0, 2) : 'eng', country: country.substr(0, 2) };
};

(function () {
    // The codes that have, or may have, a label file.
    var knownCodes = {};
    for (var id in L10N.langList) {
        var code = L10N.langList[id].langCode;
        if (hasOwn(L10N.langList, id) && typeof code == 'string' && /^[a-z]{3}$/.test(code)) knownCodes[code] = true;
    }

    // The label file's text; empty for an unknown code or a missing file.
    function labelFileText(code) {
        if (typeof code != 'string' || !hasOwn(knownCodes, code)) {
            if (code !== undefined) error('labels.js', "Unknown language code '{0}', English labels used", code);
            return '';
        }
        return File.get(S('scripts/lang/{0}.lbl', code));
    }

    function parseLabels(text) {
        text = String(text);
        if (text.substr(0, 3) == '\xEF\xBB\xBF') text = text.substr(3);
        var table = parseLiteral(text, { assignment: true });
        if (table === null || typeof table != 'object' || isArray(table))
            throw new Error('the label file does not hold a label table');
        return table;
    }

    // Loads the labels of a locale, or of the configured one, and stores the
    // locale in the main configuration. On failure the labels in use stay.
    loadLabels = function (localization) {
        try {
            var locale;
            if (localization === undefined)
                locale = getLocale(typeof mainCfg != 'undefined' ? mainCfg.get('localization') : undefined);
            else
                locale = getLocale(localization);
            var text = labelFileText(locale.langCode);
            if (!text) {
                locale.language = 'default';
                delete locale.langCode;
                locale.country = '';
                locale = getLocale(locale);
                text = labelFileText(locale.langCode);
            }
            Labels = parseLabels(text);
            L10N.init(locale);
            if (typeof mainCfg != 'undefined') {
                mainCfg.set('localization', copy(locale));
                mainCfg.save();
            }
            return locale;
        } catch (e) {
            error('labels.js', '{0} / {1}', dump(localization, 3), dump(e, 3));
            return undefined;
        }
    };
})();

loadLabels();
