// File objects and file-system functions.
include(envp.KESTUN_TESTS + '/script/harness.js');

var dir = scratchDir('file');

test('a missing file gives an object that reads undefined', function () {
    var f = new File(dir + '/missing', 'rb');
    eq(f.read(), undefined);
    eq(f.length, 0);
    eq(f.time, 0);
    eq(f.path, dir + '/missing');
    eq(f.mode, 'rb');
    eq(f.write('x'), undefined);
});

test('one argument opens nothing; open does', function () {
    var w = new File(dir + '/a.bin', 'wb');
    eq(w.write(''), 0);
    eq(w.write('0123456789abcdef'), 16);
    eq(w.pos, 16);
    w.close();
    var f = new File(dir + '/a.bin');
    eq(f.read(), undefined);
    eq(f.open(dir + '/a.bin', 'rb'), true);
    eq(f.length, 16);
    check(f.time > 1e12 && f.time % 1000 === 0);
    eq(f.read(4), '0123');
    eq(f.pos, 4);
    f.seek(-8);
    eq(f.read(), '89abcdef', 'last 8 bytes: count is the length, the end stops it');
    eq(f.read(), '', 'nothing left');
    f.seek(2);
    eq(f.read(3), '234');
    f.pos = 99;
    eq(f.pos, 5, 'read-only');
    f.close();
    eq(f.read(), undefined, 'closed');
});

test('bytes are written one per character, low 8 bits', function () {
    var all = '';
    for (var i = 0; i < 256; i++) all += String.fromCharCode(i);
    var w = new File(dir + '/bytes', 'wb');
    eq(w.write(all + '\u0141'), 257);
    w.close();
    var r = new File(dir + '/bytes', 'rb');
    var back = r.read();
    r.close();
    eq(back.length, 257);
    eq(back.substring(0, 256) === all, true);
    eq(back.charCodeAt(256), 0x41);
});

test('append and read-write modes', function () {
    var w = new File(dir + '/m.txt', 'wb'); w.write('one'); w.close();
    w = new File(dir + '/m.txt', 'ab'); w.write('two'); w.close();
    var rw = new File(dir + '/m.txt', 'r+b');
    eq(rw.read(), 'onetwo');
    rw.seek(0); rw.write('ONE'); rw.close();
    eq(new File(dir + '/m.txt', 'rb').read(), 'ONEtwo');
    var wo = new File(dir + '/wo', 'wb');
    eq(wo.read(), '', 'write-only stream reads nothing');
    wo.close();
});

test('status, setTime, remove', function () {
    eq(File.status(dir + '/nothing'), false);
    eq(File.status(dir).type, 'dir');
    var s = File.status(dir + '/a.bin');
    eq(s.type, 'file');
    eq(s.size, 16);
    var t = 1700000123456;
    eq(File.setTime(dir + '/a.bin', t), true);
    eq(File.status(dir + '/a.bin').time, 1700000123000);
    eq(File.setTime(dir + '/nothing', t), false);
    eq(File.remove(dir + '/a.bin'), true);
    eq(File.remove(dir + '/a.bin'), false);
});

test('directories: create, list with masks, change, remove', function () {
    eq(File.createDir(dir + '/sub'), true);
    eq(File.createDir(dir + '/sub'), false, 'exists');
    eq(File.createDir(dir + '/no/parent'), false);
    var empty = File.openDir(dir + '/sub/*.*');
    var names = empty.map(function (e) { return e.name + ':' + e.type; }).sort();
    eq(names, ['..:dir', '.:dir']);
    new File(dir + '/sub/x.js', 'wb').close();
    new File(dir + '/sub/noext', 'wb').close();
    File.createDir(dir + '/sub/inner');
    names = File.openDir(dir + '/sub/*.js').map(function (e) { return e.name; });
    eq(names, ['x.js']);
    names = File.openDir(dir + '\\sub\\*.*').map(function (e) { return e.name; }).sort();
    eq(names, ['.', '..', 'inner', 'noext', 'x.js'], 'backslashes and *.*');
    eq(File.openDir(dir + '/sub/in*')[0].type, 'dir');
    eq(File.openDir(dir + '/none/*.*'), []);
    eq(File.removeDir(dir + '/sub'), false, 'not empty');
    var here = File.getCurrentWorkingDir();
    eq(File.changeDir(dir + '/sub'), true);
    eq(File.getCurrentWorkingDir(), dir + '/sub');
    eq(File.changeDir('/no/such/dir'), false);
    File.changeDir(here);
    File.remove(dir + '/sub/x.js');
    File.remove(dir + '/sub/noext');
    eq(File.removeDir(dir + '/sub/inner'), true);
    eq(File.removeDir(dir + '/sub'), true);
});

test('non-ASCII names', function () {
    var name = dir + '/\u00e9t\u00e9 \u00e0 l\'eau.txt';
    var w = new File(name, 'wb'); w.write('ok'); w.close();
    eq(File.status(name).size, 2);
    eq(File.openDir(dir + '/*.txt')[0].name, '\u00e9t\u00e9 \u00e0 l\'eau.txt');
    File.remove(name);
});

done();
