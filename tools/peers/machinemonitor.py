#!/usr/bin/env python3
"""A local machine monitor as a program of the family sees it, written from
the wire forms of its link (no code of the library):

- process to monitor, packet 0 (hello): executable name (string), process
  id (32 bits), start time in ms since 2000 (64 bits), product version
  (string), command line (string), global type (packed), global id
  (packed), shard info (string), product name (string), short product name
  (string);
- process to monitor, packet 1: one command-record list in the safe struct
  form: 32 bits of table checksum, then (checksum not 0) the table's
  description, then the struct;
- monitor to process, packet 0: one command record in the same form
  (Command, CommandString, Keystrokes, AuthNameAndIP, AccessLevel).

The struct form is decoded from the description the process sends
(`StructReader`), so the records come out field by field with their names;
the monitor's own record goes out with a description of its own table
(`monitor_command`).

A control port on 127.0.0.1 (one line a connection, the answer follows):
  PORT                      the link port
  CLEAR                     forgets hellos and records
  LINKS                     "<accepted> <open> <connected>"
  HELLOS                    one line a hello: its fields joined by "|"
                            (escaped \\\\ \\p \\n), "whole" or "cut" last
  RECORDS                   one line a record: "<link> <packet> <Command>
                            <Size> <FGColor> <BGColor> <Flags> <A|N> <text>"
                            (A: the text from AllocatedString, N: from
                            nonAllocatedString; escaped); a summary record
                            adds " |pid=<CrashedPID> uid=<uETID>
                            dump=<GoingToDoADump> error=<ErrorString>"
  COUNT                     records received so far
  ERRORS                    packets the monitor could not decode
  DESCRIBED                 table names the processes described, "|" apart
  KEYS <code...>            KEYSTROKES with those key codes
  COMMAND <text...>         COMMAND with the text (AccessLevel 9)
  MENU <key>                EXECUTE_DEBUG_MENU_COMMAND with the key
  GRACEFUL | IMMEDIATE      SHUTDOWN_GRACEFUL / SHUTDOWN_IMMEDIATE
  SENDRAW <cmd> <hex>       a packet of that command with those bytes
  GARBAGE <kind>            bad input on the newest link: junk (a command
                            packet of noise), unknown (a command number
                            nobody knows), empty (packet 0 without a body),
                            bigstring (a command of 300000 characters),
                            nodescription (checksum 0 on a link that never
                            got the table), midpacket (half a frame, then
                            the link closes)
  REFUSE on|off             new links get the error answer (or not)
  DROP                      closes every open link

Usage: machinemonitor.py [--port N] (default 6847, 0 = a free one);
machinemonitor.py --start PORTFILE | --stop PORTFILE runs it in the
background on a free port; PORTFILE gets "<control port> <pid>".
"""

import sys
import threading
import time

import linkspeaker as ls
import peercontrol as pc

MONITOR_PORT = 6847
HELLO, RECORDS = 0, 1                   # process to monitor
FROM_MONITOR = 0                        # monitor to process
KEYSTROKES, COMMAND, SHUTDOWN_GRACEFUL, SHUTDOWN_IMMEDIATE, EXECUTE_DEBUG_MENU_COMMAND = range(5)


def escape(text):
    return text.replace('\\', '\\\\').replace('|', '\\p').replace('\n', '\\n')


# ---------------------------------------------------------------------------
# The struct form.
#
# A struct: 1 bit allowDiffs, then per sent field 1 bit 1 and the column
# index packed, then the value; 1 bit 0 ends it. Values (whole structs):
# integers packed (INT64 two packed words), floats 32 bits, texts with their
# NUL, a sub-struct 1 bit present and the struct, an earray 1 bit keyed (0),
# 32 bits count, 1 bit count changed and the elements, a fixed array its
# elements in order, a function-call list 32 bits node count and per node
# its name and its children the same way.
#
# A description is a struct of three tables known here: the descriptor
# (2 SchemaVersion, 3 enum lists, 4 tables), the enum list (2 name, 3 type,
# 4 pairs of 1 key and 2 value) and the table (2 name, 3 columns, each
# column 1 a function-call list of option words).

T_INT, T_INT64, T_F32, T_STRING, T_STRUCT, T_CALL, T_BIT, T_NONE = range(8)

INT_WORDS = {'U8', 'INT16', 'INT', 'BOOL', 'BOOLFLAG', 'TIMESTAMP', 'LINENUM'}
STRING_WORDS = {'FIXEDSTRING', 'STRING', 'CURRENTFILE_X', 'CURRENTFILE', 'FIXEDFILENAME', 'FILENAME',
                'REFERENCE_X', 'REFERENCE'}
