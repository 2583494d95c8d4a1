#!/usr/bin/env python3
"""Tests of the local reporter-tracker peer: its struct text reader against
texts written here by hand in each quoting form, and the protocol over
sockets on this machine with a client made of the link speaker (answers in
each form, a reassembled gzip upload, its running totals, receipts and the
default server's store). Runs on the host (python3 test_reportertracker.py)."""

import gzip
import os
import shutil
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import linkspeaker as ls  # noqa: E402
import peercontrol  # noqa: E402
import reportertracker as rt  # noqa: E402

WAIT = 30.0


class StructText(unittest.TestCase):
    def test_quoting_forms_and_nesting(self):
        text = (b'{\r\n\tType 3\r\n\tPlatformName PC\r\n\tExecutableName "C:\\Game Dir\\x.exe"\r\n'
                b'\tErrorString <&line one\\nline \\& two \\> \\\\ end&>\r\n'
                b'\tTriviaList\r\n\t{\r\n\t\tKey a\r\n\t}\r\n\tuwqpid 17\r\n\tproductionMode 1\r\n}\r\n')
        f = rt.error_data(rt.read_struct_text(text))
        self.assertEqual(f['Type'], 3)
        self.assertEqual(f['PlatformName'], 'PC')
        self.assertEqual(f['ExecutableName'], 'C:\\Game Dir\\x.exe')
        self.assertEqual(f['ErrorString'], 'line one\nline & two > \\ end')
        self.assertEqual(f['TriviaList'], {'Key': 'a'})
        self.assertEqual((f['uWQPId'], f['ProductionMode']), (17, 1))   # names in any case

    def test_enum_names_and_bare_levels(self):
        self.assertEqual(rt.error_data(rt.read_struct_text('Type CRASH\nClientCount 0x10\n')),
                         {'Type': 3, 'ClientCount': 16})
        self.assertEqual(rt.error_data(rt.read_struct_text('Type GAMEBUG'))['Type'], 5)

    def test_trivia_facts_with_their_values_before_the_braces(self):
        # The struct text form of a trivia list: each fact's value precedes
        # its braces; a fact without a value has none there.
        text = (b'{\r\n\tType ERROR\r\n\tTrivia <&map zone_3\\n&>\r\n\r\n\tTriviaList\r\n\t{\r\n'
                b'\r\n\t\ttriviaDatas <&two words "quoted"\\nand a line&>\r\n\t\t{\r\n\t\t\tKey details\r\n\t\t}\r\n'
                b'\r\n\t\ttriviaDatas\r\n\t\t{\r\n\t\t\tKey empty\r\n\t\t}\r\n'
                b'\r\n\t\ttriviaDatas zone_3\r\n\t\t{\r\n\t\t\tKey map\r\n\t\t}\r\n\t}\r\n\tProductionMode 1\r\n}\r\n')
        f = rt.error_data(rt.read_struct_text(text))
        self.assertEqual(f['TriviaFacts'], [('details', 'two words "quoted"\nand a line'), ('empty', ''),
                                            ('map', 'zone_3')])
        self.assertEqual((f['Type'], f['Trivia'], f['ProductionMode']), (1, 'map zone_3\n', 1))
        # one fact alone, and the older key name
        one = rt.error_data(rt.read_struct_text(b'TriviaList\n{\n triviaDatas v\n {\n pKey k\n }\n}\n'))
        self.assertEqual(one['TriviaFacts'], [('k', 'v')])

    def test_malformed_texts_are_refused(self):
        for bad in (b'{ Type 3', b'Type', b'Name "open', b'Name <&open', b'}'):
            with self.subTest(bad=bad):
                with self.assertRaises(rt.StructTextError):
                    rt.read_struct_text(bad)


class Client:
    """A client of the tracker made of the speaker's client link."""

    def __init__(self, port):
        self.got = []
        self.cond = threading.Condition()
        self.link = ls.connect_link(port, flags=(ls.PACKET_VERIFY, ls.CRC), on_packet=self._on)
        threading.Thread(target=self.link.receive_loop, daemon=True).start()

    def _on(self, link, p):
        with self.cond:
            self.got.append(p)
            self.cond.notify_all()

    def wait(self, n):
        with self.cond:
            self.cond.wait_for(lambda: len(self.got) >= n, WAIT)
        return self.got

    def send(self, cmd, *fields):
        p = self.link.packet(cmd)
        for kind, value in fields:
            getattr(p, 'put_' + kind)(*((32, value) if kind == 'bits' else (value,)))
        self.link.send(p)

    def close(self):
        self.link.close()


