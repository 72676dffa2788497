// Simulated nodes seeded into the data store at start. A generator is data
// read from a settings file, never code:
//
//     { 'nodeClass': "sim_ups", 'prefix': "SIM", 'first': 1, 'count': 1, 'digits': 4 }
//
// gives the node IDs SIM0001 and up. A list of generators is accepted too.
// Nodes already in the store are left as they are, so seeding twice never
// undoes what a person changed; once seeded they are ordinary nodes.

var Simulator = {
    maxCount: 100000,

    // The node IDs and class of one generator; throws on a malformed one.
    generate: function (generator) {
        if (generator === null || typeof generator != 'object') throw new Error('a generator is an object');
        var nodeClass = generator.nodeClass === undefined ? 'sim_ups' : String(generator.nodeClass);
        if (!/^[A-Za-z0-9_]+$/.test(nodeClass)) throw new Error(S("bad node class '{0}'", nodeClass));
        var prefix = generator.prefix === undefined ? 'SIM' : String(generator.prefix);
        if (!/^[A-Za-z0-9_.-]*$/.test(prefix)) throw new Error(S("bad prefix '{0}'", prefix));
        var first = generator.first === undefined ? 1 : generator.first;
        var count = generator.count === undefined ? 1 : generator.count;
        var digits = generator.digits === undefined ? 4 : generator.digits;
        if (!Simulator.whole(first, 0, 1e9) || !Simulator.whole(count, 0, Simulator.maxCount) ||
            !Simulator.whole(digits, 0, 12))
            throw new Error('first, count and digits are whole numbers in range');
        var ids = [];
        for (var i = 0; i < count; i++) {
            var n = String(first + i);
            while (n.length < digits) n = '0' + n;
            ids.push(prefix + n);
        }
        return { nodeClass: nodeClass, ids: ids };
    },

    whole: function (v, min, max) {
        return typeof v == 'number' && Math.floor(v) === v && v >= min && v <= max;
    },

    // Writes the generated nodes that are not in the store yet; returns
    // their number.
    initDatabase: function (nodeGenerator) {
        var generators = isArray(nodeGenerator) ? nodeGenerator : [nodeGenerator];
        var rows = DB.query('SELECT nodeID FROM nodes;') || [];
        var known = {};
        for (var r = 0; r < rows.length; r++) known[String(rows[r].nodeID)] = true;
        var added = 0, firstAdded;
        for (var g = 0; g < generators.length; g++) {
            var made;
            try {
                made = Simulator.generate(generators[g]);
            } catch (e) {
                error('Simulator', 'Unable to generate nodes: {0}', e);
                continue;
            }
            for (var i = 0; i < made.ids.length; i++) {
                var id = made.ids[i];
                if (hasOwn(known, id)) continue;
                known[id] = true;
                DB.insert('nodes', { nodeID: id, nodeClass: made.nodeClass });
                DB.insert('status', { nodeID: id, object: 'System.Name', value: id });
                if (firstAdded === undefined && made.nodeClass == 'sim_ups') firstAdded = id;
                added++;
            }
        }
        DB.flush();
        trace('Simulator', '{0} simulated node(s) added', added);
        if (firstAdded !== undefined) Simulator.offerPowerSource(firstAdded);
        return added;
    },

    // A fresh agent has a power source to play with: the first simulated
    // UPS seeded, when the shutdown function is on and none is selected. Its
    // countdown runs to the switch-off order; the computer's own shutdown is
    // only logged unless `simulator.allowHostShutdown` is set.
    offerPowerSource: function (nodeID) {
        if (typeof mainCfg == 'undefined' || !mainCfg) return;
        if (mainCfg.get('modules.Shutdown.enabled') !== true) return;
        var current = mainCfg.get('shutdownSettings.powerSource');
        if (current !== undefined && current !== null && current !== '') return;
        mainCfg.set('shutdownSettings.powerSource', nodeID);
        mainCfg.save();
        trace('Simulator', "'{0}' is the power source", nodeID);
    }
};
