// The shutdown manager protects the computer the agent runs on. One node is
// the computer's power source; every few seconds its readings give the date
// at which the computer must begin to shut down, the countdown is published
// on the power source as "Local.RunTimeToShutdown" (an ordinary status
// change, so it is logged and notified like any other), and at zero the
// power source is ordered to switch its load segment off after the
// computer's shutdown duration, and the computer shuts down.
//
// Divisions, in order: settings and tables; computing the shutdown state;
// the periodic check and the countdown; the launch (switch-off orders and
// the host shutdown); applying settings; the combined configuration of
// shutdown-capable devices; start-up.
//
// A shutdown sequence (checkShutdownCriteria makes every transition):
//
//   idle --on battery, a device countdown or an imminent shutdown--> counting
//        ("Local.RunTimeToShutdown" published at 60, 30 then 10-s steps)
//   counting --countdown at 0 or an immediate criterion--> launched
//        (launchShutdown: switch-off order now, host shutdown after
//         launchDelay, communication reset after resetDelay; not repeated
//         while the launch condition holds)
//   counting --power back, no device countdown--> idle ("Local.RunTimeToShutdown" -1)
//   launched --launch condition ends--> idle
//   launched --no check for resumeGap s (the computer slept)--> idle, the
//        state emptied and the power source re-read before any criterion counts
//
// Times in the shutdown state are whole seconds since 1970.