# keyword -> (value kind, storage: 'single', 'fixed', 'earray')
KEYWORDS = {}
for w in INT_WORDS:
    KEYWORDS[w] = (T_INT, 'single')
    KEYWORDS[w + 'FIXEDARRAY'] = (T_INT, 'fixed')
KEYWORDS.update({'INTARRAY': (T_INT, 'earray'), 'INT64': (T_INT64, 'single'),
                 'INT64FIXEDARRAY': (T_INT64, 'fixed'), 'F32': (T_F32, 'single'),
                 'F32FIXEDARRAY': (T_F32, 'fixed'), 'F32ARRAY': (T_F32, 'earray'),
                 'STRINGARRAY': (T_STRING, 'earray'), 'EMBEDDEDSTRUCT': (T_STRUCT, 'single'),
                 'OPTIONALSTRUCT': (T_STRUCT, 'single'), 'STRUCT': (T_STRUCT, 'earray'),
                 'FUNCTIONCALL': (T_CALL, 'single'), 'FUNCTIONCALL_X': (T_CALL, 'single'),
                 'BIT': (T_BIT, 'single'), 'IGNORE': (T_NONE, 'single'), 'START': (T_NONE, 'single'),
                 'END': (T_NONE, 'single')})
for w in STRING_WORDS:
    KEYWORDS[w] = (T_STRING, 'single')


class DecodeError(Exception):
    pass


class Column:
    def __init__(self, name, kind, storage, subtable=None, enum=None, count=1, bits=0):
        self.name, self.kind, self.storage = name, kind, storage
        self.subtable, self.enum, self.count, self.bits = subtable, enum, count, bits


class Table:
    def __init__(self, name, columns):
        self.name, self.columns = name, columns


def _desc_tables():
    pair = Table('pair', [Column('', T_NONE, 'single'), Column('key', T_STRING, 'single'),
                          Column('value', T_STRING, 'single')])
    enum = Table('enum', [Column('', T_NONE, 'single'), Column('', T_NONE, 'single'),
                          Column('name', T_STRING, 'single'), Column('Type', T_INT, 'single'),
                          Column('Define', T_STRUCT, 'earray', 'pair')])
    column = Table('column', [Column('', T_NONE, 'single'), Column('tokens', T_CALL, 'single')])
    table = Table('table', [Column('', T_NONE, 'single'), Column('', T_NONE, 'single'),
                            Column('name', T_STRING, 'single'), Column('Column', T_STRUCT, 'earray', 'column')])
    top = Table('descriptor', [Column('', T_NONE, 'single'), Column('', T_NONE, 'single'),
                               Column('SchemaVersion', T_INT, 'single'),
                               Column('StaticDefineList', T_STRUCT, 'earray', 'enum'),
                               Column('ParseInfo', T_STRUCT, 'earray', 'table')])
    return {t.name: t for t in (pair, enum, column, table, top)}


DESC = _desc_tables()
MAX_DEPTH = 32
MAX_COUNT = 100000


class StructReader:
    """Reads the struct form from a packet with the tables it knows."""

    def __init__(self, pkt, tables):
        self.pkt = pkt
        self.tables = tables

    def _check(self):
        if self.pkt.error:
            raise DecodeError('packet ended early')

    def struct(self, table, depth=0):
        if depth > MAX_DEPTH:
            raise DecodeError('too deep')
        out = {}
        if self.pkt.get_bits(1):
            raise DecodeError('a difference where a whole struct was expected')
        while True:
            more = self.pkt.get_bits(1)
            self._check()
            if not more:
                return out
            index = self.pkt.get_packed()
            self._check()
            if index >= len(table.columns):
                raise DecodeError('column %d of %d in %s' % (index, len(table.columns), table.name))
            col = table.columns[index]
            out[col.name] = self.field(col, depth)

    def field(self, col, depth):
        if col.storage == 'earray' and col.kind != T_CALL:
            if self.pkt.get_bits(1):
                raise DecodeError('keyed array form')
            count = self.pkt.get_bits(32)
            changed = self.pkt.get_bits(1)
            self._check()
            if count > MAX_COUNT:
                raise DecodeError('array of %d' % count)
            if not changed and count:
                raise DecodeError('array without its elements')
            return [self.value(col, depth) for _ in range(count)]
        if col.storage == 'fixed':
            return [self.value(col, depth) for _ in range(col.count)]
        return self.value(col, depth)

    def value(self, col, depth):
        p = self.pkt
        if col.kind == T_INT:
            v = p.get_packed()
        elif col.kind == T_INT64:
            v = p.get_packed() | (p.get_packed() << 32)
        elif col.kind == T_F32:
            v = p.get_f32()
        elif col.kind == T_STRING:
            v = p.get_string().decode('utf-8', 'replace')
        elif col.kind == T_BIT:
            v = p.get_bits(col.bits or 1)
        elif col.kind == T_CALL:
            v = self.calls(depth)
        elif col.kind == T_STRUCT:
            if not p.get_bits(1):
                v = None
            else:
                sub = self.tables.get(col.subtable)
                if sub is None:
                    raise DecodeError('no table %s' % col.subtable)
                v = self.struct(sub, depth + 1)
        else:
            raise DecodeError('column %s has no value form' % col.name)
        self._check()
        return v

    def calls(self, depth):
        if depth > MAX_DEPTH:
            raise DecodeError('too deep')
        count = self.pkt.get_bits(32)
        self._check()
        if count > MAX_COUNT:
            raise DecodeError('call list of %d' % count)
        nodes = []
        for _ in range(count):
            name = self.pkt.get_string().decode('utf-8', 'replace')
            nodes.append((name, self.calls(depth + 1)))
        return nodes


