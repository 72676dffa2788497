// One File object used by several threads at once: each call sees the
// record whole (run under ThreadSanitizer with the "tsan" label).
include(envp.KESTUN_TESTS + '/script/harness.js');

var dir = scratchDir('file-shared');

test('threads sharing one File seek, read and close it safely', function () {
    var w = new File(dir + '/data', 'wb');
    w.write('0123456789abcdef');
    w.close();
    shared = new File(dir + '/data', 'rb');
    sharedBad = 0;
    sharedDone = 0;
    sharedLock = System.createMutex();
    // Interleaved calls may move the position under each other; what each
    // returns must still be a byte of the file and a position inside it.
    var src = '(function () { var bad = 0; for (var i = 0; i < 300; i++) {' +
        ' shared.seek(i % 16); var c = shared.read(1);' +
        ' if (typeof c != "string" || c.length > 1 || "0123456789abcdef".indexOf(c) < 0) bad++;' +
        ' if (!(shared.pos >= 0 && shared.pos <= 16)) bad++; }' +
        ' System.lockMutex(sharedLock); sharedDone++; sharedBad += bad; System.unlockMutex(sharedLock); })();';
    for (var t = 0; t < 4; t++) System.createThread(src);
    for (var k = 0; k < 300; k++) {
        shared.seek(-1);
        shared.read();
        check(shared.pos >= 0 && shared.pos <= 16, 'position ' + shared.pos);
    }
    for (var n = 0; n < 1000 && sharedDone < 4; n++) System.sleep(10);
    eq(sharedDone, 4);
    eq(sharedBad, 0);
    eq(shared.close(), true);
});

done();
