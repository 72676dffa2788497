// The web client's frame: login with challenge and response, the warning
// about the initial password, the menu of the pages the user's rights
// allow, the route in the address's fragment (#/overview, #/node/ID,
// #/events, #/charts/ID, #/settings/part) and the return to the login form
// when the session ends. Pages are objects with show(container, args) and
// an optional hide().
var App = (function () {
    // Pages: route, label key, the right that shows them (module, right).
    var kPages = [
        ['overview', '/Web/Nav/Overview', null],
        ['events', '/Web/Nav/Events', ['LogManagement', 'show']],
        ['charts', '/Web/Nav/Charts', ['LogManagement', 'show']],
        ['settings', '/Web/Nav/Settings', null]
    ];
    var $ = Dom.byId;
    var current = null, user = null, modules = {}, started = false;

    var app = {
        pages: {},              // route -> page object, filled by the page files
        user: function () { return user; },

        // The profile's right: module enabled and right in its list.
        can: function (module, right) {
            var m = user && Object.prototype.hasOwnProperty.call(modules, module) ? modules[module] : null;
            var list = m && typeof m[user.profile] == 'string' ? m[user.profile].split(',') : [];
            for (var i = 0; i < list.length; i++) if (list[i].replace(/\s/g, '') === right) return true;
            return false;
        },

        go: function (route) {
            if (location.hash == '#/' + route) route_();
            else location.hash = '#/' + route;
        }
    };

    function showLogin(message) {
        Live.stop();
        leave();
        user = null;
        $('nav').hidden = true;
        $('who').hidden = true;
        $('link-state').hidden = true;
        $('default-warning').hidden = true;
        Dom.clear($('page'));
        $('login-form').hidden = false;
        $('message').textContent = message || '';
        $('login-button').disabled = false;
        $('login').focus();
    }

    function leave() {
        if (current && current.hide) current.hide();
        current = null;
    }

    function buildNav() {
        var nav = Dom.clear($('nav'));
        for (var i = 0; i < kPages.length; i++) {
            var p = kPages[i];
            if (p[2] && !app.can(p[2][0], p[2][1])) continue;
            nav.appendChild(Dom.el('a', { href: '#/' + p[0], id: 'nav-' + p[0] }, T(p[1])));
        }
        nav.hidden = false;
    }

    function route_() {
        if (!user) return;
        var parts = location.hash.replace(/^#\/?/, '').split('/').map(decodeURIComponent);
        var name = parts[0] || 'overview';
        if (!Object.prototype.hasOwnProperty.call(app.pages, name)) name = 'overview';
        var links = $('nav').getElementsByTagName('a');
        for (var i = 0; i < links.length; i++) {
            var on = links[i].id == 'nav-' + (name == 'node' ? 'overview' : name);
            links[i].classList.toggle('active', on);
            if (on) links[i].setAttribute('aria-current', 'page');
            else links[i].removeAttribute('aria-current');
        }
        leave();
        current = app.pages[name];
        var page = Dom.clear($('page'));
        page.className = 'page-' + name;
        current.show(page, parts.slice(1));
    }

    function enter() {
        Api.call('user_srv.js', 'loadUserData', {}, function (err, value) {
            if (err || !value || !value.userProfile) return showLogin(err && err.session ? '' : T('/Web/Login/NoAnswer'));
            user = value.userProfile;
            modules = value.userModules || {};
            $('login-form').hidden = true;
            $('user').textContent = user.login;
            $('who').hidden = false;
            $('default-warning').textContent = L('/UserSettings/ChangeDefaultPassword');
            $('default-warning').hidden = !(window.System && System.defaultPassword && user.profile == 'admin');
            Api.keepAlive();
            buildNav();
            Live.start();
            route_();
        });
    }

    function login(event) {
        event.preventDefault();
        $('login-button').disabled = true;
        $('message').textContent = '';
        Api.login($('login').value, $('password').value, function (err, ok) {
            $('login-button').disabled = false;
            if (err) return showLogin(T('/Web/Login/NoAnswer'));
            if (!ok) return showLogin(T('/Web/Login/Wrong'));
            $('password').value = '';
            enter();
        });
    }

    function linkState(kind, on) {
        if (kind != 'connection' || !user) return;
        var s = $('link-state');
        s.hidden = on;
        s.textContent = T('/Web/Link/Lost');
    }

    // Alarms as they arrive: a toast that leads to the events page. A
    // running countdown is told once; the overview shows it ticking.
    var counting = {};
    function alarms(kind, list) {
        if (kind != 'events' || !user) return;
        for (var i = 0; i < list.length && i < 5; i++) {
            var e = list[i];
            if (/RunTimeToShutdown$/.test(e.object)) {
                var was = counting[e.nodeID];
                counting[e.nodeID] = Number(e.value) >= 0;
                if (was && Number(e.value) >= 0) continue;
            }
            Dom.toast(Live.name(e.nodeID) + ': ' + getEventLabel(e.object, e.value), Number(e.level),
                      function () { app.go('events'); });
        }
    }

    window.addEventListener('load', function () {
        if (window.System && System.getProductInfo) {
            var name = System.getProductInfo('{manufacturer} {name}');
            $('product').textContent = name;
            document.title = name;
        }
        document.documentElement.lang = (window.Localization && Localization.language) || 'en';
        $('login-title').textContent = T('/Web/Login/Title');
        $('login-label').textContent = L('/Misc/Login');
        $('password-label').textContent = T('/Web/Login/Password');
        $('login-button').textContent = T('/Web/Login/Button');
        $('logout').textContent = T('/Web/Logout');
        $('login-form').addEventListener('submit', login);
        $('logout').addEventListener('click', function () {
            Api.logout(function () { showLogin(''); });
        });
        Api.onSessionEnd = function () {
            if (user) showLogin(T('/Web/Login/Ended'));
        };
        Live.subscribe(linkState);
        Live.subscribe(alarms);
        window.addEventListener('hashchange', route_);
        started = true;
        if (!Api.session()) return showLogin('');
        Api.call('user_srv.js', 'checkUserSession', {}, function (err, open) {
            if (!err && open === true) enter();
            else showLogin('');
        });
    });

    return app;
})();
