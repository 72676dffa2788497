// The node manager without a device: event rules, conversion, status
// levels, communication state, tags, node creation and deletion, power
// links and many threads on one node, with the stub driver beside this file
// and a real database file.
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'managers/log_manager.js');
include(envp.KESTUN_TESTS + '/nodes/stub_driver.js');

var dir = scratchDir('nodes');
DB.file = dir + '/kestun.db';
DB.init();

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 10) System.sleep(10);
    return cond();
}
// Scheduler passes until cond holds.
function passes(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) {
        NodeManager.runTasks(new Date().getTime());
        System.sleep(20);
    }
    return cond();
}
function rows(sql) {
    return DB.query(sql) || [];
}
function storedStatus(nodeID, object) {
    var r = rows(DB.format("SELECT value FROM status WHERE nodeID='{0}' AND object='{1}';", nodeID, object));
    return r.length ? r[0].value : undefined;
}

var serial = 0;
// A new managed stub node with its init run.
function freshNode(nodeClass) {
    var node = NodeManager.createNode('N' + (serial++), nodeClass || 'stub');
    node.driver.init(node);
    node.taskList.length = 0;
    // Its first step answered.
    NodeManager.checkCommunicationState(node);
    return node;
}

// Sets a value; answers what rule fired ({value, level}), null when none
// did, and how many entries the last-events list got for the object.
function setAndSee(node, object, value) {
    var before = node.event[object], mark = NodeManager.eventList.length;
    NodeManager.set(node, object, value);
    var entries = 0;
    for (var i = mark; i < NodeManager.eventList.length; i++)
        if (NodeManager.eventList[i].object === object && NodeManager.eventList[i].nodeID === node.nodeID) entries++;
    var after = node.event[object];
    var fired = after && after !== before && after.date ? { value: after.value, level: after.level } : null;
    return { fired: fired, entries: entries };
}

test('event rules: each operator, var bounds, level functions, first rule wins', function () {
    // [object, value, fired level or null, fired value, System.Status after]
    var cases = [
        ['A', 1, null, 0, 1],                // first value, no alarm
        ['A', 0, 2, 0, 2],                   // eq: the alarm
        ['A', 1, 1, 1, 1],                   // eq: its end, level 1
        ['M', 1, null, 0, 1],                // match of level 1 needs an earlier event
        ['M3', 1, 3, 1, 3],                  // match above level 1 fires at once
        ['M3', 0, null, 0, 3],
        ['G', 40, null, 0, 3],
        ['G', 60, 2, 60, 3],                 // gt
        ['L', 20, null, 0, 3],
        ['L', 5, 3, 5, 3],                   // lt
        ['V', 50, 0, 50, 3],                 // var: first value logs
        ['V', 53, null, 0, 3],               // inside the dead band
        ['V', 55, 0, 55, 3],                 // drifted by val
        ['V', 2, 0, 2, 3],
        ['V', 0, 0, 0, 3],                   // at the lower bound: logs the bound
        ['V', 98, 0, 98, 3],
        ['V', 101, 0, 100, 3],               // past the upper bound: logs the bound
        ['W', 20, 3, 20, 3],                 // first rule wins
        ['W', 5, 2, 5, 3]                    // the first says nothing, the second fires
    ];
    var node = freshNode();
    for (var i = 0; i < cases.length; i++) {
        var c = cases[i], what = c[0] + '=' + c[1];
        var seen = setAndSee(node, c[0], c[1]);
        eq(seen.fired ? seen.fired.level : null, c[2], what + ' level');
        if (c[2] !== null) eq(seen.fired.value, c[3], what + ' value');
        eq(seen.entries, 1, what + ' one last-events entry');
        eq(node.status['System.Status'], c[4], what + ' System.Status');
    }
    var fn = freshNode();
    eq(setAndSee(fn, 'F', 1).fired.level, 2, 'level function, small node');
    fn.data.big = true;
    setAndSee(fn, 'F', 0);
    eq(setAndSee(fn, 'F', 1).fired.level, 3, 'level function, big node');
});

test('the same value twice gives no event, no entry and no write', function () {
    var node = freshNode();
    NodeManager.set(node, 'A', 0);
    var cache = DB.cache.length, seen = setAndSee(node, 'A', 0);
    eq(seen.entries, 0);
    eq(DB.cache.length, cache, 'nothing queued');
    eq(setAndSee(node, 'A', '0').entries, 0, 'the text "0" is the same value');
    eq(setAndSee(node, 'Text', '').entries, 1);
    eq(setAndSee(node, 'Text', 0).entries, 1, 'but 0 is not the empty text');
});

