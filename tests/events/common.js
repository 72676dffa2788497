// Shared set-up of the event tests: the agent's libraries and managers, a
// scratch folder with its own settings and database, and scheduler passes.
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
var scratch = scratchDir('events');
mainCfg = new Settings(scratch + '/config.js', 'scripts/configs/default_cfg.js');
mainCfg.set('localization', { language: 'en', country: '' });
include('scripts/libs/labels.js');
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/core/socket.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'libs/smtp_client.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'managers/event_manager.js');
include(Scripts + 'managers/log_manager.js');
EventManager.categoriesFile = Scripts + 'configs/events_cfg.js';
EventManager.userScriptFile = Scripts + 'configs/user_script_cfg.js';
include(EventManager.userScriptFile);
UserScriptTask.folder = scratch + '/scripts';
File.createDir(UserScriptTask.folder);

DB.file = scratch + '/kestun.db';
DB.init();

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 10) System.sleep(10);
    return cond();
}

// Scheduler passes over the node manager's task lists until cond holds.
function passes(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) {
        NodeManager.runTasks(new Date().getTime());
        System.sleep(20);
    }
    return cond();
}

// A node known by name only, as the event texts need it.
function addNode(nodeID, name) {
    setOwn(NodeManager.nodeList, nodeID, { nodeID: nodeID, nodeClass: 'none', data: {}, event: {},
                                           status: { 'System.Name': name } });
}

function setActions(list) {
    mainCfg.set('actionList', undefined);
    mainCfg.set('actionList', list);
}

function action(id, type, fields) {
    var def = { actionID: id, active: true, name: 'Action ' + id, action: type, params: {},
                criticality: '1234', categories: ['#all'], views: ['views'] };
    for (var k in fields) def[k] = fields[k];
    return def;
}

function event(nodeID, object, value, level) {
    return { date: new Date().getTime(), nodeID: nodeID, object: object, value: value, type: 0, level: level };
}

function readText(path) {
    var text = File.get(path);
    return text ? String(text) : '';
}

// A file that records each argument it is run with, one "[arg]" per line.
function recorder(dir) {
    var script = dir + '/record.sh', out = dir + '/record.out';
    File.put(script, '#!/bin/sh\nfor a in "$@"; do printf "[%s]\\n" "$a"; done >> "' + out + '"\n');
    System.exec(['/bin/chmod', '755', script], '.', true);
    return { script: script, out: out };
}
