// Run by socket_bench.sh; argv ends with the path of the socket loader.
include(argv[argv.length - 1]);

var B = {};

function listen(sock) {
    for (var i = 0; i < 50; i++) {
        var port = 20000 + Math.floor(Math.random() * 40000);
        try { sock.bind('127.0.0.1', port); return port; } catch (e) {}
    }
    throw new Error('no free port');
}

function waitFor(name) {
    while (!B[name]) System.sleep(5);
}

// Bulk: one thread sends 64 KiB blocks, the other reads with recv().
function sinkAll(l) {
    var c = l.accept();
    c.setTimeout(30);
    var n = 0, s;
    while ((s = c.recv()) !== '') n += s.length;
    B.received = n;
    c.close();
    B.sinkDone = true;
}

// Round trips: requests and answers end with "\n", read one byte at a time.
function readLine(c) {
    var parts = [], ch;
    while ((ch = c.recv(1)) !== '' && ch !== '\n') parts.push(ch);
    return ch === '' ? null : parts.join('');
}
function answerAll(l) {
    var c = l.accept();
    c.setTimeout(30);
    var line;
    while ((line = readLine(c)) !== null) c.send('HTTP/1.0 200 OK ' + line.length + '\n');
    c.close();
    B.answerDone = true;
}

var block = [];
for (var i = 0; i < 65536; i++) block.push(String.fromCharCode(97 + i % 26));
block = block.join('');

var l = new Socket('tcp');
var port = listen(l);
B.l = l;
System.createThread('sinkAll(B.l)');
var c = new Socket('tcp');
c.setTimeout(30);
c.connect('127.0.0.1', port);
var total = 0, t0 = Date.now();
while (Date.now() - t0 < 3000) {
    c.send(block);
    total += block.length;
}
c.close();
waitFor('sinkDone');
var ms = Date.now() - t0;
System.print('tcp bulk: ' + (B.received / 1048576 / (ms / 1000)).toFixed(1) + ' MB/s (' +
             (B.received / 1048576).toFixed(0) + ' MiB in ' + ms + ' ms, 64 KiB sends, recv() reads)');
if (B.received !== total) System.print('WARNING: sent ' + total + ' bytes, received ' + B.received);

var request = 'GET /server/data_srv.js?action=get HTTP/1.0';
System.createThread('answerAll(B.l)');
c = new Socket('tcp');
c.setTimeout(30);
c.connect('127.0.0.1', port);
var trips = 0;
t0 = Date.now();
while (Date.now() - t0 < 3000) {
    c.send(request + '\n');
    if (readLine(c) === null) break;
    trips++;
}
ms = Date.now() - t0;
c.close();
waitFor('answerDone');
l.close();
System.print('tcp round trips: ' + Math.round(trips / (ms / 1000)) + ' per second (' + (request.length + 1) +
             '-byte requests and ~20-byte answers, both read with recv(1))');
System.exit(0);
