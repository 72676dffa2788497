// The appended archive as scripts see it, and zlib on byte strings.
include(envp.KESTUN_TESTS + '/script/harness.js');

var dir = scratchDir('archive');
var all = '';
for (var i = 0; i < 256; i++) all += String.fromCharCode(i);

test('compress and uncompress round trip every byte value', function () {
    var cases = ['', 'a', all, all + all + all, new Array(5000).join('kestun ')];
    for (var i = 0; i < cases.length; i++) {
        var z = File.compress(cases[i]);
        check(z.length > 0, 'non-empty stream');
        eq(File.uncompress(z, cases[i].length) === cases[i], true, 'case ' + i);
    }
    eq(File.compress('').charCodeAt(0), 0x78, 'zlib header');
});

test('a short buffer gives the first bytes', function () {
    var z = File.compress(all);
    eq(File.uncompress(z, 10) === all.substring(0, 10), true);
    eq(File.uncompress('not zlib at all', 100), '');
    eq(File.uncompress(z.substring(0, 20), 256).length < 256, true, 'truncated stream');
});

test('the executable carries its archive', function () {
    var afs = System.package.afs;
    check(afs.size > 16 && afs.pos > 0);
    var exe = new File(argv[0], 'rb');
    eq(exe.length, afs.pos + afs.size, 'archive at the very end');
    var names = [];
    for (var n in afs.fsd) names.push(n);
    check(names.indexOf('scripts/autorun.js') >= 0, 'autorun packed');
    for (var k = 1; k < names.length; k++)
        eq(afs.fsd[names[k]].pos, afs.fsd[names[k - 1]].pos + afs.fsd[names[k - 1]].csize, 'entries back to back');
    var e = afs.fsd['scripts/autorun.js'];
    eq(e.module, 'kestun');
    check(typeof e.time == 'number' && e.size > 0 && e.csize > 0);
    var text = System.package.extract('scripts/autorun.js');
    eq(text.length, e.size);
    // The stream is read directly: the same bytes, deflated.
    exe.seek(e.pos);
    eq(File.uncompress(exe.read(e.csize), e.size), text);
    eq(System.package.pos, 0, 'position left at the start');
    exe.close();
    throws(function () { System.package.extract('no/such/entry'); }, "no entry 'no/such/entry'");
    throws(function () { System.package.extract('toString'); }, 'no entry');
});

test('files without an archive, and damaged archives', function () {
    var w = new File(dir + '/plain', 'wb'); w.write('no archive here'); w.close();
    var f = new File(dir + '/plain', 'rb');
    eq(f.initAFS(), false);
    eq(f.afs, undefined);
    throws(function () { f.extract('x'); }, 'no archive');
    f.close();
    eq(new File().initAFS(), false, 'no stream');
    // A trailer whose length claims more than the file holds.
    w = new File(dir + '/bad', 'wb');
    w.write('xxxxxxxx\xAB\xCD\xAB\xCD\x7F\xFF\xFF\xFF');
    w.close();
    f = new File(dir + '/bad', 'rb');
    throws(function () { f.initAFS(); }, 'damaged archive');
    f.close();
});

test('extract from many threads at once gives whole entries', function () {
    extractErrors = 0;
    extractDone = 0;
    extractLock = System.createMutex();
    var src = '(function () { var ok = 0; for (var i = 0; i < 40; i++) {' +
        ' if (System.package.extract("scripts/autorun.js").length == System.package.afs.fsd["scripts/autorun.js"].size) ok++; }' +
        'System.lockMutex(extractLock); extractDone++; if (ok != 40) extractErrors++; System.unlockMutex(extractLock); })();';
    for (var t = 0; t < 6; t++) System.createThread(src);
    for (var w = 0; w < 1000 && extractDone < 6; w++) System.sleep(10);
    eq(extractDone, 6);
    eq(extractErrors, 0);
});

done();
