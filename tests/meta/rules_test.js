// The meta driver manager without a device: the conversion rules, VALUE's
// arithmetic, descriptor ids, files read as data (never run), saves under
// the lock, the key table of discovery, and the simulation-file layer.
include(envp.KESTUN_TESTS + '/script/harness.js');
var Scripts = envp.KESTUN_TESTS + '/../scripts/';
include(Scripts + 'libs/core/thread.js');
include(Scripts + 'libs/core/socket.js');
include(Scripts + 'libs/json.js');
include(Scripts + 'libs/db.js');
include(Scripts + 'managers/task_manager.js');
include(Scripts + 'managers/node_manager.js');
include(Scripts + 'libs/dictionnary.js');
include(Scripts + 'managers/log_manager.js');
include(Scripts + 'libs/nut_client.js');
include(Scripts + 'managers/meta_driver_manager.js');

var M = MetaDriverManager;
var raceResults;
var dir = scratchDir('meta');
DB.file = dir + '/kestun.db';
DB.init();
M.folder = dir + '/drivers';
M.simFolder = dir + '/sim';
File.createPath(M.folder);
File.createPath(M.simFolder);

var host = { nodeID: 'h1', data: { hostName: 'nas.example', ipAddress: '10.0.0.7' },
             status: { 'UPS.PowerSummary.RunTimeToEmpty': 600 } };

test('each rule maps its values as the descriptor author expects', function () {
    var U;
    var cases = [
        // rule, value, expected
        ['LIST(1:1, 2:1, 3:1, 5:0, 6:1, 7:1)', 5, 0],
        ['LIST(1:1, 2:1, 3:1, 5:0, 6:1, 7:1)', 4, U],
        ['LIST(1:1, 2:1, 3:1, 5:0, 6:1, 7:1)', '3', 1],
        ['LIST(on:1, off:0)', 'off', 0],
        ['LIST(1:"on battery", 2:"{value} is {hostName}")', 2, '2 is nas.example'],
        ['LIST(1:0)', U, U],
        ['MULT(0.1)', 499, 49.9],
        ['MULT(0.1)', '499', 49.9],
        ['MULT(60)', 12, 720],
        ['MULT(0.001)', 1, 0.001],
        ['MULT(3)', 'n/a', U],
        ['MULT', 7, 7],
        ['LINEAR(0:0, 100:50)', 30, 15],
        ['LINEAR(4:0, 20:100)', 12, 50],
        ['LINEAR(5:0, 5:100)', 5, U],
        ['LINEAR(0:0)', 1, U],
        ['STRFIND(OB, 0, 1)', 'OB DISCHRG', 0],
        ['STRFIND(OB, 0, 1)', 'OL CHRG', 1],
        ['STRFIND(" CHRG", 1, 0)', 'OB DISCHRG', 0],
        ['STRFIND(" CHRG", 1, 0)', 'OL CHRG', 1],
        ['STRFIND(OB, 0, 1)', U, U],
        ['BITCHECK(3, 1, 0)', 8, 1],
        ['BITCHECK(3, 1, 0)', 7, 0],
        ['BITCHECK(31, 1, 0)', 2147483648, 1],
        ['BITCHECK(32, 1, 0)', 1, U],
        ['BITCHECK(3, 1, 0)', U, U],
        ['STRING("http://{hostName}")', U, 'http://nas.example'],
        ['STRING("{ipAddress} {object:UPS.PowerSummary.RunTimeToEmpty} {unknown}")', U, '10.0.0.7 600 {unknown}'],
        ['STRING("say \\"hi\\"")', U, 'say "hi"'],
        ['STRING', 42, '42'],
        ['STRING', U, U],
        ['STRING', 0, '0'],
        ['VALUE', '230.4', 230.4],
        ['VALUE', 0, 0],
        ['VALUE', 'OL', U],
        ['VALUE', '', U],
        ['NOSUCH(1)', 1, U],
        ['LIST(1:1', 1, U],
        ['', 1, U]
    ];
    for (var i = 0; i < cases.length; i++)
        eq(M.convert(host, cases[i][0], cases[i][1]), cases[i][2], cases[i][0] + ' of ' + cases[i][1]);
});

test('VALUE computes + - * / and parentheses itself, and device text is never run', function () {
    var U;
    var cases = [
        ['VALUE("{value} / 10")', 499, 49.9],
        ['VALUE("({value} - 32) * 5 / 9")', 212, 100],
        ['VALUE("-{value} + 2 * (3 + 4)")', 4, 10],
        ['VALUE("{value} * 60")', '12', 720],
        ['VALUE("{object:UPS.PowerSummary.RunTimeToEmpty} / 60")', U, 10],
        ['VALUE("1.5e2 + .5")', U, 150.5],
        ['VALUE("{value} / 0")', 1, U],
        ['VALUE("{value} * 2")', U, U],
        ['VALUE("{value} * 2")', 'abc', U],
        // A device answering with code gets no value, and nothing runs.
        ['VALUE("{value}")', 'MetaDriverManager.hacked = 1', U],
        ['VALUE("{value} + 1")', '1); MetaDriverManager.hacked = (1', U],
        ['VALUE("this.hacked = 1")', 1, U],
        ['VALUE("(1 + 2")', U, U],
        ['VALUE("1 2")', U, U],
        ['VALUE("2 ** 3")', U, U]
    ];
    for (var i = 0; i < cases.length; i++)
        eq(M.convert(host, cases[i][0], cases[i][1]), cases[i][2], cases[i][0] + ' of ' + cases[i][1]);
    eq(M.hacked, undefined, 'nothing ran');
    eq(M.convert(host, 'VALUE("' + new Array(200).join('(') + '1' + new Array(200).join(')') + '")', U), U, 'nesting bound');
});

