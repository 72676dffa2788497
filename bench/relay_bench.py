#!/usr/bin/env python3
"""Driver of bench/relay_bench.sh (see there)."""
import json
import os
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'peers'))
from relay_client import RelayClient  # noqa: E402

KEY = 'bench-key'
AGENT = os.path.join(ROOT, 'tests', 'web', 'agent.sh')
AC = 'UPS.PowerSummary.PresentStatus.ACPresent'


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    p = s.getsockname()[1]
    s.close()
    return p


def control(app, mains):
    path = os.path.join(app, 'configs', 'sim', 'SIM0001.json')
    with open(path + '.tmp', 'w') as f:
        json.dump({'mains': mains, 'load': 35, 'fault': 'none'}, f)
    os.rename(path + '.tmp', path)
    return time.time()


def wait_all(clients, value, timeout=10):
    """Receive times at every client of the ACPresent alarm with that value."""
    sel = selectors.DefaultSelector()
    for c in clients:
        c.sock.setblocking(False)
        sel.register(c.sock, selectors.EVENT_READ, c)
    got = {}
    deadline = time.time() + timeout
    while len(got) < len(clients) and time.time() < deadline:
        for key, _ in sel.select(timeout=0.5):
            c = key.data
            now = time.time()
            try:
                chunk = c.sock.recv(65536)
            except BlockingIOError:
                continue
            c.buffer += chunk
            while b'\0' in c.buffer:
                piece, c.buffer = c.buffer.split(b'\0', 1)
                a = ET.fromstring(piece.decode('latin-1'))
                if a.get('object') == AC and a.get('value') == str(value) and c.verify(a) and id(c) not in got:
                    got[id(c)] = now
    sel.close()
    for c in clients:
        c.sock.setblocking(True)
    return list(got.values())


def ms(values):
    return 'median %.1f ms, worst %.1f ms' % (statistics.median(values) * 1000, max(values) * 1000)


def main():
    build = sys.argv[1]
    app = tempfile.mkdtemp(prefix='kestun-relay-bench-')
    port = free_port()
    subprocess.run(['sh', AGENT, 'prepare', app, build, '1'], check=True)
    with open(os.path.join(app, 'extra.cfg'), 'w') as f:
        f.write("""'xmlProxy': { 'port': %d, 'bindAddress': "127.0.0.1", 'key': "%s" },
    'shutdownSettings': { 'powerSource': "SIM0001", 'shutdownTimer': 3600 },
    'simulator': { 'pollingRate': 100 },
""" % (port, KEY))
    with open(os.path.join(app, 'modules.cfg'), 'w') as f:
        f.write("'XMLProxy': { 'enabled': true },")
    subprocess.run(['sh', AGENT, 'start', app, str(os.getpid())], check=True)
    try:
        for _ in range(100):
            if os.path.exists(os.path.join(app, 'configs', 'sim', 'SIM0001.json')):
                break
            time.sleep(0.1)
        one = RelayClient(port, KEY, '127.0.1.1')
        assert one.subscribe() == 'OK'
        # One cut and restore first: the node's first reads are not the figure.
        for m in (0, 1):
            control(app, m)
            wait_all([one], m)
        lat = []
        mains = 1
        for _ in range(20):
            mains = 1 - mains
            t0 = control(app, mains)
            got = wait_all([one], mains)
            if got:
                lat.append(got[0] - t0)
            time.sleep(0.2)
        print('relay: mains change to signed ALARM at 1 client: %s (%d of 20)' % (ms(lat), len(lat)))
        many = [one] + [RelayClient(port, KEY, '127.0.2.%d' % (i + 1)) for i in range(99)]
        for c in many[1:]:
            assert c.subscribe() == 'OK'
        spread, last = [], []
        for _ in range(20):
            mains = 1 - mains
            t0 = control(app, mains)
            got = wait_all(many, mains)
            if len(got) == len(many):
                spread.append(max(got) - min(got))
                last.append(max(got) - t0)
            time.sleep(0.2)
        print('relay: fan-out to 100 clients, first to last: %s (%d of 20)' % (ms(spread), len(spread)))
        print('relay: mains change to the ALARM at the last of 100 clients: %s' % ms(last))
        for c in many:
            c.close()
    finally:
        subprocess.run(['sh', AGENT, 'stop', app])
        shutil.rmtree(app, ignore_errors=True)


main()
