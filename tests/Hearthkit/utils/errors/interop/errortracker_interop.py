#!/usr/bin/env python3
"""The Razir Oderure client (errortrackerinterop) against the local
reporter-tracker peer (tools/peers/reportertracker.py), each written apart
from the other, over sockets on this machine: command 10's fields read back
by the peer's own struct text reader, the serial from 1, every answer form,
the status restarts, the repeat suppression, dumps, files and memory reports
reassembled and gunzipped by the peer, the descriptions, cancels, receipts,
recursion, bad input from the peer, and the peer's default server mode.
Usage: errortracker_interop.py WINE_RUN PROGRAM"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..', '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'peers'))
import linkspeaker as ls  # noqa: E402
import reportertracker as rt  # noqa: E402

WINE = PROGRAM = None
WAIT = 60.0

# The fixture record of errortrackerinterop.cpp.
RECORD = {
    'Type': 3, 'PlatformName': 'PC', 'ExecutableName': 'C:\\Game Dir\\GameClient.exe',
    'ProductName': 'Veldane', 'VersionString': '1.2.3 (build 45)',
    'ErrorString': 'Crash at "main"\nsecond line & more > less \\ end', 'UserWhoGotIt': 'tester',
    'SourceFile': 'src/main.cpp', 'SourceFileLine': 321, 'Author': 'designer', 'ClientCount': 7,
    'Trivia': 'key1 value1\r\nkey2 value2', 'ProductionMode': 1, 'StackData': 'main() Line: 321',
    'SVNBranch': 'trunk', 'uWQPId': 4242,
}


def dos(path):
    """The program's name of a file of this machine (drive Z: is the root)."""
    return 'Z:' + path.replace('/', '\\')


def run(port, *steps, timeout=120):
    p = subprocess.run([WINE, PROGRAM, 'port:%d' % port] + list(steps), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=timeout)
    out = p.stdout.decode('utf-8', 'replace')
    return p.returncode, out


def lines(out, kind):
    return [ln.split()[1:] for ln in out.splitlines() if ln.startswith(kind + ' ')]


def reports(out):
    """(sent, uid, flags, index, code, textlen, ms) per report step."""
    return [tuple(int(v) for v in r) for r in lines(out, 'report')]


class TrackerCase(unittest.TestCase):
    answer = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='rtpeer')
        self.tracker = rt.ReporterTracker(0, self.answer_for).start()
        self.port = self.tracker.port
        self.current = rt.Answer()

    def tearDown(self):
        self.tracker.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def answer_for(self, report):
        a = self.current
        return a(report) if callable(a) else a

    def file(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, 'wb') as f:
            f.write(data)
        return dos(path)

    def client(self, *steps, code=0):
        rc, out = run(self.port, *steps)
        self.assertEqual(rc, code, out)
        self.assertNotIn('Assertion', out)
        self.assertIn('end', out.splitlines()[-1] if out.splitlines() else '', out)
        return out


