// The node configuration manager: descriptors from a device's XML, driver
// overrides, validation, stored configurations and descriptors (names
// sanitised, files read and never run), and pushing values to nodes.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/utils.js');
include('scripts/libs/settings.js');
include('scripts/libs/core/system.js');
include('scripts/libs/core/file.js');
include('scripts/libs/core/thread.js');
include('scripts/libs/db.js');
include('scripts/managers/task_manager.js');
include('scripts/managers/node_manager.js');
include('scripts/managers/config_manager.js');

var dir = scratchDir('nodeconfig');
ConfigManager.configPath = dir + '/configurations';
ConfigManager.descriptorPath = dir + '/descriptors';
var xmlText = File.get(envp.KESTUN_TESTS + '/nodeconfig/descriptor.xml');

var logged = [];
log = function (config) { logged.push(config); };

var fetches = 0;
var cardDriver = {
    id: 'cardtest',
    xml: xmlText,
    getConfigDescriptor: function (node) { fetches++; return cardDriver.xml; },
    setObject: function () {},
    checkAccess: function () {}
};
NodeManager.driverList.cardtest = cardDriver;

// Nodes of the real node manager whose drivers are the objects above; the
// scheduler never runs here, so tasks stay queued on their nodes.
function addNode(id, status, driver) {
    driver = driver || cardDriver;
    NodeManager.driverList[driver.id] = driver;
    return NodeManager.createNode(id, driver.id, status);
}
function queued() {
    var out = [];
    NodeManager.getAllNodeID().forEach(function (id) {
        NodeManager.getById(id).taskList.forEach(function (t) { if (t.actionName != 'init') out.push(t); });
    });
    return out;
}
addNode('10.0.0.5', { 'System.CommunicationName': 'Card NMC', 'System.Platform': 'Net Card', 'System.Version': '2.14',
                      'System.Tag': 'DEV,UPS,SDN', 'System.Name': 'Main UPS' });
addNode('10.0.0.6', { 'System.CommunicationName': 'Card NMC', 'System.Platform': 'Net Card', 'System.Version': '3.0',
                      'System.Tag': 'DEV,UPS', 'System.Name': 'Other' });
addNode('app1', { 'System.Tag': 'APP,SDN' }, { id: 'noconfig' });

function reset() {
    ConfigManager.descriptorList = {};
    ConfigManager.configList = false;
    fetches = 0;
    logged = [];
}

function readText(path) {
    var st = File.status(path);
    if (!st) return undefined;
    var f = new File(path, 'rb');
    var t = f.read();
    f.close();
    return t;
}

function listDir(path) {
    return File.openDir(path + '/*').map(function (e) { return e.name; })
        .filter(function (n) { return n != '.' && n != '..'; }).sort();
}

test('a descriptor: leaf groups, iterator groups, types, hidden groups and items', function () {
    var d = ConfigManager.parseConfigurationDescriptor(parseXML(xmlText));
    eq(d.descriptorID, 'temp');
    eq([d.name, d.model, d.version, d.driver], ['?', '?', '?', '?']);
    eq(Object.keys(d.groups), ['Identification', 'Access', 'Outlet[1]', 'Outlet[2]', 'Outlet[3]'],
       'leaf groups only, hidden group left out');
    var idn = d.groups.Identification, acc = d.groups.Access;
    eq(Object.keys(idn), ['System.Contact', 'System.Location', 'System.SerialNumber'], 'hidden item left out');
    eq([idn['System.Contact'].type, idn['System.Contact'].min, idn['System.Contact'].max], ['String', 0, 49]);
    eq([idn['System.Location'].min, idn['System.Location'].max], [0, '$maxText'], 'a $ bound stays text');
    eq(idn['System.Location'].defaultValue, 'Room "A" \xe9t\xe9');
    eq(acc['System.Password'], { name: 'System.Password', type: 'Password', min: 4, max: 16, access: 'RW',
                                 restart: true, defaultValue: undefined });
    eq(acc['System.Network.IPAddress'].restart, true, 'restart in any case');
    eq(idn['System.Contact'].restart, false);
    eq(acc['System.Mode'].list, ['1', '2', '3']);
    eq(acc['System.Weird'], { name: 'System.Weird' }, 'an unknown type keeps only its name');
    var delays = [], names = [];
    for (var j = 1; j <= 3; j++) {
        var g = d.groups['Outlet[' + j + ']'];
        var delay = g['UPS.OutletSystem.Outlet[' + j + '].DelayBeforeShutdown'];
        eq([delay.type, delay.min, delay.max, delay.unit], ['Time', -1, 5999940, 's']);
        delays.push(delay.defaultValue);
        names.push(g['UPS.OutletSystem.Outlet[' + j + '].Name'].defaultValue);
    }
    eq(delays, ['120', '60', '30'], 'the j-th of the | values');
    eq(names, ['Outlet 1', 'Outlet 2', 'Outlet 3'], '$x replaced');
    var step = d.groups['Outlet[2]']['UPS.OutletSystem.Outlet[2].Step'];
    eq([step.min, step.max, step.increment, step.unit, step.id], [0, 100, 5, '%', '$step']);
});

