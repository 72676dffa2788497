// User service: login and logout with a challenge and an HMAC answer, and
// the management of accounts. queryLoginChallenge, loginUser and
// checkUserSession are public; everything else needs a session and its form
// token. Passwords are sent masked, and a masked or empty password sent back
// leaves the stored one as it is.
function (header, response) {
    function field(call, name) {
        var v = WebService.field(call.header, name, '');
        return typeof v == 'string' ? v : '';
    }

    function masked(password) {
        return new Array(String(password).length + 1).join('*');
    }

    // Logs a change of an account (level 1) or its failure (level 2).
    function settingsLog(call, module, done, verb, past, login) {
        var shown = ViewManager.validLogin(login) ? login : '?';
        if (done) WebService.audit(module, '/Log/User/Settings', S("'{0}' {1} user '{2}'", call.userID, past, shown), 1);
        else WebService.audit(module, '/Log/User/Settings', S("'{0}' failed to {1} user '{2}'", call.userID, verb, shown), 2);
        return done;
    }

    var actions = {
        queryLoginChallenge: function (call) {
            return { challenge: ViewManager.generateUserAuthenticationChallenge(field(call, 'login') || undefined) };
        },

        loginUser: function (call) {
            var login = field(call, 'login');
            var shown = ViewManager.validLogin(login) ? login : '?';
            var sessionID = ViewManager.loginUser(login, field(call, 'password'), call.header.ip);
            if (!sessionID) {
                WebService.audit('loginUser', '/Misc/Login', S("'{0}' failed to log in", shown), 2);
                return { success: false };
            }
            WebService.audit('loginUser', '/Misc/Login', S("'{0}' logged in", login), 1);
            return { success: true, sessionID: sessionID, maxAge: ViewManager.sessionMaxAge() };
        },

        checkUserSession: function (call) {
            if (!call.userID) return false;
            HTTPServer.checkSessionAndCSRFToken(call.header);
            return true;
        },

        checkAdmin: function (call) {
            return call.profile === 'admin';
        },

        logoutUser: function (call) {
            ViewManager.logoutUser(call.userID);
            WebService.audit('logoutUser', '/Log/User/Logout', S("'{0}' logged out", call.userID), 1);
            return true;
        },

        addUser: function (call) {
            var login = field(call, 'login'), password = field(call, 'password'), profile = field(call, 'profile');
            var ok = ViewManager.validLogin(login) && !ViewManager.getUserRecord(login) && password !== '' &&
                !WebService.isMasked(password) && hasOwn(ViewManager.profiles, profile);
            if (ok) ViewManager.setUser(login, { password: password, profile: profile, viewList: {} });
            return settingsLog(call, 'addUser', ok, 'add', 'added', login);
        },

        loadUserList: function () {
            var out = [];
            for (var login in ViewManager.userList) {
                var user = ViewManager.getUserRecord(login);
                if (user) out.push([login, { login: login, profile: user.profile, password: masked(user.password) }]);
            }
            return out;
        },

        editUser: function (call) {
            var login = field(call, 'login'), password = field(call, 'password'), profile = field(call, 'profile');
            var user = ViewManager.getUserRecord(login);
            var ok = !!user && hasOwn(ViewManager.profiles, profile) && !(login === call.userID && profile !== 'admin');
            if (ok) {
                var record = copy(user);
                record.profile = profile;
                if (password !== '' && !WebService.isMasked(password)) record.password = password;
                ViewManager.setUser(login, record);
            }
            return settingsLog(call, 'editUser', ok, 'edit', 'edited', login);
        },

        removeUser: function (call) {
            var login = field(call, 'login');
            var ok = !!ViewManager.getUserRecord(login) && login !== call.userID;
            if (ok) ok = ViewManager.removeUser(login);
            return settingsLog(call, 'removeUser', ok, 'remove', 'removed', login);
        },

        loadUserProfile: function (call) {
            var login = field(call, 'login');
            var user = ViewManager.getUserRecord(login);
            return user ? { login: login, profile: user.profile } : false;
        },

        loadUserData: function (call) {
            return { userProfile: { login: call.userID, profile: call.profile },
                     userModules: ViewManager.getProfileModule(call.profile) };
        }
    };

    return WebService.serve(header, {
        publicActions: { queryLoginChallenge: true, loginUser: true, checkUserSession: true },
        rights: { addUser: ['UserList', 'create'], loadUserList: ['UserList', 'show'],
                  editUser: ['UserList', 'create'], removeUser: ['UserList', 'create'] },
        actions: actions
    });
}