test('names become descriptor ids in [a-z0-9_]; hostile ids never reach a path', function () {
    var cases = [
        ['\xC3\xA9nergie Onduleur #2', 'energie_onduleur_2'],      // UTF-8 bytes, as forms send them
        ['\u00e9nergie Onduleur #2', 'energie_onduleur_2'],
        ['\u00c9nergie', 'nergie'],                                 // a capital accent is removed
        ['\u00d8st__West  Side', 'ost_west_side'],
        ['__Ups-PDU 3000__', 'upspdu_3000'],
        ['../../etc/passwd', 'etcpasswd'],
        ['a\\b/c', 'abc']
    ];
    for (var i = 0; i < cases.length; i++) eq(M.getDriverID(cases[i][0]), cases[i][1], cases[i][0]);
    var hostile = ['../x', 'a/b', 'a\\b', '..', '', 'Caps', 'a.b', 'constructor\x00'];
    for (var k = 0; k < hostile.length; k++) {
        throws(function () { M.driverFile(hostile[k]); }, 'Invalid meta driver id', hostile[k]);
        throws(function () { M.loadDriver(hostile[k]); }, 'Unable to load driver', hostile[k]);
    }
    throws(function () { M.deleteDriver('../drivers/x'); }, 'Invalid meta driver id');
    eq(M.nodeFileID('10.0.0.5/ups1'), '10_0_0_5_ups1');
    eq(M.nodeFileID('\u00e9nergie Onduleur #2'), 'energie_onduleur_2');
    throws(function () { M.nodeFileID('../..'); }, 'Invalid meta driver id');
});

test('created descriptors get free ids, read back after a save, and feed the key table', function () {
    var id = M.createDriver('\u00e9nergie Onduleur #2');
    eq(id, 'energie_onduleur_2');
    eq(M.createDriver('\u00e9nergie Onduleur #2'), 'energie_onduleur_3');
    eq(M.createDriver('Box'), 'box');
    eq(M.createDriver('Box'), 'box_2');
    var d = M.driverList[id];
    M.findDriver();
    eq([d.readOnly, d.active, d.mode, d.scanID, d.alarmPolling, d.measurePolling], [false, true, '', '', 5, 0]);
    // Texts that need escapes come back the same.
    d.mode = 'NUT';
    d.scanID = 'ups';
    d.name = 'say "hi" \\ \n \u00e9 \x01';
    d.converter.push({ dstID: 'System.Description', srcID: 'device.model', read: 'STRING("a \\"b\\"")', active: true });
    d.objectList = { '0': { objectID: 'Custom.Flag', type: 'ALARM', group: 'Status' } };
    eq(M.findDriver('NUT/ups'), undefined, 'not saved yet');
    check(M.saveDriver(id), 'saved');
    eq(M.findDriver('NUT/ups'), id, 'the key table was rebuilt');
    var again = M.loadDriver(id, true);
    eq(again.name, 'say "hi" \\ \n \u00e9 \x01');
    eq(again.converter[0].read, 'STRING("a \\"b\\"")');
    eq(M.objectDefinition(again, 'Custom.Flag').type, 'ALARM');
    // A copy is a new, writable descriptor with the source's readers.
    var copyID = M.createDriver('My copy', id);
    eq(copyID, 'my_copy');
    eq(M.driverList[copyID].converter.length, 1);
    eq(M.driverList[copyID].readOnly, false);
    check(M.deleteDriver(copyID), 'deleted');
    check(!File.status(M.folder + '/my_copy.drv'), 'file gone');
    eq(M.driverList[copyID], undefined);
    eq(File.openDir(M.folder + '/*.tmp').length, 0, 'no scratch file left');
});

test('a descriptor holding code is refused, not run', function () {
    var bodies = [
        'drv = (function () { MetaDriverManager.hacked = 1; return {}; })();',
        'drv = { name: "x", converter: [], mode: eval("MetaDriverManager.hacked = 1") };',
        'drv = { name: "x", get mode() { MetaDriverManager.hacked = 1; } };',
        'MetaDriverManager.hacked = 1;'
    ];
    for (var i = 0; i < bodies.length; i++) {
        File.put(M.folder + '/evil.drv', bodies[i]);
        throws(function () { M.loadDriver('evil', true); }, "Unable to load driver 'evil' descriptor from file", bodies[i]);
    }
    eq(M.hacked, undefined, 'nothing ran');
    // Comments and constant arithmetic of a hand-edited file are fine.
    File.put(M.folder + '/hand.drv', '// edited by hand\ndrv = { name: "Hand", mode: "FILE", alarmPolling: 2 * 5, ' +
             'converter: [ { dstID: "System.PercentLoad", srcID: "load", read: "VALUE" } ] };');
    eq(M.loadDriver('hand', true).alarmPolling, 10);
    File.remove(M.folder + '/evil.drv');
});