test('malformed or empty descriptors give a clear error and nothing is cached', function () {
    var cases = [
        ['<SYSTEM_CONFIG><GROUP id="a"><ITEM object="x" type="Boolean"></GROUP>', 'Error while parsing XML'],
        ['<!DOCTYPE x [<!ENTITY e "boom">]><SYSTEM_CONFIG>&e;</SYSTEM_CONFIG>', 'Error while parsing XML'],
        ['<html><body>500 Internal error</body></html>', 'no GROUP element in <html>']
    ];
    var node = NodeManager.getById('10.0.0.5');
    for (var i = 0; i < cases.length; i++) {
        reset();
        throws(function () { ConfigManager.parseConfigurationDescriptor(cases[i][0]); }, cases[i][1], 'case ' + i);
        cardDriver.xml = cases[i][0];
        delete node.status['System.ConfigurationDescriptor'];
        eq(ConfigManager.getNodeDescriptor('10.0.0.5'), false, 'case ' + i);
        eq(node.status['System.ConfigurationDescriptor'], undefined, 'case ' + i);
        eq(Object.keys(ConfigManager.descriptorList), [], 'case ' + i);
    }
    eq(File.status(ConfigManager.descriptorPath), false, 'no cache file');
    cardDriver.xml = '';
    eq(ConfigManager.getNodeDescriptor('10.0.0.5'), false, 'no XML from the device');
    eq(ConfigManager.getNodeDescriptor('nobody'), false, 'unknown node');
    cardDriver.xml = xmlText;
});

test('a node descriptor is fetched once, cached under its sanitised identifier and read back', function () {
    reset();
    var node = NodeManager.getById('10.0.0.5');
    delete node.status['System.ConfigurationDescriptor'];
    var id = 'card_nmc_net_card_2.14';
    eq(ConfigManager.getDescriptorID(node), id);
    var d = ConfigManager.getNodeDescriptor('10.0.0.5');
    eq([d.name, d.model, d.version, d.descriptorID, d.driver], ['Card_NMC', 'Net_Card', '2.14', id, 'cardtest']);
    eq(node.status['System.ConfigurationDescriptor'], id);
    eq(listDir(ConfigManager.descriptorPath), ['card_nmc_net_card_2_14.dsc']);
    ConfigManager.getNodeDescriptor('10.0.0.5');
    eq(fetches, 1, 'the device is asked once');
    ConfigManager.descriptorList = {};
    var again = ConfigManager.getNodeDescriptor('10.0.0.5');
    eq(fetches, 1, 'the next process reads the cache');
    eq(again, d, 'the cache holds the same descriptor');
    // A stored identifier is kept only while it ends with the version.
    node.status['System.ConfigurationDescriptor'] = 'custom_14';
    node.status['System.Version'] = '14';
    eq(ConfigManager.getDescriptorID(node), 'custom_14');
    node.status['System.Version'] = '15';
    eq(ConfigManager.getDescriptorID(node), 'card_nmc_net_card_15');
    node.status['System.Version'] = '2.14';
    node.status['System.ConfigurationDescriptor'] = id;
});

