// Names and other texts from the system are byte strings, one character per
// byte, and go back to the system as the same bytes (text_test.sh makes the
// names outside and checks the disk afterwards).
include(envp.KESTUN_TESTS + '/script/harness.js');

var dir = envp.KESTUN_TEXT_DIR;
var outside = { '\xff\xfelead': 'ff', 'caf\xe9': 'latin', '\xf0\x9f\x98\x80.txt': 'smile' };

function names() {
    return File.openDir(dir + '/*.*').map(function (e) { return e.name; })
        .filter(function (n) { return n !== '.' && n !== '..'; }).sort();
}

test('names made outside are listed as their bytes and open by them', function () {
    var listed = names();
    eq(listed, Object.keys(outside).sort());
    listed.forEach(function (n) {
        eq(typeof n, 'string', 'never a symbol');
        eq(new File(dir + '/' + n, 'rb').read(), outside[n], 'read back by the listed name');
    });
});

test('names made by a script reach the disk as their bytes', function () {
    var made = ['new-\xff', 'new-caf\xe9', 'new-\ud83d\ude00', 'new-bytes-\xf0\x9f\x98\x80'];
    made.forEach(function (n) {
        var w = new File(dir + '/' + n, 'wb');
        w.write(n.length);
        w.close();
    });
    var listed = names().filter(function (n) { return n.indexOf('new-') === 0; });
    // The character above U+FFFF is written in UTF-8: listed as its four bytes.
    eq(listed, ['new-bytes-\xf0\x9f\x98\x80', 'new-caf\xe9', 'new-\xf0\x9f\x98\x80', 'new-\xff']);
    eq(File.status(dir + '/new-\xf0\x9f\x98\x80').size, 1, 'the same file by its bytes');
});

test('argv and envp keep the bytes the process was given', function () {
    eq(argv[argv.length - 2], 'caf\xe9', 'Latin-1 argument');
    eq(argv[argv.length - 1], '\xc3\xa9t\xc3\xa9', 'UTF-8 argument, as a UTF-8 script literal reads');
    eq(envp.KESTUN_TEXT_ENV, '\xffenv \xc3\xa9');
});

done();
