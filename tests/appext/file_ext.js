// File extensions: paths, names, folder trees, whole files, and archives
// built with createAFS and read back by the host's reader.
include(envp.KESTUN_TESTS + '/appext/common.js');

var dir = scratchDir('appext-file');

test('pathInfo and normalize', function () {
    var cases = [
        ['a\\b\\c.tar.gz', 'a/b', 'c.tar.gz', 'c.tar', 'gz'],
        ['name', '.', 'name', 'name', ''],
        ['/abs/x.js', '/abs', 'x.js', 'x', 'js'],
        ['dir.d/file', 'dir.d', 'file', 'file', ''],
        ['a/b/', 'a/b', '', '', '']
    ];
    for (var i = 0; i < cases.length; i++) {
        var c = cases[i];
        eq(File.pathInfo(c[0]), { dir: c[1], file: c[2], base: c[3], ext: c[4] }, c[0]);
    }
    eq(File.normalize('C:\\x\\y/z'), 'C:/x/y/z');
});

test('sanitizeName', function () {
    var cases = [
        [' UPS 1 ', '_ups_1_'],
        ['ups-1', 'ups_1'],
        ['\xC3\x89cole', 'ecole'],                          // É
        ['Ma\xC3\xAEtre', 'ma_tre'],                        // î is not mapped
        ['\xC3\x98ster \xC3\xB8', '_ster_'],                // Ø and ø are not mapped
        ['\xC3\xA0\xC3\xA7\xC3\xB1\xC3\xBF\xC3\xBC', 'acnyu'],
        ['a...b__c', 'a_b__c'],
        ['', '']
    ];
    for (var i = 0; i < cases.length; i++) eq(File.sanitizeName(cases[i][0]), cases[i][1], cases[i][0]);
});

test('createPath', function () {
    eq(File.createPath(''), true, 'empty');
    eq(File.createPath('C:'), true, 'drive');
    eq(File.createPath('.'), true);
    eq(File.status('C:'), false, 'nothing made for a drive name');
    eq(File.createPath(dir + '/p/q/r/'), true, 'nested');
    eq(File.status(dir + '/p/q/r').type, 'dir');
    eq(File.createPath(dir + '\\p\\q'), true, 'existing, backslashes');
    writeText(dir + '/p/file', 'x');
    eq(File.createPath(dir + '/p/file/sub'), false, 'a file in the way');
});

test('put, get and copy', function () {
    var bytes = '';
    for (var i = 0; i < 256; i++) bytes += String.fromCharCode(i);
    eq(File.put(dir + '/bytes', bytes), true);
    eq(File.get(dir + '/bytes'), bytes, 'all byte values');
    eq(File.get(dir + '/missing'), '', 'missing');
    File.put(dir + '/empty', '');
    eq(File.get(dir + '/empty'), '', 'empty');
    eq(File.copy(dir + '/bytes', dir + '/copy'), true);
    eq(File.get(dir + '/copy'), bytes);
    eq(File.copy(dir + '/missing', dir + '/copy2'), false, 'missing source');
    eq(File.copy(dir + '/p', dir + '/copy3'), false, 'folder source');
    eq(File.copy(dir + '/bytes', dir + '/nofolder/x'), false, 'destination cannot be opened');
});

test('removeDirectory removes a tree and refuses roots', function () {
    var t = dir + '/tree';
    File.createPath(t + '/a/b');
    File.createPath(t + '/.hidden');
    writeText(t + '/f1', '1');
    writeText(t + '/.dotfile', '1');
    writeText(t + '/a/f2', '2');
    writeText(t + '/a/b/f3', '3');
    writeText(t + '/.hidden/keep', 'k');
    eq(File.removeDirectory(t + '/a/'), true, 'sub-tree with trailing slash');
    eq(File.status(t + '/a'), false);
    eq(File.status(t + '/f1').type, 'file', 'sibling untouched');
    // A dot folder is not entered, so the folder itself stays.
    eq(File.removeDirectory(t), false);
    eq(File.status(t + '/.hidden/keep').type, 'file');
    eq(File.status(t + '/f1'), false);
    eq(File.status(t + '/.dotfile'), false, 'dot files are removed');
    var refused = ['', '/', '//', 'C:', 'C:/', 'C:\\'];
    for (var i = 0; i < refused.length; i++) eq(File.removeDirectory(refused[i]), false, JSON.stringify(refused[i]));
    eq(File.removeDirectory(t + '/f-missing'), false, 'missing');
    writeText(t + '/plain', 'p');
    eq(File.removeDirectory(t + '/plain'), false, 'a file is not a folder');
    eq(File.status(t + '/plain').type, 'file');
});

