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
    eq(list[9].nodeName, 'UPS one');
    eq(list[9].message, getEventLabel('UPS.PowerSummary.PresentStatus.ACPresent', 1));
    check(list[9].logID > new Date().getTime() * 10, 'time-based id');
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
});

done();
