// Discovery service: saved ranges and the last address typed, quick,
// address and range scans, their cancel, and virtual power sources. Every
// operation needs a session and its form token; rights are those of the
// Discovery module.
//
// Credentials are sent masked. Masked secrets sent back are replaced by the
// stored ones only for an administrator: anyone else's scan carries only
// the secrets typed in the request, so no one but an administrator can
// have the agent send the stored credentials to a host of their choosing.
function (header, response) {
    var kModule = 'Discovery';
    var kVPSModes = ['PAR', 'MSS', 'SEQ', 'STS'];
    // It reaches SQL, file names and commands.
    var kVPSID = /^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$/;

    function may(call, right) {
        return ViewManager.checkOption(kModule, call.profile, right) === true;
    }

    // The credentials of a scan asked by this caller.
    function scanCredentials(call) {
        var posted = WebService.object(call.header, 'authent', null);
        if (call.profile === 'admin')
            return ScanManager.unobfuscateGlobalAuthenticationParameters(posted || ScanManager.getGlobalAuthentParameters(true));
        return ScanManager.withoutStoredSecrets(posted);
    }

    var actions = {
        loadRangeScanGrid: function () {
            var saved = mainCfg.get('scan.range') || {}, rows = [];
            for (var id in saved) {
                if (hasOwn(saved, id) && saved[id] && typeof saved[id] == 'object')
                    rows.push([id, String(saved[id].from || ''), String(saved[id].to || '')]);
            }
            return { ranges: rows, authent: ScanManager.getGlobalAuthentParameters(true) };
        },

        loadAddressScan: function () {
            var ip = mainCfg.get('scan.address.ip');
            return { ip: ip === undefined || ip === null ? '' : String(ip), authent: ScanManager.getGlobalAuthentParameters(true) };
        },

        quickScan: function (call) {
            WebService.audit('quickScan', '/Log/Discovery/QuickScan', S("'{0}' launched a quick scan", call.userID));
            ScanManager.quickScan();
            return true;
        },

        addressScan: function (call) {
            var address = String(WebService.field(call.header, 'address', '')).trim();
            var authent = scanCredentials(call);
            var create = may(call, 'create'), run = may(call, 'run');
            if (!create && !run) return null;
            if (create) {
                mainCfg.set('scan.address.ip', address.substr(0, 1024));
                mainCfg.save();
            }
            if (!run || address === '') return true;
            var upper = address.toUpperCase();
            if (upper == 'SERIAL' || upper == 'USB') {
                ScanManager.setScan({ type: upper, verbose: true });
                return true;
            }
            var parts = address.split(/[,;]/), started = 0;
            for (var i = 0; i < parts.length && i < 256; i++) {
                var part = parts[i].trim();
                if (part === '') continue;
                var info = Socket.getHostInfos(part);
                if (!info || !info.ip) {
                    trace('discovery_srv', "Cannot resolve '{0}'", part.substr(0, 64));
                    continue;
                }
                WebService.audit('addressScan', '/Log/Discovery/AddressScan',
                                 S("'{0}' launched a scan of {1}", call.userID, info.ip));
                ScanManager.setScan({ type: 'NODE', ip: String(info.ip), authent: authent, verbose: true });
                started++;
            }
            return started > 0;
        },

        applyRangeScan: function (call) {
            var create = may(call, 'create'), run = may(call, 'run');
            if (!create && !run) return null;
            var ranges = WebService.list(call.header, 'address', []) || [];
            var toDelete = WebService.list(call.header, 'rangeToDelete', []) || [];
            var doScan = WebService.json(call.header, 'doScan', false) === true;
            if (create) {
                if (toDelete.length) ScanManager.rangeDelete(toDelete);
                if (ranges.length) ScanManager.saveRange(ranges);
            }
            if (doScan && run && ranges.length) ScanManager.rangeScan(ranges, call.userID, scanCredentials(call));
            return true;
        },

        cancelScan: function (call) {
            WebService.audit('cancelRangeScan', '/Log/Discovery/RangeScan/Cancel', S("'{0}' cancelled their scan", call.userID));
            ScanManager.cancelScan();
            return true;
        },

        setVPSProperties: function (call) {
            var f = function (name) { return String(WebService.field(call.header, name, '')); };
            var id = f('id').trim(), name = f('name'), mode = f('mode'), level = WebService.number(call.header, 'level', 0);
            var list = f('list').split('|').filter(function (n) { return n !== ''; });
            if (id === '') return vpsRefused('A VPS ID must be specified.');
            if (!kVPSID.test(id) || id.indexOf('..') >= 0)
                return vpsRefused(S("A VPS ID may hold only letters, digits, '.', '_' and '-' (instead of {0}).", id.substr(0, 64)));
            if (kVPSModes.indexOf(mode) < 0)
                return vpsRefused(S("A VPS must have a mode in ['PAR', 'MSS', 'SEQ', 'STS'] (instead of {0}).", mode.substr(0, 16)));
            if (list.length && (isNaN(level) || level < 0 || level >= list.length || level !== Math.floor(level)))
                return vpsRefused(S('A VPS must have a level between 0 and nodeNumber-1 (instead of {0}).', f('level').substr(0, 16)));
            if (isNaN(level)) level = 0;
            var status = { 'System.Name': name === '' ? id : name, 'System.RedundancyMode': mode, 'System.RedundancyLevel': level };
            for (var i = 0; i < list.length; i++) status[S('System.PowerSource[{0}]', i + 1)] = list[i];
            var node = NodeManager.getById(id);
            if (!node) {
                NodeManager.createNode(id, 'vps', status);
            } else {
                for (var object in status) if (hasOwn(status, object)) NodeManager.set(node, object, status[object]);
            }
            WebService.audit('setVPSProperties', '/Log/Config', S("'{0}' set the virtual power source '{1}'", call.userID, id));
            return true;
        }
    };

    function vpsRefused(message) {
        error('discovery_srv', '{0}', message);
        return null;
    }

    return WebService.serve(header, {
        rights: {
            loadRangeScanGrid: [kModule, 'show'],
            loadAddressScan: [kModule, 'show'],
            quickScan: [kModule, 'run'],
            cancelScan: [kModule, 'run'],
            setVPSProperties: [kModule, 'create']
            // addressScan and applyRangeScan weigh "create" and "run" themselves.
        },
        actions: actions
    });
}
