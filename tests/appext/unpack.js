// File.unpack refuses entry names that would write outside the target
// folder; archives here are built by hand from the layout, not by createAFS.
include(envp.KESTUN_TESTS + '/appext/common.js');

var dir = scratchDir('appext-unpack');

function be32(n) {
    return String.fromCharCode((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
}

// A package: some executable bytes, then an archive whose directory text is
// given as is (names in it already escaped) with one content per entry.
function handPackage(path, entries) {
    var dirText = [], data = '';
    for (var i = 0; i < entries.length; i++) {
        var z = File.compress(entries[i].content);
        dirText.push(entries[i].quoted + ':{size:' + entries[i].content.length + ', csize:' + z.length +
                     ', time:0, module:"user"}');
        data += z;
    }
    var text = '({' + dirText.join(', ') + '})';
    var zdir = File.compress(text);
    var block = be32(zdir.length) + be32(text.length) + zdir + data + '\xAB\xCD\xAB\xCD';
    block += be32(block.length + 4);
    writeText(path, 'EXECUTABLE' + block);
}

test('a hand-made package unpacks', function () {
    handPackage(dir + '/good', [{ quoted: "'a/b.txt'", content: 'ok' }, { quoted: "'./c'", content: '' }]);
    eq(File.unpack(dir + '/good', 'user', dir + '/out'), true);
    eq(readText(dir + '/out/a/b.txt'), 'ok');
    eq(File.status(dir + '/out/c').size, 0, 'empty entry written empty');
});

test('hostile entry names are refused before anything is written', function () {
    File.createPath(dir + '/target');
    var cases = [
        ["'../escaped'", 'climbs out'],
        ["'a/../../escaped'", 'climbs out'],
        ["'a/..'", 'climbs out'],
        ["'/tmp/escaped'", 'absolute'],
        ["'//escaped'", 'absolute'],
        ["'a\\\\..\\\\..\\\\escaped'", 'backslash'],
        ["'\\\\escaped'", 'backslash'],
        ["'C:/escaped'", 'drive'],
        ["'ok\\x00/../../escaped'", 'control character'],
        ["'\\xC0\\xAE\\xC0\\xAE/escaped'", 'climbs out'],      // overlong "." encodings
        ["''", 'empty'],
        ["'dir/'", 'not a file name']
    ];
    for (var i = 0; i < cases.length; i++) {
        var pkg = dir + '/bad' + i;
        // A harmless entry first: it must not be written either.
        handPackage(pkg, [{ quoted: "'first.txt'", content: 'first' }, { quoted: cases[i][0], content: 'evil' }]);
        var e = throws(function () { File.unpack(pkg, '*', dir + '/target'); }, 'refused', cases[i][0]);
        check(e.message.indexOf(cases[i][1]) >= 0, cases[i][0] + ': ' + e.message);
        eq(File.status(dir + '/target/first.txt'), false, cases[i][0] + ' wrote nothing');
    }
    eq(File.status(dir + '/escaped'), false, 'nothing escaped next to the target');
    eq(File.status('/tmp/escaped'), false);
});

test('only the chosen module is written', function () {
    handPackage(dir + '/mixed', [{ quoted: "'fine.txt'", content: 'fine' }]);
    eq(File.unpack(dir + '/mixed', 'bin', dir + '/mixedout'), true);
    eq(File.status(dir + '/mixedout/fine.txt'), false);
});

test('an existing file at the target is replaced', function () {
    File.createPath(dir + '/repl');
    writeText(dir + '/repl/a.txt', 'old content, longer');
    handPackage(dir + '/repl.pkg', [{ quoted: "'a.txt'", content: 'new' }]);
    eq(File.unpack(dir + '/repl.pkg', '*', dir + '/repl'), true);
    eq(readText(dir + '/repl/a.txt'), 'new');
});

test('a damaged archive gives a clear error', function () {
    handPackage(dir + '/damaged', [{ quoted: "'a'", content: 'x' }]);
    var t = readText(dir + '/damaged');
    // Directory length pointing past the archive.
    writeText(dir + '/damaged', t.substr(0, 10) + '\x7F\xFF\xFF\xFF' + t.substr(14));
    throws(function () { File.unpack(dir + '/damaged', '*', dir + '/dmg'); }, 'AFS');
    eq(File.unpack(dir + '/nothing-here', '*', dir + '/dmg'), false);
    writeText(dir + '/noarchive', 'just bytes');
    eq(File.unpack(dir + '/noarchive', '*', dir + '/dmg'), false);
});

File.removeDirectory(dir);
done();
