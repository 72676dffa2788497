// Run by broadcast_test.sh inside a private network namespace.
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/socket.js');

test('sendTo("*") reaches a receiver bound to every address', function () {
    var rx = new Socket('udp');
    rx.setTimeout(10);
    var port = 40000 + Math.floor(Math.random() * 20000);
    rx.bind('*', port);
    var tx = new Socket('udp');
    eq(tx.sendTo('*', port, 'announce'), 8, 'sent');
    var r = rx.recvFrom('*', port);
    eq(r.data, 'announce', 'broadcast received');
    tx.close();
    rx.close();
});

done();
