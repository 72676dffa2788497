// Building the page: elements from a short description, and the few
// widgets every view uses (a card, a labelled field, a toast).
var Dom = (function () {
    function append(node, child) {
        if (child === null || child === undefined || child === false) return;
        if (Object.prototype.toString.call(child) == '[object Array]') {
            for (var i = 0; i < child.length; i++) append(node, child[i]);
        } else if (typeof child == 'object') {
            node.appendChild(child);
        } else {
            node.appendChild(document.createTextNode(String(child)));
        }
    }

    var dom = {
        byId: function (id) { return document.getElementById(id); },

        // el('div.card#main', {title: 'x', onclick: f}, children...): text
        // children are text nodes, never markup.
        el: function (selector, attrs) {
            var m = /^([a-z0-9]+)((?:[.#][\w-]+)*)$/i.exec(selector);
            var node = document.createElement(m ? m[1] : 'div');
            var extra = m ? m[2].match(/[.#][\w-]+/g) || [] : [];
            for (var i = 0; i < extra.length; i++) {
                if (extra[i].charAt(0) == '#') node.id = extra[i].substr(1);
                else node.classList.add(extra[i].substr(1));
            }
            var first = 1;
            if (attrs && typeof attrs == 'object' && !attrs.nodeType && Object.prototype.toString.call(attrs) != '[object Array]') {
                first = 2;
                for (var k in attrs) {
                    if (!Object.prototype.hasOwnProperty.call(attrs, k) || attrs[k] === undefined) continue;
                    var v = attrs[k];
                    if (k.substr(0, 2) == 'on' && typeof v == 'function') node.addEventListener(k.substr(2), v);
                    else if (k == 'text') node.textContent = v;
                    else if (k == 'className') node.className = v;
                    else if (k == 'dataset') for (var d in v) node.dataset[d] = v[d];
                    else if (typeof v == 'boolean') { if (v) node.setAttribute(k, ''); if (k in node) node[k] = v; }
                    else node.setAttribute(k, v);
                }
            }
            for (var c = first; c < arguments.length; c++) append(node, arguments[c]);
            return node;
        },

        clear: function (node) {
            while (node.firstChild) node.removeChild(node.firstChild);
            return node;
        },

        // Replaces a node's children.
        fill: function (node) {
            dom.clear(node);
            for (var c = 1; c < arguments.length; c++) append(node, arguments[c]);
            return node;
        },

        // A message that fades by itself; level 1 to 4 colours it.
        toast: function (text, level, onclick) {
            var box = dom.byId('toasts');
            var t = dom.el('div.toast.level' + (level || 1), { role: 'status', onclick: function () {
                if (onclick) onclick();
                if (t.parentNode) t.parentNode.removeChild(t);
            } }, text);
            box.appendChild(t);
            setTimeout(function () { if (t.parentNode) t.parentNode.removeChild(t); }, 8000);
        },

        // A labelled input of a settings form.
        field: function (label, input, hint) {
            return dom.el('label.field', dom.el('span.label', label), input, hint ? dom.el('small.hint', hint) : null);
        },

        select: function (id, options, value) {
            var s = dom.el('select', { id: id });
            for (var i = 0; i < options.length; i++) {
                var o = dom.el('option', { value: String(options[i][0]) }, options[i][1]);
                if (String(options[i][0]) === String(value)) o.selected = true;
                s.appendChild(o);
            }
            return s;
        }
    };
    return dom;
})();
