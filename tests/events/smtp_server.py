#!/usr/bin/python3
"""Loopback mail server for the mail tests, on aiosmtpd.

One process, several listeners on free ports of 127.0.0.1, each a kind of
server; their ports go to DIR/ports.json once all listen:
  plain     no AUTH, no STARTTLS
  auth      AUTH LOGIN/PLAIN offered in clear
  authlast  the same, AUTH as the last line of the EHLO reply
  tls       STARTTLS offered; AUTH only after it
  ssl       TLS from the first byte
Recipients starting with "refused" get 550. Each message is written to
DIR/msgs/N.json with the envelope, the decoded subject and body, the login
used (if any) and whether the session was encrypted when it logged in.
The process ends after --lifetime seconds.
"""
import argparse, asyncio, email, email.policy, json, logging, os, ssl, sys, warnings

warnings.simplefilter('ignore')
logging.disable(logging.CRITICAL)

from aiosmtpd.smtp import SMTP, AuthResult

ap = argparse.ArgumentParser()
ap.add_argument('--dir', required=True)
ap.add_argument('--cert', required=True)
ap.add_argument('--key', required=True)
ap.add_argument('--lifetime', type=float, default=120)
args = ap.parse_args()
os.makedirs(os.path.join(args.dir, 'msgs'), exist_ok=True)
# The test's output is its own: the server's notes go to a file.
sys.stdout = sys.stderr = open(os.path.join(args.dir, 'server.log'), 'a')
count = [0]


class Handler:
    def __init__(self, auth_last=False):
        self.auth_last = auth_last

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if not self.auth_last:
            return responses
        lines = [r[4:] for r in responses]
        auth = [l for l in lines if l.upper().startswith('AUTH')]
        rest = [l for l in lines if not l.upper().startswith('AUTH')]
        lines = rest + auth
        return ['250-' + l for l in lines[:-1]] + ['250 ' + lines[-1]]

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith('refused'):
            return '550 5.1.1 no such user'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        count[0] += 1
        record = {
            'from': envelope.mail_from, 'to': envelope.rcpt_tos,
            'subject': str(msg['subject']), 'toHeader': str(msg['to']),
            'headers': [k.lower() for k in msg.keys()],
            'body': msg.get_content(), 'raw': raw.decode('utf-8', 'replace'),
            'login': getattr(session, 'kst_login', None), 'authTLS': getattr(session, 'kst_tls', None),
            'tls': encrypted(server),
        }
        path = os.path.join(args.dir, 'msgs', '%d.json' % count[0])
        with open(path + '.tmp', 'w') as f:
            json.dump(record, f)
        os.rename(path + '.tmp', path)
        return '250 Message accepted'


def encrypted(server):
    return server.transport.get_extra_info('ssl_object') is not None


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == b'agent' and auth_data.password == 'sécret'.encode()
    if ok:
        session.kst_login = auth_data.login.decode()
        session.kst_tls = encrypted(server)
    return AuthResult(success=ok)


def context():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    return ctx


kinds = {
    'plain': dict(handler=Handler(), kw={}),
    'auth': dict(handler=Handler(), kw=dict(authenticator=authenticator, auth_require_tls=False)),
    'authlast': dict(handler=Handler(True), kw=dict(authenticator=authenticator, auth_require_tls=False)),
    'tls': dict(handler=Handler(), kw=dict(authenticator=authenticator, tls_context=context())),
    'ssl': dict(handler=Handler(), kw=dict(authenticator=authenticator, auth_require_tls=False), ssl=context()),
}

loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
ports = {'pid': os.getpid()}
for name, k in kinds.items():
    def factory(k=k):
        return SMTP(k['handler'], hostname='mail.test', loop=loop, **k['kw'])
    server = loop.run_until_complete(loop.create_server(factory, '127.0.0.1', 0, ssl=k.get('ssl')))
    ports[name] = server.sockets[0].getsockname()[1]
with open(os.path.join(args.dir, 'ports.json.tmp'), 'w') as f:
    json.dump(ports, f)
os.rename(os.path.join(args.dir, 'ports.json.tmp'), os.path.join(args.dir, 'ports.json'))
loop.call_later(args.lifetime, loop.stop)
loop.run_forever()
