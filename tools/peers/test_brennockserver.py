#!/usr/bin/env python3
"""The Brennock server peer against a client made of the speaker: raw and
wrapped packets as it records them (with and without the verify type
bytes), its receipts, resend requests and answers as the client reads
them, and control lines it refuses."""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import linkspeaker as ls  # noqa: E402
import brennockserver as bs  # noqa: E402
import machinemonitor as mm  # noqa: E402


def wait(predicate, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class PeerTest(unittest.TestCase):
    def setUp(self):
        self.server = bs.Server(0).start()

    def tearDown(self):
        self.server.speaker.stop()
        self.server.agent.stop()

    def client(self, flags=()):
        got = []
        link = ls.connect_link(self.server.port, flags=flags, on_packet=lambda l, p: got.append(p))
        threading.Thread(target=link.receive_loop, daemon=True).start()
        self.assertTrue(wait(lambda: self.server.newest() is not None))
        return link, got

    def ask(self, line):
        return self.server.answer(line.split())

    def test_raw_and_wrapped_packets_and_the_answers(self):
        for flags in ((), (ls.PACKET_VERIFY,)):
            with self.subTest(flags=flags):
                self.ask('CLEAR')
                link, got = self.client(flags)
                raw = link.packet(2)
                raw.put_raw(b'\x01\x02')
                link.send(raw)
                wrapped = link.packet(bs.WRAPPED)
                wrapped.put_bits(32, 77).put_bits64(64, 5).put_bits64(64, 3).put_bits(32, 9).put_raw(b'\xaa')
                self.ask('AUTORECEIPT on')
                link.send(wrapped)
                self.assertTrue(wait(lambda: len(self.ask('PACKETS').splitlines()) == 2))
                lines = self.ask('PACKETS').splitlines()
                self.assertTrue(lines[0].endswith(' R 2 0102'), lines[0])
                self.assertTrue(lines[1].endswith(' W 77 5 3 9 aa'), lines[1])
                self.assertTrue(wait(lambda: any(p.cmd == bs.RECEIPT for p in got)))
                receipt = [p for p in got if p.cmd == bs.RECEIPT][0]
                self.assertEqual(receipt.get_bits64(64), 5)
                self.ask('AUTORECEIPT off')

                self.assertEqual(self.ask('RESEND 9 4'), 'OK')
                self.assertEqual(self.ask('CRC 3 4294967295'), 'OK')
                self.assertEqual(self.ask('DIR 4 1 ' + b'a\nb'.hex()), 'OK')
                self.assertEqual(self.ask('DIR 5 0'), 'OK')
                self.assertEqual(self.ask('PATCH 789c 10'), 'OK')
                self.assertTrue(wait(lambda: len(got) >= 6))
                by = {}
                for p in got:
                    by.setdefault(p.cmd, []).append(p)
                r = by[bs.RESEND][0]
                self.assertEqual([r.get_bits64(64) for _ in range(3)], [9, 4, 0])
                c = by[bs.FILE_CRC][0]
                self.assertEqual((c.get_bits(32), c.get_bits(32)), (3, 0xFFFFFFFF))
                d1, d2 = by[bs.DIRECTORY]
                self.assertEqual((d1.get_bits(32), d1.get_bits(1), d1.get_string()), (4, 1, b'a\nb'))
                self.assertEqual((d2.get_bits(32), d2.get_bits(1)), (5, 0))
                s = by[bs.SELF_PATCH][0]
                self.assertEqual((s.get_bits(32), s.get_bits(32), s.get_bytes(2)), (2, 10, b'\x78\x9c'))
                self.assertEqual(self.ask('DROP'), 'OK')
                self.assertTrue(wait(lambda: self.server.newest() is None))

    def test_the_agent_sends_described_figures(self):
        self.assertEqual(self.ask('PERF 5'), 'NOLINK')
        got = []
        link = ls.connect_link(self.server.agent.port, on_packet=lambda l, p: got.append(p))
        threading.Thread(target=link.receive_loop, daemon=True).start()
        self.assertTrue(wait(lambda: self.server.newest_agent_link() is not None))
        self.assertEqual(self.ask('PERF 42 7:game.exe 9:tool.exe'), 'OK')
        self.assertTrue(wait(lambda: got))
        p = got[0]
        self.assertEqual(p.cmd, 1)
        self.assertEqual(p.get_bits(32), bs.PERF_CRC)
        desc = mm.StructReader(p, mm.DESC).struct(mm.DESC['descriptor'])
        tables, root = mm.tables_from_description(desc)
        value = mm.StructReader(p, tables).struct(tables[root])
        self.assertEqual(value['TimeSent'], 42)
        self.assertEqual([(r['PID'], r['Name']) for r in value['PerProcStats']], [(7, 'game.exe'), (9, 'tool.exe')])

    def test_control_errors(self):
        self.assertEqual(self.ask('RECEIPT 1'), 'NOLINK')
        self.assertEqual(self.ask(''), 'ERROR')
        self.client()
        self.assertEqual(self.ask('NOSUCH'), 'ERROR')
        self.assertEqual(self.ask('CRC 1'), 'ERROR')


if __name__ == '__main__':
    unittest.main()