class Reports(TrackerCase):
    def test_fields_serial_and_the_answer_forms(self):
        # (answer 10 flags or None, answer 12 code or None, expected uid, index)
        cases = [
            (0x84, 1, 777, 3),         # unique id, then the dump index
            (0x4, None, 777, -1),      # unique id only
            (0x80, None, 0, 3),        # the dump index follows the dump id
            (0x0, None, 0, -1),        # neither
            (None, 2, 0, -1),          # answer 12 alone completes the wait
        ]
        for flags, code, uid, index in cases:
            with self.subTest(flags=flags, code=code):
                self.current = rt.Answer(flags=flags, dump_id=5, unique_id=777, dump_index=3,
                                         code=code, text='hello there', together=True)
                n0 = len(self.tracker.reports)
                out = self.client('waits:3000:3000', 'report:-', 'report:-')
                got = reports(out)
                self.assertEqual(len(got), 2, out)
                for sent, guid, gflags, gindex, gcode, textlen, ms in got:
                    self.assertEqual((sent, guid, gindex), (1, uid, index), out)
                    self.assertEqual(gflags, flags or 0)
                    self.assertEqual((gcode, textlen), (code, 11) if code is not None else (0, 0))
                # A fresh program numbers its reports from 1.
                self.assertEqual([r.serial for r in self.tracker.reports[n0:]], [1, 2])
        r = self.tracker.reports[0]
        self.assertIsNone(r.parse_error, r.text)
        for name, value in RECORD.items():
            self.assertEqual(r.fields.get(name), value, (name, r.text))
        self.assertNotIn('DataFile', r.fields)

    def test_statuses_restart_the_wait_and_a_lower_one_does_not(self):
        # Answer wait 2 s; a status each second for 4 s, then the answer.
        self.current = rt.Answer(flags=0x4, unique_id=55, code=None,
                                 statuses=[(1.0, 1), (1.0, 2), (1.0, 3), (1.0, 3)], delay=1.0)
        out = self.client('waits:2000:3000', 'report:-')
        self.assertEqual(reports(out)[0][:2], (1, 55), out)
        # 3, then 1 and 2 a second apart: the wait ends 2 s after the 3,
        # before the answer.
        self.current = rt.Answer(flags=0x4, unique_id=56, code=None,
                                 statuses=[(0.5, 3), (1.0, 1), (1.0, 2)], delay=2.5)
        out = self.client('waits:2000:3000', 'report:-')
        self.assertEqual(reports(out)[0][:2], (1, 0), out)

    def test_the_fourth_report_about_one_data_file_is_suppressed(self):
        self.current = rt.Answer(flags=0x4, code=None)
        out = self.client('waits:3000:3000', 'report:a.txt', 'report:A.TXT', 'report:a.txt',
                          'report:a.txt', 'report:b.txt', 'report:a.txt', 'report:a.txt',
                          'report:a.txt', 'report:a.txt', 'report:-', 'report:a.txt')
        self.assertEqual([r[0] for r in reports(out)], [1] * 11, out)
        files = [r.fields.get('DataFile') for r in self.tracker.reports]
        self.assertEqual(files, ['a.txt', 'A.TXT', 'a.txt', 'b.txt', 'a.txt', 'a.txt', 'a.txt',
                                 None, 'a.txt'])


class ErrorfRoad(TrackerCase):
    def test_a_reported_errorf_is_a_full_error_record_with_the_trackers_response(self):
        self.current = rt.Answer(flags=0x4, unique_id=901, code=3, text='Known issue, ticket 55', together=True)
        out = self.client('waits:3000:3000', 'errorfreports:1', 'account:tester', 'trivia:map=zone 9',
                          'details:loading b.def', 'errorf:bad value in the table')
        self.assertEqual(lines(out, 'errorf'), [['1']], out)
        # Sent on this thread: the tracker's response ends the record's text.
        self.assertEqual([ln for ln in out.splitlines() if ln.startswith('text ')],
                         ['text bad value in the table', 'text ', 'text Details: loading b.def',
                          'text ETResponse: Known issue, ticket 55'], out)
        self.assertEqual(len(self.tracker.reports), 1)
        r = self.tracker.reports[0]
        self.assertIsNone(r.parse_error, r.text)
        f = r.fields
        self.assertEqual(r.serial, 1)
        self.assertEqual((f['Type'], f['PlatformName'], f['ErrorString']), (1, 'PC', 'bad value in the table'), r.text)
        self.assertIn(b'Type ERROR', r.text if isinstance(r.text, bytes) else r.text.encode())
        self.assertEqual((f['SourceFile'], f['SourceFileLine']), ('interop_errorf.c', 42))
        self.assertEqual(f['UserWhoGotIt'], 'A: tester')
        self.assertTrue(f['ExecutableName'].lower().endswith('errortrackerinterop.exe'), f['ExecutableName'])
        self.assertEqual(f.get('ShardInfoString'), 'none')
        self.assertTrue(f.get('AppGlobalType'), r.text)
        self.assertNotIn('DataFile', f)
        facts = dict(f['TriviaFacts'])
        self.assertEqual((facts.get('map'), facts.get('details')), ('zone 9', 'loading b.def'), r.text)

    def test_threaded_or_switched_off(self):
        # Queued to the error thread: sent, but the answer is not this record's.
        self.current = rt.Answer(flags=0x4, unique_id=902, code=3, text='later', together=True)
        out = self.client('threading:1', 'waits:3000:3000', 'errorfreports:1', 'account:-',
                          'errorf:queued error', 'sleep:3000')
        self.assertEqual(lines(out, 'errorf'), [['1']], out)
        self.assertNotIn('ETResponse', out)
        self.assertEqual([r.fields.get('ErrorString') for r in self.tracker.reports], ['queued error'])
        self.assertTrue(self.tracker.reports[0].fields['UserWhoGotIt'].startswith('W:'))
        # Switched off: nothing goes out.
        out = self.client('waits:3000:3000', 'errorfreports:0', 'errorf:kept at home')
        self.assertEqual(lines(out, 'errorf'), [['0']], out)
        self.assertEqual(len(self.tracker.reports), 1)