def tables_from_description(desc):
    """Field tables from a decoded description (columns in table order)."""
    tables = {}
    for t in desc.get('ParseInfo') or []:
        columns = []
        for c in t.get('Column') or []:
            words = {}
            for name, children in (c or {}).get('tokens') or []:
                words[name.upper()] = children[0][0] if children else None
            kind, storage = T_NONE, 'single'
            for w in words:
                if w in KEYWORDS:
                    kind, storage = KEYWORDS[w]
                    break
            if 'EARRAY' in words:
                storage = 'earray'
            elif 'FIXED_ARRAY' in words:
                storage = 'fixed'
            count = 1
            for w in ('NUM_ELEMENTS', 'SIZE'):
                if words.get(w):
                    count = int(words[w])
            bits = int(words['BIT_OFFSET']) if kind == T_BIT and words.get('BIT_OFFSET') else 0
            columns.append(Column(words.get('NAME') or '', kind, storage, words.get('SUBTABLE'),
                                  words.get('STATICDEFINELIST'), count, bits))
        tables[t.get('name') or ''] = Table(t.get('name') or '', columns)
    roots = [t.get('name') for t in desc.get('ParseInfo') or []]
    return tables, (roots[0] if roots else None)


# ---------------------------------------------------------------------------
# Writing the struct form (the monitor's own record).

class StructWriter:
    def __init__(self, pkt, tables=None):
        self.pkt = pkt
        self.tables = DESC if tables is None else tables

    def struct(self, table, values):
        self.pkt.put_bits(1, 0)
        for index, col in enumerate(table.columns):
            if col.kind == T_NONE or col.name not in values:
                continue
            self.pkt.put_bits(1, 1)
            self.pkt.put_packed(index)
            self.field(col, values[col.name])
        self.pkt.put_bits(1, 0)

    def field(self, col, v):
        if col.storage == 'earray' and col.kind != T_CALL:
            self.pkt.put_bits(1, 0)
            self.pkt.put_bits(32, len(v))
            self.pkt.put_bits(1, 1 if v else 0)
            for e in v:
                self.value(col, e)
        else:
            self.value(col, v)

    def value(self, col, v):
        p = self.pkt
        if col.kind == T_INT:
            p.put_packed(v)
        elif col.kind == T_STRING:
            p.put_string(v or '')
        elif col.kind == T_CALL:
            self.calls(v)
        elif col.kind == T_STRUCT:
            if v is None:
                p.put_bits(1, 0)
            else:
                p.put_bits(1, 1)
                self.struct(self.tables[col.subtable], v)
        else:
            raise ValueError('no writer for %s' % col.name)

    def calls(self, nodes):
        self.pkt.put_bits(32, len(nodes))
        for name, children in nodes:
            self.pkt.put_string(name)
            self.calls(children)


def _tokens(*words):
    """Option words, each "WORD" or ("WORD", value)."""
    out = []
    for w in words:
        if isinstance(w, tuple):
            out.append((w[0], [(w[1], [])]))
        else:
            out.append((w, []))
    return out


