// Serial module: both ends of a socat pseudo-terminal pair (PTY_A, PTY_B).
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/../scripts/libs/core/serial.js');

var SerT = {};
var setupA = { port: envp.PTY_A, baudRate: 2400, byteSize: 8, bufInSize: 32, bufOutSize: 16, readTimeout: 300 };
var setupB = { port: envp.PTY_B, baudRate: 2400, byteSize: 8, bufInSize: 32, bufOutSize: 16, readTimeout: 300 };
var a = new Serial(), b = new Serial();

function allBytes() {
    var s = [];
    for (var i = 0; i < 256; i++) s.push(String.fromCharCode(i));
    return s.join('');
}

// Reads until count bytes came or the line went silent.
function readUpTo(port, count) {
    var got = '', s;
    while (got.length < count && (s = port.read({ count: count - got.length })) !== '') got += s;
    return got;
}

test('open fills in the handle; bad ports give false', function () {
    eq(a.open(setupA), true, 'open A');
    eq(b.open(setupB), true, 'open B');
    eq(typeof setupA.handle, 'number', 'handle');
    check(setupA.handle !== setupB.handle, 'distinct handles');
    var cases = [
        { port: '/dev/ttyS-does-not-exist', baudRate: 9600, what: 'missing port' },
        { port: '/dev/null', baudRate: 9600, what: 'not a serial line' },
        { port: envp.PTY_A + '-x', baudRate: 9600, what: 'missing link' },
        { port: '', baudRate: 9600, what: 'no name' }
    ];
    for (var i = 0; i < cases.length; i++) eq(new Serial().open(cases[i]), false, cases[i].what);
    throws(function () { a.open(); }, 'Native function format error');
});

test('data both ways, every byte value, raw line', function () {
    var data = allBytes() + '\r\n\x11\x13\x03';
    eq(a.write({ content: data }), data.length, 'A writes');
    eq(readUpTo(b, data.length), data, 'B reads');
    eq(b.write({ content: 'answer' }), 6, 'B writes');
    eq(readUpTo(a, 6), 'answer', 'A reads');
    b.write({ content: '0123456789' });
    var part = a.read({ count: 4 });
    check(part.length >= 1 && part.length <= 4, 'read count bound: ' + part.length);
    eq(part + readUpTo(a, 10 - part.length), '0123456789', 'rest');
});

test('silence gives empty text after the read time-out', function () {
    eq(a.read({ count: 10 }), '', 'silent line');
});

test('baud rate change on an open port', function () {
    setupA.baudRate = 19200;
    eq(a.set(setupA), true, 'set 19200');
    setupB.baudRate = 19200;
    eq(b.set(setupB), true, 'set B');
    eq(a.write({ content: '\x1d' }), 1, 'write after change');
    eq(b.read({ count: 1 }), '\x1d', 'read after change');
    eq(a.set({ port: envp.PTY_A, baudRate: 12345 }), false, 'unsupported speed');
    eq(new Serial().set(setupA), false, 'set on an unopened port');
});

test('close from another thread ends a blocked read; the port opens again', function () {
    setupA.readTimeout = 600000;         // only close can end this read
    eq(a.set(setupA), true, 'long read time-out');
    SerT.port = a;
    SerT.got = null;
    System.createThread('SerT.got = SerT.port.read({count: 5});');
    System.sleep(200);
    a.close();
    for (var i = 0; i < 3000 && SerT.got === null; i++) System.sleep(10);
    eq(SerT.got, '', 'read ended with empty text');
    eq(a.write({ content: 'x' }), 0, 'write after close');
    eq(a.read({ count: 1 }), '', 'read after close');
    setupA.readTimeout = 300;
    eq(a.open(setupA), true, 'open again');
    b.write({ content: 'ok' });
    eq(readUpTo(a, 2), 'ok', 'reads after reopening');
});

test('a closed far end gives empty reads and short writes, no hang', function () {
    b.close();
    var f = new File();
    f.open(envp.SERIAL_CTL + '/stop-peer', 'wb');
    f.close();
    for (var i = 0; i < 3000 && !new File(envp.SERIAL_CTL + '/peer-gone', 'rb').read(); i++) System.sleep(10);
    eq(a.read({ count: 4 }), '', 'read from a hung-up line');
    check(a.write({ content: 'hello' }) < 5, 'write to a hung-up line');
    a.close();
    eq(a.read({ count: 1 }), '', 'read after close');
});

done();
