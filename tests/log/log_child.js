// A later run of the agent on a test's database: writes <count> log rows
// through the log manager (identifiers read from the file, as at a start),
// flushes and exits.   log_child.js <db> <count>
var T = envp.KESTUN_TESTS + '/../scripts/';
include(T + 'libs/json.js');
include(T + 'libs/db.js');
include(T + 'libs/dictionnary.js');
include(T + 'managers/log_manager.js');

var at = System.getArg('-run') + 2;
DB.file = argv[at];
DB.init();
Dictionnary.init();
for (var i = 0; i < Number(argv[at + 1]); i++)
    LogManager.insertLog(new Date().getTime(), 'CHILD', 0, 2, { object: 'Child.Alarm', value: i });
DB.close();
System.exit(0);
