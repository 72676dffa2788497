// System service: the agent's own settings - contact and location,
// language and formats, the discovery credentials, updates and the
// switchable modules - and the about text. Reached by POST only; every
// operation needs a session and its form token, and rights are those of the
// SystemSettings module. Credentials are sent masked, and a masked value
// sent back leaves the stored one as it is.
//
// This agent has no update service and no hypervisor manager: the update
// check answers that there is no update, installing one answers 503, and
// switching on a module whose service is missing says so in the answer.
function (header, response) {
    var kModule = 'SystemSettings';
    var kAboutFile = 'scripts/install/res/about.txt';
    // Services switched by a module: service name, module.
    var kServices = [['xmlProxy', 'XMLProxy'], ['VMHostManager', 'Virtualization']];
    // The discovery credentials in the main configuration:
    // protocol, field, configuration key, kind ("text", "secret", "flag", "level", or a list of valid texts).
    var kAuthent = [
        ['xmlvarn', 'username', 'xmlVARN.username', 'text'],
        ['xmlvarn', 'password', 'xmlVARN.password', 'secret'],
        ['xmlvarn', 'enabled', 'xmlVARN.discovery', 'flag'],
        ['snmpv1', 'communityName', 'snmp.defaultCommunityName', 'secret'],
        ['snmpv1', 'enabled', 'snmp.discoveryV1', 'flag'],
        ['snmpv3', 'username', 'snmp.username', 'text'],
        ['snmpv3', 'securityLevel', 'snmp.securityLevel', 'level'],
        ['snmpv3', 'authMethod', 'snmp.authMethod', ['MD5', 'SHA1']],
        ['snmpv3', 'authPassword', 'snmp.authPassword', 'secret'],
        ['snmpv3', 'privMethod', 'snmp.privMethod', ['DES', 'AES']],
        ['snmpv3', 'privPassword', 'snmp.privPassword', 'secret'],
        ['snmpv3', 'enabled', 'snmp.discoveryV3', 'flag'],
        ['nut', 'enabled', 'nut.discovery', 'flag']
    ];

    function text(call, name) {
        var v = WebService.field(call.header, name, '');
        return typeof v == 'string' ? v : '';
    }

    function audit(call, module, what) {
        WebService.audit(module, '/Log/System/Settings', S("'{0}' modified {1}", call.userID, what));
    }

    // The discovery credentials, secrets masked. (The scan manager reads
    // and writes the same keys.)
    function loadAuthent() {
        var out = {};
        for (var i = 0; i < kAuthent.length; i++) {
            var a = kAuthent[i], v = mainCfg.get(a[2]);
            if (!hasOwn(out, a[0])) out[a[0]] = {};
            if (a[3] == 'flag') v = v === true;
            else if (a[3] == 'level') v = Number(v) || 0;
            else v = v === undefined || v === null ? '' : String(v);
            out[a[0]][a[1]] = a[3] == 'secret' ? WebService.mask('Password', v) : v;
        }
        return out;
    }

    // Stores the valid fields of `authent`; a masked secret is no change.
    function saveAuthent(authent) {
        for (var i = 0; i < kAuthent.length; i++) {
            var a = kAuthent[i];
            var group = hasOwn(authent, a[0]) && authent[a[0]] && typeof authent[a[0]] == 'object' ? authent[a[0]] : null;
            if (!group || !hasOwn(group, a[1])) continue;
            var v = group[a[1]], kind = a[3];
            if (kind == 'flag') {
                if (typeof v == 'boolean') mainCfg.set(a[2], v);
            } else if (kind == 'level') {
                if (v === 0 || v === 1 || v === 2 || v === '0' || v === '1' || v === '2') mainCfg.set(a[2], Number(v));
            } else if (isArray(kind)) {
                if (kind.indexOf(v) >= 0) mainCfg.set(a[2], v);
            } else if (typeof v == 'string' && !(kind == 'secret' && WebService.isMasked(v))) {
                mainCfg.set(a[2], v);
            }
        }
    }

    function systemOS() {
        var d = typeof System.getDistribInfo == 'function' ? System.getDistribInfo() : false;
        if (!d || !d.name) return System.os;
        return d.name.charAt(0).toUpperCase() + d.name.substr(1) + (d.version ? ' ' + d.version : '');
    }

    function labelFileExists(code) {
        try {
            return !!load(S('scripts/lang/{0}.lbl', code)).content;
        } catch (e) {
            return false;
        }
    }

    function formatTable(list) {
        var out = {};
        for (var code in list) if (hasOwn(list, code)) setOwn(out, code, { langCode: code, label: list[code] });
        return out;
    }

    function moduleList() {
        return mainCfg.get('modules') || {};
    }

    var actions = {
        loadSystemData: function () {
            var langs = {}, list = L10N.langList;
            for (var code in list) {
                if (!hasOwn(list, code) || code == 'default') continue;
                var base = code.split('-')[0];
                var langCode = list[code].langCode || (hasOwn(list, base) ? list[base].langCode : undefined);
                if (typeof langCode == 'string' && labelFileExists(langCode))
                    setOwn(langs, code, { langCode: langCode, label: list[code].langName });
            }
            return { language: langs, dateFormat: formatTable(L10N.dateFormatList),
                     timeFormat: formatTable(L10N.timeFormatList), temperatureFormat: formatTable(L10N.temperatureUnitList) };
        },

        loadSystemConfig: function () {
            var loc = getLocale(mainCfg.get('localization'));
            var update = mainCfg.get('autoUpdate') || {};
            var out = [
                ['sysInfo', { systemOS: systemOS(), systemProduct: System.product,
                              contact: mainCfg.get('sysInfo.contact'), location: mainCfg.get('sysInfo.location') }],
                ['language', { language: loc.language + (loc.country ? '-' + loc.country : ''), langCode: loc.langCode,
                               dateFormat: loc.shortDate, timeFormat: loc.time, temperatureFormat: loc.temperatureUnit }],
                ['scan', { autoScan: mainCfg.get('scan.autoScan') === true, authent: loadAuthent() }],
                ['update', { checkInterval: update.checkInterval, lastUpdate: update.lastUpdate,
                             nextCheckUpdate: update.nextCheckUpdate }]
            ];
            var modules = moduleList(), items = [], switchable = false;
            for (var name in modules) {
                var m = modules[name];
                if (!hasOwn(modules, name) || !m || typeof m != 'object') continue;
                switchable = switchable || m.option === true;
                items.push({ id: name, name: L('/Modules/' + name), enabled: m.enabled === true, option: m.option === true });
            }
            if (switchable) out.push(['modules', items]);
            return out;
        },

        saveSystemSettings: function (call) {
            mainCfg.set('sysInfo.contact', text(call, 'contact'));
            mainCfg.set('sysInfo.location', text(call, 'location'));
            mainCfg.save();
            audit(call, 'saveSystemSettings', 'the contact and location');
            return true;
        },

        saveLanguageSettings: function (call) {
            var parts = text(call, 'language').toLowerCase().split('-');
            var language = parts[0], country = parts.length > 1 ? parts[1] : '';
            var list = L10N.langList;
            if (parts.length > 2 || language == 'default' || !hasOwn(list, language) ||
                (country && !hasOwn(list, language + '-' + country))) return false;
            var locale = getLocale({ language: language, country: country });
            var formats = [['dateFormat', L10N.dateFormatList, 'shortDate'], ['timeFormat', L10N.timeFormatList, 'time'],
                           ['temperatureFormat', L10N.temperatureUnitList, 'temperatureUnit']];
            for (var i = 0; i < formats.length; i++) {
                var v = text(call, formats[i][0]);
                if (v !== '' && hasOwn(formats[i][1], v)) locale[formats[i][2]] = v;
            }
            mainCfg.set('localization', locale);
            mainCfg.save();
            loadLabels(locale);
            // The view manager rebuilds its views' labels here.
            audit(call, 'saveLanguageSettings', S("the language ('{0}')", language + (country ? '-' + country : '')));
            return true;
        },

        saveScanSettings: function (call) {
            var autoScan = WebService.json(call.header, 'autoScan', false);
            var authent = WebService.object(call.header, 'authent', {}) || {};
            mainCfg.set('scan.autoScan', autoScan === true);
            saveAuthent(authent);
            mainCfg.save();
            audit(call, 'saveScanSettings', 'the discovery settings');
            return true;
        },

        saveUpdateSettings: function (call) {
            var interval = WebService.number(call.header, 'interval', NaN);
            if (isNaN(interval)) return false;
            mainCfg.set('autoUpdate.checkInterval', interval);
            mainCfg.set('autoUpdate.nextCheckUpdate', interval > 0 ? new Date().getTime() + interval : -1);
            mainCfg.save();
            audit(call, 'saveUpdateSettings', 'the update check');
            return true;
        },

        // No update service on this platform: never an update to offer.
        checkForUpdate: function () {
            return 0;
        },

        applyUpdate: function () {
            return WebService.answer({ status: 503, type: 'txt', content: 'No update service on this platform',
                                       date: null });
        },

        postponeUpdate: function () {
            mainCfg.set('autoUpdate.notifyUpdate', false);
            mainCfg.save();
            return true;
        },

        // Switchable modules only. Answers the modules switched on whose
        // service this agent does not have.
        saveModulesSettings: function (call) {
            var given = WebService.object(call.header, 'modules', {}) || {};
            var modules = moduleList(), before = {}, changed = [];
            for (var name in given) {
                if (!hasOwn(given, name) || !hasOwn(modules, name) || typeof given[name] != 'boolean') continue;
                var m = modules[name];
                if (!m || m.option !== true) continue;
                before[name] = m.enabled === true;
                if (before[name] !== given[name]) changed.push(name + (given[name] ? ' on' : ' off'));
                mainCfg.set(['modules', name, 'enabled'], given[name]);
            }
            mainCfg.save();
            var missing = [];
            for (var i = 0; i < kServices.length; i++) {
                var service = kServices[i][0], module = kServices[i][1];
                var on = mainCfg.get(['modules', module, 'enabled']) === true;
                if (!hasOwn(before, module) || before[module] === on) continue;
                var done = on ? ServiceManager.start(service) : ServiceManager.stop(service);
                if (on && !done) missing.push(module);
            }
            ShutdownManager.setPowerSource({ activateModule: mainCfg.get('modules.Shutdown.enabled') === true });
            // The view manager rebuilds the views of the modules here.
            if (changed.length) audit(call, 'saveModulesSettings', S('the modules ({0})', changed.join(', ')));
            return { notAvailable: missing };
        },

        getAbout: function () {
            try {
                return load(kAboutFile).content;
            } catch (e) {
                return null;
            }
        }
    };

    var show = [kModule, 'show'], edit = [kModule, 'edit'];
    return WebService.serve(header, {
        rights: { loadSystemData: show, loadSystemConfig: show, saveSystemSettings: edit, saveLanguageSettings: edit,
                  saveScanSettings: edit, saveUpdateSettings: edit, checkForUpdate: edit, applyUpdate: edit,
                  saveModulesSettings: edit },
        actions: actions
    });
}
