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
include('scripts/libs/http_server.js');
include('scripts/libs/core/snmp.js');
include('scripts/libs/core/serial.js');
include('scripts/libs/core/usb.js');
include('scripts/libs/ostra.js');
include('scripts/libs/ostra_link.js');
include('scripts/libs/db.js');
include('scripts/libs/dictionnary.js');
include('scripts/libs/json.js');
include('scripts/libs/web_service.js');
include('scripts/libs/smtp_client.js');
include('scripts/libs/http_client.js');
include('scripts/libs/udp_layer.js');
include('scripts/libs/udp_services.js');
include('scripts/libs/xml_proxy.js');
include('scripts/libs/nut_client.js');

// Managers: including one only defines its objects.
include('scripts/managers/task_manager.js');
include('scripts/managers/node_manager.js');
include('scripts/managers/meta_driver_manager.js');
include('scripts/managers/event_manager.js');
include('scripts/managers/log_manager.js');
include('scripts/managers/scan_manager.js');
include('scripts/managers/config_manager.js');
include('scripts/managers/view_manager.js');
include('scripts/managers/shutdown_manager.js');
include('scripts/managers/service_manager.js');

var Service = {
    serviceName: System.getProductInfo('{manufacturer} {name}'),
    serviceCode: System.getProductInfo('{manufacturer}-{code}'),
    serviceFilePath: '',
    runAsService: false,
    // True while a service manager drives us (it sends the stop message).
    managed: false,

    run: function () {
        Service.runAsService = true;
        if (System.getSysName('Windows') || envp.NOTIFY_SOCKET !== undefined) {
            // Under a service manager: it starts us, tells us to stop, and
            // hears from us when we are running and when we have stopped.
            Service.managed = true;
            System.control = Service.onCtrlEvent;
            System.controlService('CONTROL_REGISTER', Service);
            return;
        }
        if (System.daemonize) System.daemonize();
        Service.serviceFilePath = S('{0}/{1}.pid', mainCfg.get('serviceControl.pidFolder') || '/var/run',
                                    Service.serviceCode);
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

    // The daemon's pid file, once written.
    pidFile: function () {
        return Service.runAsService && Service.serviceFilePath && !System.getSysName('Windows')
            ? Service.serviceFilePath : undefined;
    },

    cleanup: function () {
        if (Service.pidFile()) {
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
    // Its access test and shutdown test wait on a device and the host:
    // never on the accept thread.
    '/server/shutdown_srv.js': { runOnServer: true, runThread: true },
    '/server/system_init_srv.js': { runOnServer: true },
    '/server/system_srv.js': { runThread: true },
    '/server/user_srv.js': { runOnServer: true },
    '/server/views_srv.js': { runOnServer: true },
    // A developer's tool: never served, whatever lies on disk.
    '/tools/debug.js': { disabled: true },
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
    // In a console and as a daemon the signals end the agent; under a
    // service manager its stop message does (Service.onCtrlEvent).
    if (!Service.managed) {
        System.control = function (msg) {
            if (msg == 'CONTROL_STOP' || msg == 'SIGINT' || msg == 'SIGQUIT' || msg == 'SIGTERM') {
                trace('Stop', "Ending program with message: '{0}'", msg);
                // A second message while the first one's stop runs leaves
                // the ending to it.
                if (stop()) System.exit(0);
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
    // The samples of user scripts, disabled, for the user to start from.
    var samples = { 'configs/scripts/sample_user_script.js': 'scripts/configs/sample_user_script.js',
                    'configs/scripts/netapp_shutdown.js': 'configs/scripts/netapp_shutdown.js' };
    for (var sample in samples) {
        if (File.status(sample)) continue;
        File.createPath('configs/scripts');
        var text = File.get(samples[sample], 'AFS');
        if (text) File.put(sample, text);
    }
    ThreadPool.run(NodeManager.run);
    ViewManager.init();
    // The update manager starts here.
    for (var key in httpServersCfg) {
        Servers[key] = new HTTPServer(httpServersCfg[key]);
        ThreadPool.run(function (server) { server.run(); }, Servers[key]);
    }
    ServiceManager.init();
    trace('Start', 'Agent started');
    for (;;) {
        System.gc();
        System.sleep(idlePause);
    }
}

// stop() runs once, whoever asks first (a later call gives false at once).
// Each step is guarded so that one failing does not skip the others, and the
// whole is bounded by the serviceControl.stopTimeout setting: past it the
// process ends anyway, its pid file removed.
var stopStarted = false;

function stopStep(what, fn) {
    try {
        fn();
    } catch (e) {
        error('Stop', "Unable to stop '{0}': {1}", what, e);
    }
}

function stop() {
    if (stopStarted) return false;
    stopStarted = true;
    var bound;
    stopStep('bound', function () { bound = mainCfg.get('serviceControl.stopTimeout'); });
    System.exitAfter(typeof bound == 'number' && bound > 0 ? bound : 30000, Service.pidFile());
    stopStep('NodeManager', function () {
        if (typeof NodeManager != 'undefined' && NodeManager && typeof NodeManager.stop == 'function')
            NodeManager.stop();
    });
    for (var name in Servers) {
        var server = Servers[name];
        if (server && typeof server.stop == 'function') stopStep(name, function () { server.stop(); });
    }
    stopStep('DB', function () {
        if (typeof DB != 'undefined' && DB && typeof DB.close == 'function') DB.close();
    });
    trace('Stop', 'Agent stopped');
    return true;
}