test('stored files holding code are refused, never run, and a damaged descriptor is not overwritten', function () {
    reset();
    ranCode = 0;
    File.createPath(ConfigManager.configPath);
    var hostile = [
        '({configID: "a", x: (function () { ranCode = 1; return 1; })()})',
        '({configID: "b", x: ranCode = 2})',
        '({configID: "c", get x() { ranCode = 3; return 1; }})',
        '({configID: "d", x: this.constructor.constructor("ranCode = 4")()})',
        '({configID: "e" /* comment */, x: 1}); ranCode = 5;',
        '({configID: "f", x: new Function("ranCode = 6")})',
        '({configID: "g", x: `${ranCode = 7}`})',
        'ranCode = 8',
        '[1, 2, 3]'
    ];
    for (var i = 0; i < hostile.length; i++) File.put(ConfigManager.configPath + '/bad' + i + '.cfg', hostile[i]);
    File.put(ConfigManager.configPath + '/good.cfg', '// kept by hand\n({configID: "good", descriptorID: "nope", v: 1})');
    var configs = ConfigManager.getConfigs();
    eq(ranCode, 0, 'nothing ran');
    eq(Object.keys(configs), ['good']);
    eq(logged.length, hostile.length, 'every bad file logged');
    eq([logged[0].module, logged[0].level, logged[0].log], ['ConfigManager/loadConfigs', 2, '/Log/Config']);
    eq(logged[0].msg, "Cannot read configuration file '" + ConfigManager.configPath + "/bad0.cfg'");
    for (i = 0; i < hostile.length; i++)
        eq(readText(ConfigManager.configPath + '/bad' + i + '.cfg'), hostile[i], 'bad file left as it is');

    var dscPath = ConfigManager.descriptorFile('card_nmc_net_card_2.14');
    var code = '({descriptorID: "card_nmc_net_card_2.14", groups: (function () { ranCode = 9; return {}; })()})';
    File.put(dscPath, code);
    var d = ConfigManager.getNodeDescriptor('10.0.0.5');
    eq(ranCode, 0, 'descriptor code not run');
    eq(fetches, 1, 'the device is asked instead');
    check(d && d.groups.Access, 'descriptor from the device');
    eq(readText(dscPath), code, 'the damaged file is reported, not overwritten');
    check(logged.some(function (l) { return /Cannot read descriptor file/.test(l.msg); }), 'logged');
});

test('hostile configuration names stay inside the folder, sanitised', function () {
    reset();
    File.removeDirectory(ConfigManager.configPath);
    var names = ['../../escape', '/etc/passwd', 'Caf\xc3\xa9 du soir', 'con\\..\\x', '__proto__', 'constructor'];
    for (var i = 0; i < names.length; i++)
        check(ConfigManager.addConfig(names[i], { descriptorID: 'none', 'System.Contact': 'n' + i }), names[i]);
    eq(listDir(ConfigManager.configPath),
       ['__proto__.cfg', '_escape.cfg', '_etc_passwd.cfg', 'cafe_du_soir.cfg', 'con_x.cfg', 'constructor.cfg']);
    eq(File.status(dir + '/escape.cfg'), false);
    ConfigManager.configList = false;
    var configs = ConfigManager.getConfigs();
    eq(Object.keys(configs).sort(), names.slice().sort(), 'each reads back under its own name');
    eq(ConfigManager.getConfig('__proto__')['System.Contact'], 'n4');
    eq(ConfigManager.getConfig('toString'), undefined, 'own names only');
    check(Object.getPrototypeOf(configs) === Object.prototype, 'the map keeps its prototype');
});

