// System.shutdown runs bin/shutdown.sh with the option words; the script
// maps them to systemctl verbs and its exit status is the result.
// systemctl and loginctl are recorders here (see CMakeLists.txt).
include(envp.KESTUN_TESTS + '/script/harness.js');
include(envp.KESTUN_TESTS + '/platform/util.js');

var rec = envp.KESTUN_RECORD_DIR;
File.createDir(rec);

function order(params, exitCode) {
    File.remove(rec + '/calls');
    if (exitCode) writeText(rec + '/exit', String(exitCode));
    else File.remove(rec + '/exit');
    var result = System.shutdown(params);
    return [result, (readText(rec + '/calls') || '').replace(/\n$/, '')];
}

test('option words become systemctl verbs', function () {
    var cases = [
        // params, the command run
        ['', 'loginctl terminate-seat seat0'],
        ['-force', 'loginctl terminate-seat seat0'],
        ['-shutdown', 'systemctl halt'],
        ['-shutoff', 'systemctl poweroff'],
        ['-reboot', 'systemctl reboot'],
        ['-reboot -force', 'systemctl -i reboot'],
        ['-force -shutoff', 'systemctl -i poweroff'],
        ['-reboot-force', 'systemctl -i reboot'],
        ['-reboot -shutoff -shutdown', 'systemctl halt'],
        ['-reboot -shutoff', 'systemctl poweroff'],
        ['-hibernate -reboot', 'systemctl -i hibernate'],
        ['-hibernate', 'systemctl -i hibernate'],
        ['"-shutoff; reboot" $(id)', 'systemctl poweroff'],
    ];
    for (var i = 0; i < cases.length; i++) {
        var r = order(cases[i][0]);
        eq(r[1], cases[i][1], 'command for "' + cases[i][0] + '"');
        eq(r[0], true, 'result for "' + cases[i][0] + '"');
    }
});

test('a refused order gives false', function () {
    var r = order('-shutoff', 1);
    eq(r[1], 'systemctl poweroff', 'command');
    eq(r[0], false, 'result');
    eq(order('', 5)[0], false, 'refused log-off');
});

File.remove(rec + '/exit');
File.remove(rec + '/calls');
done();
