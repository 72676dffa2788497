// Labels and locales: lookups, placeholders and event texts; date and
// duration formats of three locales; the choice of locale; the language code
// checked before a path is made; and the twelve label files kept alike.
include(envp.KESTUN_TESTS + '/script/harness.js');
include('scripts/libs/labels.js');

var scratch = scratchDir('labels');
mainCfg = new Settings(scratch + '/config.js', 'scripts/configs/default_cfg.js');
var codes = ['chi', 'cht', 'cze', 'eng', 'fre', 'ger', 'jpn', 'kor', 'pol', 'por', 'rus', 'spa'];
// 13:05:09.042 on Tuesday 5 March 2024, local time.
var when = new Date(2024, 2, 5, 13, 5, 9, 42);

function storedLocale() {
    // Read back from the file, as the next start would.
    return new Settings(scratch + '/config.js', 'scripts/configs/default_cfg.js').get('localization');
}

// Runs fn with a folder "scripts/lang" on disk beside the executable, where
// a file wins over the archive's and from where "../" paths resolve.
function withDiskLangFolder(fn) {
    var made = [];
    ['scripts', 'scripts/lang'].forEach(function (d) {
        if (!File.status(d)) { File.createDir(d); made.unshift(d); }
    });
    try {
        fn();
    } finally {
        made.forEach(function (d) { File.removeDirectory(d); });
    }
}

function labelFile(code) {
    return parseLiteral(File.get('scripts/lang/' + code + '.lbl'), { assignment: true });
}

test('the English texts given for these keys are the label texts', function () {
    eq(loadLabels({ language: 'en' }).langCode, 'eng');
    var rows = [
        ['/Misc/Monday', 'Monday'],
        ['/Misc/Unit.m', 'min'],
        ['/ActionSettings/ActionSuccessfullyRemoved', "'{0}' has been successfully removed."],
        ['/Event/System.CommunicationLost/1', 'Communication with device has failed'],
        ['/Event/Environment.Input[x].PresentStatus.State/1', "Sensor contact 'Input #{x}': on"],
        ['/Event/System.RunTimeToShutdown', 'Shutdown in {time}'],
        ['/Events/All', 'All events'],
        ['/Events/AlarmEvents', 'Alarms'],
        ['/Config/Action/Email/DefaultSubject/SLV', 'Solvane (SLV) Alarms'],
        ['/Config/Action/Email/DefaultMessage', 'Alarm from {nodeName}: {ldate} - {message}'],
        ['/Event/ActionTest/Message', "This is a test for '{0}' action launched at {1}"],
        ['/ActionSettings/Command', 'Command']
    ];
    for (var i = 0; i < rows.length; i++) eq(L(rows[i][0]), rows[i][1], rows[i][0]);
});

test('L fills the placeholders it has arguments for and gives unknown keys back', function () {
    eq(L('/ActionSettings/ActionSuccessfullyRemoved', 'Mail'), "'Mail' has been successfully removed.");
    eq(L('/Event/ActionTest/Message', 'Mail'), "This is a test for 'Mail' action launched at {1}");
    eq(L('/Event/ActionTest/Message', '{1}', 'noon'), "This is a test for '{1}' action launched at noon",
       'an argument is not filled again');
    eq(L('/No/Such/Key'), '/No/Such/Key');
    eq(L('plain text {0}', 'x'), 'plain text x');
    eq(L(''), '');
    eq(L(undefined), undefined);
    var inherited = ['constructor', '__proto__', 'toString', 'hasOwnProperty'];
    for (var i = 0; i < inherited.length; i++) eq(L(inherited[i]), inherited[i], inherited[i]);
});

