// Names and paths cross the boundary as byte strings (names_test.sh makes
// the files and checks the bytes of the names made here).
include(envp.KESTUN_TESTS + '/appext/common.js');

var work = envp.KESTUN_NAMES;
var expected = ['\xFFstart', 'caf\xE9', '\xF0\x9F\x98\x80.txt'];
var contents = { '\xFFstart': 'ff', 'caf\xE9': 'latin', '\xF0\x9F\x98\x80.txt': 'astral' };

function names(folder) {
    var list = File.openDir(folder + '/*.*'), out = [];
    for (var i = 0; i < list.length; i++)
        if (list[i].name != '.' && list[i].name != '..') out.push(list[i].name);
    return out.sort();
}

test('openDir gives the names as their bytes', function () {
    var got = names(work + '/given');
    for (var i = 0; i < got.length; i++) eq(typeof got[i], 'string', 'not a symbol');
    eq(got, expected.slice().sort());
    eq(decodeURIComponent(escape(got[1])), '\uD83D\uDE00.txt', 'UTF-8 on disk: one character above U+FFFF');
});

test('a listed name opens, reads, copies and renames', function () {
    for (var i = 0; i < expected.length; i++) {
        var name = expected[i], from = work + '/given/' + name, to = work + '/made/' + name;
        var f = new File(from, 'rb');
        eq(f.read(), contents[name], 'read ' + i);
        f.close();
        eq(File.status(from).size, contents[name].length, 'status ' + i);
        eq(File.put(to + '.tmp', contents[name]), true, 'put ' + i);
        eq(File.rename(to + '.tmp', to), true, 'rename ' + i);
        eq(File.get(to), contents[name], 'get ' + i);
    }
    eq(names(work + '/made'), expected.slice().sort());
});

test('a package keeps the names: createAFS, then unpack', function () {
    var list = {};
    list[work + '/given/*'] = { dst: 'n', module: 'user' };
    var exe = new File(argv[0], 'rb');
    var binary = exe.read(System.package.afs.pos);
    exe.close();
    eq(File.put(work + '/pkg', binary + File.createAFS(list)), true);
    eq(File.unpack(work + '/pkg', 'user', work + '/unpacked'), true);
    eq(names(work + '/unpacked/n'), expected.slice().sort());
    for (var i = 0; i < expected.length; i++)
        eq(File.get(work + '/unpacked/n/' + expected[i]), contents[expected[i]], 'content ' + i);
});

test('the current folder comes back as bytes', function () {
    var here = File.getCurrentWorkingDir();
    File.createDir(work + '/\xFFdir');
    eq(File.changeDir(work + '/\xFFdir'), true);
    var cwd = File.getCurrentWorkingDir();
    File.changeDir(here);
    eq(cwd.substring(cwd.length - 5), '/\xFFdir');
    eq(File.removeDir(work + '/\xFFdir'), true);
});

done();
