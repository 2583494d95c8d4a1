#!/usr/bin/env python3
"""Tests of the link speaker against an encoder written here from the byte
tables of the packet, framing and handshake forms (not from the speaker's
code): every field kind with and without the verify type bytes, frames with
CRC and Compress on and off cut at every byte, a table of malformed frames,
and real sockets on this machine. Runs on the host (python3
test_linkspeaker.py)."""

import os
import socket
import struct
import sys
import threading
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import linkspeaker as ls  # noqa: E402

WAIT = 30.0   # an upper bound for waits on the other side, never asserted


# ---------------------------------------------------------------------------
# The test's own encoder, from the byte tables.

def adler32(data):
    s1, s2 = 1, 0
    for b in data:
        s1 = (s1 + b) % 65521
        s2 = (s2 + s1) % 65521
    return (s2 << 16) | s1


def le32(v):
    return bytes((v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, (v >> 24) & 0xFF))


def le_n(value, nbytes):
    return bytes((value >> (8 * i)) & 0xFF for i in range(nbytes))


def prefix(verify, type_byte, count=None):
    if not verify:
        return b''
    if count:                                  # types 1, 3, 5 with a count
        return bytes((type_byte,)) + le32(count)
    return bytes((type_byte,))


def enc_bits(n, v, verify):
    mask = 0xFFFFFFFF if n == 32 else (1 << n) - 1
    return prefix(verify, 1, n) + le_n(v & mask, -(-n // 8))


def enc_bits64(n, v, verify):
    mask = (1 << 64) - 1 if n == 64 else (1 << n) - 1
    return prefix(verify, 5, n) + le_n(v & mask, -(-n // 8))


def enc_packed(v, verify, protocol=2):
    if protocol == 1:
        return enc_bits(32, v, verify)
    if v < 64:
        cls, extra = 0, 0
    elif v < 16384:
        cls, extra = 1, 8
    elif v < 4194304:
        cls, extra = 2, 16
    else:
        cls, extra = 3, 26
    out = enc_bits(8, ((v & 63) << 2) | cls, verify)
    if extra:
        out += enc_bits(extra, v >> 6, verify)
    return out


def enc_field(kind, arg, verify):
    if kind == 'bits':
        return enc_bits(arg[0], arg[1], verify)
    if kind == 'bool':
        return prefix(verify, 1, 1) + bytes((1 if arg else 0,))
    if kind == 'f32':
        return prefix(verify, 2) + struct.pack('<f', arg)
    if kind == 'bytes':
        return prefix(verify, 3, len(arg)) + arg
    if kind == 'string':
        return prefix(verify, 4) + (arg or b'') + b'\0'
    if kind == 'bits64':
        return enc_bits64(arg[0], arg[1], verify)
    if kind == 'f64':
        return prefix(verify, 6) + struct.pack('<d', arg)
    if kind == 'packed':
        return enc_packed(arg, verify)
    if kind == 'packet':
        if arg is None:
            return enc_bits(32, 0, verify)
        return enc_bits(32, len(arg), verify) + prefix(verify, 3, len(arg)) + arg
    if kind == 'raw':
        return arg
    raise AssertionError(kind)


def enc_body(cmd, fields, verify):
    return enc_bits(8, cmd, verify) + b''.join(enc_field(k, a, verify) for k, a in fields)


def enc_frame(body, crc, seq):
    if crc:
        return le32(12 + len(body)) + le32(adler32(body)) + le32(seq) + body
    return le32(4 + len(body)) + body


def enc_stream(bodies, crc, compress, level=6):
    frames = [enc_frame(b, crc, i + 1) for i, b in enumerate(bodies)]
    if not compress:
        return b''.join(frames)
    z = zlib.compressobj(level)
    return b''.join(z.compress(f) + z.flush(zlib.Z_SYNC_FLUSH) for f in frames)


def dec_stream(data, crc, compress):
    """The test's own receiver: bodies of the frames in a whole stream."""
    if compress:
        data = zlib.decompressobj().decompress(data)
    out, pos, seq = [], 0, 0
    while pos < len(data):
        (n,) = struct.unpack_from('<I', data, pos)
        head = 12 if crc else 4
        body = data[pos + head:pos + n]
        if crc:
            seq += 1
            assert struct.unpack_from('<II', data, pos + 4) == (adler32(body), seq)
        out.append(body)
        pos += n
    assert pos == len(data)
    return out


# Every field kind, with values at the edges of their forms.
FIELDS = [
    ('bits', (0, 5)), ('bits', (1, 1)), ('bits', (3, 0xFF)), ('bits', (8, 7)),
    ('bits', (9, 0x1FF)), ('bits', (16, 0xBEEF)), ('bits', (26, 0x3FFFFFF)),
    ('bits', (32, 0xFFFFFFFF)), ('bool', True), ('bool', False),
    ('f32', 1.5), ('f32', -0.0), ('bytes', b''), ('bytes', b'\0\xff\x01'),
    ('string', b''), ('string', b'ab'), ('string', None), ('string', 'h\xe9'.encode()),
    ('bits64', (1, 1)), ('bits64', (40, 0x123456789A)), ('bits64', (64, (1 << 64) - 1)),
    ('f64', 2.25), ('f64', -1e30),
    ('packed', 0), ('packed', 63), ('packed', 64), ('packed', 16383), ('packed', 16384),
    ('packed', 4194303), ('packed', 4194304), ('packed', 4294967295),
    ('packet', b'\x05inner'), ('packet', b''),
    ('raw', b'RAW'),
]


def put(pkt, kind, arg):
    if kind == 'bits':
        pkt.put_bits(*arg)
    elif kind == 'bool':
        pkt.put_bool(arg)
    elif kind == 'f32':
        pkt.put_f32(arg)
    elif kind == 'bytes':
        pkt.put_bytes(arg)
    elif kind == 'string':
        pkt.put_string(arg)
    elif kind == 'bits64':
        pkt.put_bits64(*arg)
    elif kind == 'f64':
        pkt.put_f64(arg)
    elif kind == 'packed':
        pkt.put_packed(arg)
    elif kind == 'packet':
        pkt.put_packet(arg)
    elif kind == 'raw':
        pkt.put_raw(arg)


def get(pkt, kind, arg):
    """Reads a field back; returns (read value, expected value)."""
    if kind == 'bits':
        n, v = arg
        return pkt.get_bits(n), v & ((1 << n) - 1)
    if kind == 'bool':
        return pkt.get_bool(), int(arg)
    if kind == 'f32':
        return pkt.get_f32(), struct.unpack('<f', struct.pack('<f', arg))[0]
    if kind == 'bytes':
        return pkt.get_bytes(len(arg)), arg
    if kind == 'string':
        return pkt.get_string(), arg or b''
    if kind == 'bits64':
        n, v = arg
        return pkt.get_bits64(n), v & ((1 << n) - 1)
    if kind == 'f64':
        return pkt.get_f64(), arg
    if kind == 'packed':
        return pkt.get_packed(), arg
    if kind == 'packet':
        return bytes(pkt.get_packet()), arg
    if kind == 'raw':
        return pkt.get_raw(len(arg)), arg
    raise AssertionError(kind)


class FieldForms(unittest.TestCase):
    def test_literal_forms(self):
        # (kind, argument, bytes without verify, bytes with verify)
        cases = [
            ('bits', (8, 7), [7], [1, 8, 0, 0, 0, 7]),
            ('bits', (0, 9), [], [1]),
            ('bits', (26, 0xFFFFFFFF), [255, 255, 255, 3], [1, 26, 0, 0, 0, 255, 255, 255, 3]),
            ('bits', (12, 0xABCD), [0xCD, 0x0B], [1, 12, 0, 0, 0, 0xCD, 0x0B]),
            ('bool', 5, [1], [1, 1, 0, 0, 0, 1]),
            ('f32', 1.0, [0, 0, 0x80, 0x3F], [2, 0, 0, 0x80, 0x3F]),
            ('bytes', b'', [], [3]),
            ('bytes', b'xy', [0x78, 0x79], [3, 2, 0, 0, 0, 0x78, 0x79]),
            ('string', b'ab', [0x61, 0x62, 0], [4, 0x61, 0x62, 0]),
            ('string', None, [0], [4, 0]),
            ('bits64', (33, (1 << 64) - 1), [255, 255, 255, 255, 1],
             [5, 33, 0, 0, 0, 255, 255, 255, 255, 1]),
            ('f64', 1.0, [0, 0, 0, 0, 0, 0, 0xF0, 0x3F], [6, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F]),
            ('packed', 5, [20], [1, 8, 0, 0, 0, 20]),
            ('packed', 300, [177, 4], [1, 8, 0, 0, 0, 177, 1, 8, 0, 0, 0, 4]),
            ('packet', None, [0, 0, 0, 0], [1, 32, 0, 0, 0, 0, 0, 0, 0]),
            ('packet', b'\x09', [1, 0, 0, 0, 9], [1, 32, 0, 0, 0, 1, 0, 0, 0, 3, 1, 0, 0, 0, 9]),
            ('raw', b'zz', [0x7A, 0x7A], [0x7A, 0x7A]),
        ]
        for kind, arg, plain, verified in cases:
            for verify, want in ((False, plain), (True, verified)):
                with self.subTest(kind=kind, arg=arg, verify=verify):
                    pkt = ls.Packet(verify=verify)
                    put(pkt, kind, arg)
                    self.assertEqual(list(bytes(pkt)), want)
                    self.assertEqual(enc_field(kind, arg, verify), bytes(want))

    def test_packed_examples_and_sizes(self):
        examples = {5: [20], 63: [252], 64: [1, 1], 300: [177, 4], 16384: [2, 0, 1],
                    100000: [130, 26, 6], 4294967295: [255, 255, 255, 255, 3]}
        for v, want in examples.items():
            with self.subTest(v=v):
                self.assertEqual(list(bytes(ls.Packet().put_packed(v))), want)
        sizes = {63: 1, 64: 2, 16383: 2, 16384: 3, 4194303: 3, 4194304: 5}
        for v, n in sizes.items():
            with self.subTest(v=v):
                self.assertEqual(len(bytes(ls.Packet().put_packed(v))), n)
        # protocol 1 carries a plain bits 32, both ways
        p = ls.Packet(protocol=1).put_packed(5)
        self.assertEqual(bytes(p), b'\x05\0\0\0')
        self.assertEqual(ls.Packet(data=bytes(p), protocol=1).get_packed(), 5)

    def test_every_kind_against_the_encoder(self):
        for verify in (False, True):
            for kind, arg in FIELDS:
                with self.subTest(kind=kind, arg=arg, verify=verify):
                    pkt = ls.Packet(verify=verify)
                    put(pkt, kind, arg)
                    self.assertEqual(bytes(pkt), enc_field(kind, arg, verify))
            with self.subTest(whole=True, verify=verify):
                body = enc_body(42, FIELDS, verify)
                pkt = ls.Packet.received(body, verify)
                self.assertEqual(pkt.cmd, 42)
                for kind, arg in FIELDS:
                    got, want = get(pkt, kind, arg)
                    self.assertEqual(got, want, kind)
                self.assertTrue(pkt.at_end())
                self.assertFalse(pkt.error)

    def test_every_width(self):
        for verify in (False, True):
            for n in range(0, 33):
                v = 0xA5A5A5A5
                self.assertEqual(bytes(ls.Packet(verify=verify).put_bits(n, v)),
                                 enc_bits(n, v, verify), (n, verify))
            for n in range(0, 65):
                v = 0xA5A5A5A5A5A5A5A5
                self.assertEqual(bytes(ls.Packet(verify=verify).put_bits64(n, v)),
                                 enc_bits64(n, v, verify), (n, verify))
            for v in list(range(0, 70)) + [16383, 16384, 4194303, 4194304, 1 << 31]:
                self.assertEqual(bytes(ls.Packet(verify=verify).put_packed(v)),
                                 enc_packed(v, verify), (v, verify))
                self.assertEqual(ls.Packet(data=enc_packed(v, verify), verify=verify).get_packed(), v)

    def test_float_range(self):
        self.assertRaises(ValueError, ls.Packet().put_f64, 1e300)
        self.assertRaises(ValueError, ls.Packet().put_f32, float('inf'))
        for raw in (struct.pack('<f', float('inf')), struct.pack('<f', float('nan'))):
            self.assertEqual(ls.Packet(data=raw).get_f32(), 0.0)
        self.assertEqual(ls.Packet(data=struct.pack('<d', 1e300)).get_f64(), 0.0)
        self.assertEqual(ls.Packet(data=struct.pack('<d', -3e38)).get_f64(), -3e38)

    def test_reads_past_the_end_and_mismatches(self):
        # without verify: zero values, the error flag, idx at the end
        plain = [
            ('bits 32 of 2 bytes', b'\1\2', lambda p: p.get_bits(32), 0),
            ('f32 of 3 bytes', b'\0\0\0', lambda p: p.get_f32(), 0.0),
            ('bytes 4 of 1', b'x', lambda p: p.get_bytes(4), b''),
            ('string without NUL', b'abc', lambda p: p.get_string(), b''),
            ('packed missing its extension', b'\x01', lambda p: p.get_packed(), 0),
        ]
        for name, data, read, zero in plain:
            with self.subTest(name):
                p = ls.Packet(data=data)
                self.assertEqual(read(p), zero)
                self.assertTrue(p.error)
                self.assertEqual(p.idx, len(data))
        # bits reads do not mask
        self.assertEqual(ls.Packet(data=b'\xff').get_bits(3), 0xFF)
        # verify mode: the reader's assertions
        verified = [
            ('type mismatch', b'\x04ab\0', lambda p: p.get_bits(8),
             'expected_type(1) != actual_type(4)'),
            ('count mismatch', b'\x01\x10\0\0\0\1\2', lambda p: p.get_bits(8),
             'expected_len(8) != actual_len(16)'),
            ('short value', b'\x01\x20\0\0\0\1', lambda p: p.get_bits(32), 'pktSpaceLeft failed'),
            ('no room for a count', b'\x01\x08\0\0', lambda p: p.get_bits(8),
             'pkt->idx + 4 < pkt->size'),
            ('type byte last', b'\x03', lambda p: p.get_bytes(0), 'pkt->idx + 1 < pkt->size'),
            ('string not terminated', b'\x04ab', lambda p: p.get_string(),
             'pktGetStringTemp string not null terminated'),
            ('null packet read in verify mode', b'\x01\x20\0\0\0\0\0\0\0\x04\0',
             lambda p: p.get_packet(), 'expected_type(3) != actual_type(4)'),
        ]
        for name, data, read, text in verified:
            with self.subTest(name):
                with self.assertRaises(ls.PacketAssert) as cm:
                    read(ls.Packet(data=data, verify=True))
                self.assertEqual(str(cm.exception), text)

    def test_embedded_packet_has_no_verify_data(self):
        inner = ls.Packet(7, verify=False).put_string('x')
        outer = ls.Packet(9, verify=True).put_packet(inner)
        got = ls.Packet.received(bytes(outer), verify=True).get_packet()
        self.assertFalse(got.verify)
        self.assertEqual(got.get_bits(8), 7)
        self.assertEqual(got.get_string(), b'x')


# ---------------------------------------------------------------------------
# Framing.

MODES = [(crc, compress) for crc in (False, True) for compress in (False, True)]


def bodies_for(verify):
    return [enc_body(10, FIELDS, verify), enc_body(0, [], verify),
            enc_body(ls.CMD_PING, [('bits', (32, 7))], verify),
            enc_body(219, [('bytes', bytes(range(256)) * 3)], verify)]


class Framing(unittest.TestCase):
    def test_speaker_reads_the_encoder_cut_at_every_byte(self):
        for verify in (False, True):
            bodies = bodies_for(verify)
            for crc, compress in MODES:
                stream = enc_stream(bodies, crc, compress)
                with self.subTest(verify=verify, crc=crc, compress=compress, cut='each byte'):
                    r = ls.FrameReader(crc, compress)
                    got = []
                    for i in range(len(stream)):
                        got += r.feed(stream[i:i + 1])
                    self.assertEqual(got, bodies)
                    self.assertEqual(r.recv_seq_id, len(bodies))
                with self.subTest(verify=verify, crc=crc, compress=compress, cut='every place'):
                    for k in range(len(stream) + 1):
                        r = ls.FrameReader(crc, compress)
                        got = r.feed(stream[:k]) + r.feed(stream[k:])
                        if got != bodies:
                            self.fail('cut at %d of %d' % (k, len(stream)))
                with self.subTest(verify=verify, crc=crc, compress=compress, fields=True):
                    pkt = ls.Packet.received(ls.FrameReader(crc, compress).feed(stream)[0], verify)
                    for kind, arg in FIELDS:
                        got, want = get(pkt, kind, arg)
                        self.assertEqual(got, want)

    def test_encoder_reads_the_speaker(self):
        for verify in (False, True):
            bodies = bodies_for(verify)
            for crc, compress in MODES:
                with self.subTest(verify=verify, crc=crc, compress=compress):
                    w = ls.FrameWriter(crc, compress)
                    frames = [w.frame(b) for b in bodies]
                    self.assertEqual(frames, [enc_frame(b, crc, i + 1) for i, b in enumerate(bodies)])
                    w = ls.FrameWriter(crc, compress)
                    stream = b''.join(w.encode(b) for b in bodies)
                    self.assertEqual(dec_stream(stream, crc, compress), bodies)
                    # each packet's deflate output ends at a sync point
                    if compress:
                        w = ls.FrameWriter(crc, compress)
                        z = zlib.decompressobj()
                        for i, b in enumerate(bodies):
                            self.assertEqual(z.decompress(w.encode(b)), enc_frame(b, crc, i + 1))

    def test_one_stream_per_direction(self):
        # the dictionary runs on across frames: a repeated frame costs little
        w = ls.FrameWriter(compress=True)
        body = bytes(range(200))
        first, second = w.encode(body), w.encode(body)
        self.assertLess(len(second), len(first) // 4)
        self.assertEqual(dec_stream(first + second, False, True), [body, body])

    def test_frame_sizes(self):
        self.assertEqual(ls.FrameWriter().frame(b'\x05'), b'\x05\0\0\0\x05')
        w = ls.FrameWriter(crc=True)
        self.assertEqual(w.frame(b'\x05'), le32(13) + le32(adler32(b'\x05')) + le32(1) + b'\x05')
        self.assertEqual(w.frame(b'')[8:12], le32(2))
        self.assertEqual(adler32(b''), 1)
        # the reader takes frames of any deflate level, stored ones too
        for level in (0, 1, 9):
            stream = enc_stream([b'\x01abc', b'\x02'], False, True, level)
            self.assertEqual(ls.FrameReader(False, True).feed(stream), [b'\x01abc', b'\x02'])

    def test_waiting_count(self):
        r = ls.FrameReader()
        self.assertEqual(r.feed(le32(10) + b'ab'), [])
        self.assertEqual(r.bytes_waiting, 4)
        self.assertEqual(r.feed(b'cdef'), [b'abcdef'])
        self.assertEqual(r.bytes_waiting, 0)

    def test_malformed_frames(self):
        good = enc_frame(b'\x07ok', True, 1)
        seq2 = enc_frame(b'\x07ok', True, 2)
        # (name, crc, compress, stream, bodies dispatched before the close,
        #  close reason, NETCRC line or None)
        cases = [
            ('length below 4', False, False, enc_frame(b'\x01', False, 0) + le32(3) + b'\0\0',
             [b'\x01'], ls.REASON_SIZE, '127.0.0.1 bad size: 3 - id: 1'),
            ('length 0', False, False, le32(0), [], ls.REASON_SIZE, '127.0.0.1 bad size: 0 - id: 0'),
            ('negative length', False, False, le32(0x80000000) + b'x', [], ls.REASON_SIZE,
             '127.0.0.1 bad size: -2147483648 - id: 0'),
            ('length 11 with CRC', True, False, le32(11) + b'\0' * 3, [], ls.REASON_SIZE,
             '127.0.0.1 bad size: 11 - id: 0'),
            ('bad checksum', True, False, good[:4] + le32(adler32(b'\x07ok') ^ 1) + good[8:],
             [], ls.REASON_CRC, '127.0.0.1 bad crc - size: 15 - id: 0'),
            ('body changed', True, False, good[:-1] + b'K', [], ls.REASON_CRC,
             '127.0.0.1 bad crc - size: 15 - id: 0'),
            ('first sequence id 2', True, False, seq2, [], ls.REASON_SEQ,
             '127.0.0.1 bad seq id 2/1'),
            ('repeated sequence id', True, False, good + good, [b'\x07ok'], ls.REASON_SEQ,
             '127.0.0.1 bad seq id 1/2'),
            ('gap seen at 12 bytes', True, False, good + enc_frame(b'\x07' * 50, True, 3)[:12],
             [b'\x07ok'], ls.REASON_SEQ, '127.0.0.1 bad seq id 3/2'),
            ('not a zlib stream', False, True, b'\xff\xff\xff\xff', [], ls.REASON_INFLATE, None),
            ('deflate data corrupted', False, True,
             enc_stream([b'\x01abc'], False, True)[:2] + b'\xff' * 8, [], ls.REASON_INFLATE, None),
        ]
        for name, crc, compress, stream, before, reason, line in cases:
            with self.subTest(name):
                r = ls.FrameReader(crc, compress)
                got = []
                with self.assertRaises(ls.LinkClosed) as cm:
                    for i in range(len(stream)):
                        got += r.feed(stream[i:i + 1])
                self.assertEqual(cm.exception.reason, reason)
                self.assertEqual(got, before)
                self.assertEqual(r.log, [('NETCRC', line)] if line else [])
                with self.assertRaises(ls.LinkClosed):
                    r.feed(b'')          # a closed reader stays closed

    def test_speaker_makes_malformed_frames(self):
        w = ls.FrameWriter(crc=True)
        bad = w.frame(b'\x01', checksum=0, seq_id=9, length=11)
        self.assertEqual(bad, le32(11) + le32(0) + le32(9) + b'\x01')
        self.assertEqual(w.sent_seq_id, 1)


# ---------------------------------------------------------------------------
# Handshake text.

class HandshakeText(unittest.TestCase):
    def test_texts(self):
        every = {ls.PACKET_VERIFY, ls.COMPRESS, ls.FORCE_FLUSH, ls.CRC, ls.CRAZY_DEBUGGING}
        self.assertEqual(ls.handshake_text(2, ()), b'Veldane 2\n\r\n\r\n')
        self.assertEqual(ls.handshake_text(2, every, public=b'a"\n\0'),
                         b'Veldane 2\nPacketVerify 1\nCompress 1\nForceFlush 1\nCRC 1\n'
                         b'CrazyDebugging 1\nEncrypt "a\\q\\n\\0"\n\r\n\r\n')
        self.assertEqual(ls.error_text('client must request encrypt'),
                         b'Error "client must request encrypt"\n\r\n\r\n')
        self.assertEqual(len(ls.error_text('x' * 500)), 199)

    def test_escapes(self):
        value = bytes(range(256))[:64] + b'\x00\x22\x0a\\$%\'\t\r\xff '
        esc = ls.escape(value)
        self.assertNotIn(b'"', esc)
        self.assertNotIn(b'\n', esc)
        self.assertEqual(ls.unescape(esc), value)
        self.assertEqual(ls.escape(b'\0\t\n\r"$%\'\\'), b'\\0\\t\\n\\r\\q\\d\\p\\s\\\\')
        self.assertEqual(ls.unescape(b'\\x\\'), b'x')
        hs = ls.parse_handshake(b'Veldane 2\nEncrypt "' + esc + b'"\n\r\n\r\n')
        self.assertEqual(ls.unescape(hs.encrypt_value), value)

    def test_parse(self):
        P, C, F, R, D, E = (ls.PACKET_VERIFY, ls.COMPRESS, ls.FORCE_FLUSH, ls.CRC,
                            ls.CRAZY_DEBUGGING, ls.ENCRYPT)
        # (text, valid, protocol, flags, error)
        cases = [
            (b'Veldane 2\n\r\n\r\n', True, 2, set(), None),
            (b'Veldane 5\nPacketVerify 1\nCompress 1\nForceFlush 1\nCRC 1\nCrazyDebugging 1\n\r\n\r\n',
             True, 5, {P, C, F, R, D}, None),
            (b'Veldane 2\nPacketVerify 0\nCompress 0\n\r\n\r\n', True, 2, {C}, None),
            (b'veldane 1\ncrc 1\nCOMPRESS x\n\r\n\r\n', True, 1, {R, C}, None),
            (b'Veldane 2\r\nCRC\t1\r\n\r\n', True, 2, {R}, None),
            (b'Veldane 2\nCRC 1 extra\nOther 1\nCompress\n\r\n\r\n', True, 2, {R}, None),
            (b'Veldane 2\nEncrypt "a b"\n\r\n\r\n', True, 2, {E}, None),
            (b'CRC 1\n\r\n\r\n', False, 0, {R}, None),
            (b'Error "bad connection header"\n\r\n\r\n', False, 0, set(), b'bad connection header'),
            (b'Veldane 2\nError "x"\n\r\n\r\n', False, 2, set(), b'x'),
            (b'Error "x"\nVeldane 2\n\r\n\r\n', True, 2, set(), b'x'),
            (b'Veldane 2\nCRC "1\n\r\n\r\n', True, 2, set(), None),
            (b'Veldane "2\nCRC 1\n\r\n\r\n', False, 0, set(), None),
        ]
        for text, valid, protocol, flags, error in cases:
            with self.subTest(text=text):
                hs = ls.parse_handshake(text)
                self.assertEqual((hs.valid, hs.protocol, hs.flags, hs.error),
                                 (valid, protocol, flags, error))

    def test_negotiate(self):
        C, R, P, E, O = ls.COMPRESS, ls.CRC, ls.PACKET_VERIFY, ls.ENCRYPT, ls.ENCRYPT_OPTIONAL

        def client(text):
            return ls.parse_handshake(text)
        # (client text, required, refused, flags, protocol, error)
        cases = [
            (b'Veldane 5\n\r\n\r\n', (), (), set(), 2, None),
            (b'Veldane 1\n\r\n\r\n', (), (), set(), 1, None),
            (b'Veldane -1\n\r\n\r\n', (), (), set(), 2, None),
            (b'Veldane 2\nCRC 1\nCompress 1\n\r\n\r\n', (P,), (C,), {R, P}, 2, None),
            (b'Garbage\n\r\n\r\n', (), (), None, None, 'bad connection header'),
            (b'Veldane 2\n\r\n\r\n', (E,), (), None, None, 'client must request encrypt'),
            (b'Veldane 2\n\r\n\r\n', (E, O), (), set(), 2, None),
            (b'Veldane 2\nEncrypt "k"\n\r\n\r\n', (E, O, R), (), {E, R}, 2, None),
        ]
        for text, req, ref, flags, protocol, error in cases:
            with self.subTest(text=text, required=req):
                self.assertEqual(ls.negotiate(client(text), req, ref), (flags, protocol, error))


# ---------------------------------------------------------------------------
# Sockets on this machine.

class Client:
    """A client written with the test's encoder, over a plain socket."""

    def __init__(self, port, host='127.0.0.1'):
        self.sock = socket.create_connection((host, port), WAIT)
        self.buf = b''
        self.crc = self.compress = False
        self.seq = 0
        self.z = self.unz = None
        self.rseq = 0

    def read_until(self, marker):
        while marker not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError(self.buf)
            self.buf += chunk
        end = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:end], self.buf[end:]
        return out

    def handshake(self, text):
        self.sock.sendall(text)
        answer = self.read_until(b'\r\n\r\n')
        self.crc = b'\nCRC 1\n' in answer
        self.compress = b'\nCompress 1\n' in answer
        if self.compress:
            self.z, self.unz = zlib.compressobj(6), zlib.decompressobj()
        self.plain = b''
        if self.compress and self.buf:
            self.plain = self.unz.decompress(self.buf)
        elif self.buf:
            self.plain = self.buf
        return answer

    def send(self, body):
        self.seq += 1
        frame = enc_frame(body, self.crc, self.seq)
        if self.compress:
            frame = self.z.compress(frame) + self.z.flush(zlib.Z_SYNC_FLUSH)
        self.sock.sendall(frame)

    def recv(self):
        head = 12 if self.crc else 4
        while True:
            if len(self.plain) >= 4:
                (n,) = struct.unpack_from('<I', self.plain)
                if len(self.plain) >= n:
                    frame, self.plain = self.plain[:n], self.plain[n:]
                    body = frame[head:]
                    if self.crc:
                        self.rseq += 1
                        assert struct.unpack_from('<II', frame, 4) == (adler32(body), self.rseq)
                    return body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError(self.plain)
            self.plain += self.unz.decompress(chunk) if self.compress else chunk

    def read_to_eof(self):
        data = self.buf
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return data
            data += chunk

    def close(self):
        self.sock.close()


class Sockets(unittest.TestCase):
    def speaker(self, **kw):
        sp = ls.LinkSpeaker(**kw).start()
        self.addCleanup(sp.stop)
        return sp

    def client(self, sp, host='127.0.0.1'):
        c = Client(sp.port, host)
        self.addCleanup(c.close)
        return c

    def test_listens_on_every_local_address(self):
        sp = self.speaker()
        self.assertEqual(sp.sock.getsockname()[0], '0.0.0.0')
        self.assertNotEqual(sp.port, 0)
        for host in ('127.0.0.1', '127.0.0.2'):
            with self.subTest(host=host):
                c = self.client(sp, host)
                self.assertEqual(c.handshake(b'Veldane 2\n\r\n\r\n'), b'Veldane 2\n\r\n\r\n')

    def test_handshake_and_framed_exchange(self):
        got = []

        def on_packet(link, pkt):
            got.append((pkt.cmd, pkt.get_string(), pkt.get_packed()))
            link.send(link.packet(pkt.cmd + 1).put_string(b'echo').put_packed(100000))

        for verify in (False, True):
            for crc, compress in MODES:
                with self.subTest(verify=verify, crc=crc, compress=compress):
                    got.clear()
                    sp = self.speaker(on_packet=on_packet,
                                      script=[ls.Send(ls.lag_packet(200, 0, verify), split='each')])
                    c = self.client(sp)
                    opts = (b'PacketVerify 1\n' if verify else b'') + \
                        (b'Compress 1\n' if compress else b'') + (b'CRC 1\n' if crc else b'')
                    answer = c.handshake(b'Veldane 5\n' + opts + b'\r\n\r\n')
                    self.assertEqual(answer, b'Veldane 2\n' + opts + b'\r\n\r\n')
                    self.assertEqual(c.recv(), enc_body(253, [('bits', (32, 200)), ('bits', (32, 0))],
                                                        verify))
                    c.send(enc_body(255, [('bits', (32, 7))], verify))
                    self.assertEqual(c.recv(), enc_body(254, [('bits', (32, 7))], verify))
                    c.send(enc_body(30, [('string', b'hi'), ('packed', 300)], verify))
                    self.assertEqual(c.recv(), enc_body(31, [('string', b'echo'), ('packed', 100000)],
                                                        verify))
                    c.send(enc_body(253, [('bits', (32, 40)), ('bits', (32, 5))], verify))
                    c.send(enc_body(251, [], verify))
                    closes = sp.wait_for('close', timeout=WAIT)
                    self.assertEqual([r.reason for r in closes], ['PACKETCMD_DISCONNECT'])
                    self.assertEqual(got, [(30, b'hi', 300)])
                    self.assertEqual([r.cmd for r in sp.records('recv')], [255, 30, 253, 251])
                    self.assertEqual(sp.records('recv', cmd=255)[0].ping_id, 7)
                    self.assertEqual(sp.link(1).lag, (40, 5))
                    self.assertEqual([r.cmd for r in sp.records('send')], [253, 254, 31])
                    # the answer, the lag frame a byte a write, the acknowledgement, the echo
                    writes = 1 + len(sp.records('send')[0].wire) + 2
                    self.assertEqual(len(sp.wait_for('write', count=writes, timeout=WAIT)), writes)
                    rec = sp.records()
                    self.assertEqual([r.kind for r in rec if r.kind != 'write'][:4],
                                     ['accept', 'handshake_in', 'handshake_out', 'connect'])
                    self.assertEqual([r.t for r in rec], sorted(r.t for r in rec))
                    c.close()

    def test_handshake_answers(self):
        # (speaker options, client text, answer, close reason)
        cases = [
            (dict(), b'Nonsense\n\r\n\r\n', b'Error "bad connection header"\n\r\n\r\n',
             'hit fail: in netFirstServerPacket'),
            (dict(required={ls.ENCRYPT}), b'Veldane 2\n\r\n\r\n',
             b'Error "client must request encrypt"\n\r\n\r\n', 'hit fail: in netFirstServerPacket'),
            (dict(answer=ls.Error('no room')), b'Veldane 2\n\r\n\r\n', b'Error "no room"\n\r\n\r\n',
             'hit fail: in netFirstServerPacket'),
            (dict(required={ls.CRC}, refused={ls.COMPRESS}), b'Veldane 1\nCompress 1\n\r\n\r\n',
             b'Veldane 1\nCRC 1\n\r\n\r\n', 'peer closed'),
            (dict(answer=b'Veldane 7\nForceFlush 1\n\r\n\r\n', answer_split='each'),
             b'Veldane 2\n\r\n\r\n', b'Veldane 7\nForceFlush 1\n\r\n\r\n', 'peer closed'),
            (dict(answer=lambda hs: b'Veldane %d\n\r\n\r\n' % (hs.protocol + 1)),
             b'Veldane 3\n\r\n\r\n', b'Veldane 4\n\r\n\r\n', 'peer closed'),
            (dict(script=[ls.Close()]), b'Veldane 2\n\r\n\r\n', b'Veldane 2\n\r\n\r\n',
             'early close'),
        ]
        for opts, text, answer, reason in cases:
            with self.subTest(text=text, opts=sorted(opts)):
                sp = self.speaker(**opts)
                c = self.client(sp)
                c.sock.sendall(text[:3])
                c.sock.sendall(text[3:])
                self.assertEqual(c.read_until(b'\r\n\r\n'), answer)
                if reason != 'peer closed':
                    self.assertEqual(c.read_to_eof(), b'')
                c.close()
                self.assertEqual([r.reason for r in sp.wait_for('close', timeout=WAIT)], [reason])
                self.assertEqual(sp.records('handshake_in')[0].text, text)

    def test_silence(self):
        sp = self.speaker(answer=ls.SILENT)
        c = self.client(sp)
        c.sock.sendall(b'Veldane 2\n\r\n\r\n')
        sp.wait_for('handshake_out', timeout=WAIT)
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.read_to_eof(), b'')
        self.assertEqual(sp.records('handshake_out')[0].text, None)

        sp = self.speaker(script=[ls.WaitFor(30), ls.Silence(), ls.Send(ls.Packet(40))])
        c = self.client(sp)
        c.handshake(b'Veldane 2\n\r\n\r\n')
        c.send(enc_body(30, [], False))
        sp.wait_for('log', text='silence', timeout=WAIT)
        c.send(enc_body(255, [('bits', (32, 3))], False))
        sp.wait_for('recv', cmd=255, timeout=WAIT)
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.read_to_eof(), b'')
        self.assertEqual(sp.records('send'), [])

    def test_scripted_writes_and_malformed_frames(self):
        first = enc_body(12, [('string', b'split'), ('f32', 0.5)], False)
        sp = self.speaker(answer=b'Veldane 2\nCRC 1\n\r\n\r\n', script=[
            ls.Send(ls.Packet(12).put_string('split').put_f32(0.5), split=[1, 2, 3], gap=0.01),
            ls.Delay(0.01),
            ls.Send(ls.Packet(13), checksum=0),
            ls.Raw(b'\x03\0\0\0'),
        ])
        c = self.client(sp)
        c.handshake(b'Veldane 2\n\r\n\r\n')
        self.assertEqual(c.recv(), first)
        with self.assertRaises(AssertionError):
            c.recv()                                  # the bad checksum
        self.assertEqual([len(r.data) for r in sp.wait_for('write', count=7, timeout=WAIT)],
                         [len(b'Veldane 2\nCRC 1\n\r\n\r\n'), 1, 2, 3, 12 + len(first) - 6, 13, 4])
        self.assertEqual(sp.records('send')[1].frame[4:8], b'\0\0\0\0')

    def test_speaker_closes_on_a_malformed_frame(self):
        sp = self.speaker()
        c = self.client(sp)
        c.handshake(b'Veldane 2\nCRC 1\n\r\n\r\n')
        c.send(enc_body(20, [], False))
        c.sock.sendall(le32(13) + le32(0) + le32(5) + b'\x15')
        self.assertEqual(c.read_to_eof(), b'')
        self.assertEqual(sp.wait_for('close', timeout=WAIT)[0].reason, ls.REASON_SEQ)
        self.assertEqual([r.text for r in sp.records('log', category='NETCRC')],
                         ['127.0.0.1 bad seq id 5/2'])
        self.assertEqual([r.cmd for r in sp.records('recv')], [20])

    def test_handshake_and_frame_in_one_write(self):
        sp = self.speaker()
        c = self.client(sp)
        c.sock.sendall(b'Veldane 2\n\r\n\r\n' + enc_frame(enc_body(9, [('bits', (16, 5))], False), False, 0))
        c.read_until(b'\r\n\r\n')
        rec = sp.wait_for('recv', timeout=WAIT)
        self.assertEqual([(r.cmd, r.body) for r in rec], [(9, b'\x09\x05\x00')])

    def test_answer_and_first_packet_in_one_write(self):
        for crc, compress in MODES:
            with self.subTest(crc=crc, compress=compress):
                sp = self.speaker(first_packets=[ls.Packet(60).put_string('hello')])
                c = self.client(sp)
                opts = (b'Compress 1\n' if compress else b'') + (b'CRC 1\n' if crc else b'')
                answer = b'Veldane 2\n' + opts + b'\r\n\r\n'
                self.assertEqual(c.handshake(answer), answer)
                self.assertEqual(c.recv(), enc_body(60, [('string', b'hello')], False))
                writes = sp.wait_for('write', timeout=WAIT)
                self.assertEqual(len(writes), 1)
                self.assertEqual(writes[0].data, answer + sp.records('send')[0].wire)

    def test_callback_errors_are_recorded(self):
        def on_packet(link, pkt):
            raise RuntimeError('peer bug')
        sp = self.speaker(on_packet=on_packet)
        c = self.client(sp)
        c.handshake(b'Veldane 2\n\r\n\r\n')
        c.send(enc_body(1, [], False))
        c.send(enc_body(255, [('bits', (32, 4))], False))
        self.assertEqual(c.recv(), enc_body(254, [('bits', (32, 4))], False))
        errors = sp.records('error')
        self.assertEqual(len(errors), 1)
        self.assertIn('RuntimeError: peer bug', errors[0].text)

    def test_speaker_as_client(self):
        sp = self.speaker(required={ls.COMPRESS})
        link = ls.connect_link(sp.port, flags={ls.CRC, ls.PACKET_VERIFY})
        self.addCleanup(link.close)
        self.assertTrue(link.connected)
        self.assertEqual(link.flags, {ls.CRC, ls.PACKET_VERIFY, ls.COMPRESS})
        t = threading.Thread(target=link.receive_loop, daemon=True)
        t.start()
        link.ping(11)
        self.assertEqual(link.rec.wait_for('recv', cmd=254, timeout=WAIT)[0].ping_id, 11)
        link.send(link.packet(50).put_bits64(64, 1 << 63))
        rec = sp.wait_for('recv', cmd=50, timeout=WAIT)[0]
        self.assertEqual(rec.packet.get_bits64(64), 1 << 63)
        link.send_disconnect()
        self.assertEqual(sp.wait_for('close', timeout=WAIT)[0].reason, 'PACKETCMD_DISCONNECT')
        t.join(WAIT)

        sp = self.speaker(answer=ls.Error('go away'))
        link = ls.connect_link(sp.port)
        self.addCleanup(link.close)
        self.assertFalse(link.connected)
        self.assertEqual(link.error, b'go away')

    def test_encrypted_links(self):
        # Both sides of the speaker agree a secret; the wire shows no plain
        # body; a value outside the group closes the link.
        for flags in ({ls.ENCRYPT}, {ls.ENCRYPT, ls.CRC, ls.COMPRESS}):
            with self.subTest(flags=flags):
                sp = self.speaker(required={ls.ENCRYPT, ls.ENCRYPT_OPTIONAL})
                link = ls.connect_link(sp.port, flags=flags)
                self.addCleanup(link.close)
                self.assertTrue(link.connected)
                self.assertEqual(link.flags, flags)
                server = sp.link(1)
                sp.wait_for('connect', timeout=WAIT)
                self.assertEqual(server.secret, link.secret)
                t = threading.Thread(target=link.receive_loop, daemon=True)
                t.start()
                body = b'plain words plain words'
                sent = link.send(link.packet(60).put_bytes(body))
                self.assertNotIn(body[:8], sent.wire)
                rec = sp.wait_for('recv', cmd=60, timeout=WAIT)[0]
                self.assertEqual(rec.packet.get_bytes(len(body)), body)
                link.ping(5)
                self.assertEqual(link.rec.wait_for('recv', cmd=254, timeout=WAIT)[0].ping_id, 5)
                link.send_disconnect()
                t.join(WAIT)
        sp = self.speaker()
        c = Client(sp.port)
        c.sock.sendall(b'Veldane 2\nEncrypt "' + ls.escape(bytes(63) + b'\x01') + b'"\n\r\n\r\n')
        self.assertEqual(sp.wait_for('close', timeout=WAIT)[0].reason, ls.REASON_KEY)
        sp = self.speaker()
        c = Client(sp.port)
        c.sock.sendall(b'Veldane 2\nEncrypt "short"\n\r\n\r\n')
        self.assertEqual(c.read_until(ls.HANDSHAKE_END), b'Error "bad connection header"\n\r\n\r\n')


class Ciphers(unittest.TestCase):
    def test_rc4_vectors_and_split_calls(self):
        self.assertEqual(ls.Rc4(b'Key').crypt(b'Plaintext').hex().upper(), 'BBF316E8D940AF0AD3')
        a, b = ls.Rc4(b'Wiki'), ls.Rc4(b'Wiki')
        self.assertEqual(a.crypt(b'ped') + a.crypt(b'ia'), b.crypt(b'pedia'))
        self.assertEqual(ls.Rc4(b'Wiki').crypt(b'pedia').hex().upper(), '1021BF0420')

    def test_key_agreement(self):
        x, y = ls.KeyPair(), ls.KeyPair()
        self.assertEqual(len(x.public), 64)
        self.assertEqual(x.agree(y.public), y.agree(x.public))
        self.assertEqual(len(x.agree(y.public)), 64)
        # The group: 2q + 1 with q prime (a Fermat check) and 2 of order q.
        self.assertEqual(pow(2, ls.DH_P - 1, ls.DH_P), 1)
        self.assertEqual(pow(3, ls.DH_Q - 1, ls.DH_Q), 1)
        self.assertEqual(pow(2, ls.DH_Q, ls.DH_P), 1)
        p1 = (ls.DH_P - 1).to_bytes(64, 'big')
        for bad in (bytes(64), bytes(63) + b'\x01', p1, ls.DH_P.to_bytes(64, 'big'), b'\xff' * 64, bytes(63)):
            self.assertIsNone(x.agree(bad))


if __name__ == '__main__':
    unittest.main()