test('getEventLabel finds the value key, the object key, then the [x] family', function () {
    var rows = [
        ['Environment.Input[2].PresentStatus.State', 1, "Sensor contact 'Input #2': on"],
        ['Environment.Input[2].PresentStatus.State', 0, "Sensor contact 'Input #2': off"],
        ['System.CommunicationLost', 1, 'Communication with device has failed'],
        ['System.RunTimeToShutdown', 3725, 'Shutdown in 1 h 02 min 05 s'],
        ['System.RunTimeToShutdown', -1, 'No shutdown in progress'],
        ['UPS.PowerConverter.Input[1].Voltage', 231, 'Input #1 voltage: 231 V'],
        ['UPS.PowerConverter.Input[4].PresentStatus.Used', 1, 'Output on manual bypass'],
        ['UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff', 0, 'Outlet #3 switched off'],
        ['System.PercentLoad', '{x}{time}', 'Load: {x}{time} %'],
        ['Foo.Bar[3].Baz[4]', 7, '/Event/Foo.Bar[x].Baz[y]/7'],
        ['A[1].B[2].C[3].D[4]', 0, '/Event/A[x].B[y].C[z].D[4]/0'],
        ['Unknown.Object', 'v', '/Event/Unknown.Object/v'],
        ['constructor', 1, '/Event/constructor/1']
    ];
    for (var i = 0; i < rows.length; i++)
        eq(getEventLabel(rows[i][0], rows[i][1]), rows[i][2], rows[i][0] + ' = ' + rows[i][1]);
});

test('format masks and tokens', function () {
    loadLabels({ language: 'en' });
    var ms995 = new Date(2024, 2, 5, 13, 5, 9, 995), morning = new Date(2024, 0, 7, 0, 4, 3, 5);
    var rows = [
        [when, '{h:MM:ss tt}', '1:05:09 pm'],
        [when, '{isoDateTime}', '2024-03-05 13:05:09'],
        [when, 'at {isoTime} on {isoDate}!', 'at 13:05:09 on 2024-03-05!'],
        [when, '{yy-m-d H:M:s l L}', '24-3-5 13:5:9 042 42'],
        [when, '{TT T tt t}', 'PM P pm p'],
        [when, '{ddd dddd mmm mmmm}', 'Tue Tuesday Mar March'],
        [when, "{d 'de' mmmm \"yyyy\"}", '5 de March yyyy'],
        [when, '{y p oSZ}', 'y p '],
        [ms995, '{L}', '100'],
        [morning, '{hh:MM tt dd/mm}', '12:04 am 07/01'],
        [when.getTime(), '{yyyy/mm/dd-HH:MM:ss}', '2024/03/05-13:05:09'],
        [new Date(NaN), '{isoDate}', '']
    ];
    for (var i = 0; i < rows.length; i++) eq(L10N.format(rows[i][0], rows[i][1]), rows[i][2], rows[i][1]);
});

test('three locales format dates, day and month names and durations their own way', function () {
    var rows = [
        // language, short date and time, long date, "ddd mmm", 3725 s, 65 s
        ['en', '03/05/2024 - 1:05:09 pm', 'March 5, 2024', 'Tue Mar', '1 h 02 min 05 s', '1 min 05 s'],
        ['ru', '05.03.2024 - 13:05:09', '5 марта 2024', 'вто мар', '1 ч 02 мин 05 с', '1 мин 05 с'],
        ['ja', '2024/03/05 - 13:05:09', '2024年3月5日', '火曜日 3月', '1 時間 02 分 05 秒', '1 分 05 秒']
    ];
    for (var i = 0; i < rows.length; i++) {
        var r = rows[i];
        loadLabels({ language: r[0] });
        eq(L10N.format(when, '{shortDate} - {time}'), r[1], r[0] + ' short date and time');
        eq(L10N.format(when, '{longDate}'), r[2], r[0] + ' long date');
        eq(L10N.format(when, '{ddd mmm}'), r[3], r[0] + ' first letters of names');
        eq(L10N.time(3725), r[4], r[0] + ' 3725 s');
        eq(L10N.time(65), r[5], r[0] + ' 65 s');
    }
    loadLabels({ language: 'en' });
    var times = [[0, '0 s'], [59, '59 s'], [60, '1 min 00 s'], [3600, '1 h 00 min 00 s'],
                 [90061, '25 h 01 min 01 s'], ['125', '2 min 05 s'], [-5, '0 s'], ['x', '0 s']];
    for (i = 0; i < times.length; i++) eq(L10N.time(times[i][0]), times[i][1], 'time ' + times[i][0]);
});

