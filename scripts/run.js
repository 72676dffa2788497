// The agent: settings, libraries and managers are loaded when this file is
// included; run() starts the subsystems in order and idles for ever.

mainCfg = new Settings('configs/config.js', 'scripts/configs/default_cfg.js');
Servers = {};

try {
    debugCfg = new Settings('configs/debug.js', 'scripts/configs/debug_cfg.js');
    debugMode = debugMode || debugCfg.get('enabled') === true || System.product.vRelease == 'beta';
    debugVerbose = debugCfg.get('verbose') || {};
    debugMaxKBytes = debugCfg.get('maxKBytes');
    debugBaseFileName = debugCfg.get('baseFileName');
    if (debugMode) {
        System.openConsole();
        openTrace(debugBaseFileName);
    }
    if (!File.status('configs/debug.js')) debugCfg.save();
} catch (e) {
    trace('run.js', 'Error while initializing debug handler: {0}', e);
}

trace('Start', System.getProductInfo('Run {name} v{vMajor}.{vMinor} {vRelease} {vBuild}'));

include('scripts/libs/labels.js');

// Libraries.
include('scripts/libs/core/thread.js');
include('scripts/libs/core/socket.js');
include('scripts/libs/core/snmp.js');
include('scripts/libs/core/serial.js');
include('scripts/libs/core/usb.js');
include('scripts/libs/ostra.js');
include('scripts/libs/ostra_link.js');
include('scripts/libs/db.js');
include('scripts/libs/dictionnary.js');
include('scripts/libs/json.js');

// Managers: including one only defines its objects.
include('scripts/managers/task_manager.js');
include('scripts/managers/node_manager.js');
include('scripts/managers/scan_manager.js');
include('scripts/managers/config_manager.js');
include('scripts/managers/service_manager.js');

var Service = {
    serviceName: System.getProductInfo('{manufacturer} {name}'),
    serviceCode: System.getProductInfo('{manufacturer}-{code}'),
    serviceFilePath: '',
    runAsService: false,
    // Where the pid file of a daemon goes; a setting of tests may move it.
    pidFolder: '/var/run',

    run: function () {
        Service.runAsService = true;
        if (System.getSysName('Windows') || envp.NOTIFY_SOCKET !== undefined) {
            // Under a service manager: it starts us, tells us to stop, and
            // hears from us when we are running and when we have stopped.
            System.control = Service.onCtrlEvent;
            System.controlService('CONTROL_REGISTER', Service);
            return;
        }
        if (System.daemonize) System.daemonize();
        Service.serviceFilePath = S('{0}/{1}.pid', Service.pidFolder, Service.serviceCode);
        File.put(Service.serviceFilePath, String(System.getPID()));
        run();
    },

    onCtrlEvent: function (msg) {
        if (msg == 'CONTROL_START') {
            System.controlService('CONTROL_START', Service);
            run();
        } else if (msg == 'CONTROL_STOP') {
            stop();
            System.controlService('CONTROL_STOP', Service);
        }
    },

    cleanup: function () {
        if (Service.runAsService && Service.serviceFilePath && !System.getSysName('Windows')) {
            trace('Stop', 'Removing service pid file : {0}', Service.serviceFilePath);
            File.remove(Service.serviceFilePath);
        }
    }
};

var httpServersAccessList = {
    '/server/action_srv.js': { runOnServer: true },
    '/server/data_srv.js': { runOnServer: true },
    '/server/discovery_srv.js': { runOnServer: true },
    '/server/events_srv.js': { runOnServer: true, runThread: true },
    '/server/labels_srv.js': { runOnServer: true },
    '/server/maps_srv.js': { runOnServer: true },
    '/server/node_config_srv.js': { runOnServer: true, runThread: true },
    '/server/node_upgrade_srv.js': { runOnServer: true, runThread: true },
    '/server/shutdown_srv.js': { runOnServer: true },
    '/server/system_init_srv.js': { runOnServer: true },
    '/server/system_srv.js': { runThread: true },
    '/server/user_srv.js': { runOnServer: true },
    '/server/views_srv.js': { runOnServer: true },
    '/tools/debug.js': { runOnServer: true, runThread: true },
    '/product.xml': { runOnServer: true, runThread: true },
    '/vmplugin.xml': { runOnServer: true, runThread: true }
};

var httpServersCfg = {
    http: { name: 'HTTP-Server', alias: 'html', defaultPage: 'default.html', mode: 'tcp',
            port: mainCfg.get('httpServers.http.port'), accessList: httpServersAccessList },
    https: { name: 'HTTPS-Server', alias: 'html', defaultPage: 'default.html', mode: 'ssl',
             port: mainCfg.get('httpServers.https.port'), cert: 'bin/cert.pem', key: 'bin/key.pem',
             keyPassword: mainCfg.get('httpServers.https.keyPassword'), accessList: httpServersAccessList }
};

// The idle loop's pause; tests shorten it.
var idlePause = 30000;

function run() {
    if (!Service.runAsService) {
        System.control = function (msg) {
            if (msg == 'CONTROL_STOP' || msg == 'SIGINT' || msg == 'SIGQUIT' || msg == 'SIGTERM') {
                trace('Stop', "Ending program with message: '{0}'", msg);
                stop();
                System.exit(0);
            }
        };
    }
    var hostName = Socket.getHostName();
    var infos = Socket.getHostInfos(hostName);
    trace('Start', "Network configuration: '{0}' [{1}]", hostName, infos && infos.ip);
    var modules = mainCfg.get('modules') || {};
    for (var name in modules) {
        if (modules[name] && modules[name].option)
            trace('Start', "Module '{0}' is {1}", name, modules[name].enabled ? 'enabled' : 'disabled');
    }
    DB.init();
    Dictionnary.init();
    // One-shot seeding of simulated nodes: the switch file beside the
    // executable, then the main configuration's dummy-node file.
    if (File.status('configs/simulator.js')) {
        var simulatorCfg = new Settings('configs/simulator.js');
        if (simulatorCfg.get('enabled') === true) {
            include('scripts/libs/simulator.js');
            Simulator.initDatabase(simulatorCfg.get('nodeGenerator'));
            simulatorCfg.set('enabled', false);
            simulatorCfg.save();
        }
    }
    if (mainCfg.get('simulator.dummyNodesEnabled') === true) {
        include('scripts/libs/simulator.js');
        try {
            Simulator.initDatabase(readLiteralFile(String(mainCfg.get('simulator.dummyNodesFile'))));
        } catch (e) {
            error('Simulator', 'Unable to read the dummy node file: {0}', e);
        }
        mainCfg.set('simulator.dummyNodesEnabled', false);
        mainCfg.save();
    }
    // The sample user script is copied to configs/scripts here.
    ThreadPool.run(NodeManager.run);
    // The view and update managers start here.
    // The HTTP and HTTPS servers start here, each on a pool thread.
    ServiceManager.init();
    trace('Start', 'Agent started');
    for (;;) {
        System.gc();
        System.sleep(idlePause);
    }
}

function stop() {
    if (typeof NodeManager != 'undefined' && NodeManager.stop) NodeManager.stop();
    for (var name in Servers) {
        var server = Servers[name];
        if (server && typeof server.stop == 'function') {
            try {
                server.stop();
            } catch (e) {
                error('Stop', "Unable to stop '{0}': {1}", name, e);
            }
        }
    }
    if (typeof DB != 'undefined' && DB.close) DB.close();
    trace('Stop', 'Agent stopped');
}
