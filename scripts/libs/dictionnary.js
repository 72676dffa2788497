// Small numbers for long names (node identifiers, object names), so that
// the measure table stores two integers per row instead of two texts.
// Numbers start at 2 and are never reused; each new pair is queued as a
// row of the "dictionnary" table.

var Dictionnary;
if (!Dictionnary) Dictionnary = {
    mapID: Object.create(null),    // name -> number
    mapName: Object.create(null),  // number -> name
    currentMaxID: 1,

    // Loads every stored pair; false when the table cannot be read.
    init: function () {
        var rows = DB.query('SELECT ID, name FROM dictionnary;');
        if (!rows) return false;
        var mapID = Object.create(null), mapName = Object.create(null), max = 1;
        for (var i = 0; i < rows.length; i++) {
            var id = Number(rows[i].ID), name = String(rows[i].name);
            mapID[name] = id;
            mapName[id] = name;
            if (id > max) max = id;
        }
        Dictionnary.mapID = mapID;
        Dictionnary.mapName = mapName;
        Dictionnary.currentMaxID = max;
        return true;
    },

    getID: function (name) {
        name = String(name);
        if (hasOwn(Dictionnary.mapID, name)) return Dictionnary.mapID[name];
        // Taken and entered with no blocking call in between: script threads
        // only switch inside blocking natives, so two threads never get the
        // same number and a name is never numbered twice.
        var id = ++Dictionnary.currentMaxID;
        Dictionnary.mapID[name] = id;
        Dictionnary.mapName[id] = name;
        DB.insert('dictionnary', { ID: id, name: name });
        return id;
    },

    getName: function (id) {
        var key = String(id);
        return hasOwn(Dictionnary.mapName, key) ? Dictionnary.mapName[key] : undefined;
    }
};
