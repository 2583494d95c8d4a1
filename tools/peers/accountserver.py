#!/usr/bin/env python3
"""A fake account server for the tests: the server's side of the account
login protocol on port 7004 of every local address, spoken over the common
link speaker, answering as the chosen script says and recording what each
client sends (control lines in peercontrol.py).

    accountserver.py --start PORTFILE     serve in the background
    accountserver.py --stop PORTFILE
    accountserver.py --serve [--port N]

Written from the wire forms of the login protocol: commands and replies are
the first 8 bits of a packet, u32 values 32 bits, texts NUL-terminated;
records travel as checked name/value pairs (per field: the name as a checked
text, a packed kind 0 for an integer or 1 for a text, the value as a checked
text, an integer as its 4 little-endian bytes; an empty name ends them; a
checked text is a 32-bit byte count with the NUL, then the bytes).

It hears REQUEST_LOGINSALT (20, `LoginField`), NVPSTRUCT_LOGIN (43, the login
record), LOGINVALIDATE (24: account id, ticket id), GENERATE_ONETIMECODE (40:
account id, text, number), ONETIMECODE (41: account id, three texts,
number) and SAVENEXTMACHINE (42: account id, two texts, number). A login's
password is decrypted with the test key below (RSA, PKCS #1 v1.5) and every
hash is recomputed from it: the transcript says "verdict=ok" or names the
fields that differ.

Scripts (a text "-" is the empty text):
  login TYPE SALT FIXED ANSWER [ARG]
                  a salt request is answered with reply 37 (SaltType TYPE,
                  Salt SALT, FixedSalt FIXED); a login with ANSWER:
                    ticket       10: "ticket-for-<name>", account id 77
                    twice        the same 10, sent two times
                    refuse CODE  34: CODE
                    failed TEXT  30: TEXT
                    ids          29: account id 77, ticket id 88
  validate ANSWER [ARG]
                  a LOGINVALIDATE is answered with ANSWER:
                    ticket       10: "ticket-<account>-<ticket>", the account id
                    ticketnoid   10: the text alone
                    wrongid      10: the text, the account id + 1000
                    refuse11 T   11: T
                    code35 C     35: C
                    code34 C     34: C
                    newformat T  the link's first: 35 with code 9; later ones
                                 11: T, then the account id
  otc             ONETIMECODE is answered with 36: 1 when its first text is
                  "good", else 0, and the account id
  (any script but silent, nohandshake and close answers a LOGINVALIDATE with
  its ticket, as validate ticket does)
  hashes ...      as login, and the transcript also holds the login's hash fields
  silent          the link comes up, nothing is ever answered
  nohandshake     the connection is accepted, the handshake never answered
  close           the link is closed when a packet arrives

The transcript holds one entry per packet: "cmd=<n>\n", then one
"<field>=<value>\n" per received field, then for a login "verdict=...\n".
"""

import base64
import hashlib
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import linkspeaker as ls  # noqa: E402
import peercontrol  # noqa: E402

PORT = 7004

TO_LOGINVALIDATE, TO_REQUEST_LOGINSALT = 24, 20
TO_GENERATE_ONETIMECODE, TO_ONETIMECODE, TO_SAVENEXTMACHINE, TO_NVPSTRUCT_LOGIN = 40, 41, 42, 43
FROM_LOGIN_TICKET, FROM_LOGIN_FAILED = 10, 11
FROM_LOGIN_VALIDATE_NEW, FROM_LOGIN_FAILED_NEW = 29, 30
FROM_FAILED_CODE, FROM_FAILED_CODE_OPT = 34, 35
FROM_ONETIMECODE_RESULT, FROM_LOGIN_SALT = 36, 37

LOGIN_TYPE_VELDANE_AND_KD, LOGIN_TYPE_KDAUTHX = 3, 4

# The test key pair (1024 bits): the public blob (OpenSSH form) that the tests
# configure as the client's key, and the private exponent.
TEST_PUBLIC_KEY = (
    'AAAAB3NzaC1yc2EAAAABIwAAAIEAnM4/lk+hfZxN8ULWGxA9cTcssF+oj46absuS'
    '9vTOgwBl777jC8v81E1MiKoGQrQY1hWOvLxmr2lAkA4dUtiYbWf7ZNMWNTO3tSeQ'
    'u9XpMCdpiPJcEPe1NHzwdYkZORSJbPFnZ4w964gbWoxATnqUjBu3R+bIWKrU5L9c'
    'oWBp3yk=')
