// The event manager: categories, the choice of actions, notifications, the
// command action with hostile text, digests and their restoration, and the
// calls of user scripts.
include(envp.KESTUN_TESTS + '/events/common.js');

EventManager.loadCategories();
addNode('N1', 'UPS one');

function withActions(list) {
    // The defaults' active notification "1" stays out of the way.
    list['1'] = { active: false };
    setActions(list);
}

test('categories: each event lists the categories it belongs to, in table order', function () {
    var cases = [
        ['UPS.PowerSummary.PresentStatus.ACPresent', ['#all', '#alarmEvents', '#shutdownEvents']],
        ['System.PercentLoad', ['#all', '#powerEvents', '#measures']],
        ['Local.RunTimeToShutdown', ['#all', '#shutdownEvents']],
        ['UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff', ['#all', '#alarmEvents']],
        ['UPS.OutletSystem.Outlet[1].PresentStatus.SwitchOnOff', ['#all']],
        ['System.Percentload', ['#all']],
        ['constructor', ['#all']]
    ];
    for (var i = 0; i < cases.length; i++)
        eq(EventManager.getEventCategories(event('N1', cases[i][0], 0, 2)), cases[i][1], cases[i][0]);
});

test('actions: criticality digits, categories, views and activity select the actions', function () {
    ViewManager = { viewList: { v1: { filter: [{ object: 'nodeID', op: '==', value: 'N1' }] },
                                v2: { filter: [{ object: 'nodeID', op: '==', value: 'N2' }] } } };
    try {
        withActions({
            a: action('a', 'sendNotification', { criticality: '34' }),
            b: action('b', 'sendNotification', { categories: ['#measures', '#shutdownEvents'] }),
            c: action('c', 'sendNotification', { views: ['v1'] }),
            d: action('d', 'sendNotification', { views: ['v2', 'gone'] }),
            e: action('e', 'sendNotification', { active: false }),
            f: action('f', 'noSuchExecutor', {})
        });
        // [object, level, selected action ids]
        var cases = [
            ['UPS.PowerSummary.PresentStatus.ACPresent', 3, ['a', 'b', 'c', 'f']],
            ['UPS.PowerSummary.PresentStatus.ACPresent', 1, ['b', 'c', 'f']],
            ['UPS.PowerSummary.PresentStatus.Good', 2, ['c', 'f']],
            ['System.CommunicationLost', 4, ['a', 'c', 'f']],
            ['System.PercentLoad', 0, []]
        ];
        for (var i = 0; i < cases.length; i++) {
            var evt = event('N1', cases[i][0], 0, cases[i][1]);
            evt.categories = EventManager.getEventCategories(evt);
            var ids = EventManager.getEventActions(evt).map(function (d) { return d.actionID; });
            eq(ids, cases[i][2], cases[i][0] + ' level ' + cases[i][1]);
        }
    } finally {
        ViewManager = undefined;
    }
});

test('notifications: an event becomes a record; the list keeps the ten newest', function () {
    withActions({ n: action('n', 'sendNotification', {}) });
    EventManager.notificationList = [];
    for (var i = 0; i < 12; i++) EventManager.fireEvent(event('N1', 'UPS.PowerSummary.PresentStatus.ACPresent', i % 2, 2));
    check(passes(function () { return NodeManager.taskList.length === 0; }, 5000), 'tasks ran');
    var list = EventManager.getNotifications();
    eq(list.length, 10);
    // Each went on its own pool thread: any ten of the twelve, each whole.
    var texts = [getEventLabel('UPS.PowerSummary.PresentStatus.ACPresent', 0),
                 getEventLabel('UPS.PowerSummary.PresentStatus.ACPresent', 1)];
    for (var k = 0; k < list.length; k++) {
        eq([list[k].nodeName, list[k].level, texts.indexOf(list[k].message) >= 0], ['UPS one', 2, true]);
        check(list[k].logID > new Date().getTime() * 10, 'time-based id');
    }
    // A measure selects nothing.
    EventManager.fireEvent(event('N1', 'System.PercentLoad', 40, 0));
    eq(NodeManager.taskList.length, 0);
});

test('command action: a hostile node name is one argument and no shell reads it', function () {
    var rec = recorder(scratch);
    var hostile = 'x"; touch ' + scratch + '/pwned; echo \'$(id)` a  b';
    addNode('N2', hostile);
    withActions({ x: action('x', 'execScript', { params: { command: rec.script + ' "{nodeName}" {value} fixed' } }) });
    EventManager.fireEvent(event('N2', 'UPS.PowerSummary.PresentStatus.ACPresent', 0, 3));
    check(passes(function () { return readText(rec.out).split('\n').length > 3; }, 5000), 'command ran');
    eq(readText(rec.out), '[' + hostile + ']\n[0]\n[fixed]\n');
    check(!File.status(scratch + '/pwned'), 'no shell ran the name');
    check(passes(function () { return NodeManager.taskList.length === 0; }, 2000), 'task done');
});