class Threaded(TrackerCase):
    def test_reports_go_through_the_error_thread(self):
        # The report returns at once; the error thread sends it and waits
        # for both answers on its link.
        self.current = rt.Answer(flags=0x4, unique_id=321, code=6, text='thread', delay=0.5)
        out = self.client('threading:1', 'waits:5000:3000', 'report:-', 'sleep:4000', 'answer')
        self.assertEqual(reports(out)[0][:2], (1, 0), out)
        self.assertEqual(lines(out, 'answer'), [['321', '4', '6']], out)
        self.assertEqual([r.serial for r in self.tracker.reports], [1])


class BadInput(TrackerCase):
    def test_bad_answers_give_the_documented_failure(self):
        big = 'x' * 20000
        cases = [
            # answer 10 cut after its flags: no unique id, nothing stored
            ('cut', [lambda link: ls.Send(ls.Packet(10, link.verify).put_bits(32, 0x84))],
             dict(flags=None, code=None), (1, 0, 0, -1, 0, 0)),
            # answer 12 with 20 KB: cut to the buffer
            ('long text', [], dict(flags=0x4, unique_id=9, code=4, text=big, together=True), (1, 9, 4, -1, 4, 10239)),
            # an unknown command first: ignored
            ('command 99', [lambda link: ls.Send(ls.Packet(99, link.verify).put_bits(32, 1))],
             dict(flags=0x4, unique_id=8, code=None), (1, 8, 4, -1, 0, 0)),
            # a close during the wait
            ('close', [], dict(close=True), (1, 0, 0, -1, 0, 0)),
        ]
        for name, before, kw, want in cases:
            with self.subTest(name):
                self.current = rt.Answer(before=before, **kw)
                out = self.client('waits:20000:3000', 'report:-')
                sent, uid, flags, index, code, textlen, ms = reports(out)[0]
                self.assertEqual((sent, uid, code, index, flags if flags else 0, textlen),
                                 (want[0], want[1], want[4], want[3], want[2], want[5]), out)
                if name == 'long text':
                    self.assertIn('responsetext ' + 'x' * 40, out)
                if name in ('cut', 'close'):
                    # The wait ends with the link, long before its 20 s.
                    self.assertLess(ms, 15000, out)


