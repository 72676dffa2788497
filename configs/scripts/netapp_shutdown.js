// Shuts down the network storage systems the agent monitors (nodes whose
// "System.Driver" contains "netapp") when the UPS that feeds them reaches
// the end of its shutdown countdown. Disabled: set `enabled: true`.
//
// Each storage node's user note names its UPS and its needs, three fields
// separated by ";": the UPS's name, a shutdown timer (s, -1 none), a
// shutdown duration (s, default 120). The storage system must accept the
// agent's SSH key (setting security.privateKeyFile) for user root. SSH runs
// in batch mode and accepts a host key only the first time it meets a host:
// a changed key afterwards stops the command.
UserScript = {
    name: 'NetAppShutdown',
    enabled: false,
    onEvent: false,
    delay: 0,
    interval: 10000,

    onStart: function () {
        var key = UserFunctions.getConfig('security.privateKeyFile', 'configs/scripts/netapp_shutdown.ppk');
        if (UserFunctions.getSysName('Windows')) {
            this.command = ['bin\\plink.exe', '-batch', '-i', String(key).replace(/\//g, '\\'), 'root@{0}',
                            'halt', '-t', '0'];
        } else {
            this.command = ['ssh', '-i', String(key), '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=accept-new',
                            'root@{0}', 'halt', '-t', '0'];
        }
        this.storages = null;
        this.notes = {};
        this.done = {};
    },

    log: function (format) {
        if (!UserData.print) return;
        var text = UserFunctions.stringFormat.apply(null, arguments);
        UserFunctions.print('NetAppShutdown: {0}', text);
        UserFunctions.fileAppend('./NetAppShutdown.log', new Date().toISOString() + ' ' + text + '\n');
    },

    // True when a storage node appeared, went or had its note changed.
    notesChanged: function (nodes) {
        var seen = {}, changed = this.storages === null;
        for (var id in nodes) {
            if (String(nodes[id]['System.Driver'] || '').indexOf('netapp') < 0) continue;
            var note = String(nodes[id]['System.UserNote'] || '');
            seen[id] = note;
            if (this.notes[id] !== note) changed = true;
        }
        for (id in this.notes) if (!(id in seen)) changed = true;
        this.notes = seen;
        return changed;
    },

    readStorages: function () {
        var list = [];
        for (var id in this.notes) {
            var fields = this.notes[id].split(';');
            var upsID = UserFunctions.getNodeIdByName(fields[0]);
            if (!upsID) {
                this.log("storage '{0}': no UPS named '{1}'", id, fields[0]);
                continue;
            }
            var timer = Number(fields[1]), duration = Number(fields[2]);
            list.push({ nodeID: id, sdConfig: {
                powerSourceID: upsID,
                shutdownTimer: fields[1] !== undefined && fields[1] !== '' && !isNaN(timer) ? timer : -1,
                shutdownDuration: fields[2] !== undefined && fields[2] !== '' && !isNaN(duration) ? duration : 120
            } });
        }
        this.storages = list;
        this.log('{0} storage system(s) protected', list.length);
    },

    action: function () {
        if (this.notesChanged(UserFunctions.getNodeList())) this.readStorages();
        for (var i = 0; i < this.storages.length; i++) {
            var s = this.storages[i];
            var state = UserFunctions.getShutdownState(s.nodeID, s.sdConfig) || {};
            if (!state.shutdownInProgress) {
                // The sequence ended: the next one shuts the system down again.
                this.done[s.nodeID] = false;
                continue;
            }
            if (this.done[s.nodeID] || !(state.shutdownDelay === 0 || state.shutdownLaunched)) continue;
            var args = [];
            for (var k = 0; k < this.command.length; k++) args.push(this.command[k].replace('{0}', s.nodeID));
            this.log("storage '{0}': shutdown command {1}", s.nodeID, UserFunctions.dump(args, 1));
            UserFunctions.exec(args);
            this.done[s.nodeID] = true;
        }
    }
};