test('configurations: merge on save, descriptor embedded in the file only, rename, remove', function () {
    reset();
    File.removeDirectory(ConfigManager.configPath);
    ConfigManager.getNodeDescriptor('10.0.0.5');
    var id = 'card_nmc_net_card_2.14';
    check(ConfigManager.addConfig('Night shift', { descriptorID: id, 'System.Contact': 'ops', 'System.Mode': 1 }));
    check(ConfigManager.saveConfig({ configID: 'Night shift', 'System.Mode': 3 }));
    eq(ConfigManager.getConfig('Night shift'),
       { descriptorID: id, 'System.Contact': 'ops', 'System.Mode': 3, configID: 'Night shift' }, 'merged');
    eq(ConfigManager.getConfig('Night shift').descriptor, undefined, 'no descriptor in memory');
    var path = ConfigManager.configPath + '/night_shift.cfg';
    var onDisk = parseLiteral(readText(path));
    eq(onDisk.descriptor.groups.Access['System.Mode'].list, ['1', '2', '3'], 'descriptor in the file');

    // Another installation: the descriptor comes with the file.
    reset();
    var conf = ConfigManager.getConfig('Night shift');
    eq(conf['System.Mode'], 3);
    check(hasOwn(ConfigManager.descriptorList, id), 'descriptor registered from the file');
    eq(ConfigManager.getConfigDescriptor(conf).groups.Access['System.Mode'].type, 'List');
    eq(ConfigManager.getConfigDescriptor({ descriptorID: 'unknown' }), false);

    // Names that sanitise alike share a file: a rename between them keeps
    // it, a second configuration may not take it.
    check(ConfigManager.renameConfig('Night shift', 'NIGHT-shift'));
    eq(listDir(ConfigManager.configPath), ['night_shift.cfg']);
    eq(parseLiteral(readText(path)).configID, 'NIGHT-shift');
    eq(ConfigManager.saveConfig({ configID: 'night shift', descriptorID: id }), false, 'file taken');
    eq(parseLiteral(readText(path)).configID, 'NIGHT-shift', 'the other file untouched');
    check(ConfigManager.renameConfig('NIGHT-shift', 'Day'));
    eq(listDir(ConfigManager.configPath), ['day.cfg']);
    eq(ConfigManager.getConfig('NIGHT-shift'), undefined);
    eq(ConfigManager.renameConfig('missing', 'x'), false);
    check(ConfigManager.removeConfig('Day'));
    eq(listDir(ConfigManager.configPath), []);
    eq(ConfigManager.getConfig('Day'), undefined);

    // A value with no readable text form is refused, the file unchanged.
    check(ConfigManager.addConfig('deep', { descriptorID: id, v: 1 }));
    eq(ConfigManager.saveConfig({ configID: 'deep', deep: { a: { b: { c: { d: { e: { f: 1 } } } } } } }), false, 'too deep to store');
    eq(parseLiteral(readText(ConfigManager.configPath + '/deep.cfg')).v, 1);
});

test('driver overrides regroup the named objects, fill power sources and drop lone advanced switches', function () {
    reset();
    var overrideDriver = {
        id: 'overtest',
        getConfigDescriptor: function () { return xmlText; },
        descriptorOverride: [
            { name: 'System.Mode', group: 'Main', label: 'Mode' },
            { name: 'System.Contact', group: 'Main', max: 20 },
            { name: 'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', group: 'Outlets' },
            { name: 'Not.In.Device', group: 'Main' },
            { name: 'System.PowerSource', group: 'Main', type: 'PowerSource', advancedGroup: 'ps' },
            { name: 'System.Location', group: 'Main', attached: 'ps' },
            { name: 'System.Expert', group: 'Main', type: 'Boolean', advancedGroup: 'expert' },
            { name: 'System.Lone', group: 'Lonely', type: 'Boolean', advancedGroup: 'lone' }
        ]
    };
    NodeManager.driverList.overtest = overrideDriver;
    addNode('10.0.0.7', { 'System.CommunicationName': 'Card', 'System.Platform': 'X', 'System.Version': '1' },
            overrideDriver);
    var d = ConfigManager.getNodeDescriptor('10.0.0.7');
    eq(d.descriptorID, 'card_x_1');
    eq(Object.keys(d.groups), ['Main', 'Outlets']);
    eq(Object.keys(d.groups.Main), ['System.Mode', 'System.Contact', 'System.PowerSource', 'System.Location']);
    eq(d.groups.Main['System.Contact'].max, 20, 'the entry wins');
    eq(d.groups.Main['System.Mode'].list, ['1', '2', '3'], 'the device description kept');
    eq(d.groups.Main['System.Mode'].label, 'Mode');
    eq(d.groups.Main['System.Mode'].group, undefined);
    eq(d.groups.Main['System.PowerSource'].list,
       { '': '/ShutdownSettings/PowerSource/None', '10.0.0.5': 'Main UPS', 'app1': 'app1' });
    eq(Object.keys(d.groups.Outlets), ['UPS.OutletSystem.Outlet[2].DelayBeforeShutdown']);
    var raw = ConfigManager.descriptorList.card_x_1;
    eq(Object.keys(raw.groups).length, 5, 'the stored descriptor is left whole');
    var flat = ConfigManager.flattenDescriptor(raw);
    eq(flat.objects['System.Mode'].group, 'Access');
    eq(flat.groups, undefined);
    eq(ConfigManager.postProcess(cardDriver, raw), raw, 'no override list: unchanged');
});

