"""Headless Chromium driven over --remote-debugging-pipe (JSON messages ended
by a NUL byte on fds 3 and 4), for the web client's tests and benchmark."""
import json, os, subprocess, time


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
             '--user-data-dir=' + profile, '--remote-debugging-pipe', '--window-size=1280,800', url],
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

    def screenshot(self, path):
        import base64
        data = self.send('Page.captureScreenshot', {'format': 'png', 'captureBeyondViewport': True})['data']
        with open(path, 'wb') as f:
            f.write(base64.b64decode(data))

    # A phone (mobile=True) or a desktop window of that size.
    def viewport(self, width, height, mobile=False):
        self.send('Emulation.setDeviceMetricsOverride',
                  {'width': width, 'height': height, 'deviceScaleFactor': 2 if mobile else 1, 'mobile': mobile})

    def close(self):
        self.proc.kill()
        self.proc.wait()
