#!/usr/bin/env python3
"""A task server as its clients see it, written from the wire forms of the
task server link (no code of the library):

- client to server: 16 HELLO (computer name, packed client version); 11
  TASK: a TaskClientTaskPacket and the request data, each in the safe
  struct form (32 bits table checksum, the description when not 0, the
  struct), then 1 bit 0; attachments by file sending (command 222: 1 begin
  handle, command, name, 64-bit size; 2 data handle, 64-bit count, the bytes raw)
  under the user command 18;
- server to client: 17 HELLO_REPLY (1 bit accepted, packed server
  version); 14 TASK_RESPONSE: a TaskClientTaskPacket and the response data
  in the same form, then 1 bit 0, with an attachment sent ahead of it.

A control port on 127.0.0.1 (one line a connection, the answer follows):
  PORT                       the link port
  HELLO accept|refuse|silent how HELLO is answered from now on
  ANSWER auto|hold           tasks are answered at once or held
  ATTACH <n>                 answers carry an attachment of n bytes (0: none)
  RELEASE <id...>            answers the held tasks of those request ids, in
                             that order
  HELD                       the held request ids, oldest first
  TASKS                      one line a task: "<link> <request_id> <type>
                             <worker> <attachment or -> <label or entry>
                             <sendStats.bytesWrite>"
  FILES                      one line a received file: "<name> <size>"
  HELLOS                     one line a hello: "<link> <name> <version>"
  RAW <kind>                 bad input on the newest link: noslot (an
                             answer for request id 77), badtype (task type
                             9), noterm (terminator bit 1), unknown (packet
                             99), nofile (an attachment that never came)
  DROP / CLEAR / LINKS
Usage: taskserverpeer.py --start PORTFILE | --stop PORTFILE.
"""

import sys
import threading

import linkspeaker as ls
import peercontrol as pc
import machinemonitor as mm

HELLO, HELLO_REPLY, TASK, RESPONSE, FILE_TRANSFER, FILE_SENDING = 16, 17, 11, 14, 18, 222
SERVER_VERSION = 20120822
COMPILE_SHADER, REMESH_CLUSTER = 1, 2
REQUEST_TABLES = {COMPILE_SHADER: 'ShaderCompileTaskRequestData', REMESH_CLUSTER: 'SpawnRequestData'}

_I, _S, _N = mm.T_INT, mm.T_STRING, mm.T_NONE


def _table(name, columns):
    """The peer's own table: its description and its columns."""
    desc_cols = [{'tokens': mm._tokens(('NAME', name), 'IGNORE', 'PARSETABLE_INFO')},
                 {'tokens': mm._tokens(('NAME', '{'), 'START')}]
    cols = [mm.Column('', _N, 'single'), mm.Column('', _N, 'single')]
    for cname, kind in columns:
        desc_cols.append({'tokens': mm._tokens(('NAME', cname), 'INT' if kind == _I else 'STRING')})
        cols.append(mm.Column(cname, kind, 'single'))
    desc_cols.append({'tokens': mm._tokens(('NAME', '}'), 'END')})
    return {'ParseInfo': [{'name': name, 'Column': desc_cols}]}, mm.Table(name, cols)


OWN = {
    'TaskClientTaskPacket': _table('TaskClientTaskPacket', [('request_id', _I), ('task_type', _I),
                                                            ('worker_version', _I), ('fileAttachment', _S)]),
    'ShaderCompileTaskResponseData': _table('ShaderCompileTaskResponseData', [
        ('compiledResultSize', _I), ('updbDataSize', _I), ('errorMessage', _S), ('updbPath', _S)]),
    'SpawnRequestData': _table('SpawnRequestData', [('request_id', _I), ('label', _S),
                                                    ('remeshSystemExitCode', _I), ('remeshSystemErrnoCode', _I)]),
}
# Checksums the client never has for these tables, so it converts by name.
OWN_CRC = {'TaskClientTaskPacket': 0x54534B31, 'ShaderCompileTaskResponseData': 0x54534B32,
           'SpawnRequestData': 0x54534B33}
RESPONSE_TABLES = {COMPILE_SHADER: 'ShaderCompileTaskResponseData', REMESH_CLUSTER: 'SpawnRequestData'}