test('the locale comes from the table, the country variant and the record itself', function () {
    var sys = getLocale.systemLocale('English_United States.1252');
    eq(sys.language + '/' + sys.country, 'en/us');
    eq(getLocale.systemLocale('fr_CA.UTF-8').country, 'ca');
    eq(getLocale.systemLocale('').language, 'eng');
    var us = getLocale(sys);
    eq([us.langCode, us.shortDate, us.extShortDate, us.temperatureUnit, us.time, us.firstWeekDay],
       ['eng', 'dd/mm/yyyy', 'd/m/y', 'F', 'h:MM:ss tt', 0]);
    eq(us.langName, '[en-us] English (USA)');
    var frca = getLocale({ language: 'fr', country: 'ca' });
    eq([frca.langCode, frca.shortDate, frca.firstWeekDay, frca.widthFactor], ['fre', 'yyyy-mm-dd', 0, 1.34]);
    eq(getLocale({ language: 'de', country: 'zz' }).country, '', 'an unknown variant clears the country');
    eq(getLocale({ language: 'de', shortDate: 'yyyy-mm-dd' }).shortDate, 'yyyy-mm-dd', 'own members win');
    var own = { language: 'pl' };
    getLocale(own);
    eq(own, { language: 'pl' }, 'the record given is not changed');
});

test('a language without a label file falls back to English and is stored so', function () {
    var locale = loadLabels({ language: 'it' });
    eq(L('/Misc/Monday'), 'Monday');
    eq([locale.language, locale.langCode, locale.country], ['default', 'eng', '']);
    eq(locale.time, 'HH:MM:ss', "the record's other members stay");
    var stored = storedLocale();
    eq([stored.language, stored.langCode], ['default', 'eng']);
    // The stored record is what a later start loads.
    loadLabels({ language: 'de' });
    eq(L('/Misc/Monday'), 'Montag');
    loadLabels();
    eq(L('/Misc/Monday'), 'Montag', 'no argument loads the configured locale');
    eq(storedLocale().langCode, 'ger');
});