var ShutdownManager = {
    name: 'ShutdownManager',

    powerSource: undefined,     // the power source node, once one is set and exists
    config: undefined,          // the current shutdownSettings
    shutdownEnabled: false,
    shutdownState: undefined,
    checkTaskID: 'checkShutdownCriteriaTask',
    handOverFile: 'configs/powersource.cfg',
    // Now, in ms; tests replace it.
    clock: function () { return new Date().getTime(); },

    // -----------------------------------------------------------------------
    // Settings and tables

    // Periods, each a key of "shutdownPeriods" in the main configuration so
    // tests can shorten them.
    defaults: {
        checkDelay: 2000,       // ms from starting the check to its first run
        checkInterval: 5000,    // ms between checks
        startDelay: 10000,      // ms from start to applying the stored settings
        handOverDelay: 15000,   // ms from start to applying the installer's hand-over file
        launchDelay: 5000,      // ms from the switch-off order to the host shutdown
        resetDelay: 60000,      // ms from the launch to re-reading the power source
        resumeGap: 30,          // s without a check, after a launch, that mean the computer slept
        publishSteps: [10, 30, 60]  // s between publications: up to 60 s left, up to 180 s, above
    },

    setting: function (name) {
        var def = ShutdownManager.defaults[name];
        if (typeof mainCfg == 'undefined' || !mainCfg) return def;
        var v = mainCfg.get(['shutdownPeriods', name]);
        if (isArray(def)) {
            if (!isArray(v) || v.length != def.length) return def;
            for (var i = 0; i < v.length; i++) if (!(typeof v[i] == 'number' && v[i] >= 0)) return def;
            return v;
        }
        return typeof v == 'number' && v >= 0 ? v : def;
    },

    // Inputs read from the power source: input, status object.
    inputSources: [
        ['lowBat', 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit'],
        ['runTimeToEmpty', 'UPS.PowerSummary.RunTimeToEmpty'],
        ['runTimeToEmptyLimit', 'System.RunTimeToEmptyLimit'],
        ['remainingCapacity', 'UPS.PowerSummary.RemainingCapacity'],
        ['remainingCapacityLimit', 'System.RemainingCapacityLimit'],
        ['runTimeToShutdown', 'System.RunTimeToShutdown']
    ],
    // The same for the configured load segment {0}, when it is not the whole UPS.
    outletSources: [
        ['outletRunTimeToShutdown', 'System.Outlet[{0}].RunTimeToShutdown'],
        ['outletShutdownTimer', 'UPS.OutletSystem.Outlet[{0}].ShutdownTimer'],
        ['outletRemainingCapacityLimit', 'UPS.OutletSystem.Outlet[{0}].RemainingCapacityLimit'],
        ['outletDelayBeforeShutdown', 'UPS.OutletSystem.Outlet[{0}].DelayBeforeShutdown']
    ],

    // The criteria of the standard sequence in tie-break order: the date's
    // name, whether it counts only on battery, its inputs, the property it
    // is counted from and its delay in seconds (undefined: no date).
    shutdownCriteria: [
        { name: 'lowBatDate', onBattery: true, inputs: ['lowBat'], from: 'date',
          delay: function (s) { return s.lowBat == 1 ? 0 : undefined; } },
        { name: 'shutdownTimerDate', onBattery: true, inputs: ['shutdownTimer', 'powerLostDate'], from: 'powerLostDate',
          delay: function (s) { return s.shutdownTimer; } },
        { name: 'runTimeToEmptyLimitDate', onBattery: true, inputs: ['runTimeToEmpty', 'runTimeToEmptyLimit'], from: 'date',
          delay: function (s) { return s.runTimeToEmpty - s.runTimeToEmptyLimit; } },
        { name: 'shutdownDurationLimitDate', onBattery: true, inputs: ['runTimeToEmpty', 'shutdownDuration'], from: 'date',
          delay: function (s) { return s.runTimeToEmpty - s.shutdownDuration; } },
        { name: 'remainingCapacityLimitDate', onBattery: true,
          inputs: ['remainingCapacity', 'runTimeToEmpty', 'remainingCapacityLimit'], from: 'date',
          delay: function (s) { return ShutdownManager.capacityDelay(s, 'remainingCapacityLimit'); } },
        { name: 'runTimeToShutdownDate', onBattery: true, inputs: ['runTimeToShutdown'], from: 'date',
          delay: function (s) { return s.runTimeToShutdown; } },
        { name: 'outletRunTimeToShutdownDate', onBattery: true, inputs: ['outletRunTimeToShutdown'], from: 'date',
          delay: function (s) { return s.outletRunTimeToShutdown; } },
        { name: 'outletShutdownTimerDate', onBattery: true,
          inputs: ['outletShutdownTimer', 'shutdownDuration', 'powerLostDate'], from: 'powerLostDate',
          delay: function (s) { return s.outletShutdownTimer - s.shutdownDuration; } },
        { name: 'outletRemainingCapacityLimitDate', onBattery: true,
          inputs: ['remainingCapacity', 'runTimeToEmpty', 'outletRemainingCapacityLimit', 'shutdownDuration'], from: 'date',
          delay: function (s) {
              var d = ShutdownManager.capacityDelay(s, 'outletRemainingCapacityLimit');
              if (d === undefined || s.remainingCapacity <= 0) return d;
              return d - s.shutdownDuration;
          } },
        { name: 'shutdownImminentDate', onBattery: false, inputs: ['shutdownImminent'], from: 'date',
          delay: function (s) { return s.shutdownImminent == 1 ? 0 : undefined; } },
        { name: 'delayBeforeShutdownDate', onBattery: false, inputs: ['delayBeforeShutdown'], from: 'date',
          delay: function (s) { return s.delayBeforeShutdown - s.shutdownDuration; } },
        { name: 'outletDelayBeforeShutdownDate', onBattery: false, inputs: ['outletDelayBeforeShutdown'], from: 'date',
          delay: function (s) { return s.outletDelayBeforeShutdown - s.shutdownDuration; } }
    ],

    // Criteria that launch the shutdown as soon as their condition holds:
    // key of shutdownCriteria, name recorded, status objects (any at 1).
    immediateCriteria: {
        '#RedundancyLost': ['RedundancyLost', ['UPS.PowerModule.PresentStatus.RedundancyLost',
                                               'System.PresentStatus.RedundancyLost']],
        '#ProtectionLost': ['ProtectionLost', ['UPS.PowerModule.PresentStatus.ProtectionLost',
                                               'System.PresentStatus.ProtectionLost']],
        '#UpsFault': ['UpsFault', ['UPS.PowerSummary.PresentStatus.InternalFailure',
                                   'UPS.PowerSummary.PresentStatus.NeedReplacement']],
        '#UpsOverload': ['UpsOverload', ['UPS.PowerSummary.PresentStatus.Overload']],
        '#OutputOnBypass': ['OutputOnBypass', ['UPS.PowerConverter.Input[2].PresentStatus.Used']],
        '#CommunicationLost': ['CommunicationLost', ['System.CommunicationLost',
                                                     'System.PresentStatus.CommunicationError']]
    },

    // Host calls of the shutdown types; "script" runs the configured command.
    shutdownTypes: {
        hibernate: '-hibernate',
        shutdown: '-shutdown -force',
        shutoff: '-shutoff -force'
    },

    // Limits of a switch-off delay a device is sent: a larger one would wrap
    // in a 16-bit register and cut the load at once.
    maxSwitchOffDelay: 65535,

    // Capacity limits already reported as out of range: "nodeID/input" -> value.
    badLimits: {},

    // -----------------------------------------------------------------------
    // Computing the shutdown state

    // A number read from a status object or a setting; undefined when it is
    // absent, not a number or -1 ("not available").
    inputValue: function (v) {
        if (typeof v == 'string') v = v.replace(/^\s+|\s+$/g, '') === '' ? NaN : Number(v);
        if (typeof v != 'number' || !isFinite(v) || v == -1) return undefined;
        return v;
    },

    setInput: function (state, changed, input, value) {
        value = ShutdownManager.inputValue(value);
        if (value === undefined) {
            if (state[input] !== undefined) changed[input] = true;
            delete state[input];
            return;
        }
        if (state[input] !== value) changed[input] = true;
        state[input] = value;
    },

    // Delay of a capacity criterion: the run time left when the charge
    // falls to the limit. A limit is a percentage; any other value is a
    // driver publishing seconds under that name and gives no date.
    capacityDelay: function (s, limitInput) {
        var limit = s[limitInput];
        if (!(limit >= 0 && limit <= 100)) return undefined;
        if (s.remainingCapacity <= 0) return 0;
        return s.runTimeToEmpty * (s.remainingCapacity - limit) / s.remainingCapacity;
    },

    // Limits out of range are dropped from the state before the criteria
    // see them, and reported once per node and value.
    checkCapacityLimits: function (node, state) {
        var inputs = ['remainingCapacityLimit', 'outletRemainingCapacityLimit'];
        for (var i = 0; i < inputs.length; i++) {
            var key = node.nodeID + '/' + inputs[i], v = state[inputs[i]];
            if (v === undefined || (v >= 0 && v <= 100)) {
                delete ShutdownManager.badLimits[key];
            } else if (ShutdownManager.badLimits[key] !== v) {
                ShutdownManager.badLimits[key] = v;
                trace('ShutdownManager', "[{0}] {1} = {2} is not a percentage: ignored by the capacity criteria",
                      node.nodeID, inputs[i], v);
            }
        }
    },

    // The shutdown state of a node fed by `node` with the settings `config`
    // ({shutdownTimer, shutdownDuration, loadSegment,
    // disableDelayBeforeShutdown}); the caller sets state.date (s) first.
    computeShutdownState: function (node, config, state) {
        node = NodeManager.node(node);
        if (!node || !node.status) return undefined;
        if (!state) state = { date: 0 };
        config = config || {};
        var self = ShutdownManager, status = node.status, changed = {};
        var i, k;

        // While communication is lost nothing is read: a running countdown
        // goes on towards the shutdown date computed last.
        state.comLost = status['System.CommunicationLost'] == 1 ? 1 : 0;
        if (!state.comLost) {
            var powerLost = status['UPS.PowerSummary.PresentStatus.ACPresent'] == 1 ? 0 : 1;
            if (!powerLost || state.powerLost !== powerLost) {
                if (state.powerLostDate !== state.date) changed.powerLostDate = true;
                state.powerLostDate = state.date;
            }
            state.powerLost = powerLost;

            self.setInput(state, changed, 'shutdownTimer', config.shutdownTimer);
            self.setInput(state, changed, 'shutdownDuration', config.shutdownDuration);
            for (i = 0; i < self.inputSources.length; i++)
                self.setInput(state, changed, self.inputSources[i][0], status[self.inputSources[i][1]]);
            var imminent = status['System.PresentStatus.ShutdownImminent'];
            if (imminent === undefined || imminent == 0) imminent = status['UPS.PowerSummary.PresentStatus.ShutdownImminent'];
            self.setInput(state, changed, 'shutdownImminent', imminent);
            if (config.disableDelayBeforeShutdown) {
                self.setInput(state, changed, 'delayBeforeShutdown', undefined);
                delete state.delayBeforeShutdownDate;
            } else {
                self.setInput(state, changed, 'delayBeforeShutdown', status['UPS.PowerSummary.DelayBeforeShutdown']);
            }
            var segment = Number(config.loadSegment);
            for (i = 0; i < self.outletSources.length; i++) {
                var input = self.outletSources[i][0];
                self.setInput(state, changed, input, segment > 1 ? status[S(self.outletSources[i][1], segment)] : undefined);
            }
            if (!(segment > 1)) {
                delete state.outletRunTimeToShutdownDate;
                delete state.outletShutdownTimerDate;
                delete state.outletRemainingCapacityLimitDate;
                delete state.outletDelayBeforeShutdownDate;
            }
            self.checkCapacityLimits(node, state);

            state.shutdownInProgress = powerLost == 1 || state.delayBeforeShutdownDate !== undefined ||
                state.outletDelayBeforeShutdownDate !== undefined || state.shutdownImminent == 1;

            for (i = 0; i < self.shutdownCriteria.length; i++) {
                var c = self.shutdownCriteria[i], complete = true, moved = false;
                for (k = 0; k < c.inputs.length; k++) {
                    if (state[c.inputs[k]] === undefined) complete = false;
                    if (changed[c.inputs[k]]) moved = true;
                }
                if (!complete) {
                    delete state[c.name];
                    continue;
                }
                if (!moved && !(c.onBattery && !powerLost) && state[c.name] !== undefined) continue;
                var d = c.delay(state);
                if (typeof d != 'number' || !isFinite(d)) delete state[c.name];
                else state[c.name] = state[c.from] + Math.floor(d);
            }

            // A device's countdown or imminent shutdown without a power loss:
            // only the criteria that do not need a battery count.
            var deviceOnly = state.shutdownInProgress && !powerLost, best, name;
            for (i = 0; i < self.shutdownCriteria.length; i++) {
                var cr = self.shutdownCriteria[i];
                if (deviceOnly && cr.onBattery) continue;
                var date = state[cr.name];
                if (date !== undefined && (best === undefined || date < best)) {
                    best = date;
                    name = cr.name;
                }
            }
            if (best === undefined) {
                delete state.shutdownDate;
                state.shutdownCriterion = '';
            } else {
                state.shutdownDate = best;
                state.shutdownCriterion = name;
            }
        }
        state.shutdownDelay = state.shutdownDate === undefined ? -1 : Math.max(0, state.shutdownDate - state.date);
        return state;
    },

    // -----------------------------------------------------------------------
    // The periodic check and the countdown

    startCheckTask: function () {
        var list = NodeManager.taskList;
        for (var i = 0; i < list.length; i++) if (list[i].taskID === ShutdownManager.checkTaskID) return;
        TaskManager.addTask({ name: 'Check Shutdown Criteria', taskID: ShutdownManager.checkTaskID,
                              taskList: list, delay: ShutdownManager.setting('checkDelay'),
                              interval: ShutdownManager.setting('checkInterval'),
                              action: ShutdownManager.checkShutdownCriteria });
    },

    stopCheckTask: function () {
        TaskManager.removeTask(NodeManager.taskList, ShutdownManager.checkTaskID);
    },

    checkShutdownCriteria: function () {
        var self = ShutdownManager, source = self.powerSource, config = self.config;
        if (!self.shutdownEnabled || !source || !config) return;
        var state = self.shutdownState;
        if (!state) state = self.shutdownState = { date: 0 };
        state.date = Math.floor(self.clock() / 1000);

        // Back from hibernation: readings taken before the sleep must not
        // shut the computer down a second time.
        if (state.shutdownLaunched && state.lastCheck !== undefined &&
            state.date - state.lastCheck > self.setting('resumeGap')) {
            trace('ShutdownManager', 'Resumed {0} s after the shutdown launch: power source data are read again',
                  state.date - state.lastCheck);
            state = self.shutdownState = { date: state.date };
            NodeManager.resetCommunication(source);
            if (source.driver && typeof source.driver.invalidateData == 'function') source.driver.invalidateData(source);
            else if (source.state) source.state.dataValid = false;
        }
        state.lastCheck = state.date;

        var launch = false;
        if (!source.state || !source.state.dataValid) {
            if (!state.muted) trace('ShutdownManager', 'Check Shutdown Criteria: action is muted due to invalid powersource data set');
            state.muted = true;
        } else {
            state.muted = false;
            var keys = isArray(config.shutdownCriteria) ? config.shutdownCriteria : [];
            for (var i = 0; i < keys.length; i++) {
                var key = String(keys[i]);
                if (key == '#ShutdownReached') {
                    launch = self.checkCountdown(source, config, state) || launch;
                } else if (hasOwn(self.immediateCriteria, key)) {
                    var criterion = self.immediateCriteria[key], objects = criterion[1];
                    for (var k = 0; k < objects.length; k++) {
                        if (source.status[objects[k]] == 1) {
                            launch = true;
                            state.shutdownCriterion = criterion[0];
                            break;
                        }
                    }
                }
            }
        }
        if (launch && !state.shutdownLaunched) self.launchShutdown(state.shutdownCriterion);
        state.shutdownLaunched = launch;
    },

    // The standard sequence; answers whether the countdown reached zero.
    checkCountdown: function (source, config, state) {
        var self = ShutdownManager;
        self.computeShutdownState(source, config, state);
        NodeManager.set(source, 'System.EstimatedRunTimeToShutdown', state.shutdownDelay);
        if (!state.shutdownInProgress) {
            if (source.status['Local.RunTimeToShutdown'] !== -1) {
                NodeManager.set(source, 'Local.RunTimeToShutdown', -1);
                // The XML proxy's alarm relay is sent {nodeID, level: 1, object: "System.RunTimeToShutdown", value: -1} here.
            }
            return false;
        }
        if (state.shutdownDelay < 0) return false;
        var zero = state.shutdownDelay === 0;
        if (!state.shutdownLaunched) self.publishCountdown(source, state, zero);
        return zero;
    },

    // Publication step (s) for the time left.
    publishStep: function (delay) {
        var steps = ShutdownManager.setting('publishSteps');
        return delay <= 60 ? steps[0] : delay <= 180 ? steps[1] : steps[2];
    },

    publishCountdown: function (source, state, launch) {
        var delay = state.shutdownDelay;
        if (state.notificationDate !== undefined && !launch &&
            state.date < state.notificationDate + ShutdownManager.publishStep(delay))
            return false;
        // The nearest multiple of 10 s, a half rounding up.
        NodeManager.set(source, 'Local.RunTimeToShutdown', Math.floor((delay + 5) / 10) * 10);
        state.notificationDate = state.date;
        // The XML proxy's alarm relay is sent {nodeID, level: 2, object: "System.RunTimeToShutdown", value: delay} here.
        return true;
    },

    // -----------------------------------------------------------------------
    // The launch: switch-off orders, then the host shutdown

    launchShutdown: function (criterion) {
        var self = ShutdownManager, source = self.powerSource, config = self.config;
        trace('ShutdownManager', "Shutdown launched on '{0}', criterion '{1}'", source.nodeID, criterion);
        self.shutoffControl();
        // The switch-off order reaches the device before the computer goes.
        TaskManager.addTask({ name: 'Shutdown task', taskList: NodeManager.taskList,
                              delay: self.setting('launchDelay'),
                              action: function () { self.executeShutdown(config, criterion); } });
        // Data are read again if the computer is still running.
        TaskManager.addTask({ name: 'Reset Power Source', taskList: NodeManager.taskList,
                              delay: self.setting('resetDelay'),
                              action: function () { NodeManager.resetCommunication(source); } });
    },

    // A switch-off delay a device may be sent: whole seconds within its
    // register; null for a value that is not a number.
    switchOffDelay: function (value) {
        var d = typeof value == 'string' && value.replace(/^\s+|\s+$/g, '') === '' ? NaN : Number(value);
        if (typeof value == 'boolean' || value === null || isNaN(d)) return null;
        return Math.min(ShutdownManager.maxSwitchOffDelay, Math.max(0, Math.floor(d)));
    },

    // Orders the power source to switch this computer's load segment off
    // after its shutdown duration; answers whether an order was queued.
    shutoffControl: function () {
        var self = ShutdownManager, source = self.powerSource, config = self.config || {};
        if (!source || !source.driver || typeof source.driver.shutoff != 'function') return false;
        var caps = source.data && source.data.shutdownCapabilities;
        if (!caps || !caps.shutoffAllowed) return false;
        // With the XML proxy's alarm relay active, the segments of its client agents are switched off here too.
        if (Number(config.shutoffControl) !== 1) return false;
        var delay = self.switchOffDelay(config.shutdownDuration);
        if (delay === null) {
            log({ module: S('{0}/{1}', 'ShutdownManager', 'shutoff'), level: 2, log: '/Log/Shutoff/Failure',
                  msg: S("Switch-off order not sent: the shutdown duration '{0}' is not a number", config.shutdownDuration) });
            return false;
        }
        var args = copy(config);
        args.loadSegment = Number(config.loadSegment) || 1;
        args.shutdownDuration = delay;
        NodeManager.addNodeTask({ node: source, actionName: 'shutoff', args: args });
        return true;
    },

    // Runs the configured shutdown type at once.
    shutdownNow: function (config) {
        var state = ShutdownManager.shutdownState;
        var criterion = state && state.shutdownCriterion !== undefined ? String(state.shutdownCriterion) : '';
        ShutdownManager.executeShutdown(config || ShutdownManager.config || {}, criterion);
    },

    // A simulated power source never shuts this computer down unless the
    // setting says it may.
    simulatedSource: function () {
        var source = ShutdownManager.powerSource;
        if (!source || !NodeManager.hasTag(source, 'System.Tag', 'SIM')) return false;
        return !(typeof mainCfg != 'undefined' && mainCfg && mainCfg.get('simulator.allowHostShutdown') === true);
    },

    executeShutdown: function (config, criterion) {
        var self = ShutdownManager, type = String(config.shutdownType);
        if (type != 'script' && !hasOwn(self.shutdownTypes, type)) return;
        if (self.simulatedSource()) {
            self.logShutdown(1, '/Log/Shutdown/Simulated', S('{0}/{1}', 'ShutdownManager', 'shutdown'),
                             S("Simulated power source '{0}': shutdown type '{1}' not executed on this computer\nShutdown criterion: '{2}'",
                               self.powerSource.nodeID, type, criterion));
            return;
        }
        if (type == 'script') {
            self.runShutdownScript(String(config.shutdownScript || ''), criterion);
            return;
        }
        if (self.hostShutdown(type, criterion)) return;
        if (type != 'hibernate') {
            self.logShutdown(2, '/Log/Shutdown/Failure', S('{0}/{1}/{2}', 'ShutdownManager', 'shutdown', type),
                             S("Unable to execute shutdown type '{0}'", type));
            return;
        }
        self.logShutdown(2, '/Log/Shutdown/Failure', S('{0}/{1}/{2}', 'ShutdownManager', 'shutdown', type),
                         S("Unable to execute shutdown type '{0}', try standard shutdown", type));
        if (!self.hostShutdown('shutdown', criterion))
            self.logShutdown(2, '/Log/Shutdown/Failure', S('{0}/{1}/{2}', 'ShutdownManager', 'shutdown', type),
                             'Unable to execute shutdown after hibernate failure');
    },

    // The entry is written and the data store flushed before the host call,
    // which may not return.
    hostShutdown: function (type, criterion) {
        ShutdownManager.logShutdown(1, '/Log/Shutdown/Executed', S('{0}/{1}', 'ShutdownManager', 'shutdown'),
                                    S("Execute shutdown type: '{0}'\nShutdown criterion: '{1}'", type, criterion));
        return System.shutdown(ShutdownManager.shutdownTypes[type]) === true;
    },

    runShutdownScript: function (command, criterion) {
        var module = S('{0}/{1}', 'ShutdownManager', 'shutdown');
        ShutdownManager.logShutdown(1, '/Log/Shutdown/Executed', module,
                                    S("Execute shutdown script: '{0}'\nShutdown criterion: '{1}'", command, criterion));
        var started = false, failure;
        try {
            started = command !== '' && System.exec(command) === true;
        } catch (e) {
            failure = e;
        }
        if (!started) {
            log({ module: S('{0}/{1}/{2}', 'ShutdownManager', 'shutdown', 'script'), level: 2,
                  log: '/Log/Shutdown/Failure', msg: S("Cannot execute shutdown script: '{0}'", command),
                  exception: failure === undefined ? 'not started' : failure });
        }
    },

    logShutdown: function (level, key, module, msg) {
        log({ module: module, level: level, log: key, msg: msg });
        trace('ShutdownManager', '{0}', msg);
        if (typeof DB != 'undefined' && DB && typeof DB.flush == 'function') DB.flush();
    },

    // -----------------------------------------------------------------------
    // Applying settings

    // Applies and saves settings; true when devices and web clients must
    // read the shutdown configuration again.
    setPowerSource: function (newCfg) {
        try {
            return ShutdownManager.applySettings(newCfg && typeof newCfg == 'object' ? newCfg : {});
        } catch (e) {
            trace('ShutdownManager', 'Set powerSource exception: {0}', e);
            return false;
        }
    },

    unsetPowerSource: function () {
        return ShutdownManager.setPowerSource({ powerSource: '' });
    },

    // Gives "PWS" to the node named `nodeID` alone.
    tagPowerSource: function (nodeID) {
        for (var id in NodeManager.nodeList) {
            var node = NodeManager.nodeList[id];
            if (id === nodeID) {
                NodeManager.addTags(node, 'System.Tag', 'PWS');
                ShutdownManager.powerSource = node;
            } else if (NodeManager.hasTag(node, 'System.Tag', 'PWS')) {
                NodeManager.removeTags(node, 'System.Tag', 'PWS');
            }
        }
    },

    // A finite number from a setting, or undefined.
    number: function (v) {
        var n = typeof v == 'string' && v.replace(/^\s+|\s+$/g, '') === '' ? NaN : Number(v);
        return typeof v != 'boolean' && v !== null && isFinite(n) ? n : undefined;
    },

    applySettings: function (newCfg) {
        var self = ShutdownManager;
        var stored = mainCfg.get('shutdownSettings') || {};
        var storedID = stored.powerSource === undefined || stored.powerSource === null ? '' : String(stored.powerSource);
        self.tagPowerSource(storedID);

        var activated = false;
        if (hasOwn(newCfg, 'activateModule') && newCfg.activateModule !== undefined &&
            !!newCfg.activateModule !== (mainCfg.get('modules.Shutdown.enabled') === true)) {
            mainCfg.set('modules.Shutdown.enabled', !!newCfg.activateModule);
            activated = true;
        }
        if (mainCfg.get('modules.Shutdown.enabled') !== true) {
            self.shutdownEnabled = false;
            // A switch turned off is kept too.
            if (activated) mainCfg.save();
            return false;
        }
        if (!self.shutdownEnabled) {
            self.shutdownEnabled = true;
            self.config = stored;
            self.powerSource = storedID === '' ? undefined : NodeManager.getById(storedID);
            self.startCheckTask();
        }

        var cfg = mainCfg.get('shutdownSettings') || {}, reload = false, given;
        var oldID = cfg.powerSource === undefined || cfg.powerSource === null ? '' : String(cfg.powerSource);
        if (hasOwn(newCfg, 'powerSource') && newCfg.powerSource !== undefined && String(newCfg.powerSource) !== oldID) {
            var newID = String(newCfg.powerSource);
            if (oldID !== '') {
                for (var id in NodeManager.nodeList) {
                    var node = NodeManager.nodeList[id];
                    if (NodeManager.hasTag(node, 'System.Tag', ['PWS', 'PSC'])) {
                        NodeManager.removeTags(node, 'System.Tag', 'PWS,PSC');
                        NodeManager.resetCommunication(node);
                    }
                }
                self.stopCheckTask();
                var old = NodeManager.getById(oldID);
                if (old) NodeManager.resetCommunication(old);
            }
            var source = newID === '' ? undefined : NodeManager.getById(newID);
            self.powerSource = source;
            if (source) {
                NodeManager.addTags(source, 'System.Tag', 'PWS');
                self.startCheckTask();
                var list = source.data && source.data.shutdownCapabilities && source.data.shutdownCapabilities.loadSegmentList;
                if (newCfg.loadSegment === undefined && isArray(list) && list.length && list.indexOf(Number(cfg.loadSegment)) < 0)
                    cfg.loadSegment = list[0];
                reload = true;
            }
            cfg.powerSource = newID;
        }
        var numbers = ['loadSegment', 'shutdownTimer', 'shutdownDuration', 'shutoffControl'];
        for (var n = 0; n < numbers.length; n++) {
            if (newCfg[numbers[n]] === undefined) continue;
            given = self.number(newCfg[numbers[n]]);
            if (given === undefined) trace('ShutdownManager', "Set powerSource: {0} '{1}' is not a number", numbers[n], newCfg[numbers[n]]);
            else cfg[numbers[n]] = given;
            reload = true;
        }
        if (!(cfg.shutdownTimer > 0)) cfg.shutdownTimer = -1;
        if (cfg.shutoffControl === undefined) cfg.shutoffControl = 1;
        if (newCfg.shutdownType !== undefined) cfg.shutdownType = String(newCfg.shutdownType);
        if (newCfg.shutdownScript !== undefined) cfg.shutdownScript = String(newCfg.shutdownScript);
        if (isArray(newCfg.shutdownCriteria)) cfg.shutdownCriteria = newCfg.shutdownCriteria.map(String);
        if (newCfg.login !== undefined || newCfg.password !== undefined) {
            self.setCredentials(self.powerSource, newCfg.login, newCfg.password);
            reload = true;
        }
        mainCfg.set('shutdownSettings', cfg);
        mainCfg.save();
        self.config = mainCfg.get('shutdownSettings');

        if (self.powerSource) {
            self.setShutdownConfig(self.powerSource, self.config);
            NodeManager.setManagedState(self.powerSource);
        }
        if (reload) {
            // The users whose selected view is "shutdown" or "powersource" are named in the entry here.
            NodeManager.eventList.push({ date: new Date().getTime(), type: 4, id: 'viewChange', level: 0, userID: [] });
        }
        return reload;
    },

    setCredentials: function (source, login, password) {
        if (!source) return;
        var targets = [];
        if (NodeManager.hasTag(source, 'System.Tag', 'VPS') && source.driver && typeof source.driver.getVPSChildren == 'function') {
            var children = source.driver.getVPSChildren(source) || [];
            for (var i = 0; i < children.length; i++) {
                var child = NodeManager.node(children[i]);
                var caps = child && child.data && child.data.shutdownCapabilities;
                if (caps && caps.authenticationRequired) targets.push(child);
            }
        }
        targets.push(source);
        for (var t = 0; t < targets.length; t++) {
            var node = targets[t];
            if (login !== undefined) NodeManager.set(node, 'System.Login', String(login));
            if (password !== undefined) NodeManager.set(node, 'System.Password', String(password));
            if (node.driver && typeof node.driver.checkAccess == 'function')
                NodeManager.addNodeTask({ node: node, actionName: 'checkAccess' });
        }
    },

    // -----------------------------------------------------------------------
    // The combined configuration of shutdown-capable devices

    // Sends a device that times its own switch-off the needs of every
    // machine it feeds; answers whether its configuration changed.
    setShutdownConfig: function (nodeOrID, sdCfg) {
        var node = NodeManager.node(nodeOrID);
        if (!node || !node.status || !NodeManager.hasTag(node, 'System.Tag', 'SDN')) return false;
        if (!node.driver || typeof node.driver.setShutdownConfig != 'function') return false;
        sdCfg = sdCfg || {};
        var combined = {
            shutdownTimer: getParam(sdCfg.shutdownTimer, -1),
            shutdownDuration: getParam(sdCfg.shutdownDuration, 120),
            shutoffControl: getParam(sdCfg.shutoffControl, 0),
            loadSegment: getParam(sdCfg.loadSegment, 1),
            clientCount: getParam(sdCfg.clientCount, 0),
            clientList: sdCfg.clientList ? copy(sdCfg.clientList) : {}
        };
        function fold(name, duration, timer, segment) {
            combined.shutdownDuration = Math.max(combined.shutdownDuration, duration);
            combined.shutdownTimer = combined.shutdownTimer == -1 || timer == -1 ? -1 : Math.max(combined.shutdownTimer, timer);
            combined.clientCount++;
            setOwn(combined.clientList, name, segment);
        }
        for (var id in NodeManager.nodeList) {
            var app = NodeManager.nodeList[id];
            if (!NodeManager.hasTag(app, 'System.Tag', 'APP') || String(app.status['System.PowerSource']) !== node.nodeID) continue;
            fold(id, Number(getParam(app.status['System.ShutdownDuration'], 120)),
                 Number(getParam(app.status['System.ShutdownTimer'], -1)),
                 Number(getParam(app.status['System.OutletGroup'], 1)));
        }
        var self = ShutdownManager;
        if (self.shutdownEnabled && self.powerSource === node && self.config) {
            fold(Socket.getHostName(), Number(getParam(self.config.shutdownDuration, 120)),
                 Number(getParam(self.config.shutdownTimer, -1)), Number(getParam(self.config.loadSegment, 1)));
        }
        var data = node.data || {}, differs = false;
        for (var p in combined) if (dump(combined[p]) !== dump(data[p])) differs = true;
        if (!differs) return false;
        return node.driver.setShutdownConfig(node, combined);
    },

    // -----------------------------------------------------------------------
    // Start-up

    // Run once by the node manager at start: the installer's hand-over
    // file, else the stored settings, are applied a little later.
    init: function () {
        var self = ShutdownManager, handOver = self.readHandOver();
        if (handOver) {
            if (handOver.powerSource === '') delete handOver.powerSource;
            // A scan of the node at handOver.powerSource (with handOver.password) is requested here when no node has that ID.
            handOver.activateModule = 1;
            TaskManager.addTask({ name: 'Set Power Source', taskList: NodeManager.taskList,
                                  delay: self.setting('handOverDelay'),
                                  action: function () { self.setPowerSource(handOver); } });
            // The view manager's rebuild of the views is scheduled here, a second after.
            return;
        }
        TaskManager.addTask({ name: 'Set Power Source', taskList: NodeManager.taskList,
                              delay: self.setting('startDelay'),
                              action: function () { self.setPowerSource(); } });
    },

    // The installer's hand-over file as settings, or null. It may hold a
    // password: it is deleted at once, read or not.
    readHandOver: function () {
        var path = ShutdownManager.handOverFile;
        if (!File.status(path)) return null;
        var value = null;
        try {
            value = parseLiteral(readFileText(path), { assignment: true });
        } catch (e) {
            error('ShutdownManager', "Unable to read '{0}': {1}", path, e);
            log({ module: 'ShutdownManager', level: 2, log: '/Log/Shutdown/Settings/Modify',
                  msg: S("Unable to read '{0}': {1}", path, e && e.message !== undefined ? e.message : e) });
        }
        File.remove(path);
        if (File.status(path)) error('ShutdownManager', "Unable to delete '{0}'", path);
        if (value === null || typeof value != 'object' || isArray(value)) return null;
        var fields = ['powerSource', 'login', 'password', 'loadSegment', 'shutdownDuration', 'shutdownTimer', 'shutoffControl'];
        var cfg = {};
        for (var i = 0; i < fields.length; i++) {
            var v = hasOwn(value, fields[i]) ? value[fields[i]] : undefined;
            if (typeof v == 'string' || typeof v == 'number') cfg[fields[i]] = String(v);
        }
        return cfg;
    }
};