class Protocol(unittest.TestCase):
    def test_report_answers_in_each_form(self):
        cases = [
            (rt.Answer(flags=0x84, dump_id=2, unique_id=9, dump_index=4, code=1, text='t'),
             [(10, [0x84, 2, 9, 4]), (12, [1, b't'])]),
            (rt.Answer(flags=0x80, dump_id=2, dump_index=4, code=None), [(10, [0x80, 2, 4])]),
            (rt.Answer(flags=None, code=3, text='x', statuses=[(0, 1), (0, 3)]),
             [(14, [1]), (14, [3]), (12, [3, b'x'])]),
        ]
        for answer, want in cases:
            with self.subTest(want=want):
                with rt.ReporterTracker(0, answer) as tr:
                    c = Client(tr.port)
                    c.send(10, ('string', 'Type 2\nDataFile "a b.txt"\n'), ('bits', 1))
                    got = c.wait(len(want))
                    c.close()
                    for p, (cmd, fields) in zip(got, want):
                        self.assertEqual(p.cmd, cmd)
                        for v in fields:
                            self.assertEqual(p.get_string() if isinstance(v, bytes) else p.get_bits(32), v)
                    r = tr.reports[0]
                    self.assertEqual((r.serial, r.fields['Type'], r.fields['DataFile']), (1, 2, 'a b.txt'))

    def test_gzip_upload_reassembled_with_its_totals_and_the_store(self):
        tmp = tempfile.mkdtemp()
        try:
            data = os.urandom(50000) + b'z' * 50000
            packed = gzip.compress(data, 1)
            with rt.ReporterTracker(0, store=tmp, first_ticket=77) as tr:
                c = Client(tr.port)
                c.send(10, ('string', 'Type 3\n'), ('bits', 1))
                c.wait(1)
                c.close()
                c = Client(tr.port)
                c.send(11, ('bits', 0x2D), ('bits', 77), ('string', 'words'))
                sent = 0
                for i in range(0, len(packed), 16384):
                    piece = packed[i:i + 16384]
                    sent += len(piece)
                    c.send(12, ('bits', len(piece)), ('bits', sent), ('bytes', piece))
                c.send(13, ('bits', sent), ('bits', 77), ('bits', len(data)))
                got = c.wait(1)
                c.close()
                self.assertEqual(got[0].cmd, 15)
                up = tr.uploads[0]
                self.assertEqual((up.errors, up.data), ([], data))
                self.assertEqual(up.start, {'flags': 0x2D, 'extra': None, 'dump_id': 77, 'description': 'words'})
            with open(os.path.join(tmp, '77', 'mini.mdmp'), 'rb') as f:
                self.assertEqual(f.read(), data)
            with open(os.path.join(tmp, '77', 'description.txt')) as f:
                self.assertEqual(f.read(), 'words')
        finally:
            shutil.rmtree(tmp)

    def test_wrong_totals_are_recorded(self):
        with rt.ReporterTracker(0) as tr:
            c = Client(tr.port)
            c.send(19, ('bits', 5), ('bits', 1))
            c.send(20, ('bits', 3), ('bits', 4), ('bytes', b'abc'))
            c.send(21, ('bits', 5), ('bits', 1))
            c.wait(1)
            c.close()
            self.assertEqual(tr.uploads[0].errors, ['running total 4, bytes so far 3',
                                                    'memory report length 5, got 3'])


class Control(unittest.TestCase):
    """The served tracker's control lines: the answer a test picks, and the
    log of what arrived, reset between runs."""

    def test_answers_picked_and_the_log(self):
        tr = rt.ReporterTracker(0, first_ticket=500)
        ctl = rt.TrackerControl(tr)
        tr.start()
        ctl.serve()
        try:
            self.assertEqual(peercontrol.ask(ctl.port, 'PORT'), b'%d\n' % tr.port)
            cases = [
                ('RESET', [(10, [0x4, 500, 500]), (12, [0, b''])]),
                ('ANSWER 0x21 ticket none -', [(10, [0x21, 501])]),
                ('ANSWER 0x5 42 0 %s' % 'stack words'.encode().hex(), [(10, [0x5, 502, 42]), (12, [0, b'stack words'])]),
            ]
            for line, want in cases:
                with self.subTest(line=line):
                    self.assertEqual(peercontrol.ask(ctl.port, line), b'OK\n')
                    c = Client(tr.port)
                    c.send(10, ('string', 'Type 2\nErrorString "an error"\n'), ('bits', 1))
                    got = c.wait(len(want))
                    c.close()
                    self.assertEqual([p.cmd for p in got], [w[0] for w in want])
                    for p, (cmd, fields) in zip(got, want):
                        for v in fields:
                            self.assertEqual(p.get_string() if isinstance(v, bytes) else p.get_bits(32), v)
            # A memory report and a description after the last report.
            c = Client(tr.port)
            c.send(19, ('bits', 3), ('bits', 42))
            c.send(20, ('bits', 3), ('bits', 3), ('bytes', b'ab\0'))
            c.send(21, ('bits', 3), ('bits', 42))
            c.wait(1)
            c.close()
            c = Client(tr.port)
            c.send(17, ('bits', 0x21), ('bits', 7), ('string', 'what I did'))
            c.wait(1)
            c.close()
            log = peercontrol.ask(ctl.port, 'LOG').decode().splitlines()
            self.assertEqual(len([ln for ln in log if ln.startswith('report 2 ')]), 3)
            self.assertIn('report 2 502 %s - %s' % (b'an error'.hex(),
                                                    b'Type 2\nErrorString "an error"\n'.hex()), log)
            self.assertIn('memory 42 3 %s' % b'ab\0'.hex(), log)
            self.assertIn('description 17 %s' % b'what I did'.hex(), log)
            self.assertEqual(peercontrol.ask(ctl.port, 'RESET'), b'OK\n')
            self.assertEqual(peercontrol.ask(ctl.port, 'LOG'), b'')
            self.assertTrue(peercontrol.ask(ctl.port, 'NONSENSE').startswith(b'ERROR'))
            self.assertTrue(peercontrol.ask(ctl.port, 'ANSWER zz').startswith(b'ERROR'))
        finally:
            tr.stop()


if __name__ == '__main__':
    unittest.main()
