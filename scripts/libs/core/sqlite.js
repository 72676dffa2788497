// The SQL database: loads the SQLite module once.
if (typeof SQLite == 'undefined') {
    if (!System.loadModule('bin/msqlite' + (System.dll || '.so')))
        throw new Error('Unable to load the SQLite module');
}
