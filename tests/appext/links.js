// Driven by links.sh, which made the links.
include(envp.KESTUN_TESTS + '/appext/common.js');

var work = envp.APPEXT_WORK;

test('removeDirectory removes links, never their targets', function () {
    eq(File.removeDirectory(work + '/tree'), true);
    eq(File.status(work + '/tree'), false, 'tree removed');
    eq(readText(work + '/outside/dir/precious'), 'keep', 'linked folder content survives');
    eq(readText(work + '/outside/file'), 'keep', 'linked file survives');
});

test('removeDirectory of a link to a folder removes the link only', function () {
    eq(File.removeDirectory(work + '/toplink'), true);
    eq(File.status(work + '/toplink'), false);
    eq(readText(work + '/outside/dir/precious'), 'keep');
});

test('unpack replaces a link at the target instead of writing through it', function () {
    var list = {};
    writeText(work + '/new.txt', 'new');
    list[work + '/new.txt'] = { dst: 'a.txt', module: 'user' };
    File.put(work + '/pkg.afs', File.createAFS(list));
    eq(File.unpack(work + '/pkg.afs', 'user', work + '/unpack'), true);
    eq(readText(work + '/unpack/a.txt'), 'new');
    eq(readText(work + '/outside/file'), 'keep', 'link target untouched');
});

done();
