// Sizes that outside data claims, folders opened as files, and writes that
// never reached the disk. Run under a limit on address space (see
// CMakeLists.txt): a claimed size that were trusted would fail there.
include(envp.KESTUN_TESTS + '/appext/common.js');

var dir = scratchDir('file-limits');

function be32(n) {
    return String.fromCharCode((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
}

// A package whose directory records whatever sizes the test gives.
function package(path, entries) {
    var text = [], data = '';
    for (var i = 0; i < entries.length; i++) {
        var e = entries[i];
        text.push("'" + e.name + "':{size:" + e.size + ', csize:' + e.z.length + ', time:0, module:"user"}');
        data += e.z;
    }
    text = '({' + text.join(', ') + '})';
    var zdir = File.compress(text);
    var block = be32(zdir.length) + be32(text.length) + zdir + data + File.AFS_ID;
    writeText(path, 'EXECUTABLE' + block + be32(block.length + 4));
}

var hello = File.compress('hello world');
var zeros = new Array(1000001).join('\0');

test('an entry cannot claim more than its compressed bytes can give', function () {
    eq(hello.length, 19);
    package(dir + '/hostile', [{ name: 'big', size: 2147483647, z: hello },
                               { name: 'lying', size: 18000, z: hello },
                               { name: 'short', size: 5, z: hello },
                               { name: 'zeros', size: zeros.length, z: File.compress(zeros) }]);
    var f = new File(dir + '/hostile', 'rb');
    eq(f.initAFS(), true);
    throws(function () { f.extract('big'); }, "AFS: damaged entry 'big': 2147483647 bytes cannot come from 19");
    // Possible by the ratio, yet the stream gives less, or more.
    throws(function () { f.extract('lying'); }, "AFS: damaged entry 'lying'");
    throws(function () { f.extract('short'); }, "AFS: damaged entry 'short'");
    // Near the highest ratio, the buffer grows to the real size.
    check(f.afs.fsd.zeros.csize < 1100);
    eq(f.extract('zeros') === zeros, true, 'a million zeros');
    f.close();
    var e = throws(function () { File.unpack(dir + '/hostile', '*', dir + '/out'); }, "AFS: damaged entry 'big'");
    check(e.message.indexOf('std::') < 0, e.message);
});

test('read sizes its buffer by what the file can still give', function () {
    writeText(dir + '/small', '0123456789');
    var f = new File(dir + '/small', 'rb');
    eq(f.read(1e9), '0123456789');
    eq(f.read(2147483647), '');
    f.seek(4);
    eq(f.read(1e9), '456789');
    eq(f.pos, 10);
    f.close();
    // No size to go by, or a size of 0 (/proc): chunks, up to the count.
    var st = new File('/proc/self/status', 'rb');
    check(/^Name:/.test(st.read(100000)), '/proc file read whole');
    st.close();
    var z = new File('/dev/zero', 'rb');
    eq(z.read(200000).length, 200000);
    eq(z.read(0), '');
    z.close();
});

// Only where the address space is limited: elsewhere this would take the
// memory.
if (envp.KESTUN_MEMORY_LIMIT) test('memory that runs out gives a clear error', function () {
    var z = new File('/dev/zero', 'rb');
    var e = throws(function () { z.read(1500000000); }, 'File.read: cannot allocate memory');
    check(e.message.indexOf('std::') < 0, e.message);
    eq(z.read(3), '\0\0\0', 'the object still works');
    z.close();
});

test('uncompress capacity beyond what the stream can give costs nothing', function () {
    eq(File.uncompress(hello, 2147483647), 'hello world');
    eq(File.uncompress(File.compress(zeros), 2000000000) === zeros, true);
});

test('a folder is not a file', function () {
    var cases = ['/tmp', dir, dir + '/'];
    for (var i = 0; i < cases.length; i++) {
        var f = new File(cases[i], 'rb');
        eq(f.read(), undefined, cases[i]);
        eq(f.open(cases[i], 'rb'), false, cases[i]);
        eq(f.initAFS(), false, cases[i]);
    }
    throws(function () { load('/tmp'); }, "Unable to load '/tmp'");
    eq(File.copy(dir, dir + '/copy'), false);
});

test('a write that never reached the file is a failure', function () {
    var f = new File('/dev/full', 'wb');
    eq(f.write('x'), 1, 'buffered');
    eq(f.close(), false, 'the flush at close fails');
    eq(f.close(), undefined, 'nothing open');
    eq(File.put('/dev/full', 'x'), false);
    eq(File.put(dir + '/no/such/folder', 'x'), false);
    writeText(dir + '/src', 'abc');
    eq(File.copy(dir + '/src', '/dev/full'), false);
    f = new File(dir + '/ok', 'wb');
    f.write('fine');
    eq(f.close(), true);
    eq(File.put(dir + '/ok', 'fine'), true);
});

test('sync makes a file and a folder durable', function () {
    eq(File.sync(dir + '/ok'), true);
    eq(File.sync(dir), true);
    eq(File.sync(dir + '/missing'), false);
    throws(function () { File.sync(); }, 'File.sync(<path>)');
});

done();
