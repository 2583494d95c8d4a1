#!/usr/bin/env python3
"""The fake SMTP relay and the fake ticket tracker, checked on this machine
against plain clients of their own (a socket for SMTP, the link speaker's
client side for the tracker), on free ports: their scripts answer as
documented and their transcripts hold exactly what the client sent."""

import os
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import linkspeaker as ls  # noqa: E402
import peercontrol  # noqa: E402
import smtppeer  # noqa: E402
import tickettracker  # noqa: E402


class SmtpClient:
    def __init__(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port), 5)
        self.buf = b''

    def reply(self):
        """The lines of one reply, up to its final "NNN " line."""
        lines = []
        while True:
            while b'\n' not in self.buf:
                chunk = self.sock.recv(4096)
                if not chunk:
                    lines.append(None)
                    return lines
                self.buf += chunk
            line, self.buf = self.buf.split(b'\n', 1)
            lines.append(line)
            if len(line) < 4 or line[3:4] != b'-':
                return lines

    def say(self, text):
        self.sock.sendall(text)
        return self.reply()


class RelayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.relay = smtppeer.Relay(0).start()

    def script(self, name):
        self.assertEqual(peercontrol.ask(self.relay.control.port, 'SCRIPT ' + name), b'OK\n')

    def dialogue(self, rcpts=1):
        c = SmtpClient(self.relay.port)
        out = [c.reply(), c.say(b'HELO me\r\n'), c.say(b'MAIL FROM: <a@b>\r\n')]
        for i in range(rcpts):
            out.append(c.say(b'RCPT TO: <r%d@b>\r\n' % i))
        out.append(c.say(b'DATA\r\n'))
        out.append(c.say(b'Subject: x\r\n\r\n..dot\r\n.\r\n'))
        out.append(c.say(b'QUIT\r\n'))
        c.sock.close()
        return out

    def test_ok_and_transcript(self):
        self.script('ok')
        out = self.dialogue(2)
        self.assertEqual([r[-1][:3] for r in out], [b'220', b'250', b'250', b'250', b'250', b'354', b'250', b'221'])
        log = peercontrol.ask(self.relay.control.port, 'LOG')
        self.assertEqual(log, b'HELO me\r\nMAIL FROM: <a@b>\r\nRCPT TO: <r0@b>\r\nRCPT TO: <r1@b>\r\nDATA\r\n'
                              b'Subject: x\r\n\r\n..dot\r\n.\r\nQUIT\r\n')

    def test_reply_shapes(self):
        self.script('multiline')
        out = self.dialogue()
        self.assertEqual(out[0], [b'220-fake relay\r', b'220-second line\r', b'220 fake relay ready\r'])
        self.assertEqual(len(out[1]), 3)
        self.script('lfonly')
        out = self.dialogue()
        self.assertTrue(all(not r[-1].endswith(b'\r') for r in out))

    def test_rejects_and_failures(self):
        self.script('rejectrcpt 2')
        out = self.dialogue(3)
        self.assertEqual([r[-1][:3] for r in out[3:6]], [b'250', b'550', b'250'])
        for stage, index in (('greet', 0), ('helo', 1), ('mail', 2), ('data', 4), ('text', 5)):
            self.script('fail ' + stage)
            out = self.dialogue()
            self.assertEqual(out[index][-1], b'554 refused at ' + stage.encode() + b'\r', stage)

    def test_close_after(self):
        self.script('closeafter mail')
        c = SmtpClient(self.relay.port)
        c.reply()
        c.say(b'HELO me\r\n')
        self.assertEqual(c.say(b'MAIL FROM: <a@b>\r\n')[-1][:3], b'250')
        self.assertEqual(c.reply(), [None])
        c.sock.close()


class TrackerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tracker = tickettracker.Tracker(0)
        cls.tracker.speaker.start()
        cls.tracker.control.serve()

    def exchange(self, script, packets):
        self.assertEqual(peercontrol.ask(self.tracker.control.port, 'SCRIPT ' + script), b'OK\n')
        got = []
        link = ls.connect_link(self.tracker.speaker.port, flags=(ls.PACKET_VERIFY, ls.FORCE_FLUSH),
                               on_packet=lambda l, p: got.append(p))
        threading.Thread(target=link.receive_loop, daemon=True).start()
        for cmd, text, raw in packets:
            p = link.packet(cmd)
            p.put_string(text)
            if raw:
                p.put_raw(raw)
            link.send(p)
        deadline = time.time() + 2
        while len(got) < len(packets) and time.time() < deadline:
            time.sleep(0.01)
        link.close()
        return got, peercontrol.ask(self.tracker.control.port, 'LOG')

    def test_answers(self):
        got, log = self.exchange('answer 3 hello', [(16, '{\n uID 5\n}\n', b'\x01\x02'), (17, 'uID 9', b'')])
        self.assertEqual((got[0].cmd, got[0].get_bits(32), got[0].get_string()), (15, 3, b'hello'))
        self.assertEqual((got[1].cmd, got[1].get_bits(32), got[1].get_string()), (16, 9, b'17:hello'))
        self.assertEqual(log, b'cmd=16\n{\n uID 5\n}\n\nraw=0102\ncmd=17\nuID 9\nraw=\n')

    def test_empty_text_wrong_id_and_cut(self):
        got, _ = self.exchange('answer 0 -', [(19, 'x', b'')])
        self.assertEqual(got[0].get_bits(32), 0)
        self.assertEqual(got[0].get_string(), b'')
        got, _ = self.exchange('wrongid x', [(18, 'uID 4', b'')])
        self.assertEqual(got[0].get_bits(32), 1004)
        got, _ = self.exchange('cut', [(20, 'x', b'')])
        self.assertEqual(got[0].get_bits(32), 0)
        self.assertEqual(len(got[0].data) - got[0].idx, 0)

    def test_silent(self):
        got, log = self.exchange('silent', [(16, 'x', b'')])
        self.assertEqual(got, [])
        self.assertEqual(log, b'cmd=16\nx\nraw=\n')


if __name__ == '__main__':
    unittest.main()
