// The service client of the web pages: every call is a POST to a server
// script under server/ with the operation in the query field `action`, the
// parameters as form fields, and the session identifier repeated as the
// form field `sessionID` (the request-forgery token the agent compares with
// the cookie). Answers are JSON; "null" means refused or nothing.
//
// A 403 answer means the session is gone: every caller is told, and the
// page returns to the login form through Api.onSessionEnd.
var Api = (function () {
    var kRenewPeriod = 60000;   // ms between renewals of the cookie's lifetime
    var maxAge = 900;           // s, the cookie's lifetime, as the login answer says
    var renewTimer = null;

    function cookie(name) {
        var parts = document.cookie.split(';');
        for (var i = 0; i < parts.length; i++) {
            var eq = parts[i].indexOf('=');
            if (eq > 0 && parts[i].substr(0, eq).replace(/^\s+|\s+$/g, '') == name) return parts[i].substr(eq + 1);
        }
        return '';
    }

    function setSession(id, age) {
        document.cookie = 'sessionID=' + id + '; max-age=' + age + '; path=/; SameSite=Strict';
    }

    function encode(fields) {
        var body = [];
        for (var name in fields) {
            if (!Object.prototype.hasOwnProperty.call(fields, name) || fields[name] === undefined) continue;
            var v = fields[name];
            if (v !== null && typeof v == 'object') v = JSON.stringify(v);
            body.push(encodeURIComponent(name) + '=' + encodeURIComponent(v));
        }
        return body.join('&');
    }

    var api = {
        // Called once for a 403 answer; the application shows the login form.
        onSessionEnd: function () {},

        session: function () { return cookie('sessionID'); },

        // call(service, action, fields, done[, options]): done(error, value);
        // error is {session}, {status}, {parse}, {network} or {aborted}.
        // Object fields are sent as JSON text. Returns the request, so a
        // long poll can be aborted.
        call: function (service, action, fields, done, options) {
            var f = {}, session = cookie('sessionID');
            if (session) f.sessionID = session;
            for (var k in fields) if (Object.prototype.hasOwnProperty.call(fields, k)) f[k] = fields[k];
            var xhr = new XMLHttpRequest();
            xhr.open('POST', 'server/' + service + '?action=' + encodeURIComponent(action));
            xhr.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
            if (options && options.timeout) xhr.timeout = options.timeout;
            xhr.onload = function () {
                if (xhr.status == 403) {
                    done({ session: true });
                    return api.onSessionEnd();
                }
                if (xhr.status != 200) return done({ status: xhr.status });
                var value;
                try {
                    value = JSON.parse(xhr.responseText);
                } catch (e) {
                    return done({ parse: true });
                }
                done(null, value);
            };
            xhr.onerror = function () { done({ network: true }); };
            xhr.ontimeout = function () { done({ network: true }); };
            xhr.onabort = function () { done({ aborted: true }); };
            xhr.send(encode(f));
            return xhr;
        },

        // The address of a download (exports skip the form token: the browser
        // fetches them by plain navigation with the session cookie).
        downloadURL: function (service, action, fields) {
            var q = encode(fields || {});
            return 'server/' + service + '?action=' + encodeURIComponent(action) + (q ? '&' + q : '');
        },

        // Challenge, HMAC-SHA1 answer keyed by the SHA-1 of the password;
        // done(error, true/false).
        login: function (login, password, done) {
            api.call('user_srv.js', 'queryLoginChallenge', {}, function (err, value) {
                if (err || !value || !value.challenge) return done(err || { status: 0 });
                var answer = SHA1.hmac(SHA1.encode(password), value.challenge);
                api.call('user_srv.js', 'loginUser', { login: login, password: answer }, function (err2, result) {
                    if (err2 || !result) return done(err2 || { status: 0 });
                    if (!result.success) return done(null, false);
                    maxAge = result.maxAge || maxAge;
                    setSession(result.sessionID, maxAge);
                    done(null, true);
                });
            });
        },

        logout: function (done) {
            api.call('user_srv.js', 'logoutUser', {}, function () {
                api.endSession();
                done();
            });
        },

        // Keeps the cookie alive while the page is open.
        keepAlive: function () {
            if (renewTimer) clearInterval(renewTimer);
            renewTimer = setInterval(function () {
                var id = cookie('sessionID');
                if (id) setSession(id, maxAge);
            }, kRenewPeriod);
        },

        endSession: function () {
            if (renewTimer) clearInterval(renewTimer);
            renewTimer = null;
            setSession('', 0);
        }
    };
    return api;
})();
