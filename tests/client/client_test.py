#!/usr/bin/env python3
"""The web client in headless Chromium against a running agent with the
simulated UPS SIM0001 as the computer's power source: login, the overview
of the simulator, a mains cut that reaches the overview through the long
poll without a reload, an event that an administrator can acknowledge and a
"user" cannot, a chart of measures, the shutdown duration kept across a
reload, and the settings a "user" is shown. Screenshots of the overview, a
node, the events and a chart at desktop and phone sizes go to
BUILD/tests/client/screens. usage: client_test.py BUILD_DIR"""
import json, os, shutil, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from browser import Browser

AGENT = os.path.join(HERE, '..', 'web', 'agent.sh')
passed = failed = 0


def check(cond, what):
    global passed, failed
    if cond:
        passed += 1
    else:
        failed += 1
        print('FAIL ' + what)


def js(s):
    return json.dumps(s)


class Client:
    """The page's own controls, as a person would use them."""

    def __init__(self, browser):
        self.b = browser

    def login(self, user, password):
        self.b.wait("document.readyState == 'complete' && !document.getElementById('login-form').hidden")
        self.b.eval("document.getElementById('login').value = %s; document.getElementById('password').value = %s;"
                    "document.getElementById('login-form').requestSubmit(); true" % (js(user), js(password)))
        return self.b.wait("!document.getElementById('nav').hidden && document.getElementById('user').textContent == %s"
                           % js(user))

    def logout(self):
        self.b.eval("document.getElementById('logout').click(); true")
        return self.b.wait("!document.getElementById('login-form').hidden && !/sessionID=[0-9a-f]/.test(document.cookie)")

    def go(self, route):
        self.b.eval("location.hash = %s; true" % js('#/' + route))

    # A service call from the page, with its session and form token.
    def call(self, service, action, fields):
        self.b.eval("window.__answer = undefined; Api.call(%s, %s, %s, function (e, v) { window.__answer = "
                    "{ err: e, value: v === undefined ? null : v }; }); true" % (js(service), js(action), js(fields)))
        return self.b.wait("window.__answer", 10)

    def text(self, selector):
        return self.b.eval("var e = document.querySelector(%s); e ? e.textContent : null" % js(selector))


def shots(b, c, folder, name, ready):
    for size, (w, h, mobile) in (('desktop', (1280, 800, False)), ('phone', (390, 844, True))):
        b.viewport(w, h, mobile)
        time.sleep(0.4)
        b.wait(ready, 5)
        b.screenshot(os.path.join(folder, '%s-%s.png' % (name, size)))
    b.viewport(1280, 800)