def _lower(value):
    """The record with its field names in lower case: the sender's names
    come from its string pool, whose case is the pool's."""
    if isinstance(value, dict):
        return {k.lower(): _lower(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_lower(v) for v in value]
    return value


class Server:
    def __init__(self):
        self.lock = threading.Lock()
        self.hello_mode = 'accept'
        self.answer_mode = 'auto'
        self.attach = 0
        self.tasks = []      # (link id, header dict, data dict)
        self.held = []       # (link, header, data)
        self.hellos = []
        self.files = {}      # name -> bytearray (complete or not)
        self.incoming = {}   # (link id, handle) -> name
        self.link_tables = {}
        self.sent_tables = {}
        self.errors = []
        self.next_file = 1
        self.speaker = ls.LinkSpeaker(0, '0.0.0.0', on_packet=self._on_packet)
        self.port = self.speaker.port

    def start(self):
        self.speaker.start()
        return self

    # ---- receiving ----------------------------------------------------------

    def _struct(self, link, pkt, expected):
        crc = pkt.get_bits(32)
        known = self.link_tables.setdefault(link.id, {})
        name = expected
        if crc:
            desc = mm.StructReader(pkt, mm.DESC).struct(mm.DESC['descriptor'])
            tables, root = mm.tables_from_description(desc)
            known.update(tables)
            name = root
        table = known.get(name) or {k.lower(): t for k, t in known.items()}.get((name or '').lower())
        if table is None:
            raise mm.DecodeError('no description of %s' % name)
        return _lower(mm.StructReader(pkt, known).struct(table))

    def _on_packet(self, link, pkt):
        try:
            if pkt.cmd == HELLO:
                name = pkt.get_string().decode('utf-8', 'replace')
                version = pkt.get_packed()
                with self.lock:
                    self.hellos.append('%d %s %d' % (link.id, name, version))
                    mode = self.hello_mode
                if mode == 'silent':
                    return
                out = link.packet(HELLO_REPLY)
                out.put_bits(1, 1 if mode == 'accept' else 0)
                out.put_packed(SERVER_VERSION if mode == 'accept' else 19990101)
                link.send(out)
            elif pkt.cmd == FILE_SENDING:
                self._file(link, pkt)
            elif pkt.cmd == TASK:
                header = self._struct(link, pkt, 'TaskClientTaskPacket')
                data = self._struct(link, pkt, REQUEST_TABLES.get(header.get('task_type', 0), ''))
                if pkt.get_bits(1):
                    raise mm.DecodeError('terminator 1')
                with self.lock:
                    self.tasks.append((link.id, header, data))
                    hold = self.answer_mode == 'hold'
                    if hold:
                        self.held.append((link, header, data))
                if not hold:
                    self.respond(link, header, data)
        except (mm.DecodeError, ls.PacketAssert, ValueError, UnicodeError) as e:
            with self.lock:
                self.errors.append('%d %s' % (link.id, e))

    def _file(self, link, pkt):
        sub = pkt.get_bits(32)
        if sub == 1:
            handle, cmd = pkt.get_bits(32), pkt.get_bits(32)
            name = pkt.get_string().decode('utf-8', 'replace')
            pkt.get_bits64(64)
            with self.lock:
                self.incoming[(link.id, handle)] = name
                self.files[name] = bytearray()
        elif sub == 2:
            handle = pkt.get_bits(32)
            count = pkt.get_bits64(64)
            data = pkt.get_raw(count)
            with self.lock:
                name = self.incoming.get((link.id, handle))
                if name is not None:
                    self.files[name] += data

    # ---- answering ----------------------------------------------------------

    def _put_struct(self, link, pkt, name, values):
        desc, table = OWN[name]
        with self.lock:
            sent = self.sent_tables.setdefault(link.id, set())
            first = name not in sent
            sent.add(name)
        if first:
            pkt.put_bits(32, OWN_CRC[name])
            mm.StructWriter(pkt).struct(mm.DESC['descriptor'], desc)
        else:
            pkt.put_bits(32, 0)
        mm.StructWriter(pkt).struct(table, values)

    def _send_attachment(self, link, name, size):
        body = bytes((i * 7) & 0xFF for i in range(size))
        with self.lock:
            handle = self.next_file
            self.next_file += 1
        begin = link.packet(FILE_SENDING)
        begin.put_bits(32, 1).put_bits(32, handle).put_bits(32, FILE_TRANSFER).put_string(name)
        begin.put_bits64(64, size)
        link.send(begin)
        if size:
            data = link.packet(FILE_SENDING)
            data.put_bits(32, 2).put_bits(32, handle).put_bits64(64, size).put_raw(body)
            link.send(data)

    def respond(self, link, header, data, terminator=0, attachment=None, task_type=None, request_id=None):
        t = header.get('task_type', 0) if task_type is None else task_type
        rid = header.get('request_id', 0) if request_id is None else request_id
        name = attachment
        if name is None and self.attach:
            name = 'answer_%d_%d.bin' % (link.id, rid)
            self._send_attachment(link, name, self.attach)
        pkt = link.packet(RESPONSE)
        self._put_struct(link, pkt, 'TaskClientTaskPacket', {
            'request_id': rid, 'task_type': t, 'worker_version': header.get('worker_version', 0),
            'fileAttachment': name or ''})
        if t == COMPILE_SHADER:
            self._put_struct(link, pkt, 'ShaderCompileTaskResponseData', {
                'compiledResultSize': len(data.get('programtext') or ''), 'updbDataSize': 0,
                'errorMessage': 'compiled %s' % (data.get('entrypointname') or ''), 'updbPath': ''})
        else:
            self._put_struct(link, pkt, 'SpawnRequestData', {
                'request_id': data.get('request_id', 0), 'label': 'done %s' % (data.get('label') or ''),
                'remeshSystemExitCode': 0, 'remeshSystemErrnoCode': rid})
        pkt.put_bits(1, terminator)
        link.send(pkt)

    # ---- control ------------------------------------------------------------

    def newest(self):
        with self.speaker._lock:
            links = [l for l in self.speaker.links if l.closed is None and l.writer is not None]
        return links[-1] if links else None

    def answer(self, words, line):
        if not words:
            return 'ERROR'
        w = words[0]
        if w == 'PORT':
            return '%d' % self.port
        if w == 'HELLO' and len(words) == 2 and words[1] in ('accept', 'refuse', 'silent'):
            with self.lock:
                self.hello_mode = words[1]
            return 'OK'
        if w == 'ANSWER' and len(words) == 2 and words[1] in ('auto', 'hold'):
            with self.lock:
                self.answer_mode = words[1]
            return 'OK'
        if w == 'ATTACH' and len(words) == 2:
            with self.lock:
                self.attach = int(words[1])
            return 'OK'
        if w == 'HELD':
            with self.lock:
                return ' '.join('%d' % h[1].get('request_id', -1) for h in self.held)
        if w == 'RELEASE':
            for want in words[1:]:
                with self.lock:
                    match = [h for h in self.held if h[1].get('request_id', -1) == int(want)]
                    if match:
                        self.held.remove(match[0])
                if not match:
                    return 'NOTHELD %s' % want
                self.respond(*match[0])
            return 'OK'
        if w == 'TASKS':
            out = []
            with self.lock:
                for link_id, h, d in self.tasks:
                    stats = h.get('sendstats') or {}
                    out.append('%d %d %d %d %s %s %d' % (
                        link_id, h.get('request_id', -1), h.get('task_type', -1), h.get('worker_version', -1),
                        h.get('fileattachment') or '-', d.get('label') or d.get('entrypointname') or '-',
                        stats.get('byteswrite', 0)))
            return '\n'.join(out)
        if w == 'DATA':
            with self.lock:
                return '\n'.join(repr(d) + ' ' + repr(h) for _, h, d in self.tasks) + '\n' + '\n'.join(self.errors)
        if w == 'FILES':
            with self.lock:
                return '\n'.join('%s %d' % (n, len(b)) for n, b in self.files.items())
        if w == 'HELLOS':
            with self.lock:
                return '\n'.join(self.hellos)
        if w == 'ERRORS':
            with self.lock:
                return '\n'.join(self.errors)
        if w == 'CLEAR':
            with self.lock:
                self.tasks, self.held, self.hellos, self.files, self.errors = [], [], [], {}, []
            return 'OK'
        if w == 'LINKS':
            with self.speaker._lock:
                links = list(self.speaker.links)
            return '%d %d %d' % (len(links), sum(1 for l in links if l.closed is None),
                                 sum(1 for l in links if l.closed is None and l.writer is not None))
        if w == 'DROP':
            with self.speaker._lock:
                links = [l for l in self.speaker.links if l.closed is None]
            for l in links:
                l.close('dropped by task server')
            return 'OK'
        link = self.newest()
        if link is None:
            return 'NOLINK'
        if w == 'RAW' and len(words) == 2:
            kind = words[1]
            remesh = {'task_type': REMESH_CLUSTER, 'request_id': 0}
            if kind == 'noslot':
                self.respond(link, remesh, {}, request_id=77)
            elif kind == 'badtype':
                self.respond(link, remesh, {}, task_type=9)
            elif kind == 'noterm':
                self.respond(link, remesh, {}, terminator=1)
            elif kind == 'nofile':
                self.respond(link, remesh, {}, attachment='never_sent.bin')
            elif kind == 'unknown':
                pkt = link.packet(99)
                pkt.put_bits(32, 12345)
                link.send(pkt)
            else:
                return 'ERROR'
            return 'OK'
        return 'ERROR'


if __name__ == '__main__':
    sys.exit(pc.run_link_peer(__file__, lambda: Server().start(),
                              lambda peer: peer.speaker.stop()))
