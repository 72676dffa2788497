// The login page: challenge, HMAC answer, session cookie and form token,
// then the node list from the data service, refreshed every few seconds.
(function () {
    var kRefresh = 5000;        // ms between node list updates
    var kRenew = 60000;         // ms between renewals of the cookie's lifetime
    var kLevels = ['None', 'OK', 'Warning', 'Critical', 'Communication lost', 'Unmanaged'];
    var kFields = ['nodeID', 'System.Name', 'System.Status', 'UPS.PowerSummary.PresentStatus.ACPresent',
                   'UPS.PowerSummary.RemainingCapacity', 'UPS.PowerSummary.RunTimeToEmpty', 'System.PercentLoad'];
    var maxAge = 900, timers = [];

    function $(id) { return document.getElementById(id); }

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

    // POSTs a service call with the session as form token; done(error, value).
    function call(service, action, fields, done) {
        var body = [], session = cookie('sessionID');
        if (session) body.push('sessionID=' + encodeURIComponent(session));
        for (var name in fields) {
            if (Object.prototype.hasOwnProperty.call(fields, name))
                body.push(encodeURIComponent(name) + '=' + encodeURIComponent(fields[name]));
        }
        var xhr = new XMLHttpRequest();
        xhr.open('POST', 'server/' + service + '?action=' + encodeURIComponent(action));
        xhr.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
        xhr.onload = function () {
            if (xhr.status == 403) return done({ session: true });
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
        xhr.send(body.join('&'));
    }

    function stopTimers() {
        while (timers.length) clearInterval(timers.pop());
    }

    function showLogin(message) {
        stopTimers();
        $('nodes').hidden = true;
        $('login-form').hidden = false;
        $('message').textContent = message || '';
        $('login-button').disabled = false;
    }

    function cell(row, text, cls) {
        var td = document.createElement('td');
        td.textContent = text;
        if (cls) td.className = cls;
        row.appendChild(td);
    }

    function shown(v, unit) {
        return v === null || v === undefined || v === '' ? '-' : v + unit;
    }

    function renderNodes(list) {
        var rows = $('node-rows');
        while (rows.firstChild) rows.removeChild(rows.firstChild);
        var index = {};
        for (var i = 0; i < list.objectList.length; i++) index[list.objectList[i]] = i;
        var ids = Object.keys(list.nodeData).sort();
        for (var n = 0; n < ids.length; n++) {
            var v = list.nodeData[ids[n]], row = document.createElement('tr');
            var level = v[index['System.Status']], mains = v[index['UPS.PowerSummary.PresentStatus.ACPresent']];
            var runTime = v[index['UPS.PowerSummary.RunTimeToEmpty']];
            cell(row, v[index['System.Name']] || v[index.nodeID]);
            cell(row, kLevels[level] || '-', 'level' + level);
            cell(row, mains === 1 ? 'present' : mains === 0 ? 'lost' : '-');
            cell(row, shown(v[index['UPS.PowerSummary.RemainingCapacity']], ' %'));
            cell(row, typeof runTime == 'number' ? Math.floor(runTime / 60) + ' min' : '-');
            cell(row, shown(v[index['System.PercentLoad']], ' %'));
            rows.appendChild(row);
        }
        $('updated').textContent = list.nodeCount + ' node(s), updated ' + new Date().toLocaleTimeString();
    }

    function refresh() {
        call('data_srv.js', 'loadNodeList', { fieldSet: JSON.stringify(kFields) }, function (err, value) {
            if (err && err.session) return showLogin('Your session has ended: please log in again.');
            if (!err && value && value.nodeList) renderNodes(value.nodeList);
        });
    }

    function showNodes() {
        call('user_srv.js', 'loadUserData', {}, function (err, value) {
            if (err) return showLogin(err.session ? '' : 'The agent does not answer.');
            $('user').textContent = value.userProfile.login;
            $('default-warning').hidden = !(window.System && System.defaultPassword && value.userProfile.profile == 'admin');
            $('login-form').hidden = true;
            $('nodes').hidden = false;
            refresh();
            stopTimers();
            timers.push(setInterval(refresh, kRefresh));
            timers.push(setInterval(function () {
                var id = cookie('sessionID');
                if (id) setSession(id, maxAge);
            }, kRenew));
        });
    }

    function login(event) {
        event.preventDefault();
        var user = $('login').value, password = $('password').value;
        $('login-button').disabled = true;
        $('message').textContent = '';
        call('user_srv.js', 'queryLoginChallenge', {}, function (err, value) {
            if (err || !value || !value.challenge) return showLogin('The agent does not answer.');
            var answer = SHA1.hmac(SHA1.encode(password), value.challenge);
            call('user_srv.js', 'loginUser', { login: user, password: answer }, function (err2, result) {
                if (err2 || !result) return showLogin('The agent does not answer.');
                if (!result.success) return showLogin('Wrong login or password.');
                maxAge = result.maxAge || maxAge;
                setSession(result.sessionID, maxAge);
                $('password').value = '';
                showNodes();
            });
        });
    }

    function logout() {
        call('user_srv.js', 'logoutUser', {}, function () {
            setSession('', 0);
            showLogin('');
        });
    }

    window.addEventListener('load', function () {
        if (window.System && System.getProductInfo)
            $('product').textContent = System.getProductInfo('{manufacturer} {name}');
        $('login-form').addEventListener('submit', login);
        $('logout').addEventListener('click', logout);
        if (!cookie('sessionID')) return showLogin('');
        call('user_srv.js', 'checkUserSession', {}, function (err, open) {
            if (!err && open === true) showNodes();
            else showLogin('');
        });
    });
})();