TEST_PRIVATE_EXPONENT = 0x747bf4b8cd70a6741ca4980cc3a5a9fc54df5e72f23ec1b48cd1bda182a8098b4468f433a25d04f57b402b01f605aa5b97b83e25cdc89f9004133daf621d3e06f7a9802fc91059095ac54be2117c3a443644e7ce74ca809ffccc13e0aa07b584aac9b801344b9c6c84b9be50a6d23798aee9bafffdcc14a210907cb7626e3863


def text_arg(args, i, default=''):
    if len(args) <= i:
        return default
    return '' if args[i] == '-' else args[i]


# ---- name/value pairs ---------------------------------------------------------

def get_checked(pkt):
    n = pkt.get_bits(32)
    if n < 1 or n > 4096:
        return None
    raw = pkt.get_bytes(n)
    if len(raw) != n or raw[-1:] != b'\0':
        return None
    return raw[:-1]


# Field names of the records; names are matched without case, as a
# receiver does.
FIELDS = ('LoginField', 'SaltType', 'Salt', 'FixedSalt', 'hashedVeldanePassword', 'hashedKDPassword',
          'accountName', 'LoginType', 'machineID', 'hashedKDPasswordFixedSalt', 'KeyVersion',
          'encryptedPassword', 'localeID')
CANONICAL = {f.lower(): f for f in FIELDS}


def get_pairs(pkt):
    """The fields of a checked name/value record: {name: int or str}, or
    None when it is malformed. Known names are given in their own case."""
    out = {}
    while True:
        name = get_checked(pkt)
        if name is None:
            return None
        if name == b'':
            return out
        kind = pkt.get_packed()
        value = get_checked(pkt) if kind == 1 else None
        if kind == 0:
            n = pkt.get_bits(32)
            raw = pkt.get_bytes(n)
            if n != 4 or len(raw) != 4:
                return None
            value = int.from_bytes(raw, 'little', signed=True)
        elif value is None:
            return None
        else:
            value = value.decode('utf-8', 'replace')
        name = name.decode('latin-1')
        out[CANONICAL.get(name.lower(), name)] = value


def put_checked(pkt, data):
    data = data.encode('utf-8') if isinstance(data, str) else data
    pkt.put_bits(32, len(data) + 1)
    pkt.put_bytes(data + b'\0')


def put_pairs(pkt, fields):
    """fields: (name, int or str) in order; zero integers and empty texts
    are left out as a sender does."""
    for name, value in fields:
        if isinstance(value, int):
            if value == 0:
                continue
            put_checked(pkt, name)
            pkt.put_packed(0)
            pkt.put_bits(32, 4)
            pkt.put_bytes((value & 0xFFFFFFFF).to_bytes(4, 'little'))
        else:
            if not value:
                continue
            put_checked(pkt, name)
            pkt.put_packed(1)
            put_checked(pkt, value)
    put_checked(pkt, b'')


# ---- the password's protection --------------------------------------------------

def public_modulus(blob_text):
    blob = base64.b64decode(blob_text)
    parts, at = [], 0
    while at < len(blob):
        n = int.from_bytes(blob[at:at + 4], 'big')
        parts.append(blob[at + 4:at + 4 + n])
        at += 4 + n
    return int.from_bytes(parts[2], 'big')


def rsa_decrypt(text):
    """The PKCS #1 v1.5 plain text of base64 cipher text, or None."""
    n = public_modulus(TEST_PUBLIC_KEY)
    try:
        c = int.from_bytes(base64.b64decode(text, validate=True), 'big')
    except ValueError:
        return None
    size = (n.bit_length() + 7) // 8
    m = pow(c, TEST_PRIVATE_EXPONENT, n).to_bytes(size, 'big')
    if m[0] != 0 or m[1] != 2:
        return None
    end = m.find(b'\0', 2)
    if end < 10:
        return None
    return m[end + 1:]


def b64(data):
    return base64.b64encode(data).decode()


def hash_veldane(password):
    return b64(hashlib.sha256(password).digest())


def hash_kd(prefix, password):
    return hashlib.md5(prefix + password).hexdigest().upper()


def salt_hash(h, salt):
    if salt == 0:
        return h
    tail = bytes(b if b else i + 1 for i, b in enumerate((salt & 0xFFFFFFFF).to_bytes(4, 'little')))
    return b64(hashlib.sha256(h.encode() + tail).digest())


