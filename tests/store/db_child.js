// A second agent process on a test's database file:
//   close <db> <count>           queues rows, never flushes, stops through DB.close
//   flush-and-hang <db> <count> <marker>
//                                flushes rows, writes its pid to the marker, queues
//                                more rows and waits to be killed
//   flush-forever <db> <count> <marker>
//                                flushes batches of <count> rows until killed,
//                                marking its pid after the first one
var T = envp.KESTUN_TESTS + '/../scripts/libs/';
include(T + 'json.js');
include(T + 'db.js');

var at = System.getArg('-run') + 2;
var mode = argv[at], count = Number(argv[at + 2]);
DB.file = argv[at + 1];
DB.init();

function queue(from, n, tag) {
    for (var i = from; i < from + n; i++)
        DB.insert('status', { nodeID: 'CHILD', object: tag + '.' + i, value: "it's " + i });
}

if (mode == 'close') {
    queue(0, count, 'Queued');
    // The stop path may meet it twice (a signal and the service stop).
    DB.close();
    DB.close();
    System.exit(0);
}
if (mode == 'flush-and-hang') {
    queue(0, count, 'Flushed');
    DB.flush();
    queue(0, 10, 'Pending');
    File.put(argv[at + 3], String(System.getPID()));
    for (;;) System.sleep(1000);
}
if (mode == 'flush-forever') {
    for (var batch = 0; ; batch++) {
        queue(batch * count, count, 'Batch');
        DB.flush();
        if (batch === 0) File.put(argv[at + 3], String(System.getPID()));
    }
}
System.print('unknown mode ' + mode);
System.exit(2);
