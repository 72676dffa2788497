// The bootstrap's load and include: disk and archive precedence, errors,
// include-once.
include(envp.KESTUN_TESTS + '/script/harness.js');

var dir = scratchDir('loader');
var home = File.getCurrentWorkingDir();
File.changeDir(dir);
File.createDir('scripts');
var f = new File('scripts/autorun.js', 'wb'); f.write('// disk copy'); f.close();
f = new File('empty.js', 'wb'); f.close();
f = new File('counter.js', 'wb'); f.write('loads = (typeof loads == "number" ? loads : 0) + 1;'); f.close();
f = new File('thrower.js', 'wb'); f.write('throws = (typeof throws == "number" ? throws : 0) + 1; throw new Error("boom");'); f.close();

test('DISK prefers the disk file, AFS the archive entry', function () {
    eq(load('scripts/autorun.js', 'DISK').content, '// disk copy');
    eq(load('scripts/autorun.js').content, '// disk copy', 'default mode');
    eq(load('scripts/autorun.js', 'other').content, '// disk copy', 'unknown mode');
    var afs = load('scripts/autorun.js', 'AFS');
    check(afs.content.indexOf('Command-line dispatcher') >= 0, 'archive copy');
    eq(afs.time, System.package.afs.fsd['scripts/autorun.js'].time);
});

test('DISK falls back to the archive when the disk has no such file', function () {
    File.remove('scripts/autorun.js');
    check(load('scripts/autorun.js', 'DISK').content.indexOf('Command-line dispatcher') >= 0);
});

test('the two loader errors', function () {
    throws(function () { load('no/such/file.js'); }, "Unable to load 'no/such/file.js'");
    throws(function () { load('empty.js'); }, "Empty file 'empty.js'");
    // Names are matched exactly: no separator folding.
    throws(function () { load('scripts\\autorun.js', 'AFS'); }, "Unable to load");
    // A lookup by an inherited name finds nothing.
    throws(function () { load('constructor', 'AFS'); }, "Unable to load 'constructor'");
});

test('include takes a file once, also after it threw', function () {
    include('counter.js');
    include('counter.js');
    eq(loads, 1);
    throws(function () { include('thrower.js'); }, 'boom');
    include('thrower.js');
    eq(throws, 1);
    check(include.list['thrower.js'] === true);
});

test('load gives the disk time in milliseconds', function () {
    var t = load('counter.js').time;
    eq(t, File.status('counter.js').time);
    check(t % 1000 === 0 && t > 1e12);
});

File.changeDir(home);
done();
