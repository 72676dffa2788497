#!/usr/bin/env python3
"""A network management card in a UPS, as its protocol is written: product
and summary pages over HTTP and HTTPS, summaries signed with HMAC-SHA1 keyed
by the card password, Basic authentication on the management and settings
pages, the subscription page and its TCP alarm server, and on UDP the FILE,
TIME and ALARM datagrams.

It listens on its own loopback address (127.0.0.2 by default) on the card's
fixed ports, so tests run it in a network namespace of their own. A test
drives it over a control connection on 127.0.0.1 (one JSON object a line,
one answer a line); the ports are written to <dir>/ports.json.

Control commands ("cmd"):
  set       {"objects": {name: value}} changes objects; each change goes out
            as an ALARM on the TCP subscribers and, when on, over UDP
  fault     any of: tamper (bool), skew (s, card clock behind), silent
            (bool: no alarm, no heartbeat), udpFile (bool: answer FILE
            requests), udpTime (bool), badCount, badId, badSession (next
            alarm only), http (bool: answer HTTP), clearOnly (bool: no TLS
            pages), heartbeat (s between keep-alive messages)
  udpAlarms {"on": bool, "host": ip, "port": n} ALARM datagrams to the agent
  counter   {"value": n} next message count on every chain
  alarm     {"fields": {...}} one raw ALARM on the TCP subscribers
  drop      closes every alarm connection
  state     what the card saw: requests, subscriptions, settings written
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import random
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.etree import ElementTree
from xml.sax.saxutils import escape, quoteattr

PAGES = {
    'HTML_PROPERTIES_PAGE': ('ups_prop.htm', 'ssl'),
    'XML_SUMMARY_PAGE': ('upsprop.xml', 'hmac-sha-1'),
    'GET_OBJECT': ('getobj.xml', ''),
    'GET_CONFIG': ('getcfg.xml', ''),
    'SET_CONFIG': ('setobj.htm', 'ssl'),
    'SUBSCRIPTION': ('subscribe.xml', ''),
    'MANAGEMENT_PAGE': ('manage.htm', 'ssl'),
}

INITIAL = [
    ('UPS.PowerSummary.PresentStatus.ACPresent', '1'),
    ('UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', '0'),
    ('UPS.PowerSummary.PresentStatus.Good', '1'),
    ('UPS.PowerSummary.RemainingCapacity', '100'),
    ('UPS.PowerSummary.RunTimeToEmpty', '1800'),
    ('UPS.PowerSummary.PercentLoad', '30'),
    ('UPS.PowerSummary.iSerialNumber', 'AQ1234'),
    ('UPS.PowerSummary.iProduct', 'Sim UPS 3000 R&D'),
    ('UPS.OutletSystem.Outlet[2].PresentStatus.Switchable', '1'),
    ('UPS.OutletSystem.Outlet[3].PresentStatus.Switchable', '1'),
    ('UPS.OutletSystem.Outlet[3].ECOControl', '1'),
    ('System.RunTimeToShutdown', '2147483647'),
    ('System.ShutdownDuration', '120'),
    ('Environment.Temperature', '24'),
]


class Card:
    def __init__(self, args):
        self.args = args
        self.lock = threading.RLock()
        self.objects = dict(INITIAL)
        self.order = [n for n, _ in INITIAL]
        self.login = args.login
        self.password = args.password
        self.faults = {'tamper': False, 'skew': 0, 'silent': False, 'udpFile': True, 'udpTime': True,
                       'badCount': False, 'badId': False, 'badSession': False, 'http': True,
                       'clearOnly': False, 'heartbeat': 30}
        self.requests = []
        self.subscriptions = []
        self.settings = []
        self.subscribers = []
        self.secret = 0
        self.tcp_chain = {'session': 0, 'count': 1}
        self.udp_chain = {'session': random.randint(1, 60000), 'count': 1}
        self.udp_alarms = None
        self.udp = None
        self.alarm_server = None

    # --- clock and signatures

    def card_time(self):
        return int(time.time()) - int(self.faults['skew'])

    def sign(self, text):
        return hmac.new(self.password.encode('latin-1'), text.encode('latin-1'), hashlib.sha1).hexdigest()

    @staticmethod
    def message_key(v):
        p = int(v * 1575931494 + 11) % (1 << 32)
        if p >= 1 << 31:
            p -= 1 << 32
        n = (p & 0x7FFFFFFF) >> 1
        digits = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ'
        out = ''
        while True:
            out = digits[n % 36] + out
            n //= 36
            if not n:
                return out

    # --- pages

    def product(self):
        clear = self.faults['clearOnly']
        items = ''.join('<%s url=%s security=%s/>' % (tag, quoteattr(url), quoteattr('' if clear and sec == 'ssl' else sec))
                        for tag, (url, sec) in PAGES.items())
        return ('<?xml version="1.0"?>\n<PRODUCT type="NMC-A" name="Sim Card" version="EA">'
                '<PROPERTIES>%s</PROPERTIES></PRODUCT>' % items)

    def summary(self):
        with self.lock:
            t = self.card_time()
            pairs = [(n, self.objects[n]) for n in self.order]
            pairs.append(('System.Time', str(t)))
            pairs.append(('System.LastAcquisition', time.strftime('%Y/%m/%d %H:%M:%S', time.localtime(t))))
            words = []
            for n, v in pairs:
                words += [n, escape(v)]
            auth = self.sign('|'.join(words))
            if self.faults['tamper']:
                pairs[0] = (pairs[0][0], '0' if pairs[0][1] != '0' else '1')
            body = ''.join('<OBJECT name=%s>%s</OBJECT>' % (quoteattr(n), escape(v)) for n, v in pairs)
            return '<?xml version="1.0"?>\n<SUMMARY authentication="%s">%s</SUMMARY>' % (auth, body)

    def object_list(self, pattern):
        prefix = pattern[:-1] if pattern.endswith('*') else pattern
        with self.lock:
            body = ''.join('<OBJECT name=%s>%s</OBJECT>' % (quoteattr(n), escape(self.objects[n]))
                           for n in self.order if n.startswith(prefix))
            body += '<OBJECT name="System.Password">%s</OBJECT>' % escape(self.password)
        return '<?xml version="1.0"?>\n<OBJECTS>%s</OBJECTS>' % body

    def page(self, name):
        url = PAGES[name][0]
        return url

    # --- alarms

    def alarm_text(self, chain, obj=None, value=None, extra=None):
        t = self.card_time()
        lt = time.localtime(t)
        date = time.strftime('%Y/%m/%d-%H:%M:%S', lt)
        secs = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec
        session, count = chain['session'], chain['count']
        fields = {'date': date, 'sessionID': str(session), 'messageCount': str(count),
                  'messageID': self.message_key(secs + session + count)}
        if self.faults['badCount']:
            fields['messageCount'] = str(count + 1)
            self.faults['badCount'] = False
        if self.faults['badId']:
            fields['messageID'] = 'XYZ'
            self.faults['badId'] = False
        if self.faults['badSession']:
            fields['sessionID'] = str(session + 1)
            self.faults['badSession'] = False
        if obj is not None:
            fields['object'] = obj
            fields['value'] = str(value)
        if extra:
            fields.update(extra)
        chain['count'] = 1 if count >= 255 else count + 1
        return '<ALARM %s/>' % ' '.join('%s=%s' % (k, quoteattr(v)) for k, v in fields.items())

    def emit(self, obj=None, value=None):
        if self.faults['silent']:
            return
        with self.lock:
            if self.subscribers:
                msg = self.alarm_text(self.tcp_chain, obj, value).encode('latin-1') + b'\0'
                for s in list(self.subscribers):
                    try:
                        s.sendall(msg)
                    except OSError:
                        self.subscribers.remove(s)
            if self.udp_alarms:
                msg = self.alarm_text(self.udp_chain, obj, value).encode('latin-1')
                self.udp.sendto(msg, self.udp_alarms)

    def heartbeat_loop(self):
        while True:
            time.sleep(0.2)
            period = float(self.faults['heartbeat'])
            now = time.time()
            if period > 0 and now - getattr(self, 'last_beat', 0) >= period:
                self.last_beat = now
                self.emit()

    # --- the TCP alarm server

    def alarm_accept(self):
        while True:
            conn, _ = self.alarm_server.accept()
            threading.Thread(target=self.alarm_handshake, args=(conn,), daemon=True).start()

    def alarm_handshake(self, conn):
        conn.settimeout(5)
        data = b''
        try:
            while b'\0' not in data:
                chunk = conn.recv(1024)
                if not chunk:
                    conn.close()
                    return
                data += chunk
            text = data.split(b'\0')[0].decode('latin-1')
            m = re.search(r'Identification="(\d+)"', text)
            with self.lock:
                self.subscriptions[-1:] and self.subscriptions[-1].__setitem__('handshake', text)
                ok = m is not None and int(m.group(1)) == self.secret
                conn.sendall(('<Subscription Answer="%s"/>' % ('ok' if ok else 'ko')).encode() + b'\0')
                if ok:
                    conn.settimeout(None)
                    self.tcp_chain = {'session': self.secret, 'count': 1}
                    self.subscribers.append(conn)
                else:
                    conn.close()
        except OSError:
            conn.close()

    # --- UDP: FILE and TIME requests

    def udp_loop(self):
        while True:
            data, peer = self.udp.recvfrom(65536)
            text = data.decode('latin-1')
            with self.lock:
                self.requests.append({'udp': text[:80]})
            m = re.match(r'<FILE_REQUEST url="([^"]*)"', text)
            if m and self.faults['udpFile']:
                content = self.file(m.group(1))
                if content is not None:
                    content = re.sub(r'^<\?xml[^>]*\?>\n?', '', content)
                    self.udp.sendto(('<FILE url=%s>%s</FILE>' % (quoteattr(m.group(1)), content)).encode('latin-1'), peer)
            m = re.match(r"<TIME_REQUEST seed='(\d+)'", text)
            if m and self.faults['udpTime']:
                t = self.card_time()
                auth = self.sign('%s|%d' % (m.group(1), t))
                self.udp.sendto(('<TIME time="%d" authentication="%s"/>' % (t, auth)).encode(), peer)

    def file(self, url):
        url = url.lstrip('/')
        if url == 'vornups/product.xml':
            return self.product()
        if url == PAGES['XML_SUMMARY_PAGE'][0]:
            return self.summary()
        return None

    # --- control

    def control(self, req):
        cmd = req.get('cmd')
        with self.lock:
            if cmd == 'set':
                for n, v in req.get('objects', {}).items():
                    if n not in self.objects:
                        self.order.append(n)
                    self.objects[n] = str(v)
                    self.emit(n, v)
            elif cmd == 'fault':
                for k, v in req.items():
                    if k != 'cmd':
                        self.faults[k] = v
            elif cmd == 'udpAlarms':
                self.udp_alarms = (req.get('host', '127.0.0.1'), int(req.get('port', 4680))) if req.get('on') else None
            elif cmd == 'counter':
                self.tcp_chain['count'] = int(req['value'])
                self.udp_chain['count'] = int(req['value'])
            elif cmd == 'alarm':
                msg = '<ALARM %s/>' % ' '.join('%s=%s' % (k, quoteattr(str(v))) for k, v in req['fields'].items())
                for s in self.subscribers:
                    s.sendall(msg.encode('latin-1') + b'\0')
            elif cmd == 'drop':
                for s in self.subscribers:
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                        s.close()
                    except OSError:
                        pass
                self.subscribers = []
            elif cmd == 'beat':
                self.emit()
            elif cmd == 'state':
                return {'requests': self.requests, 'subscriptions': self.subscriptions, 'settings': self.settings,
                        'subscribers': len(self.subscribers), 'password': self.password,
                        'tcpChain': self.tcp_chain, 'udpChain': self.udp_chain}
            elif cmd == 'clear':
                self.requests = []
            return {'ok': True}

    def control_loop(self, server):
        while True:
            conn, _ = server.accept()
            threading.Thread(target=self.control_conn, args=(conn,), daemon=True).start()

    def control_conn(self, conn):
        f = conn.makefile('rwb')
        for line in f:
            try:
                answer = self.control(json.loads(line))
            except Exception as e:  # the test sees the reason
                answer = {'error': repr(e)}
            f.write((json.dumps(answer) + '\n').encode())
            f.flush()
        # The test that drove us has ended.
        os._exit(0)


def handler_for(card, tls):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.0'

        def log_message(self, *a):
            pass

        def credentials(self):
            auth = self.headers.get('Authorization', '')
            if not auth.startswith('Basic '):
                return None
            try:
                return base64.b64decode(auth[6:]).decode('latin-1')
            except ValueError:
                return ''

        def record(self, body=b''):
            with card.lock:
                card.requests.append({'method': self.command, 'path': self.path, 'tls': tls,
                                      'auth': self.credentials(), 'agent': self.headers.get('User-Agent', ''),
                                      'host': self.headers.get('Host', '')})

        def answer(self, code, text='', ctype='text/xml'):
            data = text.encode('latin-1')
            self.send_response(code)
            self.send_header('Content-Type', ctype)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def authorised(self):
            return self.credentials() == '%s:%s' % (card.login, card.password)

        def refuse_clear(self):
            if tls and card.faults['clearOnly']:
                self.close_connection = True
                return True
            if not card.faults['http']:
                self.answer(503, 'down', 'text/plain')
                return True
            return False

        def do_GET(self):
            self.record()
            if self.refuse_clear():
                return
            path = self.path.lstrip('/')
            if path == 'vornups/product.xml':
                return self.answer(200, card.product())
            if path == PAGES['XML_SUMMARY_PAGE'][0]:
                return self.answer(200, card.summary())
            if path in (PAGES['MANAGEMENT_PAGE'][0], 'set_obj.htm'):
                if not self.authorised():
                    return self.answer(401, 'denied', 'text/plain')
                return self.answer(200, '<html>settings</html>', 'text/html')
            self.answer(404, 'not found', 'text/plain')

        def do_POST(self):
            length = int(self.headers.get('Content-Length', '0') or 0)
            body = self.rfile.read(length) if length else b''
            self.record(body)
            if self.refuse_clear():
                return
            path = self.path.lstrip('/')
            text = body.decode('latin-1')
            if path == PAGES['GET_OBJECT'][0]:
                form = urllib.parse.parse_qs(text)
                return self.answer(200, card.object_list(form.get('objectName', ['*'])[0]))
            if path == PAGES['SUBSCRIPTION'][0]:
                return self.subscribe(text)
            if path == PAGES['SET_CONFIG'][0]:
                if not self.authorised():
                    return self.answer(401, 'denied', 'text/plain')
                return self.set_objects(text)
            self.answer(404, 'not found', 'text/plain')

        def subscribe(self, text):
            with card.lock:
                card.secret = random.randint(1, 60000)
                card.subscriptions.append({'document': text, 'tls': tls})
                port = card.alarm_server.getsockname()[1]
                self.answer(200, '<Subscription>DONE</Subscription>\n<Port>%d</Port>\n<Secret>%d</Secret>\n'
                            % (port, card.secret))

        def set_objects(self, text):
            ctype = self.headers.get('Content-Type', '')
            m = re.search(r'boundary=(.+)$', ctype)
            if not m:
                return self.answer(400, 'no boundary', 'text/plain')
            part = text.split('--' + m.group(1))[1]
            doc = part.split('\r\n\r\n', 1)[1].rsplit('\r\n', 1)[0]
            root = ElementTree.fromstring(doc.encode('latin-1'))
            written = {}
            with card.lock:
                for o in root.findall('OBJECT'):
                    name, value = o.get('name'), o.text or ''
                    written[name] = value
                    if name == 'System.Password':
                        card.password = value
                    elif name == 'System.Login':
                        card.login = value
                    else:
                        if name not in card.objects:
                            card.order.append(name)
                        card.objects[name] = value
                card.settings.append({'document': doc, 'objects': written})
            self.answer(200, '<SET_OBJECT>OK</SET_OBJECT>')

    return Handler


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--addr', default='127.0.0.2')
    ap.add_argument('--dir', required=True)
    ap.add_argument('--cert', required=True)
    ap.add_argument('--key', required=True)
    ap.add_argument('--login', default='admin')
    ap.add_argument('--password', default='c&rd<pw>')
    ap.add_argument('--http', type=int, default=80)
    ap.add_argument('--https', type=int, default=443)
    ap.add_argument('--udp', type=int, default=4679)
    ap.add_argument('--lifetime', type=int, default=300)
    args = ap.parse_args()
    card = Card(args)

    serve(ThreadingHTTPServer((args.addr, args.http), handler_for(card, False)))
    secure = ThreadingHTTPServer((args.addr, args.https), handler_for(card, True))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
    serve(secure)

    card.alarm_server = socket.socket()
    card.alarm_server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    card.alarm_server.bind((args.addr, 0))
    card.alarm_server.listen(16)
    threading.Thread(target=card.alarm_accept, daemon=True).start()

    card.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    card.udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    card.udp.bind((args.addr, args.udp))
    threading.Thread(target=card.udp_loop, daemon=True).start()
    threading.Thread(target=card.heartbeat_loop, daemon=True).start()

    ctl = socket.socket()
    ctl.bind(('127.0.0.1', 0))
    ctl.listen(4)
    threading.Thread(target=card.control_loop, args=(ctl,), daemon=True).start()

    tmp = os.path.join(args.dir, 'ports.json.tmp')
    with open(tmp, 'w') as f:
        json.dump({'control': ctl.getsockname()[1], 'alarm': card.alarm_server.getsockname()[1]}, f)
    os.rename(tmp, os.path.join(args.dir, 'ports.json'))
    time.sleep(args.lifetime)
    sys.exit(0)


if __name__ == '__main__':
    main()