MONITOR_TABLE = 'MachineMonitor_MonitorToServer_CommandStruct'
MONITOR_DESCRIPTION = {
    'ParseInfo': [{'name': MONITOR_TABLE, 'Column': [
        {'tokens': _tokens(('NAME', MONITOR_TABLE), 'IGNORE', 'PARSETABLE_INFO')},
        {'tokens': _tokens(('NAME', '{'), 'START')},
        {'tokens': _tokens(('NAME', 'Command'), 'INT')},
        {'tokens': _tokens(('NAME', 'CommandString'), 'STRING')},
        {'tokens': _tokens(('NAME', 'Keystrokes'), 'INTARRAY')},
        {'tokens': _tokens(('NAME', 'AuthNameAndIP'), 'STRING')},
        {'tokens': _tokens(('NAME', 'AccessLevel'), 'INT')},
        {'tokens': _tokens(('NAME', '}'), 'END')},
    ]}],
}
MONITOR_COLUMNS = Table(MONITOR_TABLE, [
    Column('', T_NONE, 'single'), Column('', T_NONE, 'single'), Column('Command', T_INT, 'single'),
    Column('CommandString', T_STRING, 'single'), Column('Keystrokes', T_INT, 'earray'),
    Column('AuthNameAndIP', T_STRING, 'single'), Column('AccessLevel', T_INT, 'single')])
# Any checksum but 0 and the process's own: the process builds the table
# from the description and copies the fields it knows by name.
MONITOR_TABLE_CRC = 0x4D4D5052


def monitor_command(link, command, text='', keys=(), level=9, described=False):
    pkt = link.packet(FROM_MONITOR)
    if described:
        pkt.put_bits(32, 0)
    else:
        pkt.put_bits(32, MONITOR_TABLE_CRC)
        StructWriter(pkt).struct(DESC['descriptor'], MONITOR_DESCRIPTION)
    StructWriter(pkt).struct(MONITOR_COLUMNS, {'Command': command, 'CommandString': text,
                                               'Keystrokes': list(keys), 'AuthNameAndIP': 'machinemonitor.py',
                                               'AccessLevel': level})
    return pkt


# ---------------------------------------------------------------------------

