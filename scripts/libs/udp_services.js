// The agent's UDP services, started by the node manager (launchServices):
// notifications and scans on the notify port, network cards' alarms on the
// alarm port, TFTP reads, and TELMO devices. Each is a UDPLayer registered
// in the global server list, so the agent's stop closes its socket and ends
// its thread, and under NodeManager for the drivers:
//
//   service            protocol  port setting  loop    Servers[...] / NodeManager.
//   XMLNotifyService   xml       notifyPort    thread  notifyService
//   XMLAlarmService    xml       alarmPort     thread  alarmService
//   TFTPService        tftp      (tftpPort)    none    tftpService
//   TELMOService       telmo     telmoPort     thread  telmoService (telmo.enabled)
//
// Answers that tell the host name or the shutdown settings go to the
// asking peer's notify port (a scan request) or to a card this agent
// subscribed to in UDP mode (a scan of its clients), never to a broadcast
// or multicast source.

var UDPServices = {
    name: 'UDPServices',
    // ms before the start-up announcement; random spread of the answers to
    // a card's scan of its clients.
    announceDelay: 2000,
    scanClientSpread: 5000,

    launch: function () {
        if (typeof Servers == 'undefined') Servers = {};
        var self = UDPServices;
        var services = [
            ['notifyService', { name: 'XMLNotifyService', protocol: 'xml', port: UDPLayer.setting('notifyPort'),
                                callBack: self.onNotify }, true],
            ['alarmService', { name: 'XMLAlarmService', protocol: 'xml', port: UDPLayer.setting('alarmPort'),
                               callBack: self.onAlarm }, true],
            ['tftpService', { name: 'TFTPService', protocol: 'tftp', port: UDPLayer.setting('tftpPort'), bind: false,
                              callBack: self.onTFTPAnswer }, false]
        ];
        if (!(typeof mainCfg != 'undefined' && mainCfg && mainCfg.get('telmo.enabled') === false)) {
            services.push(['telmoService', { name: 'TELMOService', protocol: 'telmo', port: UDPLayer.setting('telmoPort'),
                                             bind: false, callBack: self.onTelmo }, true]);
        }
        for (var i = 0; i < services.length; i++) {
            var layer = new UDPLayer(services[i][1]);
            Servers[services[i][0]] = layer;
            NodeManager[services[i][0]] = layer;
            if (services[i][2]) ThreadPool.run(function (l) { l.run(); }, layer);
        }
        if (UDPLayer.setting('announce')) {
            TaskManager.addTask({ name: 'Auto notification', taskList: NodeManager.taskList,
                                  delay: self.announceDelay, action: self.announce });
        }
    },

    announce: function () {
        var layer = NodeManager.notifyService;
        if (!layer || layer.stopped) return;
        layer.send('*', UDPLayer.setting('notifyPort'), XMLProxy.getScanReply(undefined, 'XML.V4'));
    },

    // The node registered under a sender's address, or undefined.
    nodeAt: function (ip) {
        var list = NodeManager.addressList;
        return hasOwn(list, ip) ? NodeManager.getById(list[ip]) : undefined;
    },

    // A device announced itself: discovery looks at it, without credentials.
    quickScan: function (ip, macAddress) {
        if (typeof ScanManager == 'undefined') {
            debug('UDPServices', 'Device at {0} ({1}) announced itself: no discovery to scan it', ip, macAddress);
            return;
        }
        ScanManager.setScan({ type: 'QUICKSCAN', ip: ip, macAddress: macAddress });
    },

    localTime: function () {
        return new Date().format().substr(0, 19);
    },

    onNotify: function (rec, layer) {
        var xml = parseXML(rec.data);
        if (!xml) return;
        var node;
        switch (xml.name) {
        case 'SCAN':
            UDPServices.quickScan(rec.ip, xml.attr('macAddress', ''));
            break;
        case 'FILE':
            layer.setFile(rec.ip, xml.attr('url', ''), rec.data);
            break;
        case 'SCAN_REQUEST':
            if (UDPLayer.isGroupAddress(rec.ip)) return;
            node = UDPServices.nodeAt(rec.ip);
            layer.send(rec.ip, layer.port, XMLProxy.getScanReply(node ? node.nodeID : undefined, xml.attr('protocol', '')));
            break;
        case 'SCAN_CLIENT':
            node = UDPServices.nodeAt(rec.ip);
            if (!node || !node.state || node.state.subscribe != 2 || !node.data || node.data.comMode != 'UDP') return;
            if (UDPLayer.isGroupAddress(rec.ip)) return;
            var protocol = xml.attr('protocol', ''), ip = rec.ip, port = rec.port;
            NodeManager.addNodeTask({ node: node, name: 'Send Scan client answer',
                                      delay: Math.floor(Math.random() * UDPServices.scanClientSpread),
                                      action: function (n) { layer.send(ip, port, XMLProxy.getScanReply(n.nodeID, protocol)); } });
            break;
        case 'TIME_REQUEST':
            if (UDPLayer.isGroupAddress(rec.ip)) return;
            layer.send(rec.ip, rec.port, X('<TIME date="{0}"/>', UDPServices.localTime()));
            break;
        }
    },

    // Alarms count only from the address of a managed node whose driver
    // takes them; its driver checks the message itself.
    onAlarm: function (rec) {
        var node = UDPServices.nodeAt(rec.ip);
        if (!node || !node.state || !node.state.managed || !node.driver || typeof node.driver.setAlarm != 'function') return;
        node.driver.setAlarm(node, rec.data, 'UDP');
    },

    onTFTPAnswer: function (rec) {
        var mark = '+MAC Address : ', at = rec.data.indexOf(mark);
        if (at >= 0) UDPServices.quickScan(rec.ip, rec.data.substr(at + mark.length, 17));
    },

    onTelmo: function (rec, layer) {
        var data = rec.data;
        if (data.length < 6) return;
        var opCode = binToNum(data, 4, 2);
        var node = UDPServices.nodeAt(rec.ip);
        if (node) {
            layer.setFile(rec.ip, opCode, data);
            var telmo = node.driver && node.driver.telmo;
            if (telmo && typeof telmo.reponseTreatment == 'function') telmo.reponseTreatment(node, opCode, rec.ip, data);
            else trace('UDPServices', 'No driver TELMO loaded for node {0}', node.nodeID);
        } else if (opCode == 0x0601) {
            UDPServices.quickScan(rec.ip, '');
        }
    }
};
