// XML: a small tree made by the native parser (no DTD, no entity
// expansion). An element has `name`, `attributes` (own properties) and
// `children` (elements and texts). Included by utils.js.

function XMLNode(name) {
    this.name = name;
    this.attributes = {};
    this.children = [];
}

XMLNode.prototype.attr = function (name, def) {
    return hasOwn(this.attributes, name) ? this.attributes[name] : def;
};
XMLNode.prototype.elements = function (name) {
    var out = [];
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        if (c instanceof XMLNode && (name === undefined || name == '*' || c.name == name)) out.push(c);
    }
    return out;
};
XMLNode.prototype.element = function (name) {
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        if (c instanceof XMLNode && (name === undefined || c.name == name)) return c;
    }
    return undefined;
};
XMLNode.prototype.descendants = function (name, out) {
    out = out || [];
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        if (!(c instanceof XMLNode)) continue;
        if (name === undefined || name == '*' || c.name == name) out.push(c);
        c.descendants(name, out);
    }
    return out;
};
XMLNode.prototype.text = function () {
    var out = [];
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        out.push(c instanceof XMLNode ? c.text() : c);
    }
    return out.join('');
};
// The text of the first child element of that name ("" when absent).
XMLNode.prototype.childText = function (name) {
    var e = this.element(name);
    return e ? e.text() : '';
};
XMLNode.prototype.toXMLString = function () {
    var out = [];
    (function write(node) {
        if (!(node instanceof XMLNode)) {
            out.push(String(node).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'));
            return;
        }
        // A fragment (several top-level elements) has no tag of its own.
        if (node.name !== '') {
            out.push('<' + node.name);
            for (var a in node.attributes) {
                if (hasOwn(node.attributes, a))
                    out.push(' ' + a + '="' + xmlEscape(node.attributes[a]).replace(/\n/g, '&#10;')
                        .replace(/\r/g, '&#13;').replace(/\t/g, '&#9;') + '"');
            }
            if (!node.children.length) { out.push('/>'); return; }
            out.push('>');
        }
        for (var i = 0; i < node.children.length; i++) write(node.children[i]);
        if (node.name !== '') out.push('</' + node.name + '>');
    })(this);
    return out.join('');
};
// Simple content reads as its text, other content as XML.
XMLNode.prototype.toString = function () {
    return this.elements().length ? this.toXMLString() : this.text();
};

// The parse failure as its text (a string, not an Error: callers show it as
// it is); the parser's reason goes to the XML module's debug trace.
function parseXMLError(text, reason) {
    debug('XML', 'Parse error: {0}', reason);
    var shown = text.length <= 150 ? text : text.substr(0, 100) + '...' + text.substr(text.length - 50);
    return S("Error while parsing XML: '{0}'", shown);
}

// Text to an XMLNode tree. Several top-level elements come back as a
// fragment: an XMLNode named "" holding them.
function parseXML(text) {
    if (text === undefined || text === null || text === '') return undefined;
    text = String(text);
    var decl = text.indexOf('<?xml');
    if (decl >= 0) {
        var eol = text.indexOf('\n', decl);
        var line = eol < 0 ? text.substr(decl) : text.substring(decl, eol);
        var close = line.lastIndexOf('?>');
        if (close >= 0) text = text.substr(0, decl) + text.substr(decl + close + 2);
    }
    text = text.replace(/\0/g, '');
    var tree;
    try {
        tree = System.parseXMLText(text, XMLNode.prototype);
    } catch (e) {
        if (!/junk after document element/.test(e.message)) throw parseXMLError(text, e.message);
        try {
            tree = System.parseXMLText(text, XMLNode.prototype, true);
        } catch (e2) {
            throw parseXMLError(text, e2.message);
        }
    }
    return tree;
}
