// The registry store: roots, keys, values and damaged files.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/platform/util.js');

var store = envp.KESTUN_REGISTRY_DIR;
removeTree(store);

function files() {
    var names = [];
    var d = File.openDir(store + '/*');
    if (d) for (var i = 0; i < d.length; i++) if (d[i].name != '.' && d[i].name != '..') names.push(d[i].name);
    return names.sort();
}

test('a request without root works on the local machine', function () {
    System.setRegistry({path: 'Software\\Kestun', key: 'InstallPath', value: '/opt/kestun'});
    eq(System.getRegistry({root: 'HKEY_LOCAL_MACHINE', path: 'Software\\Kestun', key: 'InstallPath'}), '/opt/kestun', 'read back');
    eq(files(), ['HKEY_LOCAL_MACHINE.reg', 'HKEY_LOCAL_MACHINE.reg.lock'], 'one file, no temporary left');
});

test('the root is the first root name the text contains', function () {
    var cases = [
        ['HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'],
        ['Computer\\HKEY_USERS\\', 'HKEY_USERS'],
        ['HKEY_CURRENT_CONFIG', 'HKEY_CURRENT_CONFIG'],
        ['HKEY_USERS and HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'],
        ['xHKEY_LOCAL_MACHINEx', 'HKEY_LOCAL_MACHINE'],
    ];
    for (var i = 0; i < cases.length; i++) {
        System.setRegistry({root: cases[i][0], path: 'Probe', key: 'root', value: cases[i][0]});
        eq(System.getRegistry({root: cases[i][1], path: 'Probe', key: 'root'}), cases[i][0], cases[i][0]);
    }
});

test('a root text naming no root reads nothing and writes nothing', function () {
    var before = files();
    var roots = ['HKCU', 'hkey_local_machine', '', 'HKEY_LOCAL'];
    for (var i = 0; i < roots.length; i++) {
        var r = {root: roots[i], path: 'Software\\Kestun', key: 'InstallPath', value: 'x', def: 'fallback'};
        System.setRegistry(r);
        eq(System.getRegistry(r), 'fallback', 'get with root ' + roots[i]);
        eq(System.enumRegistry(r), undefined, 'enum with root ' + roots[i]);
        System.delRegistry({root: roots[i], path: 'Software\\Kestun'});
    }
    eq(files(), before, 'no file written');
    eq(System.getRegistry({path: 'Software\\Kestun', key: 'InstallPath'}), '/opt/kestun', 'nothing deleted');
});

test('values come back as written', function () {
    var long = new Array(5001).join('0123456789');
    var cases = [
        ['plain', 'plain'],
        ['with "quotes" and \'apostrophes\'', null],
        ['C:\\Program Files\\Kestun\\', null],
        ['line\nbreak\ttab\rreturn', null],
        [utf8('\u00e9crit \u00e0 Z\u00fcrich \u2014 \u03a9mega \u65e5\u672c'), null],
        ['caf\xe9 \xff Latin-1 bytes', null],
        [long, null],
        ['cut\u0000here', 'cut'],
        ['\u0000leading zero', 'DEF'],
        ['', 'DEF'],
    ];
    for (var i = 0; i < cases.length; i++) {
        System.setRegistry({path: 'Values', key: 'v' + i, value: cases[i][0]});
        var want = cases[i][1] === null ? cases[i][0] : cases[i][1];
        eq(System.getRegistry({path: 'Values', key: 'v' + i, def: 'DEF'}), want, 'value ' + i);
    }
    System.setRegistry({path: 'Values', key: 'v0', value: 'replaced'});
    eq(System.getRegistry({path: 'Values', key: 'v0'}), 'replaced', 'overwrite');
});

test('missing keys and values give def, or the empty text', function () {
    eq(System.getRegistry({path: 'Values', key: 'nothing', def: 'd'}), 'd', 'missing value');
    eq(System.getRegistry({path: 'No\\Such\\Key', key: 'v0', def: 'd'}), 'd', 'missing key');
    eq(System.getRegistry({path: 'Values', key: 'nothing'}), '', 'no def');
    eq(System.enumRegistry({path: 'No\\Such\\Key'}), undefined, 'enum of a missing key');
});

test('the default value is the empty name', function () {
    System.setRegistry({path: 'Software\\Default', value: 'dv'});
    eq(System.getRegistry({path: 'Software\\Default'}), 'dv', 'read without key');
    eq(System.getRegistry({path: 'Software\\Default', key: ''}), 'dv', 'read with empty key');
});

test('names ignore case and keep it', function () {
    System.setRegistry({path: 'Software\\MyApp\\Sub', key: 'Name', value: 'one'});
    System.setRegistry({path: 'SOFTWARE\\myapp\\SUB', key: 'NAME', value: 'two'});
    eq(System.getRegistry({path: 'software\\MYAPP\\sub', key: 'name'}), 'two', 'one value under any case');
    eq(System.enumRegistry({path: 'software\\myapp'}), ['Sub'], 'first spelling kept');
    // Names are byte strings: UTF-8 text as a script source gives it.
    System.setRegistry({path: utf8('Software\\\u00c9T\u00c9'), key: utf8('\u00c4\u0416'), value: 'x'});
    eq(System.getRegistry({path: utf8('software\\\u00e9t\u00e9'), key: utf8('\u00e4\u0436')}), 'x',
       'non-ASCII capitals');
    eq(System.enumRegistry({path: 'Software'}).sort(), ['Default', 'Kestun', 'MyApp', utf8('\u00c9T\u00c9')].sort(), 'subkeys');
});

