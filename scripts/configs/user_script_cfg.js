// User scripts: the files "configs/scripts/*.js" a user drops beside the
// agent to react to events or to run periodically. Each file is one object
// (by convention `UserScript = {...}`), evaluated with every global of the
// agent hidden except UserFunctions and UserData; the members it lacks take
// the defaults below. Only an enabled script runs anything.
//
// A script file's life: loaded (init) --enabled--> onStart, then its action
// as a periodic task (interval > 0) and on every event of level 1 or more
// (onEvent) --agent stops--> onStop (NodeManager.stop).

include('scripts/libs/user_functions.js');

var UserData;
if (!UserData) UserData = {};

var UserScriptTask = {
    name: 'UserScript',
    enabled: false,
    onEvent: false,
    delay: 0,
    interval: 0,
    folder: 'configs/scripts',
    taskList: [],
    stopList: [],

    // The script's object with the defaults of its missing members.
    complete: function (script) {
        var kDefaults = ['name', 'enabled', 'onEvent', 'delay', 'interval'];
        if (!script || typeof script != 'object') throw new Error('not a script object');
        for (var i = 0; i < kDefaults.length; i++)
            if (!hasOwn(script, kDefaults[i])) script[kDefaults[i]] = UserScriptTask[kDefaults[i]];
        return script;
    },

    start: function (script) {
        if (typeof script.onStart == 'function') script.onStart();
        if (typeof script.action == 'function') {
            script.taskList = UserScriptTask.taskList;
            if (script.interval > 0) {
                TaskManager.addTask({ name: String(script.name), scope: script, delay: Number(script.delay) || 0,
                                      interval: Number(script.interval), action: script.action });
            }
            if (script.onEvent === true) EventManager.userScripts.push(script);
        }
        if (typeof script.onStop == 'function') UserScriptTask.stopList.push(script.onStop);
    },

    init: function () {
        EventManager.userScripts = [];
        UserScriptTask.taskList.length = 0;
        UserScriptTask.stopList = [];
        var entries = File.openDir(UserScriptTask.folder + '/*.js');
        entries.sort(function (a, b) { return a.name < b.name ? -1 : a.name > b.name ? 1 : 0; });
        for (var i = 0; i < entries.length; i++) {
            if (entries[i].type != 'file') continue;
            var path = UserScriptTask.folder + '/' + entries[i].name;
            try {
                var script = UserScriptTask.complete(loadUserFile(path, ['UserFunctions', 'UserData']));
                if (script.enabled === true) UserScriptTask.start(script);
                trace('UserScript', "User script '{0}' loaded from '{1}' ({2})", script.name, path,
                      script.enabled === true ? 'enabled' : 'disabled');
            } catch (e) {
                trace('UserScript', 'Could not init user script: {0}', e);
                // The files after a failing one wait for the next start.
                return;
            }
        }
    }
};
