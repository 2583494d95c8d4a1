#!/usr/bin/env python3
"""Packet bodies between the library and the test peers' link speaker
(tools/peers/linkspeaker.py), over every field kind, plain and verify:
  1. the speaker writes the case table, the library reads and checks it;
  2. the library writes the same table, and its bytes must equal the
     speaker's, and the speaker's reader must give back every value.
Usage: packet_interop.py WINE_RUN PROGRAM"""

import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'peers'))
import linkspeaker as ls  # noqa: E402

BIG = bytes(i & 255 for i in range(300))
UTF8 = 'h\u00e9llo'

# The same table stands in packetinterop.cpp: (kind, n, value).
CASES = [
    [('bits', 1, 1), ('bits', 7, 100), ('bits', 8, 255), ('bits', 0, 0), ('bits', 13, 4097),
     ('bits', 16, 0xBEEF), ('bits', 26, 0x3FFFFFF), ('bits', 32, 0xDEADBEEF), ('bool', 1, 1),
     ('bool', 1, 0), ('bits64', 1, 1), ('bits64', 33, 0x1FFFFFFFF),
     ('bits64', 64, 0x0123456789ABCDEF), ('bits', 8, 9)],
    [('packed', 0, v) for v in (0, 5, 63, 64, 300, 16383, 16384, 100000, 4194303, 4194304,
                                0xFFFFFFFF)],
    [('f32', 0, 2.5), ('f32', 0, -1e30), ('f32', 0, 3.4e38), ('f32', 0, 0.0), ('f64', 0, 2.25),
     ('f64', 0, -1e30), ('f64', 0, 1e300), ('bits', 8, 1)],
    [('bytes', 0, b''), ('bytes', 3, b'abc'), ('bytes', 300, BIG), ('string', 0, ''),
     ('string', 0, 'hi'), ('string', 0, UTF8), ('packet', 0, 0xBEEF), ('raw', 3, b'xyz'),
     ('string', 0, 'end')],
]


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def put(pkt, kind, n, value):
    if kind == 'bits':
        pkt.put_bits(n, value)
    elif kind == 'bool':
        pkt.put_bool(value)
    elif kind == 'bits64':
        pkt.put_bits64(n, value)
    elif kind == 'packed':
        pkt.put_packed(value)
    elif kind == 'f32':
        pkt.put_f32(value)
    elif kind == 'f64':
        pkt.put_f64(value, check=False)   # 1e300 is a valid double to send
    elif kind == 'bytes':
        pkt.put_bytes(value)
    elif kind == 'string':
        pkt.put_string(value)
    elif kind == 'packet':
        pkt.put_packet(ls.Packet(verify=False).put_bits(16, value))
    elif kind == 'raw':
        pkt.put_raw(value)


def check(pkt, ops, where):
    errors = []
    for i, (kind, n, value) in enumerate(ops):
        if kind in ('bits', 'bool'):
            got, want = pkt.get_bits(n), value
        elif kind == 'bits64':
            got, want = pkt.get_bits64(n), value
        elif kind == 'packed':
            got, want = pkt.get_packed(), value
        elif kind == 'f32':
            got, want = pkt.get_f32(), f32(value)
        elif kind == 'f64':
            if abs(value) > ls.F32_MAX:
                # the speaker's reader drops doubles beyond the single range:
                # check the bytes of the field instead
                pkt._expect(ls.T_F64)
                got, want = struct.unpack('<d', pkt.get_raw(8))[0], value
            else:
                got, want = pkt.get_f64(), value
        elif kind == 'bytes':
            got, want = pkt.get_bytes(n), value
        elif kind == 'string':
            got, want = pkt.get_string(), value.encode('utf-8')
        elif kind == 'packet':
            inner = pkt.get_packet()
            got, want = (inner.get_bits(16), inner.at_end(), inner.error), (value, True, False)
        elif kind == 'raw':
            got, want = pkt.get_raw(n), value
        if got != want:
            errors.append('%s field %d (%s): %r != %r' % (where, i, kind, got, want))
    if pkt.error:
        errors.append('%s: read error' % where)
    if not pkt.at_end():
        errors.append('%s: %d bytes left over' % (where, pkt.remaining()))
    return errors


def speaker_bodies():
    out = []
    for verify in (0, 1):
        for ops in CASES:
            pkt = ls.Packet(verify=bool(verify))
            for op in ops:
                put(pkt, *op)
            out.append((verify, bytes(pkt)))
    return out


def write_records(path, records):
    with open(path, 'wb') as f:
        for verify, body in records:
            f.write(struct.pack('<BI', verify, len(body)) + body)


def read_records(path):
    data = open(path, 'rb').read()
    out, pos = [], 0
    while pos < len(data):
        verify, n = struct.unpack_from('<BI', data, pos)
        pos += 5
        out.append((verify, data[pos:pos + n]))
        pos += n
    return out


def run(wine_run, program, *args):
    p = subprocess.run([wine_run, program] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=100)
    return p.returncode, p.stdout.decode('utf-8', 'replace')


def main():
    wine_run, program = sys.argv[1], sys.argv[2]
    errors = []
    mine = speaker_bodies()
    with tempfile.TemporaryDirectory() as tmp:
        spoken = os.path.join(tmp, 'speaker.bin')
        written = os.path.join(tmp, 'library.bin')
        write_records(spoken, mine)
        code, text = run(wine_run, program, 'read', spoken)
        if code != 0:
            errors.append('the library read the speaker\'s bodies with exit code %d:\n%s' % (code, text))
        code, text = run(wine_run, program, 'write', written)
        if code != 0:
            errors.append('the library could not write its bodies (exit code %d):\n%s' % (code, text))
        else:
            theirs = read_records(written)
            if len(theirs) != len(mine):
                errors.append('%d records written, %d expected' % (len(theirs), len(mine)))
            for k, ((v, body), (_, want)) in enumerate(zip(theirs, mine)):
                where = 'case %d %s' % (k % len(CASES), 'verify' if v else 'plain')
                if body != want:
                    errors.append('%s: library bytes %s differ from the speaker\'s %s'
                                  % (where, body.hex(), want.hex()))
                try:
                    errors += check(ls.Packet(verify=bool(v), data=body), CASES[k % len(CASES)], where)
                except ls.PacketAssert as e:
                    errors.append('%s: the speaker\'s reader asserted: %s' % (where, e))
    for e in errors:
        print(e)
    print('packet interop: %d records each way, %d problems' % (len(mine), len(errors)))
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