test('conversion: numbers from text, credentials and identities kept as text', function () {
    var node = freshNode();
    var cases = [
        ['Reading', ' 42 ', 42], ['Reading', '00123', 123], ['Reading', '0x1A', 26], ['Reading', '-1.5e2', -150],
        ['Reading', '12 V', '12 V'], ['Reading', '\t7\n', 7],
        ['System.Password', '0123', '0123'], ['System.AccessPassword', ' 0x1A', ' 0x1A'],
        ['System.Login', '0123', '0123'], ['System.Network.SNMP.CommunityName', '0x1A', '0x1A'],
        ['System.Name', '0123', '0123'], ['System.SerialNumber', '00123', '00123'],
        ['UPS.PowerSummary.iSerialNumber', ' 0x1A ', '0x1A']
    ];
    for (var i = 0; i < cases.length; i++) {
        NodeManager.set(node, cases[i][0], cases[i][1]);
        eq(node.status[cases[i][0]], cases[i][2], cases[i][0] + ' ' + JSON.stringify(cases[i][1]));
    }
    var before = JSON.stringify(node.status);
    NodeManager.set(node, 'Reading', true);
    NodeManager.set(node, 'Reading', null);
    NodeManager.set(node, 'Reading', { n: 1 });
    NodeManager.set(node, 'Reading', undefined);
    NodeManager.set(node, '__proto__', 1);
    NodeManager.set('no such node', 'Reading', 1);
    eq(JSON.stringify(node.status), before, 'other value types change nothing');
});

test('adapters rename in a chain or swallow the value', function () {
    var node = freshNode();
    NodeManager.set(node, 'Raw.Load', 350);
    eq(node.status['System.PercentLoad'], 35);
    check(!hasOwn(node.status, 'Raw.Load') && !hasOwn(node.status, 'Scaled.Load'), 'only the last name is stored');
    NodeManager.set(node, 'Raw.Dropped', 1);
    check(!hasOwn(node.status, 'Raw.Dropped'));
});

test('secrets are masked in the last-events list and encoded in the store', function () {
    var node = freshNode();
    NodeManager.set(node, 'System.Password', '0123');
    NodeManager.set(node, 'System.Network.SNMP.CommunityName', 's3cret');
    var shown = NodeManager.getEventList(0).filter(function (e) { return e.nodeID === node.nodeID; });
    var text = JSON.stringify(shown);
    check(text.indexOf('0123') < 0 && text.indexOf('s3cret') < 0, 'no secret in ' + text);
    var stored = storedStatus(node.nodeID, 'System.Password');
    check(stored !== '0123' && stored.charCodeAt(0) == 1, 'stored encoded');
    eq(NodeManager.loadedValue('System.Password', stored), '0123', 'decoded as text');
});

test('an unmanaged node shows 5 and reports only the first value of a measure', function () {
    var node = freshNode();
    NodeManager.removeTags(node, 'System.Tag', 'MNG');
    NodeManager.removeTags(node, 'System.Tag', 'DEV');
    eq(NodeManager.setManagedState(node), false);
    eq(node.status['System.Status'], 5);
    var first = setAndSee(node, 'V', 50), later = setAndSee(node, 'V', 80);
    check(first.fired && later.fired, 'rules still run');
    var levels = NodeManager.getEventList(0).filter(function (e) { return e.nodeID === node.nodeID && e.object == 'V'; });
    eq(levels.length, 1, 'one entry: the first value');
    setAndSee(node, 'A', 0);
    eq(node.status['System.Status'], 5, 'alarms do not show');
});

test('communication is lost after more than the grace period and comes back at the next success', function () {
    var node = freshNode();
    var now = Math.floor(new Date().getTime() / 1000);
    node.state.getData = 1;
    node.data.comLostTimeStamp = now - 120;
    NodeManager.checkCommunicationState(node);
    check(!node.state.comLostAlarm, 'not lost at exactly 120 s');
    node.data.comLostTimeStamp = now - 121;
    NodeManager.checkCommunicationState(node);
    eq(node.status['System.CommunicationLost'], 1);
    eq(node.status['System.Status'], 4);
    eq(node.state.reset, true, 'reset to read the product again');
    node.state.getData = 2;
    NodeManager.checkCommunicationState(node);
    eq(node.status['System.CommunicationLost'], 0);
    eq(node.event['System.CommunicationLost'].level, 1, 'a level-1 event ends it');
    eq(node.status['System.Status'], 1);
    eq(node.data.comLostTimeStamp, -1, 'the failure clock restarts');
    node.state.comErrorLocal = true;
    NodeManager.checkCommunicationState(node);
    eq(node.status['System.PresentStatus.CommunicationError'], 1, 'error flags show at once');
});

