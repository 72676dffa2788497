// Command-line dispatcher: loads the core libraries, reads the command line
// and runs exactly one command.
include('scripts/libs/utils.js');
include('scripts/libs/settings.js');
include('scripts/libs/core/system.js');
include('scripts/libs/core/file.js');
include('scripts/version.js');
debugMode = false;
developerMode = false;

function requestUsage() {
    return System.getArg('-help') > 0 || System.getArg('--help') > 0 || System.getArg('/?') > 0;
}

function usage(msg) {
    System.print(System.getProductInfo('\n{manufacturer} {name} v{vMajor}.{vMinor}.{vBuild}\n'));
    System.print(S('Usage: {0} [COMMAND] [OPTION]...\n{1}', argv[0], msg));
    if (System.getSysName('Windows')) {
        System.print('\n*** Hit [ENTER] key to terminate...');
        System.getchar();
    }
}

function kestunUsage() {
    usage('Available commands:\n' +
          '\t-start\t\tlaunches the application.\n' +
          '\t-uninstall\tlaunches the uninstallation process\n' +
          '\n' +
          'Available options:\n' +
          '\t-debug\t\tdisplays debugging information on the console.');
}

function installUsage() {
    usage('Available commands:\n' +
          '  -install\tLaunches the installation process (default).\n' +
          (System.getSysName('Windows') ? '' : '\t\tUse graphic installer if able.\n') +
          '\n' +
          'Available options:\n' +
          '  -debug\tDisplays debugging information on the console.\n' +
          '  -silent\tInstall the application silently.\n' +
          '         \tInstallation folder can be provided with:\n' +
          '         \t-dir <installPath>\n' +
          '         \tPower source settings can be provided with:\n' +
          '         \t-sdn <login>:<password>@<address>,<loadSegment>,<shutdownDuration>,<shutdownTimer>,<shutoffControl>\n');
}

function runAsAdmin(func) {
    var admin = System.getAdminRights();
    trace('autorun.js', 'runAsAdmin adminRight = {0}', admin);
    if (admin) return func();
    if (System.getArg('-runas') == 0) {
        // The arguments as a list: each reaches the elevated copy intact.
        var result = System.open(argv[0], argv.slice(1).concat(['-runas']), 'runas');
        trace('autorun.js', "System.open returned '{0}' ...", result);
        return;
    }
    error('autorun.js', 'Unable to get Admin rights');
}

// The main settings as the dispatcher reads them, before any command: read
// only, so nothing is created, saved or moved here. The agent's start
// (run.js) creates the file.
function mainSettings() {
    return new Settings('configs/config.js', 'scripts/configs/default_cfg.js', { readOnly: true });
}

// The developer option is one argument: "-developer:" and the access code,
// which is a setting (it used to be built in).
function developerOption() {
    var code;
    try {
        code = mainSettings().get('security.developerAccessCode');
    } catch (e) {
        return false;
    }
    return typeof code == 'string' && code !== '' && System.getArg('-developer:' + code) > 0;
}

// The argument after the option, or undefined.
function argAfter(option) {
    var i = System.getArg(option);
    return i > 0 && i + 1 < argv.length ? argv[i + 1] : undefined;
}

function productText() {
    return System.getProductInfo('{manufacturer} {name} v{vMajor}.{vMinor}.{vBuild} {vRelease}');
}

// The installed service's name, with where its unit lives and which
// systemctl drives it (settings, so tests and other layouts can move them).
function serviceKey() {
    var cfg = mainSettings();
    return { serviceName: System.getProductInfo('{manufacturer} {key}'),
             unitDir: cfg.get('serviceControl.unitFolder'),
             systemctl: cfg.get('serviceControl.systemctl') };
}

function autorun() {
    if (System.getArg('-debug') > 0) debugMode = true;
    if (developerOption()) developerMode = true;
    var base = File.pathInfo(argv[0]).base;
    var file;

    if (System.getArg('-start') > 0) {
        include('scripts/run.js');
        run();
    } else if (System.getArg('-startService') > 0) {
        openTrace('startService.log');
        runAsAdmin(function () { System.controlService('SERVICE_START', serviceKey()); });
    } else if (System.getArg('-stopService') > 0) {
        openTrace('startService.log');
        runAsAdmin(function () { System.controlService('SERVICE_STOP', serviceKey()); });
    } else if (System.getArg('-launch') > 0) {
        if (!System.open(argAfter('-launch'))) trace('autorun.js', 'Command could not be launched');
    } else if (System.getArg('-run') > 0 && argAfter('-run') !== undefined) {
        file = argAfter('-run');
        if (developerMode) {
            trace('autorun.js', "Running '{0}' ...", file);
            include(file);
        } else {
            error('autorun.js', 'Unable to launch specific file from command line with developer mode inactive');
        }
    } else if (System.getArg('-uninstall') > 0) {
        openTrace('uninstall.log');
        trace('autorun.js', 'Uninstall {0}', productText());
        include('scripts/install/install.js');
        runAsAdmin(Installer.uninstall);
    } else if (System.getArg('-package') > 0) {
        debugMode = true;
        System.openConsole();
        var name = argAfter('-package');
        var folder = argAfter('-path');
        if (folder === undefined) folder = argv[1];
        echo('{0}', folder);
        include('packages/package.js', 'DISK');
        Packager.makePkg(folder, name);
    } else if (System.getArg('-service') > 0 || (argv.length == 1 && base == 'kestun')) {
        include('scripts/run.js');
        Service.run();
    } else if (System.getArg('-systray') > 0) {
        include('scripts/systray.js');
        Systray.run();
    } else if (System.getArg('-installUSB') > 0) {
        include('scripts/libs/core/usb.js');
        requireUSB().install();
    } else if (System.getArg('-uninstallUSB') > 0) {
        include('scripts/libs/core/usb.js');
        requireUSB().uninstall();
    } else if (System.getArg('-install') > 0 || base != 'kestun') {
        if (requestUsage()) {
            System.openConsole();
            installUsage();
            System.exit(0);
        }
        openTrace('install.log');
        trace('autorun.js', 'Install {0}', productText());
        include('scripts/install/install.js');
        runAsAdmin(Installer.install);
    } else if (requestUsage()) {
        System.openConsole();
        kestunUsage();
    }
}

// A console is opened at once: it also arms the host's signal handling.
if (!System.getSysName('Windows')) System.openConsole();
try {
    autorun();
} catch (e) {
    System.openConsole();
    System.print(dump(e));
    if (System.getSysName('Windows')) {
        System.print('*** Hit [ENTER] key to terminate...');
        System.getchar();
    }
    System.exit(1);
}
System.exit(0);
