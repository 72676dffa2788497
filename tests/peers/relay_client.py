#!/usr/bin/env python3
"""A client agent of an alarm relay, written from the relay protocol.

The handshake over TCP:
  client -> <SUBSCRIBE seed='C'/>
  relay  -> <SUBSCRIBE seed='S' time='T' authentication='HMAC(key, "C|T")'/>
  client -> <CLIENT><NAME/>..<AUTHENTICATION>HMAC(key, "S|name|version|host|
            duration|timer|shutoff|segment")</AUTHENTICATION></CLIENT>
  relay  -> <CONNECT result='OK'/> or <CONNECT result='NOK'/>
then ALARM elements, each followed by a NUL byte:
  <ALARM date time endpoint level object value alarmID/>, alarmID =
  HMAC(key, "endpoint|time|object|value") over the values as XML text
  (&, < and > escaped); a keep-alive <ALARM date time alarmID/> signs the time.
HMAC is HMAC-SHA1 in lower-case hexadecimal.

Used as a library by the proxy tests and the relay benchmark, and as a
command:  relay_client.py PORT KEY HOSTNAME [--bad-code]  prints the answer.
"""
import hashlib
import hmac
import random
import socket
import sys
import time
import xml.etree.ElementTree as ET


def code(key, words):
    text = '|'.join(str(w) for w in words)
    return hmac.new(key.encode('latin-1'), text.encode('latin-1'), hashlib.sha1).hexdigest()


def text_escape(v):
    return str(v).replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')


class RelayError(Exception):
    pass


class RelayClient:
    def __init__(self, port, key, host_name, address='127.0.0.1', name='Solvane v1.30', version='1.30',
                 duration=120, timer=-1, shutoff=1, segment=1, timeout=10):
        self.port, self.key, self.host_name, self.address = port, key, host_name, address
        self.name, self.version = name, version
        self.numbers = [duration, timer, shutoff, segment]
        self.timeout = timeout
        self.sock = None
        self.buffer = b''
        self.server_checked = False

    def connect(self):
        self.sock = socket.create_connection((self.address, self.port), timeout=self.timeout)

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    def _element(self, text):
        try:
            return ET.fromstring(text)
        except ET.ParseError:
            return None

    def read_element(self, nul=False, timeout=None):
        """The next element; with nul, messages end with a NUL byte."""
        deadline = time.time() + (timeout if timeout is not None else self.timeout)
        while True:
            if nul and b'\0' in self.buffer:
                piece, self.buffer = self.buffer.split(b'\0', 1)
                if piece.strip():
                    return ET.fromstring(piece.decode('latin-1'))
                continue
            if not nul and self.buffer.strip():
                e = self._element(self.buffer.decode('latin-1'))
                if e is not None:
                    self.buffer = b''
                    return e
            left = deadline - time.time()
            if left <= 0:
                raise RelayError('time-out')
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise RelayError('time-out')
            if not chunk:
                raise RelayError('closed')
            self.buffer += chunk

    def subscribe(self, bad_code=False, numbers=None):
        """Runs the handshake; answers the relay's result ("OK" or "NOK")."""
        self.connect()
        seed = str(random.randint(0, 1000000000))
        self.sock.sendall(("<SUBSCRIBE seed='%s'/>" % seed).encode())
        answer = self.read_element()
        if answer.tag != 'SUBSCRIBE':
            raise RelayError('unexpected ' + answer.tag)
        self.server_checked = answer.get('authentication') == code(self.key, [seed, answer.get('time')])
        nums = numbers if numbers is not None else [str(n) for n in self.numbers]
        words = [answer.get('seed'), self.name, self.version, self.host_name] + nums
        auth = code(self.key + ('x' if bad_code else ''), words)
        body = ('<CLIENT><NAME>%s</NAME><VERSION>%s</VERSION><HOSTNAME>%s</HOSTNAME>'
                '<SHUTDOWN_DURATION>%s</SHUTDOWN_DURATION><SHUTDOWN_TIMER>%s</SHUTDOWN_TIMER>'
                '<SHUTOFF_CONTROL>%s</SHUTOFF_CONTROL><OUTLET_GROUP>%s</OUTLET_GROUP>'
                '<AUTHENTICATION>%s</AUTHENTICATION></CLIENT>') % tuple(
                    [text_escape(w) for w in [self.name, self.version, self.host_name] + nums] + [auth])
        self.sock.sendall(body.encode('latin-1'))
        try:
            result = self.read_element()
        except RelayError:
            return 'closed'
        return result.get('result')

    def verify(self, alarm):
        """Whether an ALARM carries the right code."""
        if alarm.get('object') is None:
            return alarm.get('alarmID') == code(self.key, [alarm.get('time')])
        words = [text_escape(alarm.get(a)) for a in ('endpoint', 'time', 'object', 'value')]
        words[1] = alarm.get('time')
        return alarm.get('alarmID') == code(self.key, words)

    def next_alarm(self, timeout=None):
        """(element, receive time) of the next ALARM; its code is checked."""
        alarm = self.read_element(nul=True, timeout=timeout)
        when = time.time()
        if alarm.tag != 'ALARM' or not self.verify(alarm):
            raise RelayError('bad alarm ' + ET.tostring(alarm).decode())
        return alarm, when

    def wait_alarm(self, test, timeout):
        deadline = time.time() + timeout
        while True:
            alarm, when = self.next_alarm(timeout=max(0.01, deadline - time.time()))
            if test(alarm):
                return alarm, when


if __name__ == '__main__':
    port, key, host = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    c = RelayClient(port, key, host)
    print(c.subscribe(bad_code='--bad-code' in sys.argv))
    c.close()
