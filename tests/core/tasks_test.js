// The thread pool and the task scheduler.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/utils.js');
include('scripts/libs/core/thread.js');
include('scripts/managers/task_manager.js');

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 10) System.sleep(10);
    return cond();
}
// Scheduler passes every 20 ms until cond holds or ms pass.
function passes(list, cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 20) {
        TaskManager.runTaskList(list, new Date().getTime());
        System.sleep(20);
    }
    return cond();
}
var logged = [];
log = function (config) { logged.push(config.msg); };

test('a one-shot task runs at the next pass and leaves its list', function () {
    var owner = { taskList: [], hits: 0 };
    TaskManager.addTask({ name: 'once', scope: owner, actionName: 'hit' });
    owner.hit = function (a) { this.hits++; this.arg = a; };
    eq(owner.taskList.length, 1);
    eq(owner.taskList[0].args, [undefined], 'missing args become one undefined argument');
    check(passes(owner.taskList, function () { return owner.taskList.length === 0; }, 2000), 'removed');
    eq(owner.hits, 1);
});

test('a checker that says no postpones by five seconds from the pass', function () {
    var list = [];
    var t = TaskManager.addTask({ name: 'checked', taskList: list, delay: -60000, action: function () {},
                                  checker: function () { return false; } });
    var now = new Date().getTime();
    TaskManager.runTaskList(list, now);
    eq(t.date, now + 5000);
    eq(t.state, 'start');
});

test('periodic tasks: a slow run delays the next, a throwing run repeats', function () {
    var list = [], runs = [], fails = 0;
    TaskManager.addTask({ name: 'slow', taskList: list, interval: 20,
                          action: function () { runs.push(new Date().getTime()); System.sleep(100); } });
    TaskManager.addTask({ name: 'bad', taskList: list, interval: 20, args: ['x'],
                          action: function (a) { fails++; throw new Error('bad ' + a); } });
    check(passes(list, function () { return runs.length >= 3 && fails >= 3; }, 5000), 'repeated');
    // Never two runs at once: each start is at least the run's length after the previous.
    for (var i = 1; i < runs.length; i++) check(runs[i] - runs[i - 1] >= 100, 'no overlap');
    eq(list.lastError.error.message, 'bad x');
    check(logged.indexOf('Error on task: bad') >= 0, 'logged');
    eq(list.length, 2, 'periodic tasks stay');
    TaskManager.removeTask(list, 'slow');
    TaskManager.removeTask(list, 'bad');
    eq(list.length, 0);
});

test('tasks sharing a lock run one after the other', function () {
    var list = [], lock = System.createMutex(), inside = 0, most = 0, done = 0;
    function guarded() { inside++; most = Math.max(most, inside); System.sleep(50); inside--; done++; }
    TaskManager.addTask({ name: 'a', taskList: list, lock: lock, action: guarded });
    TaskManager.addTask({ name: 'b', taskList: list, lock: lock, action: guarded });
    check(passes(list, function () { return done == 2; }, 3000));
    eq(most, 1);
});

test('a task whose lock was left by a dead owner still runs later', function () {
    var list = [], lock = System.createMutex(), ran = 0;
    ownerGone = false;
    System.createThread('System.lockMutex(' + lock + '); ownerGone = true;');
    check(waitFor(function () { return ownerGone; }, 2000));
    System.sleep(50);
    TaskManager.addTask({ name: 'locked', taskList: list, lock: lock, action: function () { ran++; } });
    check(passes(list, function () { return ran == 1 && list.length === 0; }, 3000), 'ran after a failed take');
    eq(System.lockMutex(lock, 0), 1, 'lock released');
    System.unlockMutex(lock);
});

test('the pool lock left by a dead owner is given back: jobs still run, other threads still take it', function () {
    ownerGone = false;
    System.createThread('System.lockMutex(ThreadPool.lock, -1); ownerGone = true;');
    check(waitFor(function () { return ownerGone; }, 2000));
    var got = [];
    check(ThreadPool.run(function (a) { got.push(a); }, 'after') !== null, 'job handed over');
    check(waitFor(function () { return got.length == 1; }, 2000), 'job ran');
    lockTaken = -1;
    System.createThread('lockTaken = System.lockMutex(ThreadPool.lock, 2000); System.unlockMutex(ThreadPool.lock);');
    check(waitFor(function () { return lockTaken != -1; }, 3000));
    eq(lockTaken, 1, 'free for the next thread');
});

test('a hung periodic task is logged once and never started twice', function () {
    var list = [], starts = 0;
    hangRelease = false;
    var t = TaskManager.addTask({ name: 'hang', taskList: list, interval: 10, maxTime: 50,
                                  action: function () { starts++; while (!hangRelease) System.sleep(10); } });
    logged = [];
    passes(list, function () { return false; }, 400);
    var hangs = logged.filter(function (m) { return m.indexOf("'hang' exceed maxTime") >= 0; });
    eq(hangs.length, 1, 'logged once');
    eq(starts, 1, 'not started again while running');
    hangRelease = true;
    check(passes(list, function () { return starts >= 2; }, 2000), 'runs again after it returned');
    hangRelease = true;
    TaskManager.removeTask(list, 'hang');
});

test('an idle slot loses its thread; the next job gets a new one', function () {
    ThreadPool.idlePasses = 3;
    var where = [];
    var w = ThreadPool.run(function (a) { where.push(a); }, 'first');
    check(w !== null);
    check(waitFor(function () { return w.threadID == -1; }, 3000), 'thread ended after idling');
    var again = ThreadPool.run(function (a) { where.push(a); }, 'second');
    eq(again.id, w.id, 'lowest free slot');
    check(waitFor(function () { return where.length == 2; }, 2000));
    // Jobs handed over while workers are giving up are never lost.
    var count = 0;
    for (var i = 0; i < 200; i++) {
        while (!ThreadPool.run(function () { count++; })) System.sleep(1);
        if (i % 7 == 0) System.sleep(35);
    }
    check(waitFor(function () { return count == 200; }, 10000), 'all jobs ran: ' + count);
    ThreadPool.idlePasses = 6000;
});

test('a full pool refuses the job past its thousand slots', function () {
    var traced = scratchDir('pool') + '/trace.log';
    debugMode = true;
    traceFile = traced;
    new File(traced, 'wb').close();
    var hold = 0, started = 0;
    for (var i = 0; i < ThreadPool.maxThread; i++)
        check(ThreadPool.run(function () { started++; while (!hold) System.sleep(50); }) !== null, 'slot ' + i);
    eq(ThreadPool.run(function () {}), null);
    traceFile = null;
    debugMode = false;
    var text = new File(traced, 'rb').read();
    check(text.indexOf('Max thread count of 1000 is reached') >= 0, 'message: ' + text);
    check(waitFor(function () { return started == 1000; }, 20000), 'every worker ran its job');
    hold = 1;
});

done();
