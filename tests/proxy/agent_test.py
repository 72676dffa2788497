#!/usr/bin/env python3
"""The agent as a network power source, on a running agent with a simulated
UPS as its power source: "/product.xml" over HTTP (codes, seeds, set_object,
node list) and the alarm relay with client agents played by
tests/peers/relay_client.py. Everything on loopback, on free ports.
usage: agent_test.py BUILD"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, 'peers'))
from relay_client import RelayClient, RelayError, code, text_escape  # noqa: E402

KEY = 'relay-key&<1>'
# Client host names are addresses: nothing asks a name server.
ONE = '127.0.0.21'
failures = []
passed = 0


def test(name):
    def wrap(fn):
        global passed
        try:
            fn()
            passed += 1
        except Exception as e:  # a failed check or a broken peer
            failures.append(name)
            print('FAIL %s: %r' % (name, e))
        return fn
    return wrap


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    p = s.getsockname()[1]
    s.close()
    return p


build = sys.argv[1]
app = tempfile.mkdtemp(prefix='kestun-proxy-')
agent_sh = os.path.join(TESTS, 'web', 'agent.sh')
relay_port = free_port()


def agent(*args):
    subprocess.run(['sh', agent_sh] + list(args), check=True)


agent('prepare', app, build, '1')
with open(os.path.join(app, 'extra.cfg'), 'w') as f:
    f.write("""'xmlProxy': { 'port': %d, 'bindAddress': "127.0.0.1", 'key': "%s", 'maxConnection': 6,
                  'keepAliveDelay': 500, 'keepAliveInterval': 2000 },
    'shutdownSettings': { 'powerSource': "SIM0001", 'loadSegment': 1, 'shutdownDuration': 60 },
    'shutdownPeriods': { 'checkDelay': 100, 'checkInterval': 500, 'startDelay': 300, 'launchDelay': 500 },
    'sysInfo': { 'contact': "ops", 'location': "hall" },
