// The view manager, user side: the user table, the open sessions, the login
// challenge and the rights of the profiles; and the shared views, of which a
// user gets a private copy once the user changes one.
//
// Divisions, in order: settings and tables; random identifiers; loading and
// saving users; sessions; login; rights; private views.
//
// Login, challenge and response (the password never travels):
//   generateUserAuthenticationChallenge -> C, 40 hex digits from the OS
//       random source; the one current challenge for every client
//   the client answers A = HMAC-SHA1(key = SHA-1 hex of the password, C)
//   loginUser(login, A, client) -> session S (40 hex digits) or false
// Every attempt uses the current challenge up, except an answer that a
// client computed correctly for a challenge that another client's request
// replaced meanwhile: that one fails and leaves the current challenge alone.
// After `freeFailures` failed attempts of one login or of one client, the
// next attempts are refused at once, without checking, until a delay has
// passed; the delay doubles with every further failure up to `maxDelay`.
// Nothing sleeps on a server thread.
//
// A session:
//   open (loginUser) --logoutUser, a new login of the same user,
//                      idle longer than userSessions.maxAge--> closed
// Sessions are kept with the user records, so they survive a restart; the
// idle time counts again from the start.

var ViewManager = {
    name: 'ViewManager',
    usersFile: 'scripts/configs/users_cfg.js',
    profiles: { admin: true, user: true },
    // Logins: letters, digits and . _ @ - only; no quote, space or path
    // character ever reaches a log line, a cookie or a table key.
    loginPattern: /^[A-Za-z0-9][A-Za-z0-9._@-]{0,63}$/,
    loginLimits: { freeFailures: 3, firstDelay: 1000, maxDelay: 60000, forgetAfter: 3600000, maxEntries: 10000 },
    // Challenges replaced by a later request, kept only to tell a late but
    // correct answer from a guess.
    maxStaleChallenges: 16,

    userList: {},           // login -> {password, profile, viewList, selectedView, sessionID}
    sessionList: {},        // session identifier -> login
    sessionSeen: {},        // session identifier -> time of its last request (ms)
    userAuthenticationChallenge: '',
    staleChallenges: [],
    failures: { login: {}, client: {} },    // key -> {count, until, last}
    viewList: {},           // shared views: view identifier -> descriptor
    lock: System.createMutex(),

    // -----------------------------------------------------------------------
    // Settings and tables

    sessionMaxAge: function () {
        var v = typeof mainCfg != 'undefined' ? mainCfg.get('userSessions.maxAge') : undefined;
        return typeof v == 'number' && v > 0 ? v : 900;
    },

    defaultAdminPassword: function () {
        var v = typeof mainCfg != 'undefined' ? mainCfg.get('security.defaultAdminPassword') : undefined;
        return typeof v == 'string' ? v : '';
    },

    validLogin: function (login) {
        return typeof login == 'string' && ViewManager.loginPattern.test(login);
    },

    getUserRecord: function (login) {
        return typeof login == 'string' && hasOwn(ViewManager.userList, login) ? ViewManager.userList[login] : undefined;
    },

    getProfile: function (login) {
        var user = ViewManager.getUserRecord(login);
        return user ? user.profile : undefined;
    },

    // True while the default "admin" still has its initial password.
    isDefaultPasswordInUse: function () {
        var admin = ViewManager.getUserRecord('admin');
        var initial = ViewManager.defaultAdminPassword();
        return !!admin && initial !== '' && admin.password === initial;
    },

    locked: function (fn) {
        System.lockMutex(ViewManager.lock, -1);
        try {
            return fn();
        } finally {
            System.unlockMutex(ViewManager.lock);
        }
    },

    // -----------------------------------------------------------------------
    // Random identifiers

    // `count` bytes of the operating system's random source, in hex.
    randomHex: function (count) {
        var f = new File('/dev/urandom', 'rb');
        var bytes;
        try {
            bytes = f.read(count);
        } finally {
            f.close();
        }
        if (typeof bytes != 'string' || bytes.length != count) throw new Error('Short read from /dev/urandom');
        return bytesToHex(bytes);
    },

    generateUserAuthenticationChallenge: function (userLogin) {
        var seed = String(new Date().getTime()) + String(userLogin) + ViewManager.randomHex(20);
        var challenge = SHA1.encode(seed);
        ViewManager.locked(function () {
            var old = ViewManager.userAuthenticationChallenge;
            if (old) {
                ViewManager.staleChallenges.push(old);
                if (ViewManager.staleChallenges.length > ViewManager.maxStaleChallenges)
                    ViewManager.staleChallenges.shift();
            }
            ViewManager.userAuthenticationChallenge = challenge;
        });
        return challenge;
    },

    // -----------------------------------------------------------------------
    // Loading and saving users

    // Default users first, then the stored rows over them; then the shared
    // views. Part of the view manager's start.
    buildViews: function () {
        var users = {};
        try {
            var defaults = readLiteralFile(ViewManager.usersFile);
            for (var login in defaults) {
                if (hasOwn(defaults, login) && ViewManager.validLogin(login)) setOwn(users, login, copy(defaults[login]));
            }
        } catch (e) {
            error(ViewManager.name, "Unable to read the default users '{0}': {1}", ViewManager.usersFile, e);
        }
        if (hasOwn(users, 'admin') && users.admin.password === undefined)
            users.admin.password = ViewManager.defaultAdminPassword();
        var rows = DB.query('SELECT userID, descriptor FROM users;') || [];
        for (var i = 0; i < rows.length; i++) {
            var id = String(rows[i].userID);
            if (!ViewManager.validLogin(id)) {
                error(ViewManager.name, 'Stored user with a bad login ignored');
                continue;
            }
            var stored;
            try {
                stored = JSON.decode(String(rows[i].descriptor));
            } catch (e) {
                error(ViewManager.name, "Unable to read the stored user '{0}': {1}", id, e);
                continue;
            }
            if (stored === null || typeof stored != 'object' || isArray(stored)) continue;
            if (stored.password !== undefined) stored.password = decodePassword(stored.password);
            setOwn(users, id, merge(hasOwn(users, id) ? users[id] : {}, stored));
        }
        var sessions = {}, seen = {}, now = new Date().getTime();
        for (var u in users) {
            var user = users[u];
            if (!hasOwn(ViewManager.profiles, user.profile)) user.profile = 'user';
            if (typeof user.password != 'string') user.password = '';
            if (!user.viewList || typeof user.viewList != 'object') user.viewList = {};
            if (typeof user.sessionID == 'string' && user.sessionID) {
                setOwn(sessions, user.sessionID, u);
                setOwn(seen, user.sessionID, now);
            }
        }
        var views = {};
        var viewRows = DB.query('SELECT viewID, descriptor FROM views;') || [];
        for (var v = 0; v < viewRows.length; v++) {
            try {
                setOwn(views, String(viewRows[v].viewID), JSON.decode(String(viewRows[v].descriptor)));
            } catch (e) {
                error(ViewManager.name, "Unable to read the view '{0}': {1}", viewRows[v].viewID, e);
            }
        }
        ViewManager.locked(function () {
            ViewManager.userList = users;
            ViewManager.sessionList = sessions;
            ViewManager.sessionSeen = seen;
            ViewManager.viewList = views;
        });
    },

    // Starts the view manager: users, sessions and views, and on the
    // console the first login while the initial password is in use.
    init: function () {
        ViewManager.buildViews();
        trace(ViewManager.name, 'Started with {0} user(s)', Object.keys(ViewManager.userList).length);
        if (ViewManager.isDefaultPasswordInUse())
            System.print(S("First login: user 'admin', password '{0}' (the initial password: change it in the user settings).",
                           ViewManager.defaultAdminPassword()));
    },

    // Queues the user's row: the record with its password encoded.
    saveUserViews: function (userID) {
        var user = ViewManager.getUserRecord(userID);
        if (!user) return false;
        var record = {};
        for (var p in user) if (hasOwn(user, p)) record[p] = user[p];
        record.password = encodePassword(user.password);
        if (!record.sessionID) delete record.sessionID;
        return DB.insert('users', { userID: userID, descriptor: record });
    },

    // Deletes the user's row at once and the user, with any open session.
    removeUser: function (userID) {
        var user = ViewManager.getUserRecord(userID);
        if (!user) return false;
        ViewManager.locked(function () {
            ViewManager.closeSession(user.sessionID);
            delete ViewManager.userList[userID];
        });
        DB.queryBound('DELETE FROM users WHERE userID = ?;', [userID]);
        return true;
    },

    // Adds or replaces a user record and saves it.
    setUser: function (userID, record) {
        ViewManager.locked(function () {
            setOwn(ViewManager.userList, userID, record);
        });
        ViewManager.saveUserViews(userID);
    },

    // -----------------------------------------------------------------------
    // Sessions

    // The login of the session named by the request's `sessionID` cookie, or
    // nothing. A session idle longer than the cookie's lifetime is closed
    // here; any other request through it counts as activity.
    getUser: function (header) {
        var cookies = header && header.cookies;
        if (!hasOwn(cookies, 'sessionID')) return undefined;
        var id = cookies.sessionID;
        if (typeof id != 'string' || !hasOwn(ViewManager.sessionList, id)) return undefined;
        var now = new Date().getTime();
        var seen = hasOwn(ViewManager.sessionSeen, id) ? ViewManager.sessionSeen[id] : 0;
        if (now - seen > ViewManager.sessionMaxAge() * 1000) {
            var login = ViewManager.sessionList[id];
            ViewManager.locked(function () { ViewManager.closeSession(id); });
            ViewManager.saveUserViews(login);
            return undefined;
        }
        setOwn(ViewManager.sessionSeen, id, now);
        return ViewManager.sessionList[id];
    },

    // Forgets a session identifier; the caller holds the lock and saves.
    closeSession: function (id) {
        if (typeof id != 'string' || !hasOwn(ViewManager.sessionList, id)) return;
        var user = ViewManager.getUserRecord(ViewManager.sessionList[id]);
        if (user && user.sessionID === id) delete user.sessionID;
        delete ViewManager.sessionList[id];
        delete ViewManager.sessionSeen[id];
    },

    logoutUser: function (userID) {
        var user = ViewManager.getUserRecord(userID);
        if (!user) return false;
        ViewManager.locked(function () { ViewManager.closeSession(user.sessionID); });
        ViewManager.saveUserViews(userID);
        return true;
    },

    // -----------------------------------------------------------------------
    // Login

    // The failure entry of a login or a client, dropped once forgotten.
    failureEntry: function (table, key, now) {
        if (!hasOwn(table, key)) return undefined;
        var entry = table[key];
        if (now - entry.last > ViewManager.loginLimits.forgetAfter) {
            delete table[key];
            return undefined;
        }
        return entry;
    },

    // Milliseconds until a login or a client may try again (0: now).
    loginDelay: function (login, client, now) {
        if (now === undefined) now = new Date().getTime();
        var wait = 0;
        var a = ViewManager.failureEntry(ViewManager.failures.login, String(login), now);
        var b = ViewManager.failureEntry(ViewManager.failures.client, String(client), now);
        if (a && a.until > now) wait = a.until - now;
        if (b && b.until > now) wait = Math.max(wait, b.until - now);
        return wait;
    },

    countFailure: function (table, key, now) {
        var limits = ViewManager.loginLimits;
        var entry = ViewManager.failureEntry(table, key, now);
        if (!entry) {
            var keys = Object.keys(table);
            // A flood of new keys forgets the oldest half rather than grow.
            if (keys.length >= limits.maxEntries) {
                keys.sort(function (x, y) { return table[x].last - table[y].last; });
                for (var i = 0; i < keys.length / 2; i++) delete table[keys[i]];
            }
            entry = { count: 0, until: 0, last: now };
            setOwn(table, key, entry);
        }
        entry.count++;
        entry.last = now;
        if (entry.count >= limits.freeFailures) {
            var delay = limits.firstDelay * Math.pow(2, entry.count - limits.freeFailures);
            entry.until = now + Math.min(delay, limits.maxDelay);
        }
    },

    // A new session identifier for a right answer to the current challenge,
    // else false. `client` is the caller's address.
    loginUser: function (userLogin, answer, client) {
        var now = new Date().getTime();
        var valid = ViewManager.validLogin(userLogin) && typeof answer == 'string' && /^[0-9a-f]{40}$/.test(answer);
        var loginKey = valid ? userLogin : '';
        var clientKey = String(client === undefined ? '' : client);
        var sessionID = ViewManager.locked(function () {
            var challenge = ViewManager.userAuthenticationChallenge;
            // Used up by this attempt, whatever it gives.
            ViewManager.userAuthenticationChallenge = '';
            if (ViewManager.loginDelay(loginKey, clientKey, now) > 0) return false;
            var user = valid ? ViewManager.getUserRecord(userLogin) : undefined;
            // Anybody could answer for an empty password.
            if (user && !user.password) user = undefined;
            var key = user ? SHA1.encode(user.password) : '';
            if (user && challenge && HMAC.encode(key, challenge) === answer) {
                var id = SHA1.encode(userLogin + ViewManager.randomHex(20));
                ViewManager.closeSession(user.sessionID);
                user.sessionID = id;
                setOwn(ViewManager.sessionList, id, userLogin);
                setOwn(ViewManager.sessionSeen, id, now);
                delete ViewManager.failures.login[loginKey];
                delete ViewManager.failures.client[clientKey];
                return id;
            }
            if (user) {
                var stale = ViewManager.staleChallenges;
                for (var i = 0; i < stale.length; i++) {
                    if (HMAC.encode(key, stale[i]) === answer) {
                        // Right password, replaced challenge: the current one stays.
                        ViewManager.userAuthenticationChallenge = challenge;
                        return false;
                    }
                }
            }
            ViewManager.countFailure(ViewManager.failures.login, loginKey, now);
            ViewManager.countFailure(ViewManager.failures.client, clientKey, now);
            return false;
        });
        if (sessionID) ViewManager.saveUserViews(userLogin);
        return sessionID;
    },

    // -----------------------------------------------------------------------
    // Rights

    moduleEntry: function (module) {
        var modules = typeof mainCfg != 'undefined' ? mainCfg.get('modules') : undefined;
        if (!modules || typeof modules != 'object' || typeof module != 'string' || !hasOwn(modules, module))
            return undefined;
        var entry = modules[module];
        return entry && typeof entry == 'object' ? entry : undefined;
    },

    // checkOption(module, profile, right): true when the module is enabled
    // and the right is one of the profile's; checkOption(module, item): the
    // item's value in the module's entry.
    checkOption: function (module, profile, right) {
        var entry = ViewManager.moduleEntry(module);
        if (arguments.length < 3) return entry && hasOwn(entry, profile) ? entry[profile] : undefined;
        if (!entry || entry.enabled !== true || !hasOwn(ViewManager.profiles, profile) || !hasOwn(entry, profile) ||
            typeof right != 'string' || right === '') return false;
        var rights = String(entry[profile]).split(',');
        for (var i = 0; i < rights.length; i++) if (rights[i].trim() === right) return true;
        return false;
    },

    getOption: function (module, item) {
        var entry = ViewManager.moduleEntry(module);
        return entry && hasOwn(entry, item) ? entry[item] : null;
    },

    // {module: {profile: rights}} of every enabled module with an entry for
    // the profile.
    getProfileModule: function (profile) {
        var out = {};
        var modules = typeof mainCfg != 'undefined' ? mainCfg.get('modules') : undefined;
        if (!modules || !hasOwn(ViewManager.profiles, profile)) return out;
        for (var name in modules) {
            var entry = ViewManager.moduleEntry(name);
            if (!entry || entry.enabled !== true || !hasOwn(entry, profile)) continue;
            var item = {};
            item[profile] = entry[profile];
            setOwn(out, name, item);
        }
        return out;
    },

    // -----------------------------------------------------------------------
    // Private views

    // Sets one preference in the user's own copy of a view, made from the
    // shared view the first time.
    setUserViewItem: function (userID, viewID, item, value) {
        var user = ViewManager.getUserRecord(userID);
        if (!user || typeof viewID != 'string' || viewID === '' || viewID == '__proto__') return false;
        ViewManager.locked(function () {
            if (!hasOwn(user.viewList, viewID)) {
                var shared = hasOwn(ViewManager.viewList, viewID) ? copy(ViewManager.viewList[viewID]) : undefined;
                setOwn(user.viewList, viewID, shared && typeof shared == 'object' ? shared : { viewID: viewID });
            }
            user.viewList[viewID][item] = value;
        });
        ViewManager.saveUserViews(userID);
        return true;
    }
};