def keyed_round(h, key):
    digest = hashlib.sha256(key + b':' + h.encode()).digest()
    mask = base64.b64decode(h)[:32]
    return b64(bytes(a ^ b for a, b in zip(digest, mask)))


def salt_veldane(h, name, salt):
    t = keyed_round(h, name.lower())
    return keyed_round(t, str(salt & 0xFFFFFFFF).encode()) if salt else t


def verdict(fields, salt, fixed):
    """"ok", or the fields that do not match the decrypted password."""
    if fields.get('LoginType') == LOGIN_TYPE_KDAUTHX:
        return 'ok' if rsa_decrypt(fields.get('encryptedPassword', '')) is not None else 'undecryptable'
    password = rsa_decrypt(fields.get('encryptedPassword', ''))
    if password is None:
        return 'undecryptable'
    name = fields.get('accountName', '').encode('utf-8')
    want = {
        'hashedKDPassword': salt_hash(hash_kd(name.lower(), password), salt),
        'hashedKDPasswordFixedSalt': salt_hash(hash_kd(fixed, password), salt),
        'hashedVeldanePassword': salt_veldane(hash_veldane(password), name, salt),
        'LoginType': LOGIN_TYPE_VELDANE_AND_KD,
    }
    bad = [k for k, v in want.items() if fields.get(k) != v]
    return 'ok' if not bad else 'mismatch:' + ','.join(sorted(bad))


# ---- the server -----------------------------------------------------------------

