// Installing, starting, stopping and removing the service, against a unit
// folder of our own and a recording stand-in for systemctl.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/platform/util.js');

var dir = scratchDir('svc');
var units = dir + '/units', state = dir + '/state';
File.createDir(units);
File.createDir(state);
var systemctl = q(Fixtures + '/fake_systemctl.sh') + ' ' + q(state) + ' ' + q(units);

function cfg(extra) {
    var c = {serviceName: 'Ostra Kestun', unitDir: units, systemctl: systemctl, startTimeout: 1000, stopTimeout: 1000};
    for (var k in extra) c[k] = extra[k];
    return c;
}
var UNIT = 'Ostra-Kestun.service';
function calls() {
    var t = readText(state + '/calls') || '';
    File.remove(state + '/calls');
    return t.replace(/\n$/, '').split('\n').filter(function (l) { return l !== ''; });
}

test('argument checks', function () {
    throws(function () { System.controlService('SERVICE_STOP'); },
           'Native function format error: System.controlService(<command>, <serviceConfig>)');
    throws(function () { System.controlService('SERVICE_STOP', undefined); }, 'System: serviceConfig is undefined');
    eq(System.controlService('SERVICE_RESTART', cfg()), undefined, 'unknown command');
    eq(System.controlService('service_stop', cfg()), undefined, 'command words are case-sensitive');
    eq(calls(), [], 'nothing run');
});

test('no usable unit folder or systemctl: the manager cannot be opened', function () {
    throws(function () { System.controlService('SERVICE_INSTALL', cfg({unitDir: dir + '/none', commandLine: '/bin/true'})); },
           'Unable to open Service Control Manager');
    throws(function () { System.controlService('SERVICE_UNINSTALL', cfg({unitDir: dir + '/none'})); },
           'Unable to open Service Control Manager');
    throws(function () { System.controlService('SERVICE_START', cfg({systemctl: dir + '/no-systemctl'})); },
           'Unable to open Service Control Manager');
    throws(function () { System.controlService('SERVICE_STOP', cfg({systemctl: dir + '/no-systemctl'})); },
           'Unable to open Service Control Manager');
});

test('a service that is not installed: stop true, start and uninstall false', function () {
    eq(System.controlService('SERVICE_STOP', cfg()), true, 'stop');
    eq(System.controlService('SERVICE_START', cfg()), false, 'start');
    eq(System.controlService('SERVICE_UNINSTALL', cfg()), false, 'uninstall');
    eq(calls().indexOf('start --no-block ' + UNIT), -1, 'no start asked');
});

test('install without commandLine gives undefined and writes nothing', function () {
    eq(System.controlService('SERVICE_INSTALL', cfg()), undefined, 'result');
    eq(File.status(units + '/' + UNIT), false, 'no unit');
    eq(calls(), [], 'nothing run');
});

var bin = '/opt/Ostra Kestun/kestun';
test('install writes a notify unit and enables it', function () {
    var r = System.controlService('SERVICE_INSTALL', cfg({
        commandLine: q(bin) + ' -service "100%" $HOME', displayName: 'Ostra Kestun agent',
        description: 'Protects this computer\nfrom power failures', onErrorRestartDelay: 0}));
    eq(r, true, 'result');
    eq(readText(units + '/' + UNIT),
       '# Written by kestun when the service is installed. Lines added here are\n' +
       '# kept when it is installed again; the keys it writes are replaced.\n' +
       '[Unit]\nAfter=network.target\nDescription=Ostra Kestun agent\n' +
       'X-Description=Protects this computer from power failures\n\n' +
       '[Service]\nType=notify\nExecStart="/opt/Ostra Kestun/kestun" "-service" "100%%" "$$HOME"\n' +
       'Restart=on-failure\nRestartSec=0ms\n\n' +
       '[Install]\nWantedBy=multi-user.target\n', 'unit text');
    eq(calls(), ['daemon-reload', 'enable ' + UNIT], 'systemctl calls');
});

