// Client agent of this agent's alarm relay: another computer fed by our
// power source that subscribed on the relay port (XMLProxy). The relay
// creates the node with the client's description and shutdown settings;
// this driver only reports whether the client is still connected, as the
// node's communication state. It orders nothing and holds no link.

var slv = {
    id: 'slv',
    tags: 'APP,SLV,PXC',

    // -----------------------------------------------------------------------
    // Tables

    eventList: [
        { obj: 'System.CommunicationLost', op: 'eq', val: 1, level: 4 }
    ],

    taskList: [
        { actionName: 'checkConnection', delay: 1000, interval: 1 }
    ],

    // -----------------------------------------------------------------------
    // Steps

    init: function (node) {
        node.data = { pollingRate: NodeManager.getPollingRate(), lastError: false };
        node.state = { managed: true, reset: false, dataValid: true, getProductInfo: 0, getData: 0, subscribe: 0 };
        NodeManager.addTags(node, 'System.Tag', slv.tags);
        NodeManager.setManagedState(node);
        for (var i = 0; i < slv.taskList.length; i++) {
            var t = slv.taskList[i];
            NodeManager.addNodeTask({ node: node, actionName: t.actionName, delay: t.delay,
                                      interval: t.interval * node.data.pollingRate });
        }
    },

    // A client that is gone counts as a failing step; the node manager
    // turns a long failure into lost communication.
    checkConnection: function (node) {
        var connected = typeof XMLProxy != 'undefined' && XMLProxy.checkClient(node.nodeID);
        node.state.getData = connected ? 2 : 1;
        node.data.lastError = connected ? false : { error: 'Not connected to the alarm relay' };
        NodeManager.checkCommunicationState(node);
    }
};
NodeManager.driverList.slv = slv;