""" % (relay_port, KEY.replace('&', '&')))
with open(os.path.join(app, 'modules.cfg'), 'w') as f:
    f.write("'XMLProxy': { 'enabled': true },")
http = int(open(os.path.join(app, 'ports')).read().split()[0])
agent('start', app, str(os.getpid()))


def url(query=''):
    return 'http://127.0.0.1:%d/product.xml%s' % (http, query)


def get(query=''):
    return urllib.request.urlopen(url(query), timeout=10).read().decode('latin-1')


def post(query, body):
    req = urllib.request.Request(url(query), data=body.encode('latin-1'), headers={'Content-Type': 'text/xml'})
    return urllib.request.urlopen(req, timeout=10).read().decode('latin-1')


def seed(query):
    answer = post(query, '')
    m = re.match(r'^<SEED>(\d+)</SEED>$', answer)
    check(m, answer)
    return m.group(1)


def signed(query, root, inner, key=KEY, use_seed=None):
    s = use_seed or seed(query)
    return post(query, '<%s seed="%s" authentication="%s"%s</%s>' % (root, s, code(key, [s]), inner, root)), s


def objects(text):
    """(root, [(name, value)]) with the code checked over the escaped text."""
    root = ET.fromstring(text)
    pairs = [(o.get('name'), o.text or '') for o in root.findall('OBJECT')]
    words = []
    for n, v in pairs:
        words += [text_escape(n), text_escape(v)]
    check(root.get('authentication') == code(KEY, words), 'code of ' + root.tag)
    return root, dict(pairs)


def wait(cond, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.1)
    return cond()


def node_list():
    answer, _ = signed('?do=node_list&endpoint=MASTER', 'NODE_LIST', ' action="GET_NODE_LIST">')
    return {n.get('id'): (n.get('class'), n.text) for n in ET.fromstring(answer).findall('NODE')}


def control(mains):
    with open(os.path.join(app, 'configs', 'sim', 'SIM0001.json'), 'w') as f:
        json.dump({'mains': mains, 'load': 35, 'fault': 'none'}, f)


try:
    check(wait(lambda: os.path.exists(os.path.join(app, 'configs', 'sim', 'SIM0001.json')), 20), 'simulated UPS')

    @test('the product file advertises the relay and the endpoints')
    def _():
        root = ET.fromstring(get())
        check(root.tag == 'PRODUCT_INFO' and root.get('protocol') == 'XML.V4', root.attrib)
        sub = root.find('ALARMS/SUBSCRIPTION')
        check(sub is not None and sub.get('port') == str(relay_port), 'subscription')
        ids = [e.get('id') for e in root.findall('ENDPOINT')]
        check(ids == ['MASTER', 'SIM0001'], ids)
        check(root.find('ENDPOINT/UPGRADE').get('url') == 'product.xml?do=upgrade&endpoint=MASTER', 'url')

    @test('the summary is signed over its escaped text, and reports the valid power source')
    def _():
        check(wait(lambda: objects(get('?do=summary'))[1]['System.RunTimeToEmpty'] not in ('-1', ''), 20), 'data')
        root, values = objects(get('?do=summary'))
        check(root.tag == 'SUMMARY', root.tag)
        check(values['System.Location'] == 'hall' and values['System.PowerSource'] == 'SIM0001', values)
        check(abs(int(values['System.Time']) - time.time()) < 5, 'time')

    @test('a request without body gets a seed; a bad code or an unknown seed changes nothing')
    def _():
        for body_seed, key in ((None, KEY + 'x'), ('12345', KEY)):
            answer, _ = signed('?do=set_object&endpoint=MASTER', 'SET_OBJECT',
                               '><OBJECT name="System.Location">attic</OBJECT>', key=key, use_seed=body_seed)
            check(re.match(r'^<SEED>\d+</SEED>$', answer), answer)
        check(objects(get('?do=summary'))[1]['System.Location'] == 'hall', 'unchanged')

    @test('a valid set_object saves, values are escaped and signed; its seed is accepted once')
    def _():
        answer, used = signed('?do=set_object&endpoint=MASTER', 'SET_OBJECT',
                              '><OBJECT name="System.Location">R&amp;D &lt;lab&gt;</OBJECT>'
                              '<OBJECT name="System.Contact">' + 'x' * 80 + '</OBJECT>')
        check(answer == "<SET_OBJECT result='OK'/>", answer)
        values = objects(get('?do=summary'))[1]
        check(values['System.Location'] == 'R&D <lab>', values['System.Location'])
        check(values['System.Contact'] == 'ops', 'a value out of range is ignored')
        check("'location': \"R&D <lab>\"" in open(os.path.join(app, 'configs', 'config.js'), encoding='latin-1').read(), 'saved')
        again, _ = signed('?do=set_object&endpoint=MASTER', 'SET_OBJECT',
                          '><OBJECT name="System.Location">twice</OBJECT>', use_seed=used)
        check(again.startswith('<SEED>'), again)
        check(objects(get('?do=summary'))[1]['System.Location'] == 'R&D <lab>', 'second use refused')

    @test('a failed handshake creates no node and replaces nothing')
    def _():
        cases = [('intruder', {'bad_code': True}), ('SIM0001', {}), ('numbers', {'numbers': ['120', 'x', '1', '1']}),
                 ('segment', {'numbers': ['120', '-1', '1', '9']})]
        for host, how in cases:
            c = RelayClient(relay_port, KEY, host)
            result = c.subscribe(**how)
            c.close()
            check(result == 'NOK', '%s: %s' % (host, result))
        nodes = node_list()
        check('intruder' not in nodes and 'numbers' not in nodes and 'segment' not in nodes, nodes)
        check(nodes['SIM0001'][0].startswith('DEV,UPS'), nodes['SIM0001'])

    clients = []

    @test('a client subscribes, checks the agent and becomes an "slv" node')
    def _():
        c = RelayClient(relay_port, KEY, ONE, duration=300, segment=2)
        check(c.subscribe() == 'OK', 'connect')
        check(c.server_checked, 'the agent\'s code')
        clients.append(c)
        check(wait(lambda: ONE in node_list(), 5), 'node')
        check(node_list()[ONE][0] == 'APP,SLV,PXC', node_list()[ONE])

    @test('a mains cut on the simulated UPS reaches the client as a signed ALARM; a keep-alive follows')
    def _():
        c = clients[0]
        control(0)
        alarm, _ = c.wait_alarm(lambda a: a.get('object') == 'UPS.PowerSummary.PresentStatus.ACPresent', 10)
        check(alarm.get('value') == '0' and alarm.get('endpoint') == 'SIM0001' and alarm.get('level') == '2',
              alarm.attrib)
        keep, _ = c.wait_alarm(lambda a: a.get('object') is None, 10)
        check(re.match(r'^\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d$', keep.get('date')), keep.attrib)
        control(1)

    @test('a second handshake of one host name replaces the older connection')
    def _():
        c = RelayClient(relay_port, KEY, ONE, duration=300, segment=2)
        check(c.subscribe() == 'OK', 'connect')
        old = clients.pop()
        try:
            while True:
                old.next_alarm(timeout=5)
        except RelayError as e:
            check(str(e) == 'closed', str(e))
        old.close()
        clients.append(c)

    @test('silent connections end after the time limit and never hold up others; the connection limit holds')
    def _():
        silent = [socket.create_connection(("127.0.0.1", relay_port)) for _ in range(5)]
        time.sleep(0.5)
        extra = socket.create_connection(('127.0.0.1', relay_port))
        extra.settimeout(5)
        check(extra.recv(10) == b'', 'over the limit: closed at once')
        extra.close()
        for s in silent:
            s.settimeout(30)
            check(s.recv(10) == b'', 'silent: closed')
            s.close()
        c = RelayClient(relay_port, KEY, '127.0.0.22')
        check(c.subscribe() == 'OK', 'a client after them')
        c.close()
    @test('at the end of the shutdown sequence the UPS is told when the last client is down')
    def _():
        c = clients[0]
        answer, _ = signed('?do=set_object&endpoint=MASTER', 'SET_OBJECT',
                           '><OBJECT name="System.ShutdownTimer">2</OBJECT>')
        check(answer == "<SET_OBJECT result='OK'/>", answer)
        control(0)
        # The client on segment 2 needs 300 s: both segments wait for it.
        seen = {}
        for _ in range(2):
            alarm, _ = c.wait_alarm(lambda a: a.get('level') == '3' and 'DelayBeforeShutdown' in (a.get('object') or ''), 30)
            seen[alarm.get('object')] = int(alarm.get('value'))
        check(set(seen) == {'UPS.PowerSummary.DelayBeforeShutdown', 'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown'}, seen)
        for v in seen.values():
            check(290 <= v <= 300, seen)
        def ups_delay():
            values = objects(get('?do=get_object&endpoint=SIM0001'))[1]
            return int(values.get('UPS.PowerSummary.DelayBeforeShutdown', '-1'))
        check(wait(lambda: 280 <= ups_delay() <= 300, 10), 'the UPS counts down from the computed delay')

finally:
    for c in clients:
        c.close()
    agent('stop', app)
    if failures:
        print(open(os.path.join(app, 'out'), errors='replace').read()[-3000:])
    shutil.rmtree(app, ignore_errors=True)

print('%d passed, %d failed' % (passed, len(failures)))
sys.exit(1 if failures else 0)