test('tags keep their group order and a tag already there posts nothing', function () {
    eq(NodeManager.sortTags(['UPS', 'DEV', 'SDN'])[0], ['DEV', 'UPS', 'SDN']);
    eq(NodeManager.sortTags(['DEV', 'UPS', 'SDN'])[1], false);
    var node = freshNode();
    NodeManager.addTags(node, 'System.Tag', 'SDN,MNG');
    NodeManager.addTags(node, 'System.Tag', 'PWS');
    eq(node.status['System.Tag'], 'DEV,UPS,SDN,PWS,MNG');
    var mark = NodeManager.eventList.length;
    NodeManager.addTags(node, 'System.Tag', 'UPS');
    eq(NodeManager.eventList.length, mark, 'no nodeChange');
    check(NodeManager.hasTag(node.nodeID, 'System.Tag', ['XYZ', 'PWS']));
    eq(NodeManager.getTags(node, 'System.Tag', ['PWS', 'APP']), ['PWS']);
});

test('filters: Log.Status first accepts every node, others compare in order', function () {
    var node = freshNode();
    NodeManager.set(node, 'V', 50);
    check(NodeManager.filterNode([{ object: 'Log.Status' }, { object: 'V', op: '==', value: 1 }], node.nodeID));
    check(NodeManager.filterNode([{ object: 'V', op: '>=', value: 50 }, { object: 'nodeType', op: '==', value: 'ups' }], node.nodeID));
    check(!NodeManager.filterNode([{ object: 'nodeID', op: 'contains', value: 'zz' }], node.nodeID));
    check(!NodeManager.filterNode([], 'constructor'), 'no such node');
});

test('a node replaced by one of another class starts empty, keeps PWS and loses its old rows', function () {
    var node = freshNode();
    NodeManager.addTags(node, 'System.Tag', 'PWS');
    NodeManager.set(node, 'G', 60);
    DB.flush();
    var again = NodeManager.createNode(node.nodeID, 'stub2', { Extra: '7' });
    check(again !== node);
    eq(again.status['System.Tag'], 'PWS');
    eq(again.status.Extra, 7);
    check(!hasOwn(again.status, 'G'));
    eq(storedStatus(node.nodeID, 'G'), undefined, 'old row gone');
    eq(rows(DB.format("SELECT nodeClass FROM nodes WHERE nodeID='{0}';", node.nodeID))[0].nodeClass, 'stub2');
    check(passes(function () { return stub.closed.indexOf(node.nodeID) >= 0; }, 3000), 'old driver closed');
    eq(NodeManager.createNode(node.nodeID, 'stub2'), again, 'same class: the same record');
});

test('deleting nodes closes each after its running step and destroys its lock', function () {
    var a = freshNode(), b = freshNode(), c = freshNode('stub2'), order = [];
    // A step of a holds its lock for a while.
    NodeManager.addNodeTask({ node: a, name: 'slow', action: function () {
        order.push('step');
        System.sleep(300);
        order.push('step done');
    } });
    NodeManager.runTasks(new Date().getTime());
    check(waitFor(function () { return order.length > 0; }, 2000), 'step started');
    var locks = [a.lock, b.lock, c.lock];
    stub.closed = [];
    var close = stub.close;
    stub.close = function (node) { order.push('close ' + node.nodeID); close(node); };
    NodeManager.set(a, 'System.Name', 'named');
    eq(NodeManager.getByName('named'), a.nodeID);
    NodeManager.deleteNode([a.nodeID, b.nodeID, c.nodeID, 'missing']);
    eq(NodeManager.getByName('named'), undefined, 'names forgotten');
    check(passes(function () { return stub.closed.length == 3 && !a.lock && !b.lock && !c.lock; }, 5000), 'all closed');
    stub.close = close;
    check(order.indexOf('close ' + a.nodeID) > order.indexOf('step done'), 'close waits for the step: ' + order);
    eq(stub.closed.sort(), [a.nodeID, b.nodeID, c.nodeID].sort());
    for (var i = 0; i < locks.length; i++) eq(System.lockMutex(locks[i], 0), 0, 'lock destroyed');
    eq(rows(DB.format('SELECT * FROM status WHERE nodeID IN ({0});', [a.nodeID, b.nodeID, c.nodeID])).length, 0);
    check(!NodeManager.getById(a.nodeID));
    eq(NodeManager.eventList[NodeManager.eventList.length - 1].id, 'nodeChange');
});