test('separators: repeated, leading and trailing ones are ignored; ".." is a name', function () {
    eq(System.getRegistry({path: '\\Software\\\\MyApp\\Sub\\', key: 'name'}), 'two', 'extra separators');
    System.setRegistry({path: '..\\..\\etc', key: 'passwd', value: 'x'});
    eq(System.enumRegistry({path: '..'}), ['..'], 'dots are key names');
    eq(System.getRegistry({path: '..\\..\\etc', key: 'passwd'}), 'x', 'read back');
    check(File.status(store + '/../etc') === false, 'nothing written outside the store');
    System.setRegistry({path: 'dir/with/slashes', key: 'k', value: 'v'});
    eq(System.enumRegistry({path: 'dir/with/slashes'}), [], 'a slash is part of the name');
});

test('enumRegistry lists direct subkeys only', function () {
    System.setRegistry({path: 'Tree\\B\\Deep', key: 'k', value: '1'});
    System.setRegistry({path: 'Tree\\a', key: 'k', value: '1'});
    System.setRegistry({path: 'Tree', key: 'value', value: '1'});
    eq(System.enumRegistry({path: 'Tree'}), ['a', 'B'], 'subkeys, values left out');
    eq(System.enumRegistry({path: 'Tree\\a'}), [], 'key without subkeys');
});

test('delRegistry deletes values, and keys only without subkeys', function () {
    System.delRegistry({path: 'Tree', key: 'value'});
    eq(System.getRegistry({path: 'Tree', key: 'value', def: 'gone'}), 'gone', 'value deleted');
    System.delRegistry({path: 'Tree\\B'});
    eq(System.enumRegistry({path: 'Tree\\B'}), ['Deep'], 'a key with subkeys stays');
    System.delRegistry({path: 'Tree\\B\\Deep'});
    eq(System.enumRegistry({path: 'Tree\\B\\Deep'}), undefined, 'leaf key deleted');
    eq(System.getRegistry({path: 'Tree\\B\\Deep', key: 'k', def: 'gone'}), 'gone', 'with its values');
    System.delRegistry({path: 'TREE\\b'});
    eq(System.enumRegistry({path: 'Tree'}), ['a'], 'now empty key deleted, any case');
    System.delRegistry({path: 'No\\Such', key: 'x'});
    System.delRegistry({path: ''});
    eq(System.getRegistry({path: 'Software\\Kestun', key: 'InstallPath'}), '/opt/kestun', 'the root is never deleted');
});

test('argument errors', function () {
    throws(function () { System.getRegistry(); }, 'Native function format error: System.getRegistry(<regRequest>)');
    throws(function () { System.enumRegistry(); }, 'Native function format error: System.enumRegistry(<regRequest>)');
    throws(function () { System.getRegistry(undefined); }, 'System: regRequest is undefined');
    throws(function () { System.enumRegistry(undefined); }, 'System: regRequest is undefined');
    throws(function () { System.setRegistry(); }, 'System: regRequest is undefined');
    throws(function () { System.delRegistry(); }, 'System: regRequest is undefined');
});

test('a damaged store file gives a clear error and is left alone', function () {
    var file = store + '/HKEY_CURRENT_CONFIG.reg';
    var good = readText(file);
    var damaged = [
        ['garbage', 'not a registry file'],
        [good.replace(/END\t\d+\n$/, ''), 'end mark missing'],
        [good.replace(/END\t\d+/, 'END\t99'), 'record count mismatch'],
        [good.replace('\nK', '\nX'), 'unknown record'],
        [good.replace(/V\troot\t/, 'V\troot\\q\t'), 'bad value'],
        ['', 'empty file'],
    ];
    for (var i = 0; i < damaged.length; i++) {
        writeText(file, damaged[i][0]);
        var e = throws(function () { System.getRegistry({root: 'HKEY_CURRENT_CONFIG', path: 'Probe', key: 'root'}); },
                       damaged[i][1], 'get, case ' + i);
        check(e.message.indexOf('HKEY_CURRENT_CONFIG.reg') >= 0, 'message names the file: ' + e.message);
        throws(function () { System.setRegistry({root: 'HKEY_CURRENT_CONFIG', path: 'P', key: 'k', value: 'v'}); },
               damaged[i][1], 'set, case ' + i);
        throws(function () { System.enumRegistry({root: 'HKEY_CURRENT_CONFIG'}); }, damaged[i][1], 'enum, case ' + i);
        eq(readText(file), damaged[i][0], 'file untouched, case ' + i);
    }
    // Other roots are unaffected.
    eq(System.getRegistry({path: 'Software\\Kestun', key: 'InstallPath'}), '/opt/kestun', 'other root');
});

removeTree(store);
done();
