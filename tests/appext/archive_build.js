// Driven by archive.sh: writes createAFS of the tree the packer packed, and
// a package whose archive carries its own autorun script.
include(envp.KESTUN_TESTS + '/appext/common.js');

var root = envp.APPEXT_ROOT, work = envp.APPEXT_WORK, src = envp.APPEXT_SRC;

test('createAFS of the packer\'s file list', function () {
    var list = {};
    list[root + '/app/*'] = { dst: 'app', recurse: true, module: 'kestun' };
    list[root + '/app/sub/*'] = { dst: 'bin', module: 'bin' };
    list[src + '/scripts/*'] = { dst: 'scripts', recurse: true, module: 'kestun' };
    eq(File.put(work + '/script.afs', File.createAFS(list)), true);
});

test('createPackage', function () {
    writeText(work + '/autorun.js',
              "System.print('package ran: ' + argv.length + ' arguments, scripts/autorun.js ' +" +
              " (System.package.afs.fsd['scripts/autorun.js'] ? 'from the archive' : 'from disk'));");
    var list = {};
    list[work + '/autorun.js'] = { dst: 'scripts/autorun.js', module: 'kestun' };
    eq(File.createPackage(list, work + '/package'), true);
});

done();
