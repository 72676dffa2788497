// Dozens of threads update shared state under one script mutex while the
// collector runs; the final count must be exact.
include(envp.KESTUN_TESTS + '/script/harness.js');

var THREADS = 40, ROUNDS = 250;
test('guarded updates from many threads are never lost', function () {
    stress = { count: 0, done: 0, list: [] };
    stressLock = System.createMutex();
    // Thread texts run at global scope: locals live in a function.
    var body = '(function () { for (var i = 0; i < ' + ROUNDS + '; i++) {' +
        '  System.lockMutex(stressLock);' +
        '  var c = stress.count; var junk = { a: [c, "x" + c], b: {} };' +
        '  if (i % 50 == 0) System.sleep(0);' +
        '  stress.count = c + 1; stress.list.push(junk.a[1]);' +
        '  System.unlockMutex(stressLock);' +
        '  if (i % 100 == 0) System.gc();' +
        '}' +
        'System.lockMutex(stressLock); stress.done++; System.unlockMutex(stressLock); })();';
    for (var t = 0; t < THREADS; t++) check(System.createThread(body) > 0, 'thread started');
    for (var w = 0; w < 6000 && stress.done < THREADS; w++) {
        System.sleep(10);
        if (w % 20 == 0) System.gc();
    }
    eq(stress.done, THREADS, 'threads finished');
    eq(stress.count, THREADS * ROUNDS, 'count');
    eq(stress.list.length, THREADS * ROUNDS, 'list');
});

test('File objects dropped by many threads are finalized without harm', function () {
    var dir = scratchDir('stressfiles');
    filesDone = 0;
    fileLock = System.createMutex();
    for (var t = 0; t < 8; t++)
        System.createThread('(function (t) { for (var i = 0; i < 50; i++) { var f = new File("' + dir + '/f' + t + '", "wb"); f.write("x"); f = null; if (i % 10 == 0) System.gc(); }' +
                            'System.lockMutex(fileLock); filesDone++; System.unlockMutex(fileLock); })();');
    for (var w = 0; w < 3000 && filesDone < 8; w++) System.sleep(10);
    eq(filesDone, 8);
    System.gc();
});

done();
