// Shutdown service: the computer's power source and shutdown settings, the
// UPS settings the power source accepts, and the tests of the access and of
// the shutdown itself. Every operation needs a session and its form token;
// rights are those of the Shutdown module. Passwords are sent masked, and a
// masked password sent back leaves the stored one as it is.
function (header, response) {
    var kModule = 'Shutdown';
    // Settings a descriptor may carry to the shutdown manager.
    var kSettings = ['powerSource', 'loadSegment', 'shutdownTimer', 'shutdownDuration', 'shutoffControl',
                     'shutdownType', 'shutdownScript', 'shutdownCriteria', 'login', 'password'];
    // UPS settings: descriptor field, status object, in the order they are sent.
    var kUPSObjects = [
        ['lowBatLevel', 'UPS.PowerSummary.RemainingCapacityLimitSetting'],
        ['restartLevel', 'UPS.PowerSummary.RestartLevel'],
        ['loadSegmentRestartTimer1', 'UPS.OutletSystem.Outlet[2].StartupTimer'],
        ['loadSegmentRestartTimer2', 'UPS.OutletSystem.Outlet[3].StartupTimer'],
        ['audibleAlarm', 'UPS.PowerSummary.AudibleAlarmControl']
    ];

    function status(node, object, def) {
        return node && node.status && hasOwn(node.status, object) ? node.status[object] : def;
    }

    function capabilities(node) {
        var caps = node && node.data && node.data.shutdownCapabilities;
        return caps && typeof caps == 'object' ? caps : {};
    }

    function capability(caps, name, def) {
        return hasOwn(caps, name) && caps[name] !== undefined ? caps[name] : def;
    }

    function masked(node, object) {
        var v = status(node, object, '');
        return WebService.mask(object, v === undefined || v === null ? '' : String(v));
    }

    // The configured power source node, or undefined.
    function powerSource() {
        var cfg = mainCfg.get('shutdownSettings') || {};
        var id = cfg.powerSource === undefined || cfg.powerSource === null ? '' : String(cfg.powerSource);
        return id ? NodeManager.getById(id) : undefined;
    }

    var actions = {
        loadShutdownData: function () {
            var sources = [], access = {};
            for (var id in NodeManager.nodeList) {
                var node = NodeManager.nodeList[id];
                if (!NodeManager.hasTag(node, 'System.Tag', 'SDN')) continue;
                var caps = capabilities(node);
                sources.push([id, status(node, 'System.Name', id), capability(caps, 'shutoffAllowed', false),
                              capability(caps, 'authenticationRequired', true),
                              capability(caps, 'loadSegmentEditable', true), capability(caps, 'loadSegmentList', '')]);
                setOwn(access, id, { login: String(status(node, 'System.Login', '')),
                                     password: masked(node, 'System.Password') });
            }
            return { shutdownSources: sources, accessData: access };
        },

        loadShutdownConfig: function () {
            var cfg = mainCfg.get('shutdownSettings') || {};
            var source = powerSource(), caps = capabilities(source);
            var id = cfg.powerSource === undefined || cfg.powerSource === null ? '' : String(cfg.powerSource);
            var out = [
                ['powerSourceCfg', {
                    powerSource: id,
                    powerSourceName: status(source, 'System.Name', id),
                    loadSegmentEditable: capability(caps, 'loadSegmentEditable', true),
                    loadSegment: cfg.loadSegment,
                    authenticationRequired: capability(caps, 'authenticationRequired', true),
                    login: String(status(source, 'System.Login', '')),
                    password: masked(source, 'System.Password'),
                    checkAccess: Number(status(source, 'System.CheckAccess', 0)) || 0,
                    faultCriteria: capability(caps, 'faultCriteria', true),
                    redundancyCriteria: capability(caps, 'redundancyCriteria', false)
                }],
                ['shutdownSettings', {
                    shutdownDuration: cfg.shutdownDuration, shutdownTimer: cfg.shutdownTimer,
                    shutdownType: cfg.shutdownType, shutdownScript: cfg.shutdownScript,
                    shutoffAllowed: capability(caps, 'shutoffAllowed', false), shutoffControl: cfg.shutoffControl
                }],
                ['shutdownCriteria', { shutdownCriteria: cfg.shutdownCriteria }]
            ];
            if (source) {
                var restart = status(source, 'System.RestartLevel');
                out.push(['upsConfiguration', {
                    upsConfigAllowed: capability(caps, 'upsConfigAllowed', false),
                    lowBatLevel: status(source, 'UPS.PowerSummary.RemainingCapacityLimitSetting'),
                    restartLevel: restart !== undefined ? restart : status(source, 'UPS.PowerSummary.RestartLevel'),
                    loadSegmentRestartTimer1: status(source, 'UPS.OutletSystem.Outlet[2].StartupTimer'),
                    loadSegmentRestartTimer2: status(source, 'UPS.OutletSystem.Outlet[3].StartupTimer'),
                    audibleAlarm: status(source, 'UPS.PowerSummary.AudibleAlarmControl')
                }]);
            }
            return out;
        },

        saveShutdownSettings: function (call) {
            var given = WebService.object(call.header, 'descriptor', {}) || {}, descriptor = {};
            for (var i = 0; i < kSettings.length; i++) {
                var name = kSettings[i];
                if (!hasOwn(given, name) || given[name] === undefined || given[name] === null) continue;
                var v = given[name];
                if (name == 'shutdownCriteria') {
                    if (!isArray(v)) continue;
                } else if (typeof v != 'string' && typeof v != 'number') {
                    continue;
                }
                descriptor[name] = v;
            }
            if (WebService.isMasked(descriptor.password)) delete descriptor.password;
            ShutdownManager.setPowerSource(descriptor);
            var source = powerSource();
            if (source)
                WebService.audit('saveShutdownSettings', '/Log/Shutdown/Settings/Modify',
                                 S("'{0}' modified shutdown settings with '{1}' as power source", call.userID,
                                   status(source, 'System.Name', source.nodeID)));
            else
                WebService.audit('saveShutdownSettings', '/Log/Shutdown/Settings/Modify',
                                 S("'{0}' modified shutdown settings with no power source", call.userID));
            return true;
        },

        saveShutdownCriteria: function (call) {
            var criteria = WebService.textList(call.header, 'descriptor', []) || [];
            if (mainCfg.get('shutdownSettings')) ShutdownManager.setPowerSource({ shutdownCriteria: criteria });
            WebService.audit('saveShutdownCriteria', '/Log/Shutdown/Criteria/Modify',
                             S("'{0}' has  modified shutdown criteria", call.userID));
            return true;
        },

        saveUPSConfiguration: function (call) {
            var descriptor = WebService.object(call.header, 'descriptor', {}) || {};
            var source = powerSource();
            if (source && source.driver && typeof source.driver.setObject == 'function') {
                var list = [];
                for (var i = 0; i < kUPSObjects.length; i++) {
                    var v = hasOwn(descriptor, kUPSObjects[i][0]) ? descriptor[kUPSObjects[i][0]] : undefined;
                    if (typeof v == 'number' || typeof v == 'string') list.push({ name: kUPSObjects[i][1], value: v });
                }
                if (list.length) NodeManager.addNodeTask({ node: source, actionName: 'setObject', args: list });
                WebService.audit('saveUPSConfiguration', '/Log/Shutdown/UPSConfiguration/Modify',
                                 S("'{0}' has modified ups configuration {1}", call.userID, dump(descriptor, 2)));
            }
            return true;
        },

        testLoginPassword: function () {
            var source = powerSource();
            if (!source || !source.driver || typeof source.driver.checkAccess != 'function') return true;
            // Under the node's lock, as every step of its driver.
            if (source.lock !== undefined && !System.lockMutex(source.lock, -1)) return false;
            try {
                return source.driver.checkAccess(source);
            } finally {
                if (source.lock !== undefined) System.unlockMutex(source.lock);
            }
        },

        // The computer really shuts down (a simulated power source only logs it).
        testShutdownConfig: function (call) {
            WebService.audit('testShutdownConfig', '/Log/Shutdown/Test', S("'{0}' tried a shutdown", call.userID));
            ShutdownManager.shutdownNow();
            return true;
        }
    };

    var show = [kModule, 'show'], edit = [kModule, 'edit'], test = [kModule, 'test'];
    return WebService.serve(header, {
        rights: { loadShutdownData: show, loadShutdownConfig: show, saveShutdownSettings: edit,
                  saveShutdownCriteria: edit, saveUPSConfiguration: edit, testLoginPassword: test,
                  testShutdownConfig: test },
        actions: actions
    });
}
