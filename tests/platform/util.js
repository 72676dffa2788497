// Helpers shared by the platform tests.
var Fixtures = envp.KESTUN_TESTS + '/platform/fixtures';

function readText(path) {
    if (File.status(path) === false) return undefined;
    var f = new File(path, 'rb');
    var s = f.read();
    f.close();
    return s === undefined ? '' : s;
}

function writeText(path, text) {
    var f = new File(path, 'wb');
    f.write(text);
    f.close();
}

// UTF-8 bytes of a text, one character per byte, as files hold them.
function utf8(s) {
    return unescape(encodeURIComponent(s));
}

// The command-line form of one word: double quotes, with '"' and '\'
// escaped inside.
function q(word) {
    return '"' + String(word).replace(/[\\"]/g, function (c) { return '\\' + c; }) + '"';
}

function removeTree(path) {
    var st = File.status(path);
    if (st === false) return;
    System.exec('/bin/rm -rf ' + q(path), undefined, true);
}