test('install again changes what it manages and keeps the rest', function () {
    var path = units + '/' + UNIT;
    // An administrator's additions.
    writeText(path, readText(path).replace('[Service]\n', '[Service]\nEnvironment=LANG=C\nNice=5\n'));
    var r = System.controlService('SERVICE_INSTALL', cfg({commandLine: q(bin) + ' -service -debug', manualStart: 1}));
    eq(r, true, 'result');
    var text = readText(path);
    check(text.indexOf('Environment=LANG=C\nNice=5\n') > 0, 'additions kept:\n' + text);
    check(text.indexOf('ExecStart="/opt/Ostra Kestun/kestun" "-service" "-debug"\n') > 0, 'new command:\n' + text);
    check(text.indexOf('Description=Ostra Kestun\n') > 0, 'display name falls back to the service name:\n' + text);
    check(text.indexOf('X-Description=\n') > 0, 'description set, also when empty:\n' + text);
    check(text.indexOf('Restart=on-failure\nRestartSec=0ms\n') > 0, 'no delay given: restart kept:\n' + text);
    eq(text.split('ExecStart=').length, 2, 'one ExecStart');
    eq(calls(), ['daemon-reload', 'disable ' + UNIT], 'manual start disables it');
});

test('start waits until the unit runs, within a bound', function () {
    eq(System.controlService('SERVICE_START', cfg()), true, 'start');
    var c = calls();
    eq(c.slice(0, 3), ['show --property=LoadState --value ' + UNIT, 'start --no-block ' + UNIT, 'is-active ' + UNIT],
       'calls');
    // A unit that fails, and one that never gets there.
    writeText(state + '/' + UNIT + '.fails', '');
    eq(System.controlService('SERVICE_START', cfg()), false, 'failing unit');
    File.remove(state + '/' + UNIT + '.fails');
    writeText(state + '/' + UNIT + '.never', '');
    eq(System.controlService('SERVICE_START', cfg()), false, 'unit that never runs');
    File.remove(state + '/' + UNIT + '.never');
    calls();
});

test('stop is true only once the unit stopped', function () {
    eq(System.controlService('SERVICE_START', cfg()), true, 'start');
    writeText(state + '/' + UNIT + '.stuck', '');
    eq(System.controlService('SERVICE_STOP', cfg()), false, 'stop that does not complete');
    File.remove(state + '/' + UNIT + '.stuck');
    calls();
    eq(System.controlService('SERVICE_STOP', cfg()), true, 'stop');
    check(calls().indexOf('stop --no-block ' + UNIT) >= 0, 'stop asked');
    eq(readText(state + '/' + UNIT + '.state'), 'inactive\n', 'stopped');
});

test('uninstall removes the unit', function () {
    eq(System.controlService('SERVICE_UNINSTALL', cfg()), true, 'result');
    eq(File.status(units + '/' + UNIT), false, 'unit file gone');
    eq(calls(), ['disable ' + UNIT, 'daemon-reload'], 'calls');
    eq(System.controlService('SERVICE_UNINSTALL', cfg()), false, 'second uninstall');
    eq(System.controlService('SERVICE_STOP', cfg()), true, 'stop after uninstall');
});

test('service names become safe unit file names', function () {
    var names = [
        ['../../etc/evil', '\\x2e.\\x2f..\\x2fetc\\x2fevil.service'],
        ['kestun.service', 'kestun.service'],
        ['.hidden', '\\x2ehidden.service'],
        ['a@b c', 'a\\x40b-c.service'],
    ];
    for (var i = 0; i < names.length; i++) {
        eq(System.controlService('SERVICE_INSTALL', cfg({serviceName: names[i][0], commandLine: '/bin/true'})), true,
           'install ' + names[i][0]);
        // Listed, not looked up: file names here take "\\" as a separator.
        eq(File.openDir(units + '/*').map(function (e) { return e.name; }).filter(function (n) { return n.charAt(0) != '.' || n.length > 2; }),
           [names[i][1]], 'unit file for ' + names[i][0]);
        eq(System.controlService('SERVICE_UNINSTALL', cfg({serviceName: names[i][0]})), true, 'uninstall ' + names[i][0]);
    }
    eq(System.controlService('SERVICE_INSTALL', cfg({serviceName: 'x', unitName: 'kestun', commandLine: '/bin/true'})), true,
       'unitName given');
    check(File.status(units + '/kestun.service') !== false, 'unitName used');
    eq(System.controlService('SERVICE_INSTALL', cfg({serviceName: '', commandLine: '/bin/true'})), false, 'empty name');
    var d = File.openDir(dir + '/*');
    eq(d.map(function (e) { return e.name; }).sort(), ['.', '..', 'state', 'units'], 'nothing written outside the unit folder');
});

test('outside a service, the service messages change nothing', function () {
    eq(System.controlService('CONTROL_REGISTER', cfg()), undefined, 'register returns at once');
    eq(System.controlService('CONTROL_START', cfg()), undefined, 'start');
    eq(System.controlService('CONTROL_STOP', cfg()), undefined, 'stop');
});

removeTree(dir);
done();
