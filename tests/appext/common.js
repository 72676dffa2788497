// Loads what the dispatcher loads before any command runs.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/utils.js');
include('scripts/libs/settings.js');
include('scripts/libs/core/system.js');
include('scripts/libs/core/file.js');
include('scripts/version.js');

function writeText(path, text) {
    var f = new File(path, 'wb');
    f.write(text);
    f.close();
}

function readText(path) {
    var f = new File(path, 'rb');
    var t = f.read();
    f.close();
    return t;
}
