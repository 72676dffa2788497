// Optional services of the agent, started and stopped by name: the alarm
// relay ("xmlProxy") and the hypervisor manager ("VMHostManager").
var ServiceManager = {
    name: 'ServiceManager',
    services: {},

    // Which configuration module switches each optional service on.
    switches: { xmlProxy: 'modules.XMLProxy.enabled', VMHostManager: 'modules.Virtualization.enabled' },

    register: function (name, service) {
        ServiceManager.services[name] = service;
    },

    init: function () {
        // A service registers only once its implementation is loaded.
        if (typeof XMLProxy != 'undefined') ServiceManager.register('xmlProxy', XMLProxy);
        if (typeof VMHostManager != 'undefined') ServiceManager.register('VMHostManager', VMHostManager);
        for (var name in ServiceManager.switches) {
            if (hasOwn(ServiceManager.services, name) && mainCfg.get(ServiceManager.switches[name]) === true)
                ServiceManager.start(name);
        }
    },

    start: function (name) {
        if (!hasOwn(ServiceManager.services, name)) return false;
        debug('ServiceManager', "Start service '{0}'", name);
        ServiceManager.services[name].start();
        return true;
    },

    stop: function (name) {
        if (!hasOwn(ServiceManager.services, name)) return false;
        debug('ServiceManager', "Stop service '{0}'", name);
        ServiceManager.services[name].stop();
        return true;
    }
};
