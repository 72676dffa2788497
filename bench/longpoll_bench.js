// Mains cut and restored in turn on the simulated UPS of a running agent,
// 20 times at a random phase against the simulator's poll; each time, the
// time until a client waiting in loadLastEvents receives the change of
// "UPS.PowerSummary.PresentStatus.ACPresent". The client polls on with each
// answer's date, as the web interface does.
include(envp.KESTUN_TESTS + '/web/client.js');

var kObject = 'UPS.PowerSummary.PresentStatus.ACPresent';
Agent.create('longpoll-bench', 1);
var admin = new Session('admin', 'kamet');

function now() { return new Date().getTime(); }

function pollFrom(since) {
    return requestSocket('/server/events_srv.js?action=loadLastEvents',
                         { form: { sessionID: admin.id, date: String(since) }, cookie: admin.id });
}

// Written whole, then renamed: the simulator never reads half a file.
function mains(on) {
    var path = Agent.app + '/configs/sim/SIM0001.json';
    File.put(path + '.tmp', JSON.stringify({ mains: on, load: 35, fault: 'none' }));
    File.rename(path + '.tmp', path);
}

// Events of a node reach the list once it is managed (tag MNG).
for (var w = 0; w < 600; w++) {
    var tags = callService('data_srv.js', 'getNodeData', { fieldSet: '["System.Tag"]' }).json.data[0]['System.Tag'];
    if (/(^|,)MNG(,|$)/.test(String(tags))) break;
    System.sleep(100);
}
var since = admin.call('events_srv.js', 'loadLastEvents', { date: '0' }).json.date;
var times = [];
for (var i = 0; i < 20; i++) {
    System.sleep(300 + Math.floor(Math.random() * 1000));
    var want = i % 2 ? 1 : 0;
    var pending = pollFrom(since);
    System.sleep(20);
    var start = now(), got = false;
    mains(want);
    while (!got && now() - start < 30000) {
        var raw = readAnswer(pending);
        if (envp.LP_DEBUG) System.print(S("{0} {1} {2}", now() - start, raw.status, raw.body.substr(0, 300)));
        var a = JSON.parse(raw.body);
        if (a) {
            since = a.date;
            got = a.data.some(function (e) { return e.nodeID == 'SIM0001' && e.object == kObject && Number(e.value) === want; });
        }
        if (got) times.push(now() - start);
        else pending = pollFrom(since);
    }
}
Agent.stop();
times.sort(function (a, b) { return a - b; });
if (envp.LP_DEBUG) System.print(times.join(' '));
if (times.length < 20) System.print(S('longpoll bench: only {0} changes delivered', times.length));
else System.print(S('mains change to a waiting long-poll client: median {0} ms, worst {1} ms (20 changes, simulator poll 500 ms, poll step 500 ms)',
                    (times[9] + times[10]) / 2, times[19]));
