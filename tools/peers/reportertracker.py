#!/usr/bin/env python3
"""The local reporter-tracker peer: the Razir Oderure's side of the error
report protocol on port 7224, spoken over the common link speaker.

Written from the wire forms alone, apart from the library:
- every command a client sends is recorded with its fields (`Report`,
  `Upload` and plain records of the recorder);
- the ErrorData text of a report is read back with a reader of the struct
  text form of its own (`read_struct_text`);
- dumps (11/12/13), generic files (23/24/25) and memory reports (19/20/21)
  are reassembled; the deflated ones are gunzipped and checked against the
  running byte counts the client sends;
- a report is answered as its script says (`Answer`): answer 10 with dump
  flags, dump id, unique id and dump index as the flags carry them, answer
  12 with a code and a text, statuses (14) on a schedule, a receipt (15)
  after each upload or none, a cancel (11) in the middle of an upload, or
  any raw packet or an early close.

Run without a script (`python3 reportertracker.py --store DIR`) it is the
embedded default server: every report gets a ticket id (the unique id of
its answer), and the report, its dumps, files, memory report and
description land in DIR/<ticket>/; one line is printed per report.

As a CTest fixture (`--start PORTFILE` / `--stop PORTFILE`) it serves on a
free port with a control port on 127.0.0.1 (`TrackerControl`): a test
program picks the answers of the next reports and reads back what arrived.
"""

import argparse
import gzip
import os
import socket
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import linkspeaker as ls  # noqa: E402
import peercontrol  # noqa: E402

PORT = 7224

# Commands to the tracker.
TO_ERROR = 10
TO_DUMP_START = 11
TO_DUMP_DATA = 12
TO_DUMP_END = 13
TO_DESCRIPTION_ONLY = 17
TO_DUMP_CANCELLED = 18
TO_MEMORY_START = 19
TO_MEMORY_DATA = 20
TO_MEMORY_END = 21
TO_DESCRIPTION_UPDATE = 22
TO_FILE_START = 23
TO_FILE_DATA = 24
TO_FILE_END = 25

# Answers from the tracker.
FROM_DUMP_FLAGS = 10
FROM_CANCEL = 11
FROM_RESPONSE = 12
FROM_STATUS = 14
FROM_RECEIPT = 15

# Dump flags.
DUMP_MINI = 0x1
DUMP_FULL = 0x2
DUMP_HAS_UID = 0x4
DUMP_CLIENT = 0x8
DUMP_EXTRA_STRING = 0x10
DUMP_DESCRIPTION = 0x20
DUMP_HAS_INDEX = 0x80
DUMP_NO_ATTENTION = 0x100

ERROR_DATA_TYPES = {'UNKNOWN': 0, 'ERROR': 1, 'ASSERT': 2, 'CRASH': 3, 'COMPILE': 4,
                    'MANUALDUMP': 5, 'GAMEBUG': 5, 'FATALERROR': 6, 'XPERF': 7, 'COUNT': 8}
# The ErrorData fields in order; names are matched without regard to case.
ERROR_DATA_FIELDS = (
    'Type', 'PlatformName', 'ExecutableName', 'ProductName', 'VersionString', 'ErrorString',
    'UserWhoGotIt', 'SourceFile', 'SourceFileLine', 'DataFile', 'Author', 'DataFileModificationTime',
    'ClientCount', 'Trivia', 'TriviaList', 'ProductionMode', 'StackData', 'Expression', 'EntityPTIStr',
    'EntityStr', 'ErrorSummary', 'SVNBranch', 'ProductionBuildName', 'uImageSize', 'UserDataStr',
    'UserDataPTIStr', 'ShardInfoString', 'AppGlobalType', 'lastMemItem', 'uWQPId')
_CANONICAL = {name.lower(): name for name in ERROR_DATA_FIELDS}
INT_FIELDS = ('Type', 'SourceFileLine', 'DataFileModificationTime', 'ClientCount',
              'ProductionMode', 'uImageSize', 'uWQPId')


# ---------------------------------------------------------------------------
# The struct text form, read on its own.

