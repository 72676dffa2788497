// Script extensions of System: platform constants, command-line lookup,
// product information, the default control handler, the exit wrapper, the
// process-wide critical section, data folders and distribution detection.

// Names for the boolean arguments of System.exec.
System.EXEC_WAIT = true;
System.EXEC_NOWAIT = false;
System.EXEC_SILENT = true;
System.EXEC_VERBOSE = false;
System.EXEC_USE_EXECV = true;
System.EXEC_USE_SYSTEM = false;

(function () {
    var windows = System.getSysName('Windows');
    var sysName = System.getSysName();
    System.os = sysName;

    // A small system file read from disk only (never from the archive).
    // Files under /proc report a size of 0, so the length is given.
    function readSystemFile(path) {
        var f = new File(path, 'rb');
        var text = f.read(65536);
        f.close();
        return text === undefined ? '' : text;
    }

    // The machine name as `uname -m` prints it: from the kernel's own file,
    // else from the ELF header of this executable (both avoid a shell).
    function machineName() {
        var m = String.trim(readSystemFile('/proc/sys/kernel/arch'));
        if (m) return m;
        var f = new File(argv[0], 'rb');
        var head = f.read(20);
        f.close();
        if (!head || head.length < 20 || head.substr(0, 4) != '\x7FELF') return '';
        // e_machine, in the byte order the header's EI_DATA names.
        var lo = head.charCodeAt(18), hi = head.charCodeAt(19);
        var machine = head.charCodeAt(5) == 2 ? lo * 256 + hi : hi * 256 + lo;
        return { 3: 'i686', 62: 'x86_64', 50: 'ia64', 183: 'aarch64', 40: 'arm' }[machine] || '';
    }

    if (windows) {
        System.bin = '.exe';
        System.script = '.bat';
        System.dll = '.dll';
        var a = envp.PROCESSOR_ARCHITECTURE, w = envp.PROCESSOR_ARCHITEW6432;
        if (a == 'IA64' || w == 'IA64') System.architecture = 'ia64';
        else if (a == 'AMD64' || w == 'AMD64') System.architecture = 'amd64';
        else System.architecture = 'x86';
    } else {
        System.bin = '';
        System.script = '.sh';
        System.dll = /^Darwin/.test(sysName) ? '.dylib' : /^HP-UX/.test(sysName) ? '.sl' : '.so';
        var machine = '';
        try {
            machine = machineName();
        } catch (e) {
            machine = '';
        }
        if (!machine) {
            trace('System', 'error processing uname');
        } else if (machine.indexOf('i686') >= 0) {
            System.architecture = 'i386';
            System.RPM_architecture = 'i386';
        } else if (machine.indexOf('x86_64') >= 0) {
            System.architecture = 'amd64';
            System.RPM_architecture = 'x86_64';
        } else if (machine.indexOf('ia64') >= 0) {
            System.architecture = 'ia64';
            System.RPM_architecture = 'ia64';
        } else {
            trace('System', 'System architecture not supported:\n{0}', machine + '\n' + dump(System));
        }
        // System.shutdown stays the host's own: it runs bin/shutdown.sh and
        // waits for its exit status, so a refused shutdown is not reported
        // as done.
    }

    System.getArg = function (name) {
        for (var i = 1; i < argv.length; i++)
            if (argv[i] === name) return i;
        return 0;
    };

    System.getProductInfo = function (format) {
        var product = System.product || {};
        return String(format).replace(/\{([A-Za-z0-9_]+)\}/g, function (all, field) {
            var v = Object.prototype.hasOwnProperty.call(product, field) ? product[field] : undefined;
            return (v === undefined || v === null || v === '') ? '?' : String(v);
        });
    };

    var stopMessages = { CONTROL_STOP: 1, CONTROL_LOGOFF: 1, CONTROL_SHUTDOWN: 1,
                         SIGINT: 1, SIGQUIT: 1, SIGTERM: 1, SIGHUP: 1 };

    System.control = function (msg) {
        debug('System', 'Receive control: {0}', msg);
        if (Object.prototype.hasOwnProperty.call(stopMessages, msg)) System.exit(0);
    };

    if (!System.nativeExit) System.nativeExit = System.exit;
    System.exit = function (code) {
        if (typeof Service != 'undefined' && Service && typeof Service.cleanup == 'function') {
            try {
                Service.cleanup();
            } catch (e) {
                error('System', 'Service cleanup failed: {0}', e);
            }
        }
        System.nativeExit(code);
    };

    System.getSysInfo = function (info) {
        var product = System.product || {};
        switch (info) {
        case 'APPDATA':
            if (windows) {
                var slash = sysName.indexOf('/');
                var major = parseInt(sysName.substring(slash + 1, sysName.indexOf('.', slash + 1)), 10);
                return major > 5 ? envp.ALLUSERSPROFILE + '/' + product.manufacturer
                                 : envp.ALLUSERSPROFILE + '/Application Data/' + product.manufacturer;
            }
            return envp.HOME + '/' + (product.manufacturer + '-' + product.code).toLowerCase();
        case 'USERNAME':
            return windows ? envp.USERNAME : envp.USER;
        }
        return undefined;
    };

    // One mutex for the whole process, made once.
    if (System.criticalMutex === undefined) System.criticalMutex = System.createMutex();

    // Runs fn under the process-wide lock; fn's exception is swallowed (and
    // traced) so the lock is always given back.
    System.execCritical = function (fn) {
        var result;
        System.lockMutex(System.criticalMutex);
        try {
            result = fn();
        } catch (e) {
            error('System', 'execCritical: {0}', e);
        } finally {
            System.unlockMutex(System.criticalMutex);
        }
        return result;
    };

    function firstLine(text) {
        return String(text).split(/\r?\n/)[0];
    }

    var releaseNames = ['gentoo', 'centos', 'lineox', 'whitebox', 'fedora', 'mandrake', 'mandriva',
                        'redhat', 'SuSE'];

    function nameOfRelease(line) {
        if (/red.?hat/i.test(line)) return 'redhat';
        if (/lineox/i.test(line)) return 'lineox';
        if (/white.?box/i.test(line)) return 'whitebox';
        if (/mandrake|mandriva/i.test(line)) return 'mandriva';
        if (/fedora/i.test(line)) return 'fedora';
        if (/suse|novell/i.test(line)) return 'suse';
        if (/gentoo/i.test(line)) return 'gentoo';
        return 'linux';
    }

    // Linux and HP-UX distribution: name, version and package suffix.
    System.getDistribInfo = function () {
        if (/^HP-UX/.test(sysName)) {
            return { name: 'HP-UX', version: sysName.substring(sysName.indexOf('/') + 1), pkg: '.depot' };
        }
        if (!/^Linux/.test(sysName)) return false;
        var info = null;
        var lsb = readSystemFile('/etc/lsb-release');
        if (lsb && lsb.indexOf('DISTRIB') >= 0) {
            var id = /^DISTRIB_ID=(.*)$/m.exec(lsb), rel = /^DISTRIB_RELEASE=(.*)$/m.exec(lsb);
            info = { name: id ? String.trim(id[1]).replace(/^"|"$/g, '').toLowerCase() : '',
                     version: rel ? String.trim(rel[1]).replace(/^"|"$/g, '') : '' };
        }
        for (var i = 0; !info && i < releaseNames.length; i++) {
            var text = readSystemFile('/etc/' + releaseNames[i] + '-release');
            if (!text) continue;
            var line = firstLine(text), number = /\d+(\.\d+)?/.exec(line);
            info = { name: nameOfRelease(line), version: number ? number[0] : '??' };
        }
        var debian = readSystemFile('/etc/debian_version');
        if (!info && debian) info = { name: 'debian', version: String.trim(firstLine(debian)) };
        if (!info) info = { name: 'linux', version: '??' };
        info.pkg = File.status('/etc/debian_version') ? '.deb' : info.name == 'gentoo' ? '' : '.rpm';
        return info;
    };
})();