test('pending digests: the row keeps texts only, grows with them, and a restart sends or drops it', function () {
    var rec = recorder(scratch + '/r2' + (File.createDir(scratch + '/r2') ? '' : ''));
    withActions({
        m: action('m', 'sendEmail', { params: { server: '127.0.0.1', login: 'agent', password: encodePassword('pw-secret'),
                                               subject: 'S {value}', message: 'M {value}', digest: '60000' } }),
        x: action('x', 'execScript', { params: { command: rec.script + ' {value}', digest: '60000' } })
    });
    for (var i = 0; i < 3; i++) EventManager.fireEvent(event('N1', 'UPS.PowerSummary.PresentStatus.ACPresent', i, 2));
    eq(NodeManager.taskList.length, 2, 'one task per digest');
    var rows = DB.query('SELECT logID, module, event FROM logs WHERE type=3 AND level=0 ORDER BY logID;') || [];
    eq(rows.length, 2);
    var mail = JSON.decode(String(rows[0].event));
    eq([mail.actionID, mail.subject, mail.message], ['m', 'S 0', 'M 0\r\nM 1\r\nM 2']);
    check(String(rows[0].event).indexOf('password') < 0 && String(rows[0].event).indexOf('server') < 0, 'no parameters');
    eq(JSON.decode(String(rows[1].event)).command, [rec.script, '2']);

    // A restart: the mail action is now inactive, the command's due time has passed.
    NodeManager.taskList.length = 0;
    DB.insert('UPDATE logs SET date={0} WHERE logID={1};', new Date().getTime() - 1000, Number(rows[1].logID));
    withActions({ m: action('m', 'sendEmail', { active: false }),
                  x: action('x', 'execScript', { params: { command: rec.script + ' {value}', digest: '60000' } }) });
    EventManager.init();
    eq(Object.keys(EventManager.delayedActionList), ['x']);
    check(passes(function () { return readText(rec.out) !== ''; }, 5000), 'restored digest sent at once');
    eq(readText(rec.out), '[2]\n');
    check(passes(function () { return NodeManager.taskList.length === 0; }, 2000), 'task done');
    eq((DB.query('SELECT logID FROM logs WHERE type=3;') || []).length, 0, 'both rows gone');
});

test('a cancelled digest is never sent', function () {
    var rec = recorder(scratch + '/r3' + (File.createDir(scratch + '/r3') ? '' : ''));
    withActions({ x: action('x', 'execScript', { params: { command: rec.script + ' {value}', digest: '100' } }) });
    EventManager.fireEvent(event('N1', 'UPS.PowerSummary.PresentStatus.ACPresent', 0, 2));
    check(EventManager.cancelDelayedAction('x'), 'cancelled');
    eq(NodeManager.taskList.length, 0);
    System.sleep(300);
    passes(function () { return false; }, 200);
    eq(readText(rec.out), '');
    eq((DB.query('SELECT logID FROM logs WHERE type=3;') || []).length, 0);
});

test('user scripts: only enabled ones run; they see UserFunctions and UserData, not the agent', function () {
    var folder = UserScriptTask.folder;
    File.put(folder + '/a_events.js', '\xEF\xBB\xBFUserScript = { name: "Ev", enabled: true, onEvent: true,\n' +
        '  onStart: function () { UserData.started = (UserData.started || 0) + 1; },\n' +
        '  action: function (e) { UserData.seen = (UserData.seen || []).concat([[this.name, e.object, e.level,\n' +
        '    typeof NodeManager, typeof UserFunctions.getNodeData]]); },\n' +
        '  onStop: function () { UserData.stopped = true; } };');
    File.put(folder + '/b_periodic.js', 'UserScript = { name: "Per", enabled: true, interval: 100,\n' +
        '  action: function () { UserData.runs = (UserData.runs || 0) + 1; } };');
    File.put(folder + '/c_off.js', 'UserScript = { enabled: false, onStart: function () { UserData.offStarted = true; } };');
    File.put(folder + '/d_broken.js', 'UserScript = { enabled: true, onStart: function () { throw new Error("no"); } };');
    File.put(folder + '/e_after.js', 'UserScript = { enabled: true, onStart: function () { UserData.afterBroken = true; } };');
    UserData = {};
    withActions({});
    EventManager.init();
    eq([UserData.started, UserData.offStarted, UserData.afterBroken], [1, undefined, undefined]);
    eq(EventManager.userScripts.length, 1);
    EventManager.fireEvent(event('N1', 'UPS.PowerSummary.PresentStatus.ACPresent', 0, 3));
    EventManager.fireEvent(event('N1', 'System.PercentLoad', 40, 0));
    check(passes(function () { return UserData.seen && UserData.runs >= 2; }, 5000), 'both ran');
    eq(UserData.seen, [['Ev', 'UPS.PowerSummary.PresentStatus.ACPresent', 3, 'undefined', 'function']]);
    NodeManager.stop();
    eq(UserData.stopped, true);
});

test('user scripts on events: none while two calls run, a later call waits a second', function () {
    var release = false;
    EventManager.userScripts = [{ name: 'Slow', action: function () { while (!release) System.sleep(10); } }];
    EventManager.userScriptCalls = 0;
    NodeManager.taskList.length = 0;
    EventManager.callUserScripts(event('N1', 'X', 1, 2));
    eq(NodeManager.taskList[0].date - new Date().getTime() <= 0, true, 'first at once');
    check(passes(function () { return EventManager.userScriptCalls == 1; }, 2000), 'one running');
    EventManager.callUserScripts(event('N1', 'X', 1, 2));
    var second = NodeManager.taskList[NodeManager.taskList.length - 1];
    check(second.date - new Date().getTime() > 800, 'second waits about a second');
    check(passes(function () { return EventManager.userScriptCalls == 2; }, 3000), 'two running');
    var before = NodeManager.taskList.length;
    EventManager.callUserScripts(event('N1', 'X', 1, 2));
    eq(NodeManager.taskList.length, before, 'a third event is not passed');
    release = true;
    check(passes(function () { return EventManager.userScriptCalls === 0 && NodeManager.taskList.length === 0; }, 3000));
    EventManager.userScripts = [];
});

done();
