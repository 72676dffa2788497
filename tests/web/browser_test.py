#!/usr/bin/env python3
"""The login page in headless Chromium against a running agent: it logs in
as the default administrator with the real protocol (challenge, HMAC in the
browser, cookie and form token) and lists the simulated UPS "SIM0001".
Chromium is driven over --remote-debugging-pipe (JSON messages ended by a
NUL byte on fds 3 and 4). usage: browser_test.py BUILD_DIR [SCREENSHOT.png]"""
import base64, json, os, shutil, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
AGENT = os.path.join(HERE, 'agent.sh')
passed = failed = 0


def check(cond, what):
    global passed, failed
    if cond:
        passed += 1
    else:
        failed += 1
        print('FAIL ' + what)


class Browser:
    def __init__(self, url, profile):
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        os.set_inheritable(to_child_r, True)
        os.set_inheritable(from_child_w, True)
        # The child finds the pipe on fds 3 and 4.
        def fds():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)
        self.proc = subprocess.Popen(
            ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
             '--disable-extensions', '--disable-background-networking', '--disable-sync',
             '--user-data-dir=' + profile, '--remote-debugging-pipe', '--window-size=1000,600', url],
            preexec_fn=fds, close_fds=False,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buf = b''
        self.next_id = 0
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        msg = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session and self.session:
            msg['sessionId'] = self.session
        os.write(self.to_child, json.dumps(msg).encode() + b'\0')
        while True:
            while b'\0' not in self.buf:
                chunk = os.read(self.from_child, 65536)
                if not chunk:
                    raise RuntimeError('chromium closed the pipe')
                self.buf += chunk
            raw, self.buf = self.buf.split(b'\0', 1)
            reply = json.loads(raw)
            if reply.get('id') == self.next_id:
                if 'error' in reply:
                    raise RuntimeError('%s: %s' % (method, reply['error']))
                return reply.get('result', {})

    def attach(self):
        for _ in range(100):
            pages = [t for t in self.send('Target.getTargets', session=False)['targetInfos'] if t['type'] == 'page']
            if pages:
                self.session = self.send('Target.attachToTarget', {'targetId': pages[0]['targetId'], 'flatten': True},
                                         session=False)['sessionId']
                return
            time.sleep(0.1)
        raise RuntimeError('no page')

    def eval(self, expr):
        r = self.send('Runtime.evaluate', {'expression': expr, 'returnByValue': True})
        return r.get('result', {}).get('value')

    def wait(self, expr, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            v = self.eval(expr)
            if v:
                return v
            time.sleep(0.2)
        return None

    def close(self):
        self.proc.kill()
        self.proc.wait()


def main():
    build = os.path.abspath(sys.argv[1])
    shot = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix='kestun-browser-')
    app = os.path.join(work, 'app')
    browser = None
    try:
        subprocess.run([AGENT, 'prepare', app, build, '1'], check=True)
        subprocess.run([AGENT, 'start', app, str(os.getpid())], check=True)
        port = open(os.path.join(app, 'ports')).read().split()[0]
        browser = Browser('http://127.0.0.1:%s/' % port, os.path.join(work, 'profile'))
        browser.attach()
        check(browser.wait("document.readyState == 'complete' && !!document.getElementById('login-form')"),
              'the login page loads')
        check(browser.eval("document.getElementById('product').textContent") == 'Brantic Solvane',
              'the product name from the start-up script')
        browser.eval("document.getElementById('login').value = 'admin';"
                     "document.getElementById('password').value = 'wrong';"
                     "document.getElementById('login-form').requestSubmit(); true")
        check(browser.wait("document.getElementById('message').textContent") == 'Wrong login or password.',
              'a wrong password is refused')
        time.sleep(0.3)
        browser.eval("document.getElementById('password').value = 'kamet';"
                     "document.getElementById('login-form').requestSubmit(); true")
        rows = browser.wait("(document.getElementById('node-rows').textContent.indexOf('SIM0001') >= 0) && "
                            "document.getElementById('node-rows').textContent")
        check(bool(rows), 'the node list shows SIM0001 (got %r)' % rows)
        check(browser.eval("/(^|; )sessionID=[0-9a-f]{40}/.test(document.cookie)"), 'the session cookie is set')
        check(browser.eval("document.getElementById('nodes').hidden === false && "
                           "document.getElementById('default-warning').hidden === false"),
              'logged in, with the initial-password warning')
        level = browser.wait("var c = document.querySelector('#node-rows td.level1'); c && c.textContent")
        check(level == 'OK', 'the status level of the node (got %r)' % level)
        if shot:
            data = browser.send('Page.captureScreenshot', {'format': 'png'})['data']
            with open(shot, 'wb') as f:
                f.write(base64.b64decode(data))
        # The label script runs in the browser as sent: table, lookups and formats.
        browser.eval("var s = document.createElement('script'); s.src = 'server/labels_srv.js';"
                     "document.head.appendChild(s); true")
        labels = browser.wait("typeof getEventLabel == 'function' && "
                              "[L('/Misc/Monday'), L10N.format(Date.UTC(2024, 0, 1, 12), '{isoDate}'), "
                              "typeof getEventLabel('UPS.PowerSummary.PresentStatus.ACPresent', 0)]")
        check(labels == ['Monday', '2024-01-01', 'string'], 'the label script runs in the page (got %r)' % labels)
        browser.eval("document.getElementById('logout').click(); true")
        check(browser.wait("document.getElementById('login-form').hidden === false && "
                           "!/sessionID=[0-9a-f]/.test(document.cookie)"), 'logging out shows the form again')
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