test('validateObject', function () {
    var d = ConfigManager.parseConfigurationDescriptor(xmlText);
    var o = ConfigManager.flattenDescriptor(d).objects;
    var cases = [
        [o['System.Contact'], 'x', true], [o['System.Contact'], '', true],
        [o['System.Contact'], new Array(51).join('x'), false],
        [o['System.SerialNumber'], 'AB', false, 'read-only'],
        [o['System.Password'], 'abc', false], [o['System.Password'], 'abcd', true],
        [o['System.Password'], new Array(18).join('p'), false],
        [o['System.Location'], new Array(300).join('x'), true, '$ bound not checked here'],
        [o['System.Mode'], '2', true], [o['System.Mode'], 2, true], [o['System.Mode'], 4, false],
        [o['System.Network.IPAddress'], '192.168.001.255', true], [o['System.Network.IPAddress'], '256.1.1.1', false],
        [o['System.Network.IPAddress'], '1.2.3', false], [o['System.Network.IPAddress'], '1.2.3.4 ', false],
        [o['System.Mail.To'], 'ops.team@example.org', true], [o['System.Mail.To'], 'ops@localhost', false],
        [o['System.Mail.To'], 'a b@example.org', false],
        [o['UPS.OutletSystem.Outlet[1].Step'], 10, true], [o['UPS.OutletSystem.Outlet[1].Step'], 7, false],
        [o['UPS.OutletSystem.Outlet[1].Step'], '105', false], [o['UPS.OutletSystem.Outlet[1].Step'], 'ten', false],
        [{ type: 'Boolean' }, 1, true], [{ type: 'Boolean' }, '0', true], [{ type: 'Boolean' }, '', false],
        [{ type: 'Boolean' }, 2, false],
        [{ type: 'Float', min: 0, max: 1, increment: 0.1 }, 0.3, true],
        [{ type: 'Options' }, 'anything', true],
        [o['System.Contact'], undefined, false], [undefined, 'x', false]
    ];
    for (var i = 0; i < cases.length; i++)
        eq(ConfigManager.validateObject(cases[i][1], cases[i][0]), cases[i][2], 'case ' + i + ' ' + (cases[i][3] || ''));
});

test('pushConfiguration queues setObject then checkAccess for each node it can reach', function () {
    reset();
    ConfigManager.pushConfiguration(['10.0.0.5', 'ghost', 'app1', '10.0.0.6'], 'Night',
                                    { 'System.Contact': 'ops', 'System.Mode': 2 });
    var now = new Date().getTime();
    var tasks = queued();
    eq(tasks.map(function (t) { return [t.args[0].nodeID, t.actionName, Math.round((t.date - now) / 1000)]; }),
       [['10.0.0.5', 'setObject', 1], ['10.0.0.5', 'checkAccess', 2],
        ['10.0.0.6', 'setObject', 1], ['10.0.0.6', 'checkAccess', 2]]);
    eq(tasks[0].args[1], [{ name: 'System.Contact', value: 'ops' }, { name: 'System.Mode', value: 2 }]);
});

done();
