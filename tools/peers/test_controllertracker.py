#!/usr/bin/env python3
"""The status-reporting controller tracker against a client made of the
speaker: it reads command results and record strings as the wire forms give
them (with and without the verify type bytes), and its control lines send
the commands, shutdown requests and bad input they name."""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import controllertracker as ct  # noqa: E402
import linkspeaker as ls  # noqa: E402


def wait(predicate, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class RecordStringsTest(unittest.TestCase):
    def test_runs_before_each_nul(self):
        cases = [
            (b'', []),
            (b'abc\0', ['abc']),
            (b'\x05\x00MyName\0\x04x\0', ['MyName', 'x']),
            (b'\x01\x02\xffname\0tail', ['name']),      # no NUL after tail
            (b'a\x7fb\0', ['b']),                       # a control byte ends a run
        ]
        for data, want in cases:
            self.assertEqual(ct.record_strings(data), want, data)

    def test_escape(self):
        self.assertEqual(ct.escape('a|b\\c\nd'), 'a\\pb\\\\c\\nd')


class TrackerTest(unittest.TestCase):
    def setUp(self):
        self.tracker = ct.Tracker().start()

    def tearDown(self):
        self.tracker.speaker.stop()

    def client(self, flags=()):
        got = []
        link = ls.connect_link(self.tracker.port, flags=flags,
                               on_packet=lambda l, p: got.append(p))
        threading.Thread(target=link.receive_loop, daemon=True).start()
        self.assertTrue(wait(lambda: self.tracker.newest() is not None))
        return link, got

    def test_results_records_and_commands(self):
        for flags in ((), (ls.PACKET_VERIFY,)):
            link, got = self.client(flags)
            verify = ls.PACKET_VERIFY in flags
            ok = ls.Packet(ct.RESULT, verify=verify).put_bits(32, 7).put_bits(1, 1).put_string('done|ok')
            failed = ls.Packet(ct.RESULT, verify=verify).put_bits(32, 8).put_bits(1, 0)
            status = ls.Packet(ct.STATUS, verify=verify).put_bits(32, 1234).put_string('MyName').put_string('me')
            for p in (ok, failed, status):
                link.send(p)
            self.assertTrue(wait(lambda: self.tracker.answer(['COUNT', '10'], '') == '1'))
            lines = self.tracker.answer(['PACKETS', '14'], '').split('\n')
            self.assertEqual([l.split(' ', 1)[1] for l in lines], ['7 1 done\\pok', '8 0 '])
            self.assertTrue(self.tracker.answer(['PACKETS', '10'], '').endswith('MyName|me'))

            line = 'COMMAND 4000000000 9 extra1 do this now'
            self.assertEqual(self.tracker.answer(line.split(), line), 'OK')
            self.assertEqual(self.tracker.answer(['SHUTDOWN'], 'SHUTDOWN'), 'OK')
            self.assertTrue(wait(lambda: len(got) == 2))
            cmd = got[0]
            self.assertEqual(cmd.cmd, ct.COMMAND)
            self.assertEqual((cmd.get_bits(32), cmd.get_bits(32)), (4000000000, 9))
            self.assertEqual((cmd.get_string(), cmd.get_string()), (b'extra1', b'do this now'))
            self.assertEqual(got[1].cmd, ct.SHUTDOWN_SAFELY)
            self.tracker.answer(['DROP'], 'DROP')
            self.assertTrue(wait(lambda: link.closed is not None))
            link.close()
            self.assertTrue(wait(lambda: self.tracker.newest() is None))
            self.tracker.answer(['CLEAR'], 'CLEAR')

    def test_refuse_and_bad_input(self):
        self.assertEqual(self.tracker.answer(['SHUTDOWN'], 'SHUTDOWN'), 'NOLINK')
        self.tracker.answer(['REFUSE', 'on'], '')
        refused = ls.connect_link(self.tracker.port)
        self.assertIsNotNone(refused.error, 'a refused link gets the error answer')
        refused.close()
        self.tracker.answer(['REFUSE', 'off'], '')
        link, got = self.client()
        for kind in ('unknown', 'alertjunk', 'short12', 'bigstring'):
            self.assertEqual(self.tracker.answer(['GARBAGE', kind], ''), 'OK')
        self.assertTrue(wait(lambda: len(got) == 4))
        self.assertEqual([p.cmd for p in got], [99, 10, 12, 12])
        big = got[3]
        big.get_bits(32), big.get_bits(32), big.get_string()
        self.assertEqual(len(big.get_string()), 200000)
        self.assertEqual(self.tracker.answer(['GARBAGE', 'midpacket'], ''), 'OK')
        self.assertTrue(wait(lambda: link.closed is not None))
        self.assertEqual(len(got), 4, 'half a frame is no packet')
        link.close()


if __name__ == '__main__':
    unittest.main()