class Monitor:
    def __init__(self, port=MONITOR_PORT):
        self.lock = threading.Lock()
        self.hellos = []         # (link id, fields, whole)
        self.records = []        # (link id, packet number, record dict)
        self.described = set()   # table names described to us
        self.errors = []
        self.link_tables = {}    # link id -> {crc-less tables by name}
        self.sent_description = set()
        self.packets = 0
        self.refuse = False      # new links get the error answer
        self.speaker = ls.LinkSpeaker(port, '0.0.0.0', on_packet=self._on_packet,
                                      answer=lambda client: ls.Error('monitor away') if self.refuse else None)
        self.port = self.speaker.port

    def start(self):
        self.speaker.start()
        return self

    def _on_packet(self, link, pkt):
        try:
            if pkt.cmd == HELLO:
                self._hello(link, pkt)
            elif pkt.cmd == RECORDS:
                self._records(link, pkt)
        except (DecodeError, ls.PacketAssert, ValueError, UnicodeError) as e:
            with self.lock:
                self.errors.append('%d %s' % (link.id, e))

    def _hello(self, link, pkt):
        s = lambda: pkt.get_string().decode('utf-8', 'replace')
        fields = [s(), '%d' % pkt.get_bits(32), '%d' % pkt.get_bits64(64), s(), s(),
                  '%d' % pkt.get_packed(), '%d' % pkt.get_packed(), s(), s(), s()]
        whole = not pkt.error and pkt.at_end()
        with self.lock:
            self.hellos.append((link.id, fields, whole))

    def _records(self, link, pkt):
        crc = pkt.get_bits(32)
        with self.lock:
            known = self.link_tables.setdefault(link.id, {})
        if crc:
            desc = StructReader(pkt, DESC).struct(DESC['descriptor'])
            tables, root = tables_from_description(desc)
            with self.lock:
                self.described.update(tables)
                known['__root__'] = root
                known.update(tables)
        root = known.get('__root__')
        if root is None:
            raise DecodeError('records before their description')
        value = StructReader(pkt, known).struct(known[root])
        with self.lock:
            self.packets += 1
            number = self.packets
            for r in value.get('Commands') or []:
                self.records.append((link.id, number, r or {}))

    def newest(self):
        with self.speaker._lock:
            open_links = [l for l in self.speaker.links if l.closed is None and l.writer is not None]
        return open_links[-1] if open_links else None

    def send_command(self, link, command, text='', keys=()):
        with self.lock:
            described = link.id in self.sent_description
            self.sent_description.add(link.id)
        link.send(monitor_command(link, command, text, keys, described=described))

    @staticmethod
    def record_line(link_id, number, r):
        where = 'A' if r.get('AllocatedString') else 'N'
        text = r.get('AllocatedString') or r.get('nonAllocatedString') or ''
        line = '%d %d %d %d %d %d %d %s %s' % (link_id, number, r.get('Command', 0), ls._s32(r.get('Size', 0)),
                                              r.get('FGColor', 0), r.get('BGColor', 0), r.get('Flags', 0),
                                              where, escape(text))
        s = r.get('VeldaneErrorSummary')
        if s:
            data = s.get('Data') or {}
            line += ' |pid=%d uid=%d dump=%d error=%s' % (s.get('CrashedPID', 0), s.get('uETID', 0),
                                                         s.get('GoingToDoADump', 0),
                                                         escape(data.get('ErrorString') or ''))
        return line

    def answer(self, words, line):
        if not words:
            return 'ERROR'
        w = words[0]
        if w == 'PORT':
            return '%d' % self.port
        if w == 'CLEAR':
            with self.lock:
                self.hellos, self.records, self.errors = [], [], []
            return 'OK'
        if w == 'LINKS':
            with self.speaker._lock:
                links = list(self.speaker.links)
            return '%d %d %d' % (len(links), sum(1 for l in links if l.closed is None),
                                 sum(1 for l in links if l.closed is None and l.writer is not None))
        if w == 'HELLOS':
            with self.lock:
                return '\n'.join('%d %s|%s' % (h[0], '|'.join(escape(f) for f in h[1]),
                                                'whole' if h[2] else 'cut') for h in self.hellos)
        if w == 'RECORDS':
            with self.lock:
                return '\n'.join(self.record_line(*r) for r in self.records)
        if w == 'COUNT':
            with self.lock:
                return '%d' % len(self.records)
        if w == 'ERRORS':
            with self.lock:
                return '\n'.join(self.errors)
        if w == 'DESCRIBED':
            with self.lock:
                return '|'.join(sorted(self.described))
        if w == 'REFUSE' and len(words) == 2:
            self.refuse = words[1] == 'on'
            return 'OK'
        if w == 'DROP':
            with self.speaker._lock:
                links = [l for l in self.speaker.links if l.closed is None]
            for l in links:
                l.close('dropped by monitor')
            return 'OK'
        link = self.newest()
        if link is None:
            return 'NOLINK'
        if w == 'KEYS':
            self.send_command(link, KEYSTROKES, keys=[int(k) for k in words[1:]])
        elif w == 'COMMAND' and len(words) >= 2:
            self.send_command(link, COMMAND, line.split(None, 1)[1])
        elif w == 'MENU' and len(words) == 2:
            self.send_command(link, EXECUTE_DEBUG_MENU_COMMAND, words[1])
        elif w == 'GRACEFUL':
            self.send_command(link, SHUTDOWN_GRACEFUL)
        elif w == 'IMMEDIATE':
            self.send_command(link, SHUTDOWN_IMMEDIATE)
        elif w == 'SENDRAW' and len(words) == 3:
            pkt = link.packet(int(words[1]))
            pkt.put_raw(bytes.fromhex(words[2]))
            link.send(pkt)
        elif w == 'GARBAGE' and len(words) == 2:
            return self.garbage(link, words[1])
        else:
            return 'ERROR'
        return 'OK'

    def garbage(self, link, kind):
        if kind == 'junk':
            pkt = link.packet(FROM_MONITOR)
            pkt.put_raw(bytes(range(3, 250, 7)))
            link.send(pkt)
        elif kind == 'unknown':
            pkt = link.packet(77)
            pkt.put_raw(b'\xfe\x01\x02' * 9)
            link.send(pkt)
        elif kind == 'empty':
            link.send(link.packet(FROM_MONITOR))
        elif kind == 'bigstring':
            self.send_command(link, COMMAND, 'x' * 300000)
        elif kind == 'nodescription':
            link.send(monitor_command(link, COMMAND, 'never run', described=True))
        elif kind == 'midpacket':
            pkt = monitor_command(link, COMMAND, 'half a frame')
            with link.send_lock:
                wire, _ = link.framed(pkt)
                link.write(wire[:len(wire) // 2])
            time.sleep(0.2)
            link.close('closed mid-packet')
        else:
            return 'ERROR'
        return 'OK'


if __name__ == '__main__':
    sys.exit(pc.run_link_peer(__file__, lambda port: Monitor(port).start(),
                              lambda monitor: monitor.speaker.stop(),
                              default_port=MONITOR_PORT, lifetime=900, encoding='utf-8'))
