// A driver of a few lines for the node manager's tests: its rules cover
// every operator, its steps only count, and it records what was closed.
var stub = {
    id: 'stub',
    closed: [],
    eventList: [
        { obj: 'A', op: 'eq', val: 0, level: 2 },
        { obj: 'M', op: 'match', val: 1, level: 1 },
        { obj: 'M3', op: 'match', val: 1, level: 3 },
        { obj: 'G', op: 'gt', val: 50, level: 2 },
        { obj: 'L', op: 'lt', val: 10, level: 3 },
        { obj: 'V', op: 'var', val: 5, min: 0, max: 100, level: 0 },
        { obj: 'F', op: 'eq', val: 1, level: function (node) { return node.data.big ? 3 : 2; } },
        { obj: 'W', op: 'gt', val: 10, level: 3 },
        { obj: 'W', op: 'gt', val: 0, level: 2 },
        { obj: 'System.CommunicationLost', op: 'eq', val: 1, level: 4 }
    ],
    adapterList: {
        'Raw.Load': { objectName: 'Scaled.Load', op: 'div', operande: 10 },
        'Scaled.Load': { objectName: 'System.PercentLoad', op: 'mult', operande: 1 },
        'Raw.Dropped': function () { return undefined; }
    },
    taskList: [],
    init: function (node) {
        node.data = { pollingRate: 1000, lastError: false };
        node.state = { managed: true, reset: false, dataValid: false };
        NodeManager.addTags(node, 'System.Tag', 'DEV,UPS');
    },
    close: function (node) { stub.closed.push(node.nodeID); }
};
NodeManager.driverList.stub = stub;
// A second class, for nodes replaced by one of another class.
NodeManager.driverList.stub2 = { id: 'stub2', eventList: [], taskList: [], init: stub.init, close: stub.close };
