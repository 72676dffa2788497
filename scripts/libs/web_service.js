// The service convention of the server scripts in html/server/: who calls,
// the session and form-token check, the choice of the operation by the
// query field `action` among the script's own operations, the caller's
// right, and the JSON answer.
//
// A server script hands its table to WebService.serve:
//
//     function (header, response) {
//         return WebService.serve(header, {
//             publicActions: { getNodeData: true },
//             rights: { saveNodeData: 'admin', addUser: ['UserList', 'create'] },
//             actions: { getNodeData: function (call) { ... }, ... }
//         });
//     }
//
// An operation gets `call` = {header, userID, profile} and returns the value
// to send as JSON (without Last-Modified), or WebService.answer({...}) for a
// response of its own (a file, a download). An operation that is not public needs an open session
// and the matching form token (else the 403 answers); one whose right the
// caller lacks, or an unknown action, answers "null" and does nothing.
// Fields are read as own members only, and JSON fields only with the strict
// reader: a field that is not data ends the request without an answer.

var WebService = (function () {

    // Secrets among the status objects: sent masked, never stored from a
    // masked text.
    var kSecretObjects = /Password|CommunityName|(?:^|\.)Login$|SNMP\.UserName$/;

    function Answer(fields) {
        for (var k in fields) if (hasOwn(fields, k)) this[k] = fields[k];
    }

    // A form field of the POST body, else of the query; `def` when absent.
    function field(header, name, def) {
        if (header && hasOwn(header.post, name) && typeof header.post[name] == 'string') return header.post[name];
        if (header && hasOwn(header.get, name)) return header.get[name];
        return def;
    }

    // A JSON field read with the strict reader; `def` when absent or empty.
    function json(header, name, def) {
        var text = field(header, name);
        if (text === undefined || text === '') return def;
        return JSON.decode(text);
    }

    function list(header, name, def) {
        var v = json(header, name, def);
        if (v !== undefined && v !== null && !isArray(v)) throw new Error(S("Field '{0}' is not a list", name));
        return v;
    }

    function object(header, name, def) {
        var v = json(header, name, def);
        if (v !== undefined && v !== null && (typeof v != 'object' || isArray(v)))
            throw new Error(S("Field '{0}' is not an object", name));
        return v;
    }

    // A list of texts (node identifiers, object names).
    function textList(header, name, def) {
        var v = list(header, name, def);
        if (!v) return v;
        var out = [];
        for (var i = 0; i < v.length; i++) {
            if (typeof v[i] != 'string' && typeof v[i] != 'number') throw new Error(S("Field '{0}' holds a non-text item", name));
            out.push(String(v[i]));
        }
        return out;
    }

    function isSecret(object) {
        return kSecretObjects.test(String(object));
    }

    // One "*" per character of a secret's value.
    function mask(object, value) {
        if (!isSecret(object) || value === undefined || value === null || value === '') return value;
        return new Array(String(value).length + 1).join('*');
    }

    // A text made of "*" only: a masked value sent back, meaning unchanged.
    function isMasked(value) {
        return typeof value == 'string' && /^\*+$/.test(value);
    }

    function allowed(profile, right) {
        if (right === 'admin') return profile === 'admin';
        if (isArray(right)) return ViewManager.checkOption(right[0], profile, right[1]) === true;
        return false;
    }

    function serve(header, service) {
        var action = hasOwn(header.get, 'action') ? String(header.get.action) : '';
        var known = hasOwn(service.actions, action) && typeof service.actions[action] == 'function';
        if (!(known && hasOwn(service.publicActions || {}, action))) HTTPServer.checkSessionAndCSRFToken(header);
        var userID = ViewManager.getUser(header);
        var call = { header: header, userID: userID, profile: ViewManager.getProfile(userID) };
        if (!known) return null;
        var rights = service.rights || {};
        if (hasOwn(rights, action) && !allowed(call.profile, rights[action])) return null;
        var result = service.actions[action](call);
        if (result instanceof Answer) {
            var out = {};
            for (var k in result) if (hasOwn(result, k)) out[k] = result[k];
            return out;
        }
        // Answers are plain data (texts, numbers, booleans, lists, objects;
        // times as numbers), for which the engine's own writer gives the
        // text of JSON.encode many times faster, and never a date in source
        // form that a browser could not read. No Last-Modified: the answer
        // is data of the moment, not the script file, and must not be kept
        // by a cache.
        return { content: JSON.stringify(result === undefined ? null : result), date: null };
    }

    // A log entry of a change, at level 1 unless given.
    function audit(module, key, msg, level) {
        log({ module: module, level: level || 1, log: key, msg: msg });
    }

    // ---- polls ----

    // Periods and limits of the waiting operations, each a key of
    // "webServices" in the main configuration so tests can shorten them.
    var kPollDefaults = {
        lastEventsWait: 20000,          // ms a long poll of the last events waits for news
        notificationWait: 30000,        // ms a notification poll with a date waits
        notificationFirstWait: 1000,    // ms a notification poll without a date waits
        pollStep: 500,                  // ms between two looks
        pollsPerPeer: 8                 // polls one client address may have waiting at once
    };

    function setting(name) {
        var def = kPollDefaults[name];
        var v = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get(['webServices', name]) : undefined;
        return typeof v == 'number' && v >= 0 ? v : def;
    }

    // Waiting polls per client address. Changed with no blocking call
    // between read and write, so the engine's request lock keeps threads
    // apart.
    var pollCount = {};

    // Looks with probe() every pollStep ms until it gives an answer (not
    // undefined) or `wait` ms have passed; the answer, or undefined. Every
    // poll holds a pool thread, so a client address past its pollsPerPeer
    // waiting polls gets one look and no wait: a client cannot hold every
    // thread of the pool.
    function poll(header, wait, probe) {
        var peer = String(header && header.ip || '');
        var waiting = hasOwn(pollCount, peer) ? pollCount[peer] : 0;
        if (waiting >= setting('pollsPerPeer')) wait = 0;
        setOwn(pollCount, peer, waiting + 1);
        try {
            var end = new Date().getTime() + wait, step = Math.max(1, setting('pollStep'));
            for (;;) {
                var answer = probe();
                if (answer !== undefined) return answer;
                var left = end - new Date().getTime();
                if (left <= 0) return undefined;
                System.sleep(Math.min(step, left));
            }
        } finally {
            if (--pollCount[peer] <= 0) delete pollCount[peer];
        }
    }

    // A client on this computer (the tray program).
    function isLoopback(ip) {
        return /^(?:127\.\d+\.\d+\.\d+|::1|::ffff:127\.\d+\.\d+\.\d+)$/.test(String(ip || ''));
    }

    // A number field; `def` when absent or empty, NaN when not a number.
    function number(header, name, def) {
        var v = field(header, name);
        if (v === undefined || v === '') return def;
        v = String(v).trim();
        return /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/.test(v) ? Number(v) : NaN;
    }

    return {
        serve: serve,
        answer: function (fields) { return new Answer(fields); },
        field: field,
        json: json,
        list: list,
        object: object,
        textList: textList,
        isSecret: isSecret,
        mask: mask,
        isMasked: isMasked,
        allowed: allowed,
        audit: audit,
        setting: setting,
        poll: poll,
        isLoopback: isLoopback,
        number: number
    };
})();