def main():
    build = os.path.abspath(sys.argv[1])
    screens = os.path.join(build, 'tests', 'client', 'screens')
    os.makedirs(screens, exist_ok=True)
    work = tempfile.mkdtemp(prefix='kestun-client-')
    app = os.path.join(work, 'app')
    browser = None
    try:
        subprocess.run([AGENT, 'prepare', app, build, '1'], check=True)
        with open(os.path.join(app, 'extra.cfg'), 'w') as f:
            f.write("'shutdownSettings': { 'powerSource': \"SIM0001\" },\n")
        subprocess.run([AGENT, 'start', app, str(os.getpid())], check=True)
        port = open(os.path.join(app, 'ports')).read().split()[0]
        control = os.path.join(app, 'configs', 'sim', 'SIM0001.json')
        b = browser = Browser('http://127.0.0.1:%s/' % port, os.path.join(work, 'profile'))
        b.attach()
        b.send('Page.enable')
        c = Client(b)

        # Login, with a wrong password first.
        b.wait("document.readyState == 'complete' && !document.getElementById('login-form').hidden")
        check(c.text('#product') == 'Brantic Solvane', 'the product name from the start-up script')
        b.eval("document.getElementById('login').value = 'admin'; document.getElementById('password').value = 'wrong';"
               "document.getElementById('login-form').requestSubmit(); true")
        check(b.wait("document.getElementById('message').textContent == L('/Web/Login/Wrong')"),
              'a wrong password is refused')
        check(c.login('admin', 'kamet'), 'the administrator logs in')
        check(b.eval("/(^|; )sessionID=[0-9a-f]{40}/.test(document.cookie) && "
                     "!document.getElementById('default-warning').hidden"),
              'a session cookie, and the warning about the initial password')
        check(b.eval("[L('/Misc/Monday'), L10N.format(Date.UTC(2024, 0, 1, 12), '{isoDate}')].join()")
              == 'Monday,2024-01-01', 'the label script runs in the page')

        # The overview: the simulator first, on mains.
        name = b.wait("var e = document.querySelector('#power-source .source-name'); e && e.textContent")
        check(name and 'SIM0001' in name, 'the overview shows the simulator as power source (got %r)' % name)
        check(b.wait("document.getElementById('source-state').textContent == L('/View/OnAC')"),
              'the simulator is on mains')
        check(b.wait("!!document.querySelector('#node-cards .node[data-node=SIM0001] .badge.level1')"),
              'the node card shows its status level')
        c.call('user_srv.js', 'addUser', {'login': 'viewer', 'password': 'look4it', 'profile': 'user'})
        shots(b, c, screens, 'overview', "!!document.getElementById('power-source')")

        # Mains cut in the control file: the overview follows without a reload.
        b.eval("window.__sameDocument = true; true")
        with open(control) as f:
            ctl = json.load(f)
        ctl['mains'] = 0
        with open(control + '.tmp', 'w') as f:
            json.dump(ctl, f)
        os.replace(control + '.tmp', control)
        on_battery = b.wait("document.getElementById('source-state').textContent == L('/View/OnBattery')", 10)
        check(on_battery and b.eval("window.__sameDocument === true"),
              'the mains cut reaches the overview through the long poll, without a reload')
        check(b.wait("!!document.querySelector('#node-cards .node[data-node=SIM0001] .badge.level2')", 5),
              'the node card turns to warning')
        check(b.wait("document.querySelectorAll('#toasts .toast').length > 0", 5), 'the new alarm pops up')

        # Node details.
        c.go('node/SIM0001')
        check(b.wait("document.querySelectorAll('.group').length >= 4 && "
                     "!!document.querySelector('td[data-object=\"UPS.PowerSummary.RemainingCapacity\"]')"),
              'the node page groups its objects')
        check(b.eval("var th = document.querySelector('td[data-object=\"UPS.PowerSummary.RemainingCapacity\"]')"
                     ".previousSibling; th.textContent == 'Battery capacity'"), 'objects carry their label')
        shots(b, c, screens, 'node', "document.querySelectorAll('.group').length >= 4")

        # The event as a "user": listed, not acknowledgeable.
        ac_text = "getEventLabel('UPS.PowerSummary.PresentStatus.ACPresent', 0)"
        row = "Array.prototype.filter.call(document.querySelectorAll('#event-list tr.event'), function (r) {" \
              " return r.querySelector('.message').textContent == %s; })[0]" % ac_text
        check(c.logout(), 'the administrator logs out')
        check(c.login('viewer', 'look4it'), 'the "user" logs in')
        c.go('events')
        check(b.wait("!!(%s)" % row), 'the power failure is in the event list')
        log_id = b.eval("Number((%s).dataset.log)" % row)
        check(b.eval("!document.getElementById('ack-selected') && !document.getElementById('ack-all') && "
                     "!document.querySelector('#event-list input')"), 'a "user" is offered no acknowledgement')
        answer = c.call('events_srv.js', 'acknowledgeEvents', {'logIDList': json.dumps([log_id])})
        check(answer and answer['value'] is None, 'the service refuses a "user" acknowledgement')
        c.go('settings')
        check(b.wait("!!document.querySelector('#settings-part .ro')"), 'a "user" sees the shutdown settings')
        check(b.eval("!document.querySelector('#settings-part input, #settings-part select, #settings-part button') && "
                     "!document.getElementById('part-users')"), 'a "user" sees no settings it may not change')
        c.go('settings/actions')
        check(b.wait("!!document.getElementById('action-list')") and
              b.eval("!document.querySelector('#settings-part button')"), 'nor actions it may not change')
        check(c.logout(), 'the "user" logs out')

        # The administrator acknowledges it.
        check(c.login('admin', 'kamet'), 'the administrator logs in again')
        c.go('events')
        check(b.wait("!!(%s) && !(%s).classList.contains('acked')" % (row, row)), 'the event is still unacknowledged')
        shots(b, c, screens, 'events', "!!document.getElementById('event-list')")
        b.eval("(%s).querySelector('input').click(); document.getElementById('ack-selected').click(); true" % row)
        check(b.wait("(%s) && (%s).classList.contains('acked')" % (row, row)), 'the administrator acknowledges it')

        # A chart of the measures.
        c.go('charts/SIM0001')
        check(b.wait("!!document.querySelector('.chart[data-chart=charge] canvas') && "
                     "!!document.querySelector('.chart[data-chart=load] canvas')"), 'charts of the measures are drawn')
        shots(b, c, screens, 'chart', "!!document.querySelector('.chart canvas')")

        # The shutdown duration persists across a reload.
        c.go('settings/shutdown')
        check(b.wait("!!document.getElementById('sd-duration')"), 'the administrator edits the shutdown settings')
        b.eval("document.getElementById('sd-duration').value = '240';"
               "document.getElementById('shutdown-form').requestSubmit(); true")
        check(b.wait("Array.prototype.some.call(document.querySelectorAll('.toast'), function (t) {"
                     " return t.textContent == T('/Web/Settings/Saved'); })"), 'the settings are saved')
        b.send('Page.reload')
        time.sleep(0.5)
        check(b.wait("document.readyState == 'complete' && !document.getElementById('nav').hidden"),
              'the session survives the reload')
        c.go('settings/shutdown')
        check(b.wait("var e = document.getElementById('sd-duration'); e && e.value") == '240',
              'the shutdown duration persists across a reload')
    except Exception as e:  # a failure to drive the browser is a failed test
        check(False, 'browser run: %s' % e)
    finally:
        if browser:
            browser.close()
        subprocess.run([AGENT, 'stop', app])
        shutil.rmtree(work, ignore_errors=True)
    print('%d passed, %d failed' % (passed, failed))
    sys.exit(1 if failed else 0)


main()