class AccountServer:
    def __init__(self, port):
        self.control = peercontrol.Control('silent')
        self.sessions = {}
        self.salts = {}
        self.validates = {}
        self.lock = threading.Lock()
        self.speaker = ls.LinkSpeaker(port, answer=self.answer, script=self.on_connect,
                                      on_packet=self.on_packet)

    def answer(self, client):
        with self.control.lock:
            script = self.control.script
        if script == 'nohandshake':
            self.control.new_session().ended.set()
            return ls.SILENT
        return None

    def on_connect(self, link):
        session = self.control.new_session()
        with self.lock:
            self.sessions[link.id] = session

        def watch():
            while link.closed is None:
                time.sleep(0.01)
            session.ended.set()
        threading.Thread(target=watch, daemon=True).start()
        return []

    def record(self, session, cmd, fields, extra=()):
        lines = ['cmd=%d' % cmd] + ['%s=%s' % kv for kv in fields] + list(extra)
        session.record(('\n'.join(lines) + '\n').encode('utf-8'))

    def on_packet(self, link, pkt):
        with self.lock:
            session = self.sessions.get(link.id)
        if session is None:
            return
        script, args = session.script, session.args
        cmd = pkt.cmd
        if cmd in (TO_REQUEST_LOGINSALT, TO_NVPSTRUCT_LOGIN):
            pairs = get_pairs(pkt)
            fields = sorted(pairs.items()) if pairs is not None else [('malformed', 1)]
        elif cmd == TO_LOGINVALIDATE:
            fields = [('account', pkt.get_bits(32)), ('ticket', pkt.get_bits(32))]
        elif cmd == TO_GENERATE_ONETIMECODE:
            fields = [('account', pkt.get_bits(32)), ('text', pkt.get_string().decode('utf-8', 'replace')),
                      ('number', pkt.get_bits(32))]
        elif cmd == TO_SAVENEXTMACHINE:
            fields = [('account', pkt.get_bits(32)), ('text1', pkt.get_string().decode('utf-8', 'replace')),
                      ('text2', pkt.get_string().decode('utf-8', 'replace')), ('number', pkt.get_bits(32))]
        elif cmd == TO_ONETIMECODE:
            fields = [('account', pkt.get_bits(32)), ('text1', pkt.get_string().decode('utf-8', 'replace')),
                      ('text2', pkt.get_string().decode('utf-8', 'replace')), ('text3', pkt.get_string().decode('utf-8', 'replace')),
                      ('number', pkt.get_bits(32))]
        else:
            fields = [('raw', bytes(pkt.data[pkt.idx:]).hex())]
        got = dict(fields)
        extra = []
        if cmd == TO_NVPSTRUCT_LOGIN:
            # Neither the password nor its hashes go to the transcript: the
            # verdict says whether they match.
            salt, fixed = self.salts.get(link.id, (0, b''))
            extra.append('verdict=' + verdict(got, salt, fixed))
            fields = [kv for kv in fields if kv[0] in ('accountName', 'LoginType', 'KeyVersion', 'localeID')]
            fields.append(('machineIDSent', 1 if got.get('machineID') else 0))
            if script == 'hashes':
                fields += [(k, got.get(k, '')) for k in ('hashedKDPassword', 'hashedKDPasswordFixedSalt',
                                                          'hashedVeldanePassword', 'encryptedPassword')]
        self.record(session, cmd, fields, extra)
        if script in ('silent', 'nohandshake'):
            return
        if script == 'close':
            link.close('closed by account server')
            return
        if cmd == TO_REQUEST_LOGINSALT and script in ('login', 'hashes'):
            salt_type, salt = int(text_arg(args, 0, '1')), int(text_arg(args, 1, '0'))
            fixed = text_arg(args, 2)
            name = got.get('LoginField', '')
            self.salts[link.id] = (salt, (name if salt_type == 1 else fixed).encode('utf-8'))
            out = link.packet(FROM_LOGIN_SALT)
            put_pairs(out, [('SaltType', salt_type), ('Salt', salt), ('FixedSalt', fixed)])
            link.send(out)
        elif cmd == TO_NVPSTRUCT_LOGIN and script in ('login', 'hashes'):
            self.answer_login(link, got, text_arg(args, 3, 'ticket'), args[4:])
        elif cmd == TO_LOGINVALIDATE:
            self.answer_validate(link, script, args, got['account'], got['ticket'])
        elif cmd == TO_ONETIMECODE and script == 'otc':
            out = link.packet(FROM_ONETIMECODE_RESULT)
            out.put_bits(32, 1 if got['text1'] == 'good' else 0)
            out.put_bits(32, got['account'])
            link.send(out)

    def bump(self, link):
        """How many LOGINVALIDATEs the link has sent, this one included."""
        with self.lock:
            self.validates[link.id] = self.validates.get(link.id, 0) + 1
            return self.validates[link.id]

    def answer_login(self, link, got, answer, rest):
        if answer == 'twice':
            self.answer_login(link, got, 'ticket', rest)
            answer = 'ticket'
        if answer == 'ticket':
            out = link.packet(FROM_LOGIN_TICKET)
            out.put_string('ticket-for-' + got.get('accountName', ''))
            out.put_bits(32, 77)
        elif answer == 'refuse':
            out = link.packet(FROM_FAILED_CODE)
            out.put_bits(32, int(rest[0]) if rest else 3)
        elif answer == 'failed':
            out = link.packet(FROM_LOGIN_FAILED_NEW)
            out.put_string(text_arg(rest, 0))
        elif answer == 'ids':
            out = link.packet(FROM_LOGIN_VALIDATE_NEW)
            out.put_bits(32, 77)
            out.put_bits(32, 88)
        else:
            return
        link.send(out)

    def answer_validate(self, link, script, args, account, ticket):
        mode = text_arg(args, 0, 'ticket') if script == 'validate' else 'ticket'
        text = 'ticket-%d-%d' % (account, ticket)
        if mode in ('ticket', 'ticketnoid', 'wrongid'):
            out = link.packet(FROM_LOGIN_TICKET)
            out.put_string(text)
            if mode == 'ticket':
                out.put_bits(32, account)
            elif mode == 'wrongid':
                out.put_bits(32, account + 1000)
        elif mode == 'refuse11':
            out = link.packet(FROM_LOGIN_FAILED)
            out.put_string(text_arg(args, 1))
        elif mode in ('code35', 'code34'):
            out = link.packet(FROM_FAILED_CODE_OPT if mode == 'code35' else FROM_FAILED_CODE)
            out.put_bits(32, int(text_arg(args, 1, '0')))
        elif mode == 'newformat' and self.bump(link) == 1:
            out = link.packet(FROM_FAILED_CODE_OPT)
            out.put_bits(32, 9)
        elif mode == 'newformat':
            out = link.packet(FROM_LOGIN_FAILED)
            out.put_string(text_arg(args, 1))
            out.put_bits(32, account)
        else:
            return
        link.send(out)


def serve(port):
    server = peercontrol.bind_waiting(lambda: AccountServer(port))
    server.speaker.start()
    server.control.serve()
    print('control %d' % server.control.port, flush=True)
    sys.stdout = open(os.devnull, 'w')
    time.sleep(900)
    return 0


if __name__ == '__main__':
    sys.exit(peercontrol.main(__file__, PORT, serve))
