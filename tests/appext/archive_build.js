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
    // The application's scripts, with this autorun in place of the
    // dispatcher (a name given twice keeps its place, the last file wins),
    // and a data file to show which copy File.get takes.
    writeText(work + '/autorun.js',
              "include('scripts/libs/utils.js'); include('scripts/libs/settings.js');" +
              " include('scripts/libs/core/system.js'); include('scripts/libs/core/file.js');" +
              " System.print('package ran: ' + argv.length + ' arguments, scripts/autorun.js ' +" +
              " (System.package.afs.fsd['scripts/autorun.js'] ? 'from the archive' : 'from disk'));" +
              " System.print('get: ' + File.get('data.txt') + '|' + File.get('data.txt', 'AFS'));");
    writeText(work + '/data.txt', 'archive');
    var list = {};
    list[src + '/scripts/*'] = { dst: 'scripts', recurse: true, module: 'kestun' };
    list[work + '/autorun.js'] = { dst: 'scripts/autorun.js', module: 'kestun' };
    list[work + '/data.txt'] = { dst: 'data.txt', module: 'user' };
    File.createPath(work + '/pkg');
    eq(File.createPackage(list, work + '/pkg/package'), true);
});

done();
