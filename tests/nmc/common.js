// Shared by the network card tests and bench: the agent's libraries and the
// node manager in this process, the card simulator on 127.0.0.2 (inside the
// namespace the shell wrapper made) and its control connection.
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/core/socket.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'managers/log_manager.js');
include(Scripts + 'libs/http_client.js');
include(Scripts + 'drivers/nmc.js');
nmc.initDriver();

var CARD = '127.0.0.2';
var CARD_LOGIN = 'admin';
var CARD_PASSWORD = 'c&rd<pw>';
var dir = scratchDir('nmc');
DB.file = dir + '/kestun.db';
DB.init();
NodeManager.defaults.pollingRate = 1000;

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 5) System.sleep(5);
    return cond();
}
// Scheduler passes until cond holds: node tasks (the alarm reader, a
// summary after an alarm) run on pool threads.
function passes(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) {
        NodeManager.runTasks(new Date().getTime());
        System.sleep(20);
    }
    return cond();
}
function readText(path) {
    var f = new File(path, 'rb');
    try { return f.read(); } finally { f.close(); }
}

// The card, started once for the whole run.
Socket.createSSLCertificate({ keyFile: dir + '/key.pem', outputFile: dir + '/cert.pem', CN: CARD });
System.exec(['/usr/bin/python3', envp.KESTUN_TESTS + '/peers/nmc_card.py', '--addr', CARD, '--dir', dir,
             '--cert', dir + '/cert.pem', '--key', dir + '/key.pem', '--password', CARD_PASSWORD,
             '--lifetime', '600'], '.', false);
check(waitFor(function () { return !!File.status(dir + '/ports.json'); }, 15000), 'card simulator started');
var cardPorts = JSON.parse(readText(dir + '/ports.json'));
var cardControl = new Socket('tcp');
cardControl.setTimeout(10);
cardControl.connect('127.0.0.1', cardPorts.control);
var cardBuffer = '';

// One control command, its answer.
function card(command) {
    cardControl.send(JSON.stringify(command) + '\n');
    while (cardBuffer.indexOf('\n') < 0) {
        var chunk = cardControl.recv(65536);
        if (!chunk) fail('card control connection closed');
        cardBuffer += chunk;
    }
    var at = cardBuffer.indexOf('\n'), line = cardBuffer.substr(0, at);
    cardBuffer = cardBuffer.substr(at + 1);
    var answer = JSON.parse(line);
    if (answer.error) fail('card: ' + answer.error);
    return answer;
}

// A card node whose init ran, as the shutdown manager's power source (so
// its summaries are signed) unless told otherwise; steps are called by the
// test, not by the scheduler.
function cardNode(provider, nodeID) {
    var node = NodeManager.createNode(nodeID || CARD, 'nmc', { 'System.Login': CARD_LOGIN, 'System.Password': CARD_PASSWORD });
    nmc.init(node);
    node.taskList.length = 0;
    // Managed from the start, as the node manager makes every device node.
    NodeManager.addTags(node, 'System.Tag', 'MNG');
    if (provider !== false)
        nmc.setShutdownConfig(node, { clientCount: 1, clientList: ['agent'], shutdownDuration: 150, shutdownTimer: -1,
                                      loadSegment: 1, shutoffControl: 0 });
    return node;
}

// Product information read, then subscribed over TCP with its reader running.
function subscribed(node) {
    if (node.state.reset) check(nmc.getProductInfo(node), 'product information read: ' + JSON.stringify(node.data.lastError));
    if (node.state.subscribe != 2) nmc.subscribe(node);
    check(passes(function () { return node.state.subscribe == 2 && !!node.alarmConnection; }, 5000),
          'subscribed: ' + JSON.stringify(node.data.lastError));
    return node;
}
