// A folder of many files is listed whole: the listing is built on the
// native's stack, which must grow with it.
include(envp.KESTUN_TESTS + '/script/harness.js');

var dir = scratchDir('listing');
var COUNT = 20000;

test('openDir lists 20,000 files with their names and types', function () {
    for (var i = 0; i < COUNT; i++) new File(dir + '/f' + i, 'wb').close();
    var entries = File.openDir(dir + '/*.*');
    eq(entries.length, COUNT + 2, 'every file, "." and ".."');
    var seen = {};
    for (var k = 0; k < entries.length; k++) {
        if (entries[k].type === 'file') seen[entries[k].name] = true;
    }
    for (i = 0; i < COUNT; i++) {
        if (!seen['f' + i]) fail('f' + i + ' missing');
    }
});

done();
