#!/usr/bin/env python3
"""The web client against an agent with one simulated UPS, in headless
Chromium: time from the login's submit to the first paint of the overview
and the bytes the page loaded; the agent's CPU share while five overviews
stay open and the UPS's load changes every 2 s; the page's JS heap at the
start and at the end of a run of live updates (MINUTES, default 3).
usage: client_bench.py BUILD_DIR [MINUTES]"""
import json, os, shutil, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'client'))
from browser import Browser

AGENT = os.path.join(HERE, '..', 'tests', 'web', 'agent.sh')


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def set_load(control, load):
    with open(control) as f:
        ctl = json.load(f)
    ctl['load'] = load
    with open(control + '.tmp', 'w') as f:
        json.dump(ctl, f)
    os.replace(control + '.tmp', control)


def heap(b):
    b.send('HeapProfiler.collectGarbage')
    return b.send('Runtime.getHeapUsage')['usedSize']


def main():
    build = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix='kestun-client-bench-')
    app = os.path.join(work, 'app')
    b = None
    try:
        subprocess.run([AGENT, 'prepare', app, build, '1'], check=True)
        with open(os.path.join(app, 'extra.cfg'), 'w') as f:
            f.write("'shutdownSettings': { 'powerSource': \"SIM0001\" },\n")
        subprocess.run([AGENT, 'start', app, str(os.getpid())], check=True)
        agent = int(open(os.path.join(app, 'pid')).read())
        port = open(os.path.join(app, 'ports')).read().split()[0]
        url = 'http://127.0.0.1:%s/' % port
        control = os.path.join(app, 'configs', 'sim', 'SIM0001.json')
        b = Browser(url, os.path.join(work, 'profile'))
        b.attach()
        b.wait("document.readyState == 'complete' && !document.getElementById('login-form').hidden")
        time.sleep(1)
        # First paint of the overview: the frame after the power source is drawn.
        b.eval("window.__t0 = performance.now();"
               "new MutationObserver(function (m, o) { if (document.getElementById('power-source')) { o.disconnect();"
               " requestAnimationFrame(function () { setTimeout(function () { window.__t1 = performance.now(); }); }); } })"
               ".observe(document.getElementById('page'), { childList: true, subtree: true });"
               "document.getElementById('login').value = 'admin'; document.getElementById('password').value = 'kamet';"
               "document.getElementById('login-form').requestSubmit(); true")
        paint = b.wait("window.__t1 && window.__t1 - window.__t0")
        first = b.eval("var n = performance.getEntriesByType('navigation')[0]; "
                       "performance.getEntriesByType('resource').reduce(function (s, r) { return s + r.transferSize; }, "
                       "n ? n.transferSize : 0)")
        print('first paint of the overview after login: %.0f ms' % paint)
        print('bytes of the first load (page, scripts, styles, labels; login and overview calls included): %d' % first)

        # Five open overviews.
        for _ in range(4):
            b.send('Target.createTarget', {'url': url + '#/overview'}, session=False)
        time.sleep(5)
        load, window = 30, 60
        c0, t0 = cpu_seconds(agent), time.time()
        while time.time() - t0 < window:
            load = 30 if load == 45 else 45
            set_load(control, load)
            time.sleep(2)
        c1, t1 = cpu_seconds(agent), time.time()
        print('agent CPU with five open overviews, load changing every 2 s: %.1f %% of one core over %d s'
              % (100 * (c1 - c0) / (t1 - t0), window))

        h0 = heap(b)
        end = time.time() + minutes * 60
        while time.time() < end:
            load = 30 if load == 45 else 45
            set_load(control, load)
            time.sleep(2)
        h1 = heap(b)
        shown = b.eval("document.querySelector('#power-source .tile-value') ? 'yes' : 'no'")
        print('page JS heap after GC: %.0f KiB at start, %.0f KiB after %.0f min of live updates (overview shown: %s)'
              % (h0 / 1024, h1 / 1024, minutes, shown))
    finally:
        if b:
            b.close()
        subprocess.run([AGENT, 'stop', app])
        shutil.rmtree(work, ignore_errors=True)


main()
