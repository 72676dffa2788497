// Settings, as the rights allow: the shutdown (power source, durations,
// type, script), the actions (mail, command, notification) with a test,
// the users and their profiles, and the system (contact, location,
// language). A part the user may only see is shown as text, without any
// input; a part the user may not see is not offered at all.
App.pages.settings = (function () {
    // Parts: route, label key, module whose "show" offers it, right that edits.
    var kParts = [
        ['shutdown', '/Modules/Shutdown', 'Shutdown', 'edit'],
        ['actions', '/Modules/ActionSettings', 'ActionSettings', 'create'],
        ['users', '/Modules/UserList', 'UserList', 'create'],
        ['system', '/Modules/SystemSettings', 'SystemSettings', 'edit']
    ];
    var kShutdownTypes = ['hibernate', 'shutdown', 'shutoff', 'script'];
    var kActionTypes = [['sendEmail', '/ActionSettings/Email'], ['execScript', '/ActionSettings/Command'],
                        ['sendNotification', '/ActionSettings/Notification']];
    var container = null, part = '';

    function input(id, value, type) {
        return Dom.el('input', { id: id, type: type || 'text', value: value === undefined || value === null ? '' : String(value) });
    }

    function val(id) { return Dom.byId(id).value; }

    function saved(err, ok) {
        Dom.toast(!err && ok ? T('/Web/Settings/Saved') : T('/Web/Settings/Failed'), !err && ok ? 1 : 3);
    }

    // A read-only line: label and value.
    function line(label, value) {
        return Dom.el('div.ro', Dom.el('span.label', label), Dom.el('span.value', value === undefined || value === null || value === '' ? '\u2014' : String(value)));
    }

    function section(title, body) {
        return Dom.el('section.card.settings', Dom.el('h3', title), body);
    }

    // ---- shutdown ----

    function shutdown(box) {
        var edit = App.can('Shutdown', 'edit');
        var pending = 2, data, cfg;
        function got() {
            if (--pending || !container) return;
            var pc = {}, sd = {};
            (cfg || []).forEach(function (p) { if (p[0] == 'powerSourceCfg') pc = p[1]; if (p[0] == 'shutdownSettings') sd = p[1]; });
            var sources = [['', L('/ShutdownSettings/PowerSource/None')]].concat(((data && data.shutdownSources) || []).map(function (s) { return [s[0], s[1]]; }));
            var typeName = function (t) { return T('/Web/Shutdown/Type/' + t); };
            if (!edit) {
                return Dom.fill(box, section(L('/Modules/Shutdown'), [
                    line(L('/View/PowerSource'), pc.powerSource ? pc.powerSourceName : L('/ShutdownSettings/PowerSource/None')),
                    line(T('/Web/Shutdown/Duration'), Text.short('UPS.PowerSummary.RunTimeToEmpty', sd.shutdownDuration)),
                    line(T('/Web/Shutdown/Timer'), Number(sd.shutdownTimer) < 0 ? T('/Web/Shutdown/TimerOff') : Text.short('UPS.PowerSummary.RunTimeToEmpty', sd.shutdownTimer)),
                    line(T('/Web/Shutdown/TypeLabel'), typeName(sd.shutdownType))]));
            }
            var type = Dom.select('sd-type', kShutdownTypes.map(function (t) { return [t, typeName(t)]; }), sd.shutdownType);
            var script = Dom.field(T('/Web/Shutdown/Script'), input('sd-script', sd.shutdownScript));
            var showScript = function () { script.hidden = type.value != 'script'; };
            type.onchange = showScript;
            showScript();
            var form = Dom.el('form#shutdown-form', { onsubmit: function (e) {
                e.preventDefault();
                var d = { powerSource: val('sd-source'), shutdownDuration: Number(val('sd-duration')),
                          shutdownTimer: Dom.byId('sd-timer-on').checked ? Number(val('sd-timer')) : -1,
                          shutdownType: type.value, shutdownScript: val('sd-script') };
                if (Dom.byId('sd-segment')) d.loadSegment = Number(val('sd-segment'));
                if (!(d.shutdownDuration >= 0)) return Dom.toast(T('/Web/Settings/Invalid'), 3);
                Api.call('shutdown_srv.js', 'saveShutdownSettings', { descriptor: d }, function (err, ok) {
                    saved(err, ok);
                    Live.reload();
                });
            } },
                Dom.field(L('/View/PowerSource'), Dom.select('sd-source', sources, pc.powerSource)),
                pc.loadSegmentEditable !== false ? Dom.field(T('/Web/Shutdown/Segment'), input('sd-segment', pc.loadSegment, 'number')) : null,
                Dom.field(T('/Web/Shutdown/Duration'), input('sd-duration', sd.shutdownDuration, 'number'), T('/Web/Shutdown/DurationHint')),
                Dom.el('label.check', Dom.el('input', { type: 'checkbox', id: 'sd-timer-on', checked: Number(sd.shutdownTimer) >= 0 }), T('/Web/Shutdown/TimerOn')),
                Dom.field(T('/Web/Shutdown/Timer'), input('sd-timer', Number(sd.shutdownTimer) >= 0 ? sd.shutdownTimer : 300, 'number')),
                Dom.field(T('/Web/Shutdown/TypeLabel'), type), script,
                Dom.el('div.form-actions', Dom.el('button#sd-save', { type: 'submit' }, T('/Web/Settings/Save'))));
            Dom.fill(box, section(L('/Modules/Shutdown'), form));
        }
        Api.call('shutdown_srv.js', 'loadShutdownData', {}, function (err, v) { data = v; got(); });
        Api.call('shutdown_srv.js', 'loadShutdownConfig', {}, function (err, v) { cfg = v; got(); });
    }

    // ---- actions ----

    function actionForm(box, def) {
        def = def || { action: 'sendEmail', active: true, params: {}, criticality: '234', categories: ['#alarmEvents'], views: ['views'] };
        var type = Dom.select('ac-type', kActionTypes.map(function (t) { return [t[0], L(t[1])]; }), def.action);
        var p = def.params || {};
        var mail = Dom.el('div#ac-mail',
            Dom.field(T('/Web/Actions/Server'), input('ac-server', p.server)),
            Dom.field(L('/Misc/Login'), input('ac-login', p.login)),
            Dom.field(T('/Web/Login/Password'), input('ac-password', p.password, 'password')),
            Dom.field(T('/Web/Actions/Sender'), input('ac-sender', p.sender)),
            Dom.field(T('/Web/Actions/Recipients'), input('ac-recipients', p.recipients)),
            Dom.field(T('/Web/Actions/Subject'), input('ac-subject', p.subject)),
            Dom.field(L('/Misc/Message'), input('ac-message', p.message)));
        var cmd = Dom.el('div#ac-cmd', Dom.field(L('/ActionSettings/Command'), input('ac-command', p.command), T('/Web/Actions/CommandHint')));
        function showType() { mail.hidden = type.value != 'sendEmail'; cmd.hidden = type.value != 'execScript'; }
        type.onchange = showType;
        showType();
        var levels = [1, 2, 3, 4].map(function (l) {
            return Dom.el('label.check', Dom.el('input', { type: 'checkbox', className: 'ac-level', value: String(l),
                checked: String(def.criticality || '').indexOf(String(l)) >= 0 }), Text.levelName(l));
        });
        return Dom.el('form#action-form.card.settings', { onsubmit: function (e) {
            e.preventDefault();
            var params = {};
            if (type.value == 'sendEmail') ['server', 'login', 'password', 'sender', 'recipients', 'subject', 'message'].forEach(function (k) { params[k] = val('ac-' + k); });
            if (type.value == 'execScript') params.command = val('ac-command');
            var crit = Array.prototype.slice.call(box.querySelectorAll('.ac-level')).filter(function (c) { return c.checked; }).map(function (c) { return c.value; }).join('');
            var d = { name: val('ac-name'), action: type.value, active: Dom.byId('ac-active').checked, params: params,
                      criticality: crit, categories: def.categories || [], views: def.views || ['views'] };
            if (def.actionID !== undefined) d.actionID = def.actionID;
            Api.call('action_srv.js', def.actionID !== undefined ? 'editAction' : 'addAction', { descriptor: d }, function (err, ok) {
                saved(err, ok);
                actions(box);
            });
        } },
            Dom.el('h3', def.actionID !== undefined ? T('/Web/Actions/Edit') : T('/Web/Actions/Add')),
            Dom.field(L('/View/Name'), input('ac-name', def.name)),
            Dom.field(L('/Misc/Type'), type),
            Dom.el('label.check', Dom.el('input', { type: 'checkbox', id: 'ac-active', checked: def.active === true }), T('/Web/Actions/Active')),
            Dom.el('fieldset', Dom.el('legend', T('/Web/Actions/Levels')), levels),
            mail, cmd,
            Dom.el('div.form-actions', Dom.el('button', { type: 'submit' }, T('/Web/Settings/Save')),
                   Dom.el('button', { type: 'button', onclick: function () { actions(box); } }, T('/Web/Settings/Cancel'))));
    }

    function actions(box) {
        var edit = App.can('ActionSettings', 'create'), test = App.can('ActionSettings', 'test');
        Api.call('action_srv.js', 'loadActionList', {}, function (err, list) {
            if (!container) return;
            list = !err && list ? list : [];
            var rows = list.map(function (a) {
                var id = a[0], d = a[1], buttons = [];
                if (test) buttons.push(Dom.el('button', { type: 'button', onclick: function () {
                    Api.call('action_srv.js', 'testAction', { actionID: id }, function (e2) { Dom.toast(e2 ? T('/Web/Settings/Failed') : T('/Web/Actions/Tested', d.name), e2 ? 3 : 1); });
                } }, T('/Web/Actions/Test')));
                if (edit) {
                    buttons.push(Dom.el('button', { type: 'button', onclick: function () {
                        Api.call('action_srv.js', 'loadActionCfg', { actionID: id }, function (e2, def) {
                            if (!e2 && def) { def.actionID = id; Dom.fill(box, actionForm(box, def)); }
                        });
                    } }, T('/Web/Actions/Edit')));
                    buttons.push(Dom.el('button.danger', { type: 'button', onclick: function () {
                        if (confirm(T('/Web/Settings/RemoveConfirm', d.name)))
                            Api.call('action_srv.js', 'removeAction', { actionID: id }, function () { actions(box); });
                    } }, T('/Web/Settings/Remove')));
                }
                return Dom.el('tr', Dom.el('td', d.name), Dom.el('td', d.typeAction),
                              Dom.el('td', d.active ? T('/Web/Actions/On') : T('/Web/Actions/Off')),
                              Dom.el('td', String(d.criticality || '').split('').map(Text.levelName).join(', ')),
                              buttons.length ? Dom.el('td.buttons', buttons) : null);
            });
            var head = Dom.el('tr', Dom.el('th', L('/View/Name')), Dom.el('th', L('/Misc/Type')), Dom.el('th', T('/Web/Actions/Active')),
                              Dom.el('th', T('/Web/Actions/Levels')), edit || test ? Dom.el('th', '') : null);
            Dom.fill(box, section(L('/Modules/ActionSettings'), [
                Dom.el('div.table-wrap', Dom.el('table.list#action-list', Dom.el('thead', head), Dom.el('tbody', rows))),
                edit ? Dom.el('div.form-actions', Dom.el('button#action-add', { type: 'button', onclick: function () { Dom.fill(box, actionForm(box)); } }, T('/Web/Actions/Add'))) : null]));
        });
    }

    // ---- users ----

    function users(box) {
        var edit = App.can('UserList', 'create'), me = App.user().login;
        var profiles = [['admin', T('/Web/Users/admin')], ['user', T('/Web/Users/user')]];
        Api.call('user_srv.js', 'loadUserList', {}, function (err, list) {
            if (!container) return;
            list = !err && list ? list : [];
            var rows = list.map(function (u) {
                var login = u[0], rec = u[1];
                var prof = Dom.select('', profiles, rec.profile), pw = Dom.el('input', { type: 'password', placeholder: T('/Web/Users/Unchanged'), autocomplete: 'new-password' });
                if (!edit) return Dom.el('tr', Dom.el('td', login), Dom.el('td', T('/Web/Users/' + rec.profile)));
                return Dom.el('tr', { dataset: { user: login } }, Dom.el('td', login), Dom.el('td', prof), Dom.el('td', pw),
                    Dom.el('td.buttons',
                        Dom.el('button', { type: 'button', onclick: function () {
                            Api.call('user_srv.js', 'editUser', { login: login, password: pw.value, profile: prof.value }, function (e2, ok) { saved(e2, ok); users(box); });
                        } }, T('/Web/Settings/Save')),
                        login === me ? null : Dom.el('button.danger', { type: 'button', onclick: function () {
                            if (confirm(T('/Web/Settings/RemoveConfirm', login)))
                                Api.call('user_srv.js', 'removeUser', { login: login }, function (e2, ok) { saved(e2, ok); users(box); });
                        } }, T('/Web/Settings/Remove'))));
            });
            var add = edit ? Dom.el('form#user-add.inline', { onsubmit: function (e) {
                e.preventDefault();
                Api.call('user_srv.js', 'addUser', { login: val('nu-login'), password: val('nu-password'), profile: val('nu-profile') }, function (e2, ok) { saved(e2, ok); users(box); });
            } }, Dom.field(L('/Misc/Login'), input('nu-login')), Dom.field(T('/Web/Login/Password'), input('nu-password', '', 'password')),
                 Dom.field(T('/Web/Users/Profile'), Dom.select('nu-profile', profiles, 'user')),
                 Dom.el('div.form-actions', Dom.el('button', { type: 'submit' }, T('/Web/Users/Add')))) : null;
            Dom.fill(box, section(L('/Modules/UserList'), [
                Dom.el('div.table-wrap', Dom.el('table.list#user-list', Dom.el('thead', Dom.el('tr', Dom.el('th', L('/Misc/Login')), Dom.el('th', T('/Web/Users/Profile')),
                    edit ? Dom.el('th', T('/Web/Login/Password')) : null, edit ? Dom.el('th', '') : null)), Dom.el('tbody', rows))),
                add ? Dom.el('h4', T('/Web/Users/Add')) : null, add]));
        });
    }

    // ---- system ----

    function system(box) {
        var edit = App.can('SystemSettings', 'edit'), pending = 2, data, cfg;
        function got() {
            if (--pending || !container) return;
            var info = {}, lang = {};
            (cfg || []).forEach(function (p) { if (p[0] == 'sysInfo') info = p[1]; if (p[0] == 'language') lang = p[1]; });
            var langs = [];
            var table = (data && data.language) || {};
            for (var code in table) if (Object.prototype.hasOwnProperty.call(table, code)) langs.push([code, table[code].label]);
            if (!edit) {
                return Dom.fill(box, section(L('/Modules/SystemSettings'), [
                    line(T('/Web/System/OS'), info.systemOS), line(T('/Web/System/Contact'), info.contact),
                    line(T('/Web/System/Location'), info.location), line(T('/Web/System/Language'), lang.language)]));
            }
            Dom.fill(box,
                section(L('/Modules/SystemSettings'), Dom.el('form#system-form', { onsubmit: function (e) {
                    e.preventDefault();
                    Api.call('system_srv.js', 'saveSystemSettings', { contact: val('sys-contact'), location: val('sys-location') }, saved);
                } }, line(T('/Web/System/OS'), info.systemOS),
                    Dom.field(T('/Web/System/Contact'), input('sys-contact', info.contact)),
                    Dom.field(T('/Web/System/Location'), input('sys-location', info.location)),
                    Dom.el('div.form-actions', Dom.el('button', { type: 'submit' }, T('/Web/Settings/Save'))))),
                section(T('/Web/System/Language'), Dom.el('form#language-form', { onsubmit: function (e) {
                    e.preventDefault();
                    Api.call('system_srv.js', 'saveLanguageSettings', { language: val('sys-language') }, function (err, ok) {
                        saved(err, ok);
                        // The labels are the page's: a new language needs them anew.
                        if (!err && ok) setTimeout(function () { location.reload(); }, 600);
                    });
                } }, Dom.field(T('/Web/System/Language'), Dom.select('sys-language', langs, lang.language)),
                    Dom.el('div.form-actions', Dom.el('button', { type: 'submit' }, T('/Web/Settings/Save'))))));
        }
        Api.call('system_srv.js', 'loadSystemData', {}, function (err, v) { data = v; got(); });
        Api.call('system_srv.js', 'loadSystemConfig', {}, function (err, v) { cfg = v; got(); });
    }

    var kBuilders = { shutdown: shutdown, actions: actions, users: users, system: system };

    return {
        show: function (c, args) {
            container = c;
            var parts = kParts.filter(function (p) { return App.can(p[2], 'show'); });
            if (!parts.length) return Dom.fill(c, Dom.el('p.empty', T('/Web/Settings/Nothing')));
            part = parts[0][0];
            for (var i = 0; i < parts.length; i++) if (parts[i][0] == args[0]) part = args[0];
            var box = Dom.el('div#settings-part', Dom.el('p.loading', T('/Web/Loading')));
            Dom.fill(c, Dom.el('div.tabs', { role: 'tablist' }, parts.map(function (p) {
                return Dom.el('a', { href: '#/settings/' + p[0], id: 'part-' + p[0], role: 'tab',
                                     className: p[0] == part ? 'tab active' : 'tab' }, L(p[1]));
            })), box);
            kBuilders[part](box);
        },
        hide: function () { container = null; }
    };
})();