class StructTextError(ValueError):
    pass


def _unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c == 0x5C and i + 1 < len(body):
            n = body[i + 1]
            out.append({0x6E: 0x0A, 0x72: 0x0D}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return bytes(out)


def _tokens(text):
    """Splits struct text into (token, quoted) pairs: bare words, "quoted"
    texts, <&escaped&> texts, with line ends as separators and '//' or '#'
    comments skipped."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in b' \t\r\n,|':
            i += 1
        elif text.startswith(b'//', i) or c == 0x23:
            while i < n and text[i] not in b'\r\n':
                i += 1
        elif c == 0x22:
            end = text.find(b'"', i + 1)
            if end < 0:
                raise StructTextError('unterminated quote at %d' % i)
            yield text[i + 1:end], True
            i = end + 1
        elif text.startswith(b'<&', i):
            end = text.find(b'&>', i + 2)
            if end < 0:
                raise StructTextError('unterminated escaped text at %d' % i)
            yield _unescape(text[i + 2:end]), True
            i = end + 2
        else:
            j = i
            while j < n and text[j] not in b' \t\r\n,|':
                j += 1
            yield text[i:j], False
            i = j


# Where a nested struct keeps the value written before its braces (its
# struct parameter, e.g. a trivia fact's value).
PARAM = ''


def add(fields, name, value):
    """A field seen again (an array) collects its values in a list."""
    if name not in fields:
        fields[name] = value
    elif isinstance(fields[name], list):
        fields[name].append(value)
    else:
        fields[name] = [fields[name], value]


def read_struct_text(text):
    """A struct's text as a dict of field name to value: texts as str,
    numbers as int, a nested struct as a dict (a value written before its
    braces under PARAM), a repeated field as a list. The text may stand
    inside braces or not. Raises StructTextError on malformed text."""
    if isinstance(text, str):
        text = text.encode('utf-8')
    toks = list(_tokens(text))
    pos = 0

    def level(closing):
        nonlocal pos
        fields = {}
        while pos < len(toks):
            tok, quoted = toks[pos]
            pos += 1
            if not quoted and tok == b'}':
                if not closing:
                    raise StructTextError('unbalanced }')
                return fields
            if not quoted and tok == b'{':
                fields.update(level(True))
                continue
            name = tok.decode('utf-8', 'replace')
            if pos < len(toks) and toks[pos] == (b'{', False):
                pos += 1
                add(fields, name, level(True))
                continue
            if pos >= len(toks):
                raise StructTextError('field %s without a value' % name)
            value, vq = toks[pos]
            pos += 1
            value = value.decode('utf-8', 'replace')
            if pos < len(toks) and toks[pos] == (b'{', False):
                # a struct whose first value stands before its braces
                pos += 1
                sub = level(True)
                sub[PARAM] = value
                add(fields, name, sub)
                continue
            add(fields, name, value)
        if closing:
            raise StructTextError('missing }')
        return fields

    return level(False)


def error_data(fields):
    """The ErrorData fields under their own names, the integer columns as
    numbers."""
    out = {_CANONICAL.get(k.lower(), k): v for k, v in fields.items()}
    for name in INT_FIELDS:
        if name in out and isinstance(out[name], str):
            v = out[name]
            if name == 'Type' and v.upper() in ERROR_DATA_TYPES:
                out[name] = ERROR_DATA_TYPES[v.upper()]
            else:
                try:
                    out[name] = int(v, 0)
                except ValueError:
                    out[name] = v       # a date text (DATESS2000) stays a text
    if isinstance(out.get('TriviaList'), dict):
        out['TriviaFacts'] = trivia_facts(out['TriviaList'])
    return out


def trivia_facts(trivia_list):
    """The (key, value) pairs of a TriviaList struct: entries "triviaDatas"
    with the key in "Key" (or "pKey") and the value before the braces (or
    in "Val"/"pVal"); a fact without a value has ''."""
    entries = {k.lower(): v for k, v in trivia_list.items()}.get('triviadatas', [])
    if not isinstance(entries, list):
        entries = [entries]
    out = []
    for e in entries:
        if not isinstance(e, dict):
            continue
        low = {k.lower(): v for k, v in e.items()}
        key = low.get('key', low.get('pkey', ''))
        val = e.get(PARAM, low.get('val', low.get('pval', '')))
        out.append((key, val))
    return out


# ---------------------------------------------------------------------------
# Answers.

def dump_flags_packet(verify, flags, dump_id, unique_id=0, dump_index=0):
    """Answer 10: the unique id only with 0x4, the dump index only with 0x80."""
    p = ls.Packet(FROM_DUMP_FLAGS, verify).put_bits(32, flags).put_bits(32, dump_id)
    if flags & DUMP_HAS_UID:
        p.put_bits(32, unique_id)
    if flags & DUMP_HAS_INDEX:
        p.put_bits(32, dump_index)
    return p


def response_packet(verify, code, text):
    return ls.Packet(FROM_RESPONSE, verify).put_bits(32, code).put_string(text)


def status_packet(verify, status):
    return ls.Packet(FROM_STATUS, verify).put_bits(32, status)


def receipt_packet(verify):
    return ls.Packet(FROM_RECEIPT, verify)


def cancel_packet(verify):
    return ls.Packet(FROM_CANCEL, verify)


class Answer:
    """How the tracker answers one report and its uploads.

    - `flags`, `dump_id`, `unique_id`, `dump_index`: answer 10 (None: no
      answer 10); the unique id and index travel only as the flags say;
    - `code`, `text`: answer 12 (code None: no answer 12);
    - `statuses`: (delay in seconds, status) pairs sent before the answers;
    - `delay`: think time before the answers;
    - `receipt`: answer every upload end (13, 21, 25, 17, 22) with 15;
    - `cancel_after`: send 11 after this many dump or file data packets;
    - `before`: raw steps (linkspeaker Send / Raw / Delay / Close, or
      callables link -> step) run when the report arrives, ahead of
      everything else;
    - `close`: close the link instead of answering (after `before`);
    - `together`: answers 10 and 12 in one write (a client that stops at
      the first answer then has both)."""

    def __init__(self, flags=DUMP_HAS_UID, dump_id=1, unique_id=None, dump_index=0, code=0,
                 text='', statuses=(), delay=0.0, receipt=True, cancel_after=None, before=(),
                 close=False, together=False):
        self.flags = flags
        self.dump_id = dump_id
        self.unique_id = unique_id
        self.dump_index = dump_index
        self.code = code
        self.text = text
        self.statuses = list(statuses)
        self.delay = delay
        self.receipt = receipt
        self.cancel_after = cancel_after
        self.before = list(before)
        self.close = close
        self.together = together


class Report:
    """One command 10 as received."""

    def __init__(self, link, text, serial, image, ticket):
        self.link = link
        self.text = text
        self.serial = serial
        self.image = image
        self.ticket = ticket
        self.fields = None
        self.parse_error = None
        try:
            self.fields = error_data(read_struct_text(text))
        except StructTextError as e:
            self.parse_error = str(e)


class Upload:
    """A dump, generic file or memory report being reassembled."""

    def __init__(self, kind, link, **start):
        self.kind = kind            # 'dump', 'file', 'memory'
        self.link = link
        self.start = start
        self.chunks = []            # (length, running total, bytes)
        self.end = None
        self.errors = []
        self.cancelled = False
        self.data = None            # the reassembled (and gunzipped) bytes
        self.struct_bytes = None    # what follows a file end (a struct)

    @property
    def compressed(self):
        return b''.join(c[2] for c in self.chunks)

    def add(self, length, total, chunk):
        if length != len(chunk):
            self.errors.append('chunk length %d carries %d bytes' % (length, len(chunk)))
        running = sum(len(c[2]) for c in self.chunks) + len(chunk)
        if total != running:
            self.errors.append('running total %d, bytes so far %d' % (total, running))
        self.chunks.append((length, total, chunk))

    def finish(self, end):
        self.end = end
        raw = self.compressed
        if self.kind == 'memory':
            self.data = raw
            if end.get('length') != len(raw):
                self.errors.append('memory report length %r, got %d' % (end.get('length'), len(raw)))
            return
        if end.get('compressed') != len(raw):
            self.errors.append('compressed total %r, got %d' % (end.get('compressed'), len(raw)))
        try:
            self.data = gzip.decompress(raw)
        except (OSError, EOFError, zlib.error) as e:
            self.errors.append('gunzip: %s' % e)
            return
        if end.get('size') != len(self.data):
            self.errors.append('uncompressed size %r, got %d' % (end.get('size'), len(self.data)))


# ---------------------------------------------------------------------------
# The tracker.

class ReporterTracker:
    """The Razir Oderure on every local address. `answer` is an Answer, or a
    callable (report) -> Answer; `store` a folder for the default server's
    tickets. `reports`, `uploads` and `descriptions` hold what arrived."""

    def __init__(self, port=PORT, answer=None, store=None, first_ticket=1000, printer=None):
        self.answer = answer
        self.store = store
        self.printer = printer
        self.lock = threading.Lock()
        self.next_ticket = first_ticket
        self.reports = []
        self.uploads = []
        self.descriptions = []      # (command, fields)
        self.cancelled = []         # dump ids of command 18
        self.unknown = []           # (command, body) of other commands
        self._state = {}            # link id -> per-link state
        self.speaker = ls.LinkSpeaker(port, on_packet=self._on_packet)
        self.port = self.speaker.port
        self.rec = self.speaker.rec

    def start(self):
        self.speaker.start()
        return self

    def stop(self):
        self.speaker.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def wait(self, predicate, timeout=30.0):
        return self.rec.wait(predicate, timeout)

    # per link ------------------------------------------------------------

    def _link_state(self, link):
        with self.lock:
            st = self._state.get(link.id)
            if st is None:
                st = self._state[link.id] = {'answer': None, 'upload': None, 'data_count': 0}
                # Uploads follow on fresh links and refer to the last report.
                if self.reports:
                    st['answer'] = self.reports[-1].answer
            return st

    def _answer_for(self, report):
        a = self.answer
        if callable(a):
            a = a(report)
        if a is None:
            a = Answer()
        if a.unique_id is None:
            a.unique_id = report.ticket
        return a

    def _send(self, link, packet):
        if link.closed is None:
            link.send(packet)

    def _on_packet(self, link, p):
        st = self._link_state(link)
        cmd = p.cmd
        v = link.verify
        if cmd == TO_ERROR:
            text = p.get_string()
            with self.lock:
                ticket = self.next_ticket
                self.next_ticket += 1
            report = Report(link.id, text, None, None, ticket)
            size = (report.fields or {}).get('uImageSize', 0)
            serial_size = 9 if v else 4     # bits 32, with its type byte and count in verify mode
            if isinstance(size, int) and size > 0 and p.remaining() != serial_size:
                report.image = p.get_bytes(size)
            else:
                report.serial = p.get_bits(32)
            answer = self._answer_for(report)
            report.answer = answer
            st['answer'] = answer
            with self.lock:
                self.reports.append(report)
            self.rec.add(link.id, 'report', report=report)
            self._store_report(report)
            threading.Thread(target=self._run_answer, args=(link, answer), daemon=True).start()
        elif cmd == TO_DUMP_START:
            flags = p.get_bits(32)
            extra = p.get_string().decode('utf-8', 'replace') if flags & DUMP_EXTRA_STRING else None
            dump_id = p.get_bits(32)
            desc = None
            if flags & DUMP_DESCRIPTION and not flags & DUMP_EXTRA_STRING:
                desc = p.get_string().decode('utf-8', 'replace')
            self._begin(link, st, Upload('dump', link.id, flags=flags, extra=extra,
                                         dump_id=dump_id, description=desc))
        elif cmd == TO_FILE_START:
            self._begin(link, st, Upload('file', link.id, file_type=p.get_bits(32),
                                         size=p.get_bits(32)))
        elif cmd == TO_MEMORY_START:
            self._begin(link, st, Upload('memory', link.id, length=p.get_bits(32),
                                         unique_id=p.get_bits(32)))
        elif cmd in (TO_DUMP_DATA, TO_FILE_DATA, TO_MEMORY_DATA):
            length = p.get_bits(32)
            total = p.get_bits(32)
            chunk = p.get_bytes(length)
            up = st['upload']
            if up is None:
                self.rec.add(link.id, 'log', text='data without a start: %d' % cmd)
                return
            up.add(length, total, chunk)
            st['data_count'] += 1
            a = st['answer']
            if cmd != TO_MEMORY_DATA and a is not None and a.cancel_after is not None \
                    and st['data_count'] == a.cancel_after:
                self._send(link, cancel_packet(v))
        elif cmd == TO_DUMP_END:
            self._end(link, st, {'compressed': p.get_bits(32), 'dump_id': p.get_bits(32),
                                 'size': p.get_bits(32)})
        elif cmd == TO_FILE_END:
            end = {'compressed': p.get_bits(32), 'unique_id': p.get_bits(32), 'size': p.get_bits(32)}
            up = st['upload']
            if up is not None:
                up.struct_bytes = bytes(p.data[p.idx:])
            self._end(link, st, end)
        elif cmd == TO_MEMORY_END:
            self._end(link, st, {'length': p.get_bits(32), 'unique_id': p.get_bits(32)})
        elif cmd == TO_DUMP_CANCELLED:
            dump_id = p.get_bits(32)
            with self.lock:
                self.cancelled.append(dump_id)
            up = st['upload']
            if up is not None:
                up.cancelled = True
            self.rec.add(link.id, 'cancelled', dump_id=dump_id)
        elif cmd == TO_DESCRIPTION_ONLY:
            fields = {'flags': p.get_bits(32), 'dump_id': p.get_bits(32),
                      'description': p.get_string().decode('utf-8', 'replace')}
            self._description(link, st, cmd, fields)
        elif cmd == TO_DESCRIPTION_UPDATE:
            fields = {'unique_id': p.get_bits(32), 'dump_index': p.get_bits(32),
                      'description': p.get_string().decode('utf-8', 'replace')}
            self._description(link, st, cmd, fields)
        else:
            with self.lock:
                self.unknown.append((cmd, bytes(p.data)))
            self.rec.add(link.id, 'unknown', cmd=cmd)

    def _begin(self, link, st, up):
        st['upload'] = up
        st['data_count'] = 0
        with self.lock:
            self.uploads.append(up)
        self.rec.add(link.id, 'upload_start', upload=up)

    def _end(self, link, st, end):
        up = st['upload']
        if up is None:
            self.rec.add(link.id, 'log', text='end without a start')
            return
        up.finish(end)
        self.rec.add(link.id, 'upload_end', upload=up)
        self._store_upload(up)
        a = st['answer']
        if a is None or a.receipt:
            self._send(link, receipt_packet(link.verify))

    def _description(self, link, st, cmd, fields):
        with self.lock:
            self.descriptions.append((cmd, fields))
        self.rec.add(link.id, 'description', cmd=cmd, fields=fields)
        self._store_description(fields)
        a = st['answer']
        if a is None or a.receipt:
            self._send(link, receipt_packet(link.verify))

    def _run_answer(self, link, a):
        try:
            link.run_script([step(link) if callable(step) else step for step in a.before])
            if a.close:
                link.close('tracker closed during the wait')
                return
            for delay, status in a.statuses:
                time.sleep(delay)
                self._send(link, status_packet(link.verify, status))
            if a.delay:
                time.sleep(a.delay)
            packets = []
            if a.flags is not None:
                packets.append(dump_flags_packet(link.verify, a.flags, a.dump_id, a.unique_id,
                                                 a.dump_index))
            if a.code is not None:
                packets.append(response_packet(link.verify, a.code, a.text))
            if a.together and link.closed is None:
                with link.send_lock:         # both answers in one write
                    link.write(b''.join(link.framed(p)[0] for p in packets))
            else:
                for p in packets:
                    self._send(link, p)
        except Exception as e:       # a closed link: the client went away
            self.rec.add(link.id, 'log', text='answer failed: %s' % e)

    # the default server's store ---------------------------------------------

    def _ticket_dir(self, ticket):
        d = os.path.join(self.store, str(ticket))
        os.makedirs(d, exist_ok=True)
        return d

    def _last_ticket(self):
        with self.lock:
            return self.reports[-1].ticket if self.reports else 0

    def _store_report(self, report):
        f = report.fields or {}
        first = ((f.get('ErrorString') or '').splitlines() or [''])[0]
        line = 'ticket %d: type %s %s: %s' % (report.ticket, f.get('Type', '?'),
                                              f.get('ExecutableName', ''), first)
        if self.printer:
            self.printer(line)
        if not self.store:
            return
        d = self._ticket_dir(report.ticket)
        with open(os.path.join(d, 'report.txt'), 'wb') as out:
            out.write(report.text)
        if report.image:
            with open(os.path.join(d, 'screenshot.bin'), 'wb') as out:
                out.write(report.image)

    def _store_upload(self, up):
        if not self.store or up.data is None:
            return
        d = self._ticket_dir(up.start.get('unique_id') or up.end.get('unique_id') or self._last_ticket())
        if up.kind == 'dump':
            name = 'full.dmp' if up.start['flags'] & DUMP_FULL else 'mini.mdmp'
            if up.start.get('description'):
                with open(os.path.join(d, 'description.txt'), 'w', encoding='utf-8') as out:
                    out.write(up.start['description'])
        elif up.kind == 'memory':
            name = 'memdump.txt'
        else:
            name = 'file%d.%d.bin' % (up.start['file_type'], len(os.listdir(d)))
        with open(os.path.join(d, name), 'wb') as out:
            out.write(up.data)

    def _store_description(self, fields):
        if not self.store:
            return
        d = self._ticket_dir(fields.get('unique_id') or self._last_ticket())
        with open(os.path.join(d, 'description.txt'), 'w', encoding='utf-8') as out:
            out.write(fields['description'])


# ---------------------------------------------------------------------------
# The served tracker of CTest fixtures: a control port on 127.0.0.1 through
# which a test program picks the answers and reads back what arrived.

def _hex(data):
    if isinstance(data, str):
        data = data.encode('utf-8')
    return data.hex() if data else '-'


def _unhex(text):
    return '' if text == '-' else bytes.fromhex(text).decode('utf-8', 'replace')


class TrackerControl:
    """Control lines, one a connection; the answer follows, then the peer
    closes:

      PORT                         the tracker's port
      ANSWER flags uid code text   the answer of the reports from now on:
                                   flags (0x.. or decimal) of answer 10, uid
                                   a number or "ticket" (the report's own
                                   ticket), code a number or "none" (no
                                   answer 12), text in hex ("-" empty); "OK"
      ANSWER none                  no answer at all (the client's wait ends
                                   by its time limit); "OK"
      RESET                        forget what arrived; the default answer
                                   (flags 0x4, the ticket, code 0, no text)
      LOG                          once no link is open (at most 5 s), what
                                   arrived since RESET, a line each:
        report <Type> <ticket> <ErrorString> <StackData> <the record's text>
        memory <unique id> <length> <data>
        dump <flags> <dump id> <description> <size>
        description <command> <description>
      (texts in hex, "-" when empty)."""

    def __init__(self, tracker):
        self.tracker = tracker
        self.lock = threading.Lock()
        self.answer = Answer()
        tracker.answer = self._answer_for
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def _answer_for(self, report):
        with self.lock:
            a = self.answer
        # A fresh copy: the tracker fills in the ticket per report. Answers
        # 10 and 12 go in one write: the client's wait ends at the first.
        return Answer(flags=a.flags, dump_id=report.ticket if a.dump_id is None else a.dump_id,
                      unique_id=a.unique_id, code=a.code, text=a.text, together=True)

    def serve(self):
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        try:
            data = b''
            while not data.endswith(b'\n'):
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
            try:
                answer = self.line(data.decode('latin-1').split())
            except (ValueError, IndexError) as e:
                answer = 'ERROR %s\n' % e
            conn.sendall(answer.encode('utf-8'))
        finally:
            conn.close()

    def line(self, words):
        tr = self.tracker
        if not words:
            return 'ERROR\n'
        if words[0] == 'PORT':
            return '%d\n' % tr.port
        if words[0] == 'ANSWER':
            if words[1:] == ['none']:
                a = Answer(flags=None, code=None)
            else:
                flags = int(words[1], 0)
                uid = None if words[2] == 'ticket' else int(words[2], 0)
                code = None if words[3] == 'none' else int(words[3], 0)
                text = _unhex(words[4]) if len(words) > 4 else ''
                a = Answer(flags=flags, unique_id=uid, code=code, text=text)
            a.dump_id = None
            with self.lock:
                self.answer = a
            return 'OK\n'
        if words[0] == 'RESET':
            with self.lock:
                a = Answer()
                a.dump_id = None
                self.answer = a
            with tr.lock:
                tr.reports.clear()
                tr.uploads.clear()
                tr.descriptions.clear()
            return 'OK\n'
        if words[0] == 'LOG':
            deadline = time.time() + 5.0
            while time.time() < deadline and any(
                    link.closed is None for link in list(tr.speaker.links)):
                time.sleep(0.02)
            return self.log()
        return 'ERROR\n'

    def log(self):
        tr = self.tracker
        out = []
        with tr.lock:
            reports, uploads, descriptions = list(tr.reports), list(tr.uploads), list(tr.descriptions)
        for r in reports:
            f = r.fields or {}
            out.append('report %s %d %s %s %s' % (f.get('Type', '?'), r.ticket,
                                                  _hex(f.get('ErrorString') or ''),
                                                  _hex(f.get('StackData') or ''), _hex(r.text)))
        for up in uploads:
            if up.kind == 'memory':
                out.append('memory %d %d %s' % (up.start['unique_id'], up.start['length'],
                                                _hex(up.data or b'')))
            elif up.kind == 'dump':
                out.append('dump 0x%x %d %s %d' % (up.start['flags'], up.start['dump_id'],
                                                   _hex(up.start.get('description') or ''),
                                                   len(up.data or b'')))
        for cmd, fields in descriptions:
            out.append('description %d %s' % (cmd, _hex(fields['description'])))
        return ''.join(line + '\n' for line in out)


def serve(port):
    tracker = ReporterTracker(port)
    control = TrackerControl(tracker)
    tracker.start()
    control.serve()
    print('control %d' % control.port, flush=True)
    sys.stdout = open(os.devnull, 'w')
    time.sleep(900)
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(description='The local reporter tracker: gives each report a '
                                 'ticket id and stores reports, dumps and descriptions.')
    ap.add_argument('--port', type=int, default=PORT)
    ap.add_argument('--store', default=None, help='folder of the tickets (one folder each)')
    ap.add_argument('--flags', type=lambda s: int(s, 0), default=DUMP_HAS_UID | DUMP_MINI,
                    help='dump flags of every answer (default 0x5: a mini dump and the ticket id)')
    ap.add_argument('--first-ticket', type=int, default=1000)
    ap.add_argument('--start', metavar='PORTFILE', help='serve a CTest fixture in the background: '
                    'writes "<control port> <pid>" to PORTFILE')
    ap.add_argument('--stop', metavar='PORTFILE')
    ap.add_argument('--serve', action='store_true', help='the fixture itself (a free port)')
    args = ap.parse_args(argv)
    if args.start:
        return peercontrol.start_detached(__file__, args.start, ['--port', '0'])
    if args.stop:
        return peercontrol.stop(args.stop)
    if args.serve:
        return serve(args.port)
    tracker = ReporterTracker(args.port, lambda r: Answer(flags=args.flags, dump_id=r.ticket),
                              args.store, args.first_ticket, lambda line: print(line, flush=True))
    tracker.start()
    print('reporter tracker on 0.0.0.0:%d' % tracker.port, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        tracker.stop()


if __name__ == '__main__':
    sys.exit(main())
