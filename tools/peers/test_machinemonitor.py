#!/usr/bin/env python3
"""The machine monitor against a client made of the speaker: the hello, a
record list described by the client and decoded field by field (with and
without the verify type bytes), the monitor's commands read back through
the description it sends, and packets it cannot decode."""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import linkspeaker as ls  # noqa: E402
import machinemonitor as mm  # noqa: E402


def wait(predicate, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


T = mm._tokens
RECORD_DESCRIPTION = {'ParseInfo': [
    {'name': 'List', 'Column': [
        {'tokens': T(('NAME', 'List'), 'IGNORE', 'PARSETABLE_INFO')},
        {'tokens': T(('NAME', '{'), 'START')},
        {'tokens': T(('NAME', 'Commands'), 'STRUCT', ('SUBTABLE', 'List.Commands'))},
        {'tokens': T(('NAME', '}'), 'END')}]},
    {'name': 'List.Commands', 'Column': [
        {'tokens': T(('NAME', 'Rec'), 'IGNORE', 'PARSETABLE_INFO')},
        {'tokens': T(('NAME', '{'), 'START')},
        {'tokens': T(('NAME', 'Command'), 'INT', ('STATICDEFINELIST', 'Cmd'))},
        {'tokens': T(('NAME', 'Size'), 'INT')},
        {'tokens': T(('NAME', 'FGColor'), 'U8')},
        {'tokens': T(('NAME', 'Flags'), 'INT16')},
        {'tokens': T(('NAME', 'AllocatedString'), 'STRING')},
        {'tokens': T(('NAME', 'nonAllocatedString'), 'FIXEDSTRING', ('STRING_LENGTH', '200'))},
        {'tokens': T(('NAME', '}'), 'END')}]}],
    'StaticDefineList': [{'name': 'Cmd', 'Type': 1, 'Define': [{'key': 'PRINT', 'value': '0'}]}],
}


def writer_tables():
    tables, _ = mm.tables_from_description(RECORD_DESCRIPTION)
    return dict(tables, **mm.DESC)


def records_packet(link, records, described):
    pkt = link.packet(mm.RECORDS)
    if described:
        pkt.put_bits(32, 0)
    else:
        pkt.put_bits(32, 0x1234)
        mm.StructWriter(pkt).struct(mm.DESC['descriptor'], RECORD_DESCRIPTION)
    tables = writer_tables()
    mm.StructWriter(pkt, tables).struct(tables['List'], {'Commands': records})
    return pkt


def hello_packet(link):
    pkt = link.packet(mm.HELLO)
    pkt.put_string('prog.exe').put_bits(32, 4321).put_bits64(64, 900000000000).put_string('v1')
    pkt.put_string('prog.exe -x').put_packed(7).put_packed(3).put_string('shard').put_string('Prod')
    pkt.put_string('PR')
    return pkt


class DescriptionTest(unittest.TestCase):
    def test_a_description_reads_back_as_the_tables_it_describes(self):
        pkt = ls.Packet(1, verify=True)
        mm.StructWriter(pkt).struct(mm.DESC['descriptor'], RECORD_DESCRIPTION)
        got = ls.Packet(verify=True, data=bytes(pkt.data))
        got.get_bits(8)
        desc = mm.StructReader(got, mm.DESC).struct(mm.DESC['descriptor'])
        self.assertTrue(got.at_end())
        tables, root = mm.tables_from_description(desc)
        self.assertEqual(root, 'List')
        cols = tables['List.Commands'].columns
        self.assertEqual([c.name for c in cols[2:8]],
                         ['Command', 'Size', 'FGColor', 'Flags', 'AllocatedString', 'nonAllocatedString'])
        self.assertEqual([c.kind for c in cols[2:8]], [mm.T_INT] * 4 + [mm.T_STRING] * 2)
        self.assertEqual(cols[2].enum, 'Cmd')
        self.assertEqual((tables['List'].columns[2].kind, tables['List'].columns[2].storage),
                         (mm.T_STRUCT, 'earray'))
        self.assertEqual(desc['StaticDefineList'][0]['Define'], [{'key': 'PRINT', 'value': '0'}])

    def test_bad_struct_forms_are_errors_not_crashes(self):
        cases = [b'', b'\x01', b'\x00\x01\xfc', b'\x00\x01\x10\x00\x01\x00\x00\x00\x00\x00']
        for data in cases:
            pkt = ls.Packet(data=data)
            with self.assertRaises(mm.DecodeError, msg=data):
                mm.StructReader(pkt, mm.DESC).struct(mm.DESC['descriptor'])


class MonitorTest(unittest.TestCase):
    def setUp(self):
        self.monitor = mm.Monitor(0).start()

    def tearDown(self):
        self.monitor.speaker.stop()

    def client(self, flags):
        got = []
        link = ls.connect_link(self.monitor.port, flags=flags, on_packet=lambda l, p: got.append(p))
        threading.Thread(target=link.receive_loop, daemon=True).start()
        self.assertTrue(wait(lambda: self.monitor.newest() is not None))
        return link, got

    def ask(self, line):
        return self.monitor.answer(line.split(), line)

    def test_hello_records_and_commands(self):
        for flags in ((), (ls.PACKET_VERIFY,)):
            self.ask('CLEAR')
            link, got = self.client(flags)
            link.send(hello_packet(link))
            link.send(records_packet(link, [
                {'Command': 0, 'Size': 5, 'FGColor': 7, 'Flags': 0, 'AllocatedString': '', 'nonAllocatedString': 'hello'},
                {'Command': 8, 'Size': -1, 'FGColor': 0, 'Flags': 2, 'AllocatedString': 'x' * 300,
                 'nonAllocatedString': ''}], described=False))
            link.send(records_packet(link, [{'Command': 3, 'Size': 4, 'AllocatedString': 'auth'}], described=True))
            self.assertTrue(wait(lambda: self.ask('COUNT') == '3'), self.ask('ERRORS'))
            self.assertEqual(self.ask('HELLOS').split(' ', 1)[1],
                             'prog.exe|4321|900000000000|v1|prog.exe -x|7|3|shard|Prod|PR|whole')
            lines = [l.split(' ', 2)[2] for l in self.ask('RECORDS').split('\n')]
            self.assertEqual(lines, ['0 5 7 0 0 N hello', '8 -1 0 0 2 A ' + 'x' * 300, '3 4 0 0 0 A auth'])
            self.assertEqual(self.ask('DESCRIBED'), 'List|List.Commands')

            # The monitor's commands: the table's description goes first,
            # once per link.
            self.assertEqual(self.ask('COMMAND setVar 1'), 'OK')
            self.assertEqual(self.ask('KEYS 107 122'), 'OK')
            self.assertTrue(wait(lambda: len(got) == 2))
            seen = []
            tables = {}
            for pkt in got:
                self.assertEqual(pkt.cmd, mm.FROM_MONITOR)
                crc = pkt.get_bits(32)
                seen.append(crc != 0)
                if crc:
                    tables, root = mm.tables_from_description(
                        mm.StructReader(pkt, mm.DESC).struct(mm.DESC['descriptor']))
                    self.assertEqual(root, mm.MONITOR_TABLE)
                value = mm.StructReader(pkt, tables).struct(tables[mm.MONITOR_TABLE])
                self.assertTrue(pkt.at_end())
                seen.append((value['Command'], value['CommandString'], value['Keystrokes']))
            self.assertEqual(seen, [True, (mm.COMMAND, 'setVar 1', []), False, (mm.KEYSTROKES, '', [107, 122])])
            link.close()

    def test_records_it_cannot_read_are_counted_and_the_link_stays(self):
        link, _ = self.client(())
        link.send(records_packet(link, [{'Command': 0}], described=True))   # no table went first
        bad = link.packet(mm.RECORDS)
        bad.put_bits(32, 5)
        bad.put_raw(b'\x00\x01\xff\xff')
        link.send(bad)
        link.send(records_packet(link, [{'Command': 0, 'nonAllocatedString': 'still here'}], described=False))
        self.assertTrue(wait(lambda: self.ask('COUNT') == '1'))
        self.assertEqual(len(self.ask('ERRORS').split('\n')), 2)
        self.assertTrue(self.ask('RECORDS').endswith('N still here'))
        link.close()

    def test_refused_links_and_control_errors(self):
        self.assertEqual(self.ask('KEYS 1'), 'NOLINK')
        self.ask('REFUSE on')
        link = ls.connect_link(self.monitor.port)
        self.assertEqual(link.error, b'monitor away')
        link.close()
        self.ask('REFUSE off')
        self.client(())
        self.assertEqual(self.ask('GARBAGE nosuchkind'), 'ERROR')
        self.assertEqual(self.ask('FROB'), 'ERROR')


if __name__ == '__main__':
    unittest.main(verbosity=2)