test('power links: an application with a source is linked to the outlet, one without gets none', function () {
    var ups = freshNode();
    NodeManager.createNode('APP1', 'stub2', { 'System.Tag': 'APP', 'System.PowerSource': ups.nodeID,
                                                       'System.OutletGroup': 2, 'System.ShutdownDuration': 120 });
    NodeManager.createNode('APP2', 'stub2', { 'System.Tag': 'APP' });
    NodeManager.computePowerLinks();
    eq(NodeManager.getPowerLink('APP1').inputLinks, [ups.nodeID + '/2']);
    eq(NodeManager.getPowerLink('APP1').shutdownDuration, 120);
    eq(NodeManager.getPowerLink(ups.nodeID + '/2').outputLinks, ['APP1']);
    eq(NodeManager.getPowerLink('APP2'), undefined);
    eq(ups.status['System.Outlet[2].PoweredApplications'], '["APP1"]');
    NodeManager.deleteNode(['APP1', 'APP2']);
    eq(NodeManager.getPowerLink('APP1'), undefined);
});

test('fifty stored nodes all start within the first five seconds', function () {
    NodeManager.startNodeCount = 50;
    var latest = 0;
    for (var i = 0; i < 50; i++) {
        var node = NodeManager.createNode('spread' + i, 'stub');
        latest = Math.max(latest, node.taskList[0].date - new Date().getTime());
    }
    check(latest <= 5000, 'last init after ' + latest + ' ms');
    var ids = [];
    for (var k = 0; k < 50; k++) ids.push('spread' + k);
    NodeManager.deleteNode(ids);
    NodeManager.startNodeCount = 0;
});

test('the last-events list keeps 30 s and answers what came after a date', function () {
    var now = new Date().getTime();
    NodeManager.eventList.unshift({ date: now - 31000, type: 4, id: 'old', level: 0 });
    NodeManager.purgeEventList();
    check(NodeManager.eventList[0].id !== 'old');
    var node = freshNode();
    NodeManager.set(node, 'V', 1);
    var after = NodeManager.getEventList(now - 1);
    check(after.length > 0 && after[after.length - 1].object == 'V');
});

test('many threads setting values of one node leave it consistent', function () {
    var node = freshNode();
    var threads = 8, count = 200;
    setterDone = 0;
    var mark = NodeManager.eventList.length;
    for (var t = 0; t < threads; t++) {
        // Locals of a function: the threads share one global object.
        System.createThread(S("(function () { for (var i = 1; i <= {1}; i++) { NodeManager.set('{2}', 'Obj{0}', i); " +
                              "NodeManager.set('{2}', 'Shared', {0} * 1000 + i); NodeManager.set('{2}', 'A', i % 2); " +
                              "if (i % 50 == 0) System.sleep(1); } setterDone++; })();", t, count, node.nodeID));
    }
    check(waitFor(function () { return setterDone == threads; }, 30000), 'threads done');
    var entries = {};
    for (var i = mark; i < NodeManager.eventList.length; i++) {
        var e = NodeManager.eventList[i];
        if (e.nodeID === node.nodeID) entries[e.object] = (entries[e.object] || 0) + 1;
    }
    DB.flush();
    for (t = 0; t < threads; t++) {
        eq(node.status['Obj' + t], count, 'Obj' + t);
        eq(entries['Obj' + t], count, 'every change listed once');
        eq(Number(storedStatus(node.nodeID, 'Obj' + t)), count, 'stored');
    }
    eq(Number(storedStatus(node.nodeID, 'Shared')), node.status.Shared, 'last shared value stored');
    eq(Number(storedStatus(node.nodeID, 'A')), node.status.A);
    eq(node.status['System.Status'], node.status.A === 0 ? 2 : 1, 'status follows the last alarm value');
});

done();