test('a language code outside the table never names a file', function () {
    var elsewhere = scratch + '/evil.lbl';
    File.put(elsewhere, 'Labels = {\'/Misc/Monday\': "EVIL"}\n');
    var up = '';
    for (var i = 0; i < 12; i++) up += '../';
    var hostile = [
        { language: 'de', langCode: up + elsewhere.replace(/^\//, '').replace(/\.lbl$/, '') },
        { language: 'de', langCode: '../lang/ger' },
        { language: 'de', langCode: 'GER' },
        { language: 'de', langCode: 'ger\u0000' },
        { language: 'de', langCode: 'constructor' },
        { language: 'de', langCode: 42 },
        { language: '__proto__' },
        { language: 'constructor', country: 'prototype' },
        { language: 'toString' }
    ];
    withDiskLangFolder(function () {
        check(File.get('scripts/lang/' + hostile[0].langCode + '.lbl'), 'the path reaches the planted file');
        for (var i = 0; i < hostile.length; i++) {
            loadLabels({ language: 'fr' });
            eq(L('/Misc/Monday'), 'lundi');
            var locale = loadLabels(hostile[i]);
            eq(L('/Misc/Monday'), 'Monday', 'case ' + i);
            eq(locale && locale.langCode, 'eng', 'case ' + i);
            eq(storedLocale().langCode, 'eng', 'case ' + i);
        }
    });
});

test('a label file is read as data: code in it is refused and the labels in use stay', function () {
    // "dut" has no shipped file, so this one on disk is the only one.
    var path = 'scripts/lang/dut.lbl';
    withDiskLangFolder(function () {
        try {
            loadLabels({ language: 'de' });
            var hostile = [
                'Labels = (function () { labelFileRan = true; return {}; })()',
                'Labels = {\'/Misc/Monday\': "maandag"}; labelFileRan = true',
                'Labels = {\'/Misc/Monday\': "maandag" + (labelFileRan = true)}',
                'Labels = [\'/Misc/Monday\']'
            ];
            for (var i = 0; i < hostile.length; i++) {
                File.put(path, hostile[i]);
                eq(loadLabels({ language: 'nl' }), undefined, 'case ' + i);
                eq(typeof labelFileRan, 'undefined', 'case ' + i);
                eq(L('/Misc/Monday'), 'Montag', 'case ' + i);
            }
            File.put(path, '// dut.lbl\n\nLabels = {\n  // Misc\n  \'/Misc/Monday\': "maandag"\n}\n');
            eq(loadLabels({ language: 'nl' }).langCode, 'dut');
            eq([L('/Misc/Monday'), L10N.dayNames[1], L10N.dayNames[0]], ['maandag', 'maandag', '/Misc/Sunday']);
        } finally {
            File.remove(path);
        }
    });
});

test('every label file holds the keys of eng.lbl, no others, with the same placeholders', function () {
    var english = labelFile('eng'), keys = Object.keys(english).sort();
    check(keys.length > 200, 'English table read');
    function placeholders(text) {
        return (String(text).match(/\{[^{}]*\}/g) || []).sort().join(' ');
    }
    for (var i = 0; i < codes.length; i++) {
        var table = labelFile(codes[i]), own = Object.keys(table).sort();
        var missing = keys.filter(function (k) { return !hasOwn(table, k); });
        var extra = own.filter(function (k) { return !hasOwn(english, k); });
        eq([missing, extra], [[], []], codes[i] + ' missing and extra keys');
        for (var k = 0; k < keys.length; k++) {
            var text = table[keys[k]];
            check(typeof text == 'string' && text !== '', codes[i] + ' ' + keys[k] + ' is a text');
            eq(placeholders(text), placeholders(english[keys[k]]), codes[i] + ' ' + keys[k]);
        }
    }
});

test('label files keep their layout: UTF-8 without BOM, one entry a line, groups by first segment', function () {
    var entry = /^  '(\/[^'\/]+)\/[^']*': "(?:[^"\\]|\\.)*"(,?)$/;
    var utf8 = /^(?:[\x00-\x7f]|[\xc2-\xdf][\x80-\xbf]|[\xe0-\xef][\x80-\xbf]{2}|[\xf0-\xf4][\x80-\xbf]{3})*$/;
    for (var i = 0; i < codes.length; i++) {
        var text = File.get('scripts/lang/' + codes[i] + '.lbl'), where = codes[i];
        check(text.substr(0, 3) != '\xEF\xBB\xBF', where + ' has no BOM');
        var lines = text.replace(/\n$/, '').split('\n');
        check(lines.every(function (line) { return utf8.test(line); }), where + ' is UTF-8');
        check(/^\/\/ /.test(lines[0]) && lines[0].indexOf(codes[i] + '.lbl') >= 0, where + ' names itself');
        var start = lines.indexOf('Labels = {');
        check(start > 0 && lines[start - 1] === '', where + ' has an empty line before the table');
        eq(lines[lines.length - 1], '}', where + ' closing brace');
        var group = '';
        for (var n = start + 1; n < lines.length - 1; n++) {
            var m = entry.exec(lines[n]);
            if (/^  \/\/ /.test(lines[n])) { group = '/' + lines[n].substr(5); continue; }
            check(m, where + ' line ' + (n + 1) + ': ' + lines[n]);
            eq(m[1], group, where + ' line ' + (n + 1) + ' group');
            eq(m[2], n == lines.length - 2 ? '' : ',', where + ' line ' + (n + 1) + ' comma');
        }
    }
});

done();
