// Action service: the mail, tray notification and command actions that the
// event manager runs. Every operation needs a session and its form token;
// rights are those of the ActionSettings module. Mail passwords are stored
// encoded and sent masked to every caller, in the list as in a single
// action; a masked password sent back keeps the stored one.
//
// A removed action stays in the configuration as null: the configuration
// fills every key missing from the user's file from the defaults, so the
// two default actions would come back after their removal otherwise.
function (header, response) {
    var kModule = 'ActionSettings';
    var kTypeLabels = { sendEmail: '/ActionSettings/Email', execScript: '/ActionSettings/Command',
                        sendNotification: '/ActionSettings/Notification' };

    function now() { return new Date().getTime(); }

    function text(call, name) {
        var v = WebService.field(call.header, name, '');
        return typeof v == 'string' ? v : '';
    }

    function actionList() {
        return mainCfg.get('actionList') || {};
    }

    // The stored definition, or undefined (removed ones included).
    function definition(id) {
        var list = actionList();
        return typeof id == 'string' && id !== '' && hasOwn(list, id) && list[id] && typeof list[id] == 'object' ?
            list[id] : undefined;
    }

    // A new identifier: the time in ms, later while it is in use (a removed
    // action's identifier included, so it is never reused).
    function newID() {
        var list = actionList(), id = now();
        while (hasOwn(list, String(id))) id++;
        return String(id);
    }

    function maskedPassword(params) {
        var clear = decodePassword(params.password);
        return clear === '' ? '' : new Array(clear.length + 1).join('*');
    }

    // The definition as sent: the mail password masked.
    function shownParams(params) {
        var out = {};
        for (var k in params || {}) if (hasOwn(params, k)) out[k] = params[k];
        if (out.password !== undefined) out.password = maskedPassword(params);
        return out;
    }

    // A definition from the web interface, kept to the fields and types the
    // event manager reads; null when its type names no executor.
    function cleanDefinition(given) {
        if (!given || typeof given != 'object' || isArray(given)) return null;
        if (typeof given.action != 'string' || !hasOwn(EventManager.executors, given.action)) return null;
        function texts(v) {
            var out = [];
            for (var i = 0; isArray(v) && i < v.length; i++) if (typeof v[i] == 'string') out.push(v[i]);
            return out;
        }
        var params = {};
        var p = given.params && typeof given.params == 'object' && !isArray(given.params) ? given.params : {};
        for (var k in p) {
            if (hasOwn(p, k) && k != '__proto__' && (typeof p[k] == 'string' || typeof p[k] == 'number' || typeof p[k] == 'boolean'))
                params[k] = p[k];
        }
        return {
            active: given.active === true,
            name: given.name === undefined || given.name === null ? '' : String(given.name),
            action: given.action,
            params: params,
            criticality: String(given.criticality === undefined ? '' : given.criticality).replace(/[^1-4]/g, ''),
            categories: texts(given.categories),
            views: texts(given.views)
        };
    }

    function store(id, def) {
        def.actionID = id;
        mainCfg.set(['actionList', id], def);
        mainCfg.save();
    }

    // A view the caller can see: all views, a shared one or one of the
    // caller's own.
    function viewExists(call, viewID) {
        if (viewID === 'views') return true;
        var user = ViewManager.getUserRecord(call.userID);
        return hasOwn(ViewManager.viewList, viewID) || !!(user && user.viewList && hasOwn(user.viewList, viewID));
    }

    function viewName(viewID) {
        if (viewID === 'views') return L('/View/AllViews');
        var view = hasOwn(ViewManager.viewList, viewID) ? ViewManager.viewList[viewID] : undefined;
        return L(view && view.name ? view.name : viewID);
    }

    function categoryLabel(key) {
        return hasOwn(EventManager.categories, key) ? L(EventManager.categories[key].label) : key;
    }

    var actions = {
        loadActionData: function () {
            var views = [];
            for (var id in ViewManager.viewList) {
                if (hasOwn(ViewManager.viewList, id) && id !== 'views') views.push([id, viewName(id)]);
            }
            views.push(['views', L('/View/AllViews')]);
            var cats = {};
            for (var key in EventManager.categories) {
                if (hasOwn(EventManager.categories, key)) setOwn(cats, key, { id: key, label: categoryLabel(key) });
            }
            return { viewList: views, eventCat: cats };
        },

        loadActionList: function (call) {
            var list = actionList(), out = [], repaired = false;
            for (var id in list) {
                var def = list[id];
                if (!hasOwn(list, id) || !def || typeof def != 'object') continue;
                var views = isArray(def.views) ? def.views : [];
                var first = views.length ? String(views[0]) : '';
                if (!viewExists(call, first)) {
                    WebService.audit('loadActionList', '/Log/Action/Settings',
                                     S("View with ID '{0}' doesn't exist so action with ID '{1}' ", first, id) +
                                     'has been desactivated and its view criteria has been reseted', 2);
                    def.active = false;
                    def.views = ['nodeList'];
                    mainCfg.set(['actionList', id], def);
                    repaired = true;
                    first = 'nodeList';
                    if (!viewExists(call, first)) {
                        trace('action_srv', "Unable to load action on view '{0}'", first);
                        continue;
                    }
                }
                out.push([id, {
                    active: def.active === true,
                    name: L(def.name),
                    criticality: def.criticality,
                    categories: (isArray(def.categories) ? def.categories : []).map(categoryLabel),
                    views: viewName(first),
                    type: def.action,
                    typeAction: hasOwn(kTypeLabels, def.action) ? L(kTypeLabels[def.action]) : def.action,
                    params: shownParams(def.params)
                }]);
            }
            if (repaired) mainCfg.save();
            return out;
        },

        loadActionCfg: function (call) {
            var def = definition(text(call, 'actionID'));
            if (!def) return null;
            var out = copy(def);
            out.name = L(def.name);
            out.params = shownParams(def.params);
            if (def.action == 'sendEmail') {
                if (out.params.subject !== undefined) out.params.subject = L(out.params.subject);
                if (out.params.message !== undefined) out.params.message = L(out.params.message);
            }
            return out;
        },

        addAction: function (call) {
            var def = cleanDefinition(WebService.object(call.header, 'descriptor'));
            if (!def) return null;
            if (def.params.password !== undefined) def.params.password = encodePassword(def.params.password);
            var id = newID();
            store(id, def);
            WebService.audit('addAction', '/Log/Action/Settings', S("'{0}' added a '{1}' action with ID '{2}'",
                             call.userID, L(kTypeLabels[def.action]), id));
            return true;
        },

        copyAction: function (call) {
            var sourceID = text(call, 'sourceID'), source = definition(sourceID);
            if (!source) return null;
            var def = copy(source), id = newID();
            def.name = text(call, 'nameCopy');
            store(id, def);
            WebService.audit('copyAction', '/Log/Action/Settings', S("'{0}' created action with ID '{1}'from action with ID '{2}'",
                             call.userID, id, sourceID));
            return true;
        },

        editAction: function (call) {
            var given = WebService.object(call.header, 'descriptor');
            var id = given && (typeof given.actionID == 'string' || typeof given.actionID == 'number') ? String(given.actionID) : '';
            var old = definition(id), def = cleanDefinition(given);
            if (!old || !def) return null;
            var password = def.params.password;
            if (def.action == 'sendEmail' && old.action == 'sendEmail' && (password === undefined || WebService.isMasked(password)))
                def.params.password = old.params ? old.params.password : undefined;
            else if (password !== undefined)
                def.params.password = encodePassword(password);
            if (def.params.password === undefined) delete def.params.password;
            store(id, def);
            if (!def.active) EventManager.cancelDelayedAction(id);
            WebService.audit('editAction', '/Log/Action/Settings', S("'{0}' edited action '{1}' ", call.userID, L(def.name)));
            return true;
        },

        removeAction: function (call) {
            var id = text(call, 'actionID');
            if (definition(id)) {
                mainCfg.set(['actionList', id], null);
                mainCfg.save();
                EventManager.cancelDelayedAction(id);
                WebService.audit('removeAction', '/Log/Action/Settings', S("'{0}' removed action with ID '{1}'", call.userID, id));
            }
            return true;
        },

        // Runs on a pool thread: a mail server or a command that takes its
        // time never holds the web server's accept thread.
        testAction: function (call) {
            var id = text(call, 'actionID'), def = definition(id);
            if (!def || !hasOwn(EventManager.executors, def.action)) return null;
            var test = copy(def);
            test.params = copy(def.params || {});
            var message = S(L('/Event/ActionTest/Message'), L(def.name), L10N.format(now(), '{shortDate} {isoTime}'));
            if (test.params.message !== undefined) {
                test.params.message = message;
            } else if (test.params.command !== undefined) {
                test.params.command = String(test.params.command).replace(/\{\w+\}/g, L('/Event/ActionTest/CommandReplace'));
            } else {
                test.params.message = message;
            }
            test.params.level = 1;
            test.test = true;
            WebService.audit('testAction', '/Log/Action/Test', S("'{0}' tried action with ID '{1}'", call.userID, id));
            return ThreadPool.run(function (a) { EventManager[a.action](a); }, test) ? true : false;
        }
    };

    var show = [kModule, 'show'], create = [kModule, 'create'], test = [kModule, 'test'];
    return WebService.serve(header, {
        rights: { loadActionData: show, loadActionList: show, loadActionCfg: show, addAction: create,
                  copyAction: create, editAction: create, removeAction: create, testAction: test },
        actions: actions
    });
}