class Uploads(TrackerCase):
    def setUp(self):
        super().setUp()
        rnd = random.Random(108)
        self.mini = bytes(rnd.getrandbits(8) for _ in range(70000)) + b'mini' * 20000
        self.full = b''.join(bytes([i % 251]) * (i % 300) for i in range(3000)) + \
            bytes(rnd.getrandbits(8) for _ in range(50000))
        self.mini_path = self.file('d.mdmp', self.mini)
        self.full_path = self.file('d.dmp', self.full)
        self.big_path = self.file('big.mdmp', os.urandom(3 << 20))

    def dumps(self):
        return [u for u in self.tracker.uploads if u.kind == 'dump']

    def test_dump_start_flags_chunks_and_the_reassembled_files(self):
        # (answer flags, which, description, extra step, start flags, file, extra, description)
        cases = [
            (0x87, '1', '', None, 0x8D, 'mini', None, None),
            (0x87, '2', '', None, 0x8F, 'full', None, None),
            (0x87, '0', '', None, 0x8F, 'full', None, None),
            (0x85, '2', '', None, 0x8D, 'mini', None, None),   # only a mini dump asked for
            (0x15, '1', '', None, 0x1D, 'mini', '', None),     # extra string, none given
            (0x25, '1', 'my words', None, 0x2D, 'mini', None, 'my words'),
            (0x15, '1', 'extra text', 'dumpextra', 0x1D, 'mini', 'extra text', None),
        ]
        for flags, which, desc, step, start, kind, extra, description in cases:
            with self.subTest(flags=hex(flags), which=which, step=step):
                self.current = rt.Answer(flags=flags, dump_id=31, unique_id=4000, dump_index=2,
                                         code=None)
                n0 = len(self.dumps())
                out = self.client('waits:3000:10000', 'mini:' + self.mini_path,
                                  'full:' + self.full_path, 'report:-',
                                  '%s:%s:%s' % (step or 'dump', which, desc))
                self.assertIn('dump 0 Success', out)
                self.tracker.wait(lambda: len(self.dumps()) > n0 and self.dumps()[-1].end)
                up = self.dumps()[-1]
                self.assertEqual(up.start['flags'], start)
                self.assertEqual(up.start['dump_id'], 31)
                self.assertEqual(up.start['extra'], extra)
                self.assertEqual(up.start['description'], description)
                self.assertEqual(up.errors, [])
                self.assertEqual(up.data, self.mini if kind == 'mini' else self.full)
                self.assertEqual(up.end['dump_id'], 31)
                self.assertTrue(all(c[0] == 16384 for c in up.chunks[:-1]))

    def test_a_zero_byte_file_is_one_data_packet_of_20_bytes(self):
        self.current = rt.Answer(flags=0x85, unique_id=1, code=None)
        empty = self.file('empty.mdmp', b'')
        out = self.client('mini:' + empty, 'report:-', 'dump:1')
        self.assertIn('dump 0 Success', out)
        up = self.dumps()[-1]
        self.assertEqual([c[0] for c in up.chunks], [20])
        self.assertEqual((up.end['size'], up.end['compressed'], up.data), (0, 20, b''))

    def test_results_without_receipt_cancels_and_missing_files(self):
        cases = [
            ('no receipt', dict(receipt=False), ['waits:3000:1500'], 'dump 10 No receipt', None),
            ('user cancel', {}, ['cancel:2'], 'dump 11 Unknown failure', 31),
            ('tracker cancel', dict(cancel_after=2), ['mini:' + self.big_path], 'dump 7 Send cancelled',
             None),
            ('no file', {}, ['mini:' + dos(os.path.join(self.tmp, 'missing.mdmp'))],
             'dump 5 No dump file on disk', None),
            ('nothing asked', dict(flags=0x4), [], 'dump 3 Nothing to send', None),
        ]
        for name, kw, steps, want, cancelled in cases:
            with self.subTest(name):
                kw.setdefault('flags', 0x85)
                self.current = rt.Answer(dump_id=31, code=None, **kw)
                c0 = len(self.tracker.cancelled)
                out = self.client('mini:' + self.mini_path, 'report:-', *steps, 'dump:0')
                self.assertIn(want, out)
                if cancelled is not None:
                    self.tracker.wait(lambda: len(self.tracker.cancelled) > c0)
                    self.assertEqual(self.tracker.cancelled[c0:], [cancelled])

    def test_connect_timeout_without_a_tracker(self):
        port = self.port
        self.tracker.stop()
        rc, out = run(port, 'mini:' + self.mini_path, 'dump:1', 'report:-')
        self.assertEqual(rc, 0, out)
        self.assertIn('dump 2 Connect timeout', out)
        self.assertEqual(reports(out)[0][0], 0, out)
        self.tracker = rt.ReporterTracker(0, self.answer_for).start()

    def test_recursive_upload_is_refused(self):
        self.current = rt.Answer(flags=0x85, code=None)
        out = self.client('mini:' + self.mini_path, 'report:-', 'recurse', 'dump:1')
        self.assertIn('ERROR: errorTrackerSendDump(): Already inside this function! (recursive)', out)
        self.assertIn('recursed 1', out)
        self.assertIn('dump 0 Success', out)

    def test_memory_reports_in_plain_chunks(self):
        for length, chunks in ((16384, [16384]), (16385, [16384, 1]), (40000, [16384, 16384, 7232]),
                               (0, [])):
            with self.subTest(length=length):
                self.current = rt.Answer(flags=0x4, unique_id=600, code=None)
                n0 = len(self.tracker.uploads)
                self.client('report:-', 'memory:%d' % length)
                self.tracker.wait(lambda: len(self.tracker.uploads) > n0 and self.tracker.uploads[-1].end)
                up = self.tracker.uploads[-1]
                self.assertEqual(up.kind, 'memory')
                self.assertEqual([c[0] for c in up.chunks], chunks)
                self.assertEqual(up.errors, [])
                want = bytes(ord('a') + (k * 7 + k // 26) % 26 for k in range(length))
                self.assertEqual(up.data, want)
                self.assertEqual((up.start['unique_id'], up.end['unique_id']), (600, 600))

    def test_generic_file_with_its_struct(self):
        self.current = rt.Answer(flags=0x4, unique_id=700, code=None)
        self.client('report:-', 'file:' + self.full_path, 'file:' + dos(os.path.join(self.tmp, 'nope')))
        self.tracker.wait(lambda: self.tracker.uploads and self.tracker.uploads[-1].end)
        files = [u for u in self.tracker.uploads if u.kind == 'file']
        self.assertEqual(len(files), 1)
        up = files[0]
        self.assertEqual((up.start['file_type'], up.start['size']), (1, len(self.full)))
        self.assertEqual(up.errors, [])
        self.assertEqual(up.data, self.full)
        self.assertEqual(up.end['unique_id'], 700)
        self.assertIn(b'trace.etl', up.struct_bytes)

    def test_descriptions(self):
        self.current = rt.Answer(flags=0x84, dump_id=12, unique_id=800, dump_index=4, code=None)
        self.client('report:-', 'descupdate:', 'descupdate:the user said', 'desconly:only this')
        self.tracker.wait(lambda: len(self.tracker.descriptions) >= 2)
        self.assertEqual(self.tracker.descriptions, [
            (22, {'unique_id': 800, 'dump_index': 4, 'description': 'the user said'}),
            (17, {'flags': 0x84, 'dump_id': 12, 'description': 'only this'})])
        # Without a unique id the update sends nothing.
        self.current = rt.Answer(flags=0x80, dump_index=4, code=None)
        self.client('report:-', 'descupdate:more words')
        time.sleep(0.5)
        self.assertEqual(len(self.tracker.descriptions), 2)


class ResultTexts(unittest.TestCase):
    def test_texts(self):
        want = ['Success', 'Recursive failure', 'Connect timeout', 'Nothing to send', 'Deflate init',
                'No dump file on disk', 'Cannot open dump file', 'Send cancelled', 'Link dropped',
                'Deflate error during send', 'No receipt', 'Unknown failure', 'Unknown failure']
        rc, out = run(1, *['result:%d' % c for c in list(range(12)) + [-1]])
        self.assertEqual(rc, 0, out)
        got = [' '.join(r[1:]) for r in lines(out, 'result')]
        self.assertEqual(got, want)


class DefaultServer(unittest.TestCase):
    def test_tickets_and_the_store(self):
        tmp = tempfile.mkdtemp(prefix='rtstore')
        try:
            s = ls.socket.socket()
            s.bind(('0.0.0.0', 0))
            port = s.getsockname()[1]
            s.close()
            store = os.path.join(tmp, 'store')
            peer = subprocess.Popen([sys.executable, os.path.join(ROOT, 'tools', 'peers', 'reportertracker.py'),
                                     '--port', str(port), '--store', store, '--first-ticket', '5000'],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            try:
                first = peer.stdout.readline().decode()
                self.assertIn('reporter tracker on 0.0.0.0:%d' % port, first)
                dump = os.path.join(tmp, 'x.mdmp')
                with open(dump, 'wb') as f:
                    f.write(b'dump bytes ' * 1000)
                rc, out = run(port, 'mini:' + dos(dump), 'report:-', 'dump:1', 'descupdate:what happened')
                self.assertEqual(rc, 0, out)
                self.assertEqual(reports(out)[0][:2], (1, 5000), out)
                self.assertIn('dump 0 Success', out)
                line = peer.stdout.readline().decode()
                self.assertTrue(line.startswith('ticket 5000: type 3 C:\\Game Dir\\GameClient.exe: Crash at'), line)
                d = os.path.join(store, '5000')
                deadline = time.time() + WAIT
                while time.time() < deadline and not os.path.exists(os.path.join(d, 'description.txt')):
                    time.sleep(0.1)
                with open(os.path.join(d, 'mini.mdmp'), 'rb') as f:
                    self.assertEqual(f.read(), b'dump bytes ' * 1000)
                with open(os.path.join(d, 'description.txt')) as f:
                    self.assertEqual(f.read(), 'what happened')
                with open(os.path.join(d, 'report.txt'), 'rb') as f:
                    self.assertIn(b'GameClient.exe', f.read())
            finally:
                peer.kill()
                peer.wait()
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    WINE, PROGRAM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], '-v'])