test('two threads creating the same name at once get two ids', function () {
    var results = raceResults = [];
    for (var t = 0; t < 4; t++) System.createThread("raceResults.push(MetaDriverManager.createDriver('Race'));");
    for (var w = 0; w < 500 && results.length < 4; w++) System.sleep(10);
    results.sort();
    eq(results, ['race', 'race_2', 'race_3', 'race_4']);
});

test('the file layer reads a simulation as data, indexed families up to their count', function () {
    File.put(M.simFolder + '/sim_1.sim', 'sim = { "load": 41, "outlet[1].current": 0.5, "outlet[2].current": 1.5, ' +
             '"outlet[3].current": 0 };');
    var id = M.createDriver('Sim PDU');
    var d = M.driverList[id];
    d.mode = 'FILE';
    d.converter = [{ dstID: 'System.PercentLoad', srcID: 'load', read: 'VALUE', active: true },
                   { dstID: 'PDU.OutletSystem.Outlet[x].Current', srcID: 'outlet[x].current', read: 'VALUE', active: true },
                   { dstID: 'System.URL', srcID: '', read: 'STRING("http://{hostName}")', active: true },
                   { dstID: 'System.Description', srcID: 'model', read: 'STRING', active: false }];
    var node = { nodeID: 'SIM/1', status: {}, data: { hostName: 'SIM', descriptor: d, protocolLayer: M.protocols.FILE } };
    eq(M.getTypeObjectList(node, 'INFO'), ['System.URL']);
    var values = M.getObjectList(node, 'ALARM|MEASURE');
    eq(values, { 'System.PercentLoad': 41, 'PDU.OutletSystem.Outlet[1].Current': 0.5,
                 'PDU.OutletSystem.Outlet[2].Current': 1.5, 'PDU.OutletSystem.Outlet[3].Current': 0 });
    eq(node.data.objIndexCount['PDU.OutletSystem.Outlet[x].Current'], 3);
    // A fourth outlet appearing later is not read: the count is known.
    File.put(M.simFolder + '/sim_1.sim', '{ "load": 42, "outlet[1].current": 0.5, "outlet[2].current": 1.5, ' +
             '"outlet[3].current": 0, "outlet[4].current": 9 }');
    eq(M.getObjectList(node, 'MEASURE')['PDU.OutletSystem.Outlet[4].Current'], undefined);
    // A source answering every index stops at the bound.
    var endless = { init: function () { return true; }, get: function () { return 1; }, close: function () {} };
    var n2 = { nodeID: 'E', status: {}, data: { descriptor: d, protocolLayer: endless } };
    var all = M.getObjectList(n2, 'MEASURE');
    eq(n2.data.objIndexCount['PDU.OutletSystem.Outlet[x].Current'], M.maxIndex);
    eq(Object.keys(all).length, M.maxIndex + 1);
    // A simulation holding code is refused and gives nothing.
    File.put(M.simFolder + '/sim_1.sim', '({ load: (function () { MetaDriverManager.hacked = 1; return 1; })() })');
    eq(M.getObjectList(node, 'MEASURE'), {});
    eq(M.hacked, undefined);
});

test('the shipped descriptors load and every reader names a catalogue or own object with a valid rule', function () {
    M.folder = envp.KESTUN_TESTS + '/../configs/drivers';
    M.driverList = {};
    M.identList = null;
    var list = M.getDriverList();
    var ids = Object.keys(list).sort();
    eq(ids, ['nut_pdu', 'nut_ups', 'snmp_ups_rfc1628', 'synology']);
    for (var i = 0; i < ids.length; i++) {
        var d = list[ids[i]];
        eq(d.id, ids[i]);
        check(d.readOnly === true && d.active === true, ids[i] + ' read-only and active');
        for (var k = 0; k < d.converter.length; k++) {
            var c = d.converter[k];
            check(M.objectDefinition(d, c.dstID), ids[i] + ': ' + c.dstID + ' has a definition');
            check(M.parseRule(c.read), ids[i] + ': rule ' + c.read);
        }
    }
    eq(M.findDriver('NUT/pdu'), 'nut_pdu');
    eq(M.findDriver('NUT/ups'), 'nut_ups');
    eq(M.findDriver('SNMP/1.3.6.1.2.1.33.1.1.1'), 'snmp_ups_rfc1628');
    eq(M.findDriver('constructor'), undefined);
    eq(M.getDriverCategory('STO'), 'APP');
    eq(M.getDriverCategory('PDU'), 'DEV');
    eq(M.getDriverCategory('constructor'), undefined);
});

done();