// Reads an archive block written to a file with the host's reader.
function readArchive(path) {
    var f = new File(path, 'rb');
    check(f.initAFS(), 'reader accepts ' + path);
    var out = { afs: f.afs, files: {} };
    for (var name in f.afs.fsd) out.files[name] = f.afs.fsd[name].size ? f.extract(name) : '';
    f.close();
    return out;
}

test('createAFS: groups, recursion, dst and attributes read back', function () {
    var src = dir + '/src';
    File.createPath(src + '/sub/deep');
    File.createPath(src + '/.git');
    writeText(src + '/a.js', 'var a = 1;');
    writeText(src + '/b.txt', 'text');
    writeText(src + '/sub/c.js', 'c');
    writeText(src + '/sub/deep/d.js', 'd');
    writeText(src + '/.git/e.js', 'e');
    writeText(src + '/single', '\x00\xff binary');
    var list = {};
    list[src + '/*.js'] = { dst: 'scripts', recurse: true, module: 'kestun' };
    list[src + '/b.txt'] = { dst: 'html/b.txt', module: 'kestun', extra: 'x"y' };
    list[src + '/single'] = { dst: 'bin/single', module: 'bin' };
    list[src + '/nosuchfile'] = { module: 'bin' };
    var block = File.createAFS(list);
    File.put(dir + '/block', block);
    var r = readArchive(dir + '/block');
    var names = [];
    for (var n in r.afs.fsd) names.push(n);
    eq(names, ['scripts/a.js', 'scripts/sub/c.js', 'scripts/sub/deep/d.js', 'html/b.txt', 'bin/single']);
    eq(r.files['scripts/sub/deep/d.js'], 'd');
    eq(r.files['bin/single'], '\x00\xff binary');
    eq(r.afs.fsd['html/b.txt'].extra, 'x"y', 'further attribute');
    eq(r.afs.fsd['html/b.txt'].module, 'kestun');
    eq(r.afs.fsd['bin/single'].module, 'bin');
    eq(r.afs.fsd['scripts/a.js'].recurse, undefined, 'packing directives are not stored');
    eq(r.afs.fsd['scripts/a.js'].time, File.status(src + '/a.js').time, 'time');
    eq(r.afs.pos, 0);
    eq(r.afs.size, block.length);
});

test('createAFS of nothing is a valid empty archive', function () {
    File.put(dir + '/emptyblock', File.createAFS({}));
    var r = readArchive(dir + '/emptyblock');
    eq(r.files, {});
});

test('createPackage and unpack round trip', function () {
    var src = dir + '/pkgsrc';
    File.createPath(src);
    writeText(src + '/auto.js', 'System.print("hello");');
    writeText(src + '/lib.so', 'ELF?');
    writeText(src + '/sample.js', 'sample');
    var list = {};
    list[src + '/auto.js'] = { dst: 'scripts/autorun.js', module: 'kestun' };
    list[src + '/lib.so'] = { dst: 'bin/lib.so', module: 'bin' };
    list[src + '/sample.js'] = { dst: 'configs/scripts/sample.js', module: 'user' };
    var pkg = dir + '/package';
    eq(File.createPackage(list, pkg), true);
    // The executable part is the running host without its own archive.
    var self = new File(argv[0], 'rb');
    self.initAFS();
    self.seek(0);
    var host = self.read(self.afs.pos);
    self.close();
    var p = new File(pkg, 'rb');
    p.initAFS();
    eq(p.afs.pos, host.length, 'executable part length');
    p.seek(0);
    check(p.read(p.afs.pos) === host, 'executable part bytes');
    p.close();

    eq(File.unpack(pkg, 'bin', dir + '/out1'), true);
    eq(File.get(dir + '/out1/bin/lib.so'), 'ELF?');
    eq(File.status(dir + '/out1/scripts'), false, 'other modules left out');
    eq(File.unpack(pkg, '*', dir + '/out2'), true);
    eq(File.get(dir + '/out2/configs/scripts/sample.js'), 'sample');
    eq(File.get(dir + '/out2/scripts/autorun.js'), 'System.print("hello");');
    eq(File.status(dir + '/out2/bin/kestun'), false, 'executable only for module kestun');
    eq(File.unpack(pkg, 'kestun', dir + '/out3'), true);
    check(File.get(dir + '/out3/bin/kestun') === host, 'executable written');
    eq(File.status(dir + '/out3/bin/lib.so'), false);
    eq(File.unpack(dir + '/block-missing', '*', dir + '/out4'), false, 'missing package');
    eq(File.unpack(pkg, '*', '/proc/kestun-unpack'), false, 'files that could not be written fail the unpack');
});

File.removeDirectory(dir);
done();
