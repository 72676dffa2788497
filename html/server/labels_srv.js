// Label script of the web page, public: the label table of the agent's
// language, the lookups and formats of scripts/libs/l10n.js (plain script,
// sent as its own text since the engine gives no function source) and the
// locale, so that the browser formats labels, dates and event texts as the
// agent does.
function (header, response) {
    var l10n = load('scripts/libs/l10n.js').content;
    var localization = mainCfg.get('localization');
    response.content = S('Labels = {0};\n{1}\nLocalization = {2};\nL10N.init(Localization);\n',
                         JSON.encode(Labels), l10n, JSON.encode(localization || {}));
    response.date = null;
    response.header['Cache-Control'] = 'no-cache';
    return response;
}
