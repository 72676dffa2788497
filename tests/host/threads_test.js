// Script threads and mutexes.
include(envp.KESTUN_TESTS + '/script/harness.js');

function waitFor(cond, ms) {
    for (var t = 0; t < ms && !cond(); t += 10) System.sleep(10);
    return cond();
}

test('a thread runs its text against the shared globals and ends', function () {
    sharedValue = 0;
    var id = System.createThread('sharedValue = 41 + 1;');
    check(typeof id == 'number' && id > 0, 'identifier ' + id);
    check(waitFor(function () { return sharedValue == 42; }, 2000), 'thread ran');
    check(System.createThread('') > 0, 'empty text still starts');
});

test('lock results: free, held elsewhere, recursive, time-out, no mutex', function () {
    var m = System.createMutex();
    check(m > 0);
    eq(System.lockMutex(m, 0), 1, 'free mutex');
    eq(System.lockMutex(m), 1, 'recursive');
    probe = null;
    System.createThread('probe = [System.lockMutex(' + m + ', 0), System.lockMutex(' + m + ', 50)];');
    check(waitFor(function () { return probe !== null; }, 2000));
    eq(probe, [0, 0], 'held by main: immediate and timed attempts fail');
    System.unlockMutex(m);
    probe = null;
    System.createThread('probe = System.lockMutex(' + m + ', 0); System.unlockMutex(' + m + ');');
    check(waitFor(function () { return probe !== null; }, 2000));
    eq(probe, 0, 'still held once');
    System.unlockMutex(m);
    probe = null;
    System.createThread('probe = System.lockMutex(' + m + ', 1000); System.unlockMutex(' + m + ');');
    check(waitFor(function () { return probe !== null; }, 2000));
    eq(probe, 1, 'free after two unlocks');
    eq(System.lockMutex(12345), 0, 'no such mutex');
    eq(System.lockMutex('nonsense', 0), 0);
    System.unlockMutex(12345);
    System.destroyMutex(m);
    eq(System.lockMutex(m, 0), 0, 'destroyed');
});

test('a waiter gets the mutex when the owner unlocks', function () {
    var m = System.createMutex();
    System.lockMutex(m);
    probe = null;
    System.createThread('probe = "waiting"; probe = System.lockMutex(' + m + ', -1); System.unlockMutex(' + m + ');');
    check(waitFor(function () { return probe == 'waiting'; }, 2000));
    System.sleep(50);
    eq(probe, 'waiting', 'blocked while held');
    System.unlockMutex(m);
    check(waitFor(function () { return probe === 1; }, 2000), 'acquired after unlock');
});

test('a mutex whose owner ended unlocked goes to the next locker with 0', function () {
    var m = System.createMutex();
    probe = null;
    System.createThread('System.lockMutex(' + m + '); probe = "owned";');
    check(waitFor(function () { return probe == 'owned'; }, 2000));
    System.sleep(50);
    eq(System.lockMutex(m, 2000), 0, 'abandoned');
    System.unlockMutex(m);
    eq(System.lockMutex(m, 0), 1, 'normal again');
    System.unlockMutex(m);
});

test('a thread that throws ends alone; others go on', function () {
    progress = 0;
    System.createThread('throw new Error("thread failure on purpose")');
    System.createThread('for (var i = 0; i < 5; i++) { System.sleep(5); progress++; }');
    check(waitFor(function () { return progress == 5; }, 2000));
});

test('sleep leaves the request: a busy thread progresses meanwhile', function () {
    ticks = 0;
    System.createThread('for (var i = 0; i < 1000; i++) ticks++;');
    System.sleep(200);
    eq(ticks, 1000);
});

done();
