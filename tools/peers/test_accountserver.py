#!/usr/bin/env python3
"""The fake account server checked on this machine against a client made of
the link speaker, on a free port: name/value records read back as written,
the password's protection recomputed from a login built here (the RSA copy
with the server's test key), and the salt and ticket answers of its
scripts."""

import base64
import hashlib
import os
import secrets
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import accountserver as acc  # noqa: E402
import linkspeaker as ls  # noqa: E402
import peercontrol  # noqa: E402


def encrypt(password):
    """PKCS #1 v1.5 type 2 with the server's test key."""
    n = acc.public_modulus(acc.TEST_PUBLIC_KEY)
    size = (n.bit_length() + 7) // 8
    pad = bytes(secrets.randbelow(255) + 1 for _ in range(size - 3 - len(password)))
    m = int.from_bytes(b'\0\2' + pad + b'\0' + password, 'big')
    e = 35
    return base64.b64encode(pow(m, e, n).to_bytes(size, 'big')).decode()


def login_fields(name, password, salt, fixed):
    hv = acc.hash_veldane(password)
    return [('hashedVeldanePassword', acc.salt_veldane(hv, name.encode(), salt)),
            ('hashedKDPassword', acc.salt_hash(acc.hash_kd(name.lower().encode(), password), salt)),
            ('accountName', name), ('LoginType', 3),
            ('hashedKDPasswordFixedSalt', acc.salt_hash(acc.hash_kd(fixed, password), salt)),
            ('KeyVersion', 2), ('encryptedPassword', encrypt(password))]


class Pieces(unittest.TestCase):
    def test_pairs_round_trip_and_case(self):
        for verify in (False, True):
            p = ls.Packet(43, verify=verify)
            acc.put_pairs(p, [('SALTTYPE', 2), ('Salt', -7), ('FixedSalt', 'abc'), ('LoginField', ''), ('x', 0)])
            q = ls.Packet.received(bytes(p.data), verify=verify)
            self.assertEqual(acc.get_pairs(q), {'SaltType': 2, 'Salt': -7, 'FixedSalt': 'abc'})
        bad = ls.Packet(43)
        bad.put_bits(32, 5).put_bytes(b'abc')
        self.assertIsNone(acc.get_pairs(ls.Packet.received(bytes(bad.data))))

    def test_salt_tail_and_rounds(self):
        # 65536: bytes 0, 0, 1, 0 become 1, 2, 1, 4.
        want = base64.b64encode(hashlib.sha256(b'H\x01\x02\x01\x04').digest()).decode()
        self.assertEqual(acc.salt_hash('H', 65536), want)
        self.assertEqual(acc.salt_hash('H', 0), 'H')
        hv = acc.hash_veldane(b'pw')
        t = acc.keyed_round(hv, b'bob')
        digest = hashlib.sha256(b'bob:' + hv.encode()).digest()
        mask = base64.b64decode(hv)
        self.assertEqual(base64.b64decode(t), bytes(a ^ b for a, b in zip(digest, mask)))
        self.assertEqual(acc.salt_veldane(hv, b'BOB', 0), t)

    def test_verdict(self):
        for salt, fixed in ((0, b'FIX'), (65536, b'bob'), (-7 & 0xFFFFFFFF, b'x')):
            fields = dict(login_fields('Bob', b'secret', salt, fixed))
            self.assertEqual(acc.verdict(fields, salt, fixed), 'ok')
            fields['hashedKDPassword'] = 'X'
            self.assertEqual(acc.verdict(fields, salt, fixed), 'mismatch:hashedKDPassword')
        self.assertEqual(acc.rsa_decrypt(encrypt(b'pw')), b'pw')
        self.assertEqual(acc.verdict({'encryptedPassword': 'AAAA'}, 0, b''), 'undecryptable')


class Server(unittest.TestCase):
    def setUp(self):
        self.server = acc.AccountServer(0)
        self.server.speaker.start()
        self.server.control.serve()
        self.got = []
        self.cv = threading.Condition()

    def tearDown(self):
        self.server.speaker.stop()

    def on_packet(self, link, pkt):
        with self.cv:
            self.got.append(pkt)
            self.cv.notify_all()

    def wait(self, count):
        with self.cv:
            self.cv.wait_for(lambda: len(self.got) >= count, 10)
        return self.got[count - 1] if len(self.got) >= count else None

    def connect(self, script):
        self.assertEqual(peercontrol.ask(self.server.control.port, 'SCRIPT ' + script), b'OK\n')
        link = ls.connect_link(self.server.speaker.port, flags=(ls.PACKET_VERIFY,), on_packet=self.on_packet)
        threading.Thread(target=link.receive_loop, daemon=True).start()
        return link

    def test_salted_login_is_answered(self):
        link = self.connect('login 2 65536 FixSalt ticket')
        req = link.packet(acc.TO_REQUEST_LOGINSALT)
        acc.put_pairs(req, [('LoginField', 'Bob')])
        link.send(req)
        salt = self.wait(1)
        self.assertEqual(salt.cmd, acc.FROM_LOGIN_SALT)
        self.assertEqual(acc.get_pairs(salt), {'SaltType': 2, 'Salt': 65536, 'FixedSalt': 'FixSalt'})
        login = link.packet(acc.TO_NVPSTRUCT_LOGIN)
        acc.put_pairs(login, login_fields('Bob', b'secret', 65536, b'FixSalt'))
        link.send(login)
        ticket = self.wait(2)
        self.assertEqual(ticket.cmd, acc.FROM_LOGIN_TICKET)
        self.assertEqual(ticket.get_string(), b'ticket-for-Bob')
        self.assertEqual(ticket.get_bits(32), 77)
        link.close()
        log = peercontrol.ask(self.server.control.port, 'LOG').decode()
        self.assertIn('cmd=20\nLoginField=Bob\n', log)
        self.assertIn('accountName=Bob\nmachineIDSent=0\nverdict=ok\n', log)
        self.assertNotIn('secret', log)

    def test_validate_answers(self):
        for script, cmd, tail in (('validate ticket', 10, 5), ('validate ticketnoid', 10, None),
                                  ('validate code35 9', 35, 9)):
            self.got = []
            link = self.connect(script)
            out = link.packet(acc.TO_LOGINVALIDATE)
            out.put_bits(32, 5).put_bits(32, 6)
            link.send(out)
            got = self.wait(1)
            self.assertEqual(got.cmd, cmd, script)
            if cmd == 10:
                self.assertEqual(got.get_string(), b'ticket-5-6')
            if tail is None:
                self.assertTrue(got.at_end(), script)
            else:
                self.assertEqual(got.get_bits(32), tail, script)
            link.close()
            time.sleep(0.05)


if __name__ == '__main__':
    unittest.main()
