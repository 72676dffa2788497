// Start-up script of the web page, public: the host system, the product
// information and its formatting function, and whether the default
// administrator still has the initial password (the page warns then).
function (header, response) {
    // The text of System.getProductInfo (scripts/libs/core/system.js): the
    // engine gives no function source, so the page's copy is kept here.
    var getProductInfo = [
        'function (format) {',
        '    var product = System.product || {};',
        '    return String(format).replace(/\\{([A-Za-z0-9_]+)\\}/g, function (all, field) {',
        '        var v = Object.prototype.hasOwnProperty.call(product, field) ? product[field] : undefined;',
        "        return (v === undefined || v === null || v === '') ? '?' : String(v);",
        '    });',
        '}'
    ].join('\n');
    response.content = S('var System = { os: {0}, product: {1}, getProductInfo: {2}, defaultPassword: {3} }',
                         JSON.encode(System.os), JSON.encode(System.product), getProductInfo,
                         ViewManager.isDefaultPasswordInUse() ? 'true' : 'false');
    response.date = null;
    response.header['Cache-Control'] = 'no-cache';
    return response;
}
